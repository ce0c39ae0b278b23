// The fleet database (SQLite): its schema, and the writer that puts one file in as one
// transaction, so that a run killed at any point leaves every file either whole or absent.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "fleet_rows.h"

namespace fleet {

// The schema's version, kept in meta('schema_version'); docs/fleet.md is its reference.
constexpr int kSchemaVersion = 1;

class FleetDb {
  public:
    ~FleetDb();
    FleetDb(const FleetDb&) = delete;
    FleetDb& operator=(const FleetDb&) = delete;

    // Opens (creating when `create` and it is missing) and checks the schema's version. Null
    // with *error when the file is no fleet database of this version or cannot be opened.
    static std::unique_ptr<FleetDb> Open(const std::string& path, bool create, std::string* error);

    // The digests of every file in the database, failed ones included.
    bool KnownHashes(std::unordered_set<std::string>* out, std::string* error);
    // One file and its rows in one transaction. *added false when its digest was in already
    // (nothing is written). False with *error when the write failed (rolled back).
    bool AddFile(const FileRows& rows, bool* added, std::string* error);

    sqlite3* handle() { return db_; }

  private:
    FleetDb() = default;
    bool Exec(const char* sql, std::string* error);
    bool Prepare();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* has_file_ = nullptr;
    sqlite3_stmt* device_ = nullptr;
    sqlite3_stmt* device_id_ = nullptr;
    sqlite3_stmt* file_ = nullptr;
    sqlite3_stmt* child_[kTableCount] = {};
};

// A reader's own read-only connection to the database, to ask whether a content is in already
// (WAL lets it read while the writer commits). Asking per file keeps a reader's memory free of
// the collection's list of digests.
class DigestLookup {
  public:
    ~DigestLookup();
    DigestLookup(const DigestLookup&) = delete;
    DigestLookup& operator=(const DigestLookup&) = delete;
    // Null with *error when the database cannot be opened for reading.
    static std::unique_ptr<DigestLookup> Open(const std::string& path, std::string* error);
    // True when a file of this digest is in; false when not, or when the read failed (the
    // writer checks again before it writes).
    bool Has(const std::string& sha256);

  private:
    DigestLookup() = default;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* has_ = nullptr;
};

// The statements that make an empty database of this version (for docs and tests).
const char* FleetSchemaSql();

}  // namespace fleet
