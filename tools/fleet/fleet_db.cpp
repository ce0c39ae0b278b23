/*
 * Stores the rows of one input file at a time in SQLite and answers whether a file's digest is in
 * already. Open sets up the connection, creates the schema in an empty database, checks its
 * version and prepares the statements; after that AddFile runs them inside one write transaction
 * per file. The prepared statements are shared by the calls on an object, so calls on one object
 * must not overlap. DigestLookup has its own read-only connection, and its answer is only a hint,
 * as AddFile looks the digest up again under the write lock.
 */
#include "fleet_db.h"

#include <ctime>
#include <string>

namespace fleet {
namespace {

// Foreign keys are checked at each insert, so a parent row must be in before its children: starts
// before speakers and passes, passes before health. The composite primary keys also forbid
// duplicates; two rows of one start with the same error kind would fail the insert and with it the
// whole file. Prepare names these columns in its inserts, and Open refuses any version but
// kSchemaVersion, so the three change together.
const char kSchema[] = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE devices (
    device_id INTEGER PRIMARY KEY,
    device_key TEXT NOT NULL UNIQUE,
    serial TEXT,
    model TEXT
);
CREATE TABLE files (
    file_id INTEGER PRIMARY KEY,
    sha256 TEXT NOT NULL UNIQUE,
    path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    kind TEXT,
    status TEXT NOT NULL,
    error TEXT,
    device_id INTEGER NOT NULL REFERENCES devices(device_id),
    model TEXT,
    build TEXT,
    fingerprint TEXT,
    captured TEXT,
    log_lines INTEGER NOT NULL,
    module_lines INTEGER NOT NULL,
    starts INTEGER NOT NULL,
    ingested_at TEXT NOT NULL
);
CREATE INDEX files_device ON files(device_id);
CREATE INDEX files_build ON files(build);
CREATE TABLE starts (
    file_id INTEGER NOT NULL REFERENCES files(file_id),
    start INTEGER NOT NULL,
    pid INTEGER,
    t_first_ms REAL,
    stamp TEXT,
    complete INTEGER NOT NULL,
    amp_count INTEGER NOT NULL,
    amp_type TEXT,
    firmware TEXT,
    bringup_ret INTEGER,
    attempts INTEGER NOT NULL,
    passes INTEGER NOT NULL,
    events INTEGER NOT NULL,
    deinit_seen INTEGER NOT NULL,
    suppressed_lines INTEGER NOT NULL,
    PRIMARY KEY (file_id, start)
) WITHOUT ROWID;
CREATE TABLE speakers (
    file_id INTEGER NOT NULL,
    start INTEGER NOT NULL,
    amp INTEGER NOT NULL,
    position TEXT NOT NULL,
    cal_r_ohm REAL,
    cal_set_status INTEGER,
    cal_verdict TEXT,
    impedance_ohm REAL,
    deviation_pct REAL,
    temperature_c REAL,
    excursion_mm REAL,
    heartbeat INTEGER,
    measured_in_start INTEGER NOT NULL,
    verdict TEXT,
    verdict_text TEXT,
    PRIMARY KEY (file_id, start, amp),
    FOREIGN KEY (file_id, start) REFERENCES starts(file_id, start)
) WITHOUT ROWID;
CREATE INDEX speakers_position ON speakers(position, verdict);
CREATE TABLE passes (
    file_id INTEGER NOT NULL,
    start INTEGER NOT NULL,
    pass INTEGER NOT NULL,
    t_begin_ms REAL,
    t_end_ms REAL,
    unknown INTEGER NOT NULL,
    idle_polls INTEGER NOT NULL,
    read_errors INTEGER NOT NULL,
    PRIMARY KEY (file_id, start, pass),
    FOREIGN KEY (file_id, start) REFERENCES starts(file_id, start)
) WITHOUT ROWID;
CREATE TABLE health (
    file_id INTEGER NOT NULL,
    start INTEGER NOT NULL,
    pass INTEGER NOT NULL,
    amp INTEGER NOT NULL,
    position TEXT NOT NULL,
    disabled INTEGER NOT NULL,
    impedance_ohm REAL,
    temperature_c REAL,
    excursion_mm REAL,
    heartbeat INTEGER,
    PRIMARY KEY (file_id, start, pass, amp),
    FOREIGN KEY (file_id, start, pass) REFERENCES passes(file_id, start, pass)
) WITHOUT ROWID;
CREATE TABLE faults (
    file_id INTEGER NOT NULL,
    start INTEGER NOT NULL,
    class TEXT NOT NULL,
    detail TEXT NOT NULL,
    count INTEGER NOT NULL,
    PRIMARY KEY (file_id, start, class, detail),
    FOREIGN KEY (file_id, start) REFERENCES starts(file_id, start)
) WITHOUT ROWID;
CREATE INDEX faults_class ON faults(class);
CREATE TABLE errors (
    file_id INTEGER NOT NULL,
    start INTEGER NOT NULL,
    kind TEXT NOT NULL,
    prio TEXT NOT NULL,
    count INTEGER NOT NULL,
    at_least INTEGER NOT NULL,
    first_message TEXT NOT NULL,
    PRIMARY KEY (file_id, start, kind),
    FOREIGN KEY (file_id, start) REFERENCES starts(file_id, start)
) WITHOUT ROWID;
)sql";

std::string Message(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

bool Bind(sqlite3_stmt* st, int index, const Value& v) {
    switch (v.type) {
        case Value::Type::kNull:
            return sqlite3_bind_null(st, index) == SQLITE_OK;
        case Value::Type::kInt:
            return sqlite3_bind_int64(st, index, v.i) == SQLITE_OK;
        case Value::Type::kReal:
            return sqlite3_bind_double(st, index, v.d) == SQLITE_OK;
        case Value::Type::kText:
            // SQLITE_TRANSIENT makes SQLite copy the text, so v may be gone by the time the
            // statement runs.
            return sqlite3_bind_text(st, index, v.s.data(), static_cast<int>(v.s.size()),
                                     SQLITE_TRANSIENT) == SQLITE_OK;
    }
    return false;
}

// Empty text goes in as NULL, which is what lets the coalesce calls of the devices upsert skip a
// missing serial or model.
bool BindText(sqlite3_stmt* st, int index, const std::string& s) {
    return Bind(st, index, s.empty() ? Value::Null() : Value::Text(s));
}

// Runs a statement that returns no row and resets it.
bool Step(sqlite3_stmt* st) {
    // The step's own code is kept, as the reset comes before the test. Clearing the bindings drops
    // the copied texts, so that no value of one row can stay for the next.
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE;
}

std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

// Holds the tables and indexes but not the meta rows: Open inserts the version when it creates a
// database.
const char* FleetSchemaSql() {
    return kSchema;
}

// Statements go first, because sqlite3_close refuses to close a connection that still has some.
// Finalizing or closing null does nothing, so this also cleans up an object whose Open or Prepare
// stopped halfway.
FleetDb::~FleetDb() {
    sqlite3_finalize(has_file_);
    sqlite3_finalize(device_);
    sqlite3_finalize(device_id_);
    sqlite3_finalize(file_);
    for (sqlite3_stmt* st : child_) sqlite3_finalize(st);
    sqlite3_close(db_);
}

bool FleetDb::Exec(const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message != nullptr ? message : Message(db_);
    sqlite3_free(message);
    return false;
}

std::unique_ptr<FleetDb> FleetDb::Open(const std::string& path, bool create, std::string* error) {
    std::unique_ptr<FleetDb> db(new FleetDb);
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db->db_, flags, nullptr) != SQLITE_OK) {
        *error = path + ": " + Message(db->db_);
        return nullptr;
    }
    // Waits up to 10 seconds for another connection's lock before giving up; set first so that the
    // switch to WAL waits as well.
    sqlite3_busy_timeout(db->db_, 10000);
    // WAL: a commit is one append to the log, and a process killed at any point (kill -9, a
    // crash) leaves every committed file whole and the one in the middle absent. NORMAL leaves
    // the log's flush to the disk to the checkpoints: a power cut may lose the last files
    // committed (never make the database inconsistent), and a rerun reads them again. FULL
    // would flush at every commit, the writer's whole cost on a fleet of small files; and a
    // checkpoint (which flushes) every 64 MB of log rather than every 4 MB.
    if (!db->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
                  "PRAGMA wal_autocheckpoint=16384;",
                  error)) {
        *error = path + ": " + *error;
        return nullptr;
    }
    sqlite3_stmt* st = nullptr;
    bool has_meta = false;
    if (sqlite3_prepare_v2(db->db_,
                           "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='meta'",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        has_meta = sqlite3_column_int(st, 0) > 0;
    } else {
        *error = path + ": " + Message(db->db_);
        sqlite3_finalize(st);
        return nullptr;
    }
    sqlite3_finalize(st);
    if (!has_meta) {
        int tables = 0;
        if (sqlite3_prepare_v2(db->db_, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr) ==
                    SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            tables = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
        // The count takes in indexes and views too: a file that already holds something but has no
        // meta table belongs to something else, and no tables are added to it. Only an empty
        // database opened with create gets the schema.
        if (tables > 0 || !create) {
            *error = path + ": not a fleet database (it has no meta table)";
            return nullptr;
        }
        // One transaction, so a process killed here leaves no database with half its tables. On an
        // error the connection is closed, which rolls it back.
        std::string sql = std::string("BEGIN;") + kSchema +
                          "INSERT INTO meta VALUES ('schema_version', '" +
                          std::to_string(kSchemaVersion) +
                          "'), ('created_by', 'spkhost fleet ingest');COMMIT;";
        if (!db->Exec(sql.c_str(), error)) {
            *error = path + ": " + *error;
            return nullptr;
        }
    }
    std::string version;
    if (sqlite3_prepare_v2(db->db_, "SELECT value FROM meta WHERE key='schema_version'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(st, 0);
        if (v != nullptr) version = reinterpret_cast<const char*>(v);
    }
    sqlite3_finalize(st);
    if (version != std::to_string(kSchemaVersion)) {
        *error = path + ": schema version \"" + version + "\", this spkhost reads version " +
                 std::to_string(kSchemaVersion);
        return nullptr;
    }
    if (!db->Prepare()) {
        *error = path + ": " + Message(db->db_);
        return nullptr;
    }
    return db;
}

bool FleetDb::Prepare() {
    auto prep = [&](const std::string& sql, sqlite3_stmt** st) {
        return sqlite3_prepare_v2(db_, sql.c_str(), -1, st, nullptr) == SQLITE_OK;
    };
    // The upsert keeps the first serial it learned but takes the newest model: a device stored
    // with model A keeps A when a file without a model follows, and changes to B when one with B
    // does.
    if (!prep("SELECT 1 FROM files WHERE sha256 = ?", &has_file_) ||
        !prep("INSERT INTO devices(device_key, serial, model) VALUES (?, ?, ?) "
              "ON CONFLICT(device_key) DO UPDATE SET "
              "serial = coalesce(devices.serial, excluded.serial), "
              "model = coalesce(excluded.model, devices.model)",
              &device_) ||
        !prep("SELECT device_id FROM devices WHERE device_key = ?", &device_id_) ||
        !prep("INSERT INTO files(sha256, path, size_bytes, kind, status, error, device_id, model, "
              "build, fingerprint, captured, log_lines, module_lines, starts, ingested_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              &file_)) {
        return false;
    }
    for (const TableDef& t : ChildTables()) {
        // Puts file_id first and then the table's columns in their order, as AddFile binds them:
        // four columns give five marks. The names become part of the SQL text, since a parameter
        // cannot stand for a name.
        std::string sql = std::string("INSERT INTO ") + t.name + "(file_id";
        std::string marks = "?";
        for (const char* c : t.columns) {
            sql += std::string(", ") + c;
            marks += ", ?";
        }
        sql += ") VALUES (" + marks + ")";
        if (!prep(sql, &child_[static_cast<size_t>(t.table)])) return false;
    }
    return true;
}

DigestLookup::~DigestLookup() {
    sqlite3_finalize(has_);
    sqlite3_close(db_);
}

std::unique_ptr<DigestLookup> DigestLookup::Open(const std::string& path, std::string* error) {
    std::unique_ptr<DigestLookup> l(new DigestLookup);
    // Read-only mode creates nothing, so the database and its files table must exist before;
    // without them the open or the prepare fails.
    if (sqlite3_open_v2(path.c_str(), &l->db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(l->db_, "SELECT 1 FROM files WHERE sha256 = ?", -1, &l->has_, nullptr) !=
                SQLITE_OK) {
        *error = path + ": " + Message(l->db_);
        return nullptr;
    }
    sqlite3_busy_timeout(l->db_, 10000);
    return l;
}

bool DigestLookup::Has(const std::string& sha256) {
    bool found = sqlite3_bind_text(has_, 1, sha256.data(), static_cast<int>(sha256.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK &&
                 sqlite3_step(has_) == SQLITE_ROW;
    // A statement left on its row would keep its read transaction open, which can hold back the
    // writer's checkpoints and pins this connection to an old state of the database.
    sqlite3_reset(has_);
    sqlite3_clear_bindings(has_);
    return found;
}

bool FleetDb::KnownHashes(std::unordered_set<std::string>* out, std::string* error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT sha256 FROM files", -1, &st, nullptr) != SQLITE_OK) {
        *error = Message(db_);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        out->insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    // The loop ends on an error as well as after the last row; only SQLITE_DONE means the set is
    // complete. After a failure *out keeps the digests read so far.
    if (rc != SQLITE_DONE) {
        *error = Message(db_);
        return false;
    }
    return true;
}

bool FleetDb::AddFile(const FileRows& rows, bool* added, std::string* error) {
    *added = false;
    const FileInfo& f = rows.file;
    // IMMEDIATE takes the write lock now, so no other writer can add the same digest between the
    // lookup and the insert.
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    // Takes the message before the rollback, which would replace it.
    auto fail = [&]() {
        *error = Message(db_);
        sqlite3_reset(has_file_);
        std::string ignored;
        Exec("ROLLBACK", &ignored);
        return false;
    };
    // Another run may have put the same content in since this one looked.
    if (!BindText(has_file_, 1, f.sha256)) return fail();
    int rc = sqlite3_step(has_file_);
    sqlite3_reset(has_file_);
    // Already in: the transaction ends with nothing written, and true with *added false tells the
    // caller so.
    if (rc == SQLITE_ROW) {
        std::string ignored;
        return Exec("COMMIT", error);
    }
    if (rc != SQLITE_DONE) return fail();
    if (!BindText(device_, 1, f.device_key) || !BindText(device_, 2, f.serial) ||
        !BindText(device_, 3, f.model) || !Step(device_)) {
        return fail();
    }
    // The id is looked up because sqlite3_last_insert_rowid does not change when the upsert takes
    // its update branch.
    if (!BindText(device_id_, 1, f.device_key) || sqlite3_step(device_id_) != SQLITE_ROW) {
        sqlite3_reset(device_id_);
        return fail();
    }
    int64_t device_id = sqlite3_column_int64(device_id_, 0);
    sqlite3_reset(device_id_);
    // The order is that of the column list in Prepare's insert into files, 15 values for 15 marks.
    // Texts that may be missing become NULL.
    const Value file_values[] = {Value::Text(f.sha256),
                                 Value::Text(f.path),
                                 Value::Int(static_cast<int64_t>(f.size)),
                                 f.kind.empty() ? Value::Null() : Value::Text(f.kind),
                                 Value::Text(f.status),
                                 f.error.empty() ? Value::Null() : Value::Text(f.error),
                                 Value::Int(device_id),
                                 f.model.empty() ? Value::Null() : Value::Text(f.model),
                                 f.build.empty() ? Value::Null() : Value::Text(f.build),
                                 f.fingerprint.empty() ? Value::Null() : Value::Text(f.fingerprint),
                                 f.captured.empty() ? Value::Null() : Value::Text(f.captured),
                                 Value::Int(static_cast<int64_t>(f.log_lines)),
                                 Value::Int(static_cast<int64_t>(f.module_lines)),
                                 Value::Int(f.starts),
                                 Value::Text(UtcNow())};
    int index = 1;
    for (const Value& v : file_values) {
        if (!Bind(file_, index++, v)) return fail();
    }
    if (!Step(file_)) return fail();
    // Read after the files insert has succeeded; before it, the last rowid could be that of a
    // device.
    int64_t file_id = sqlite3_last_insert_rowid(db_);
    for (const Row& r : rows.rows) {
        sqlite3_stmt* st = child_[static_cast<size_t>(r.table)];
        // A short row would leave parameters unbound, which SQLite stores as NULL. There is no
        // SQLite error to report here, so the branch rolls back itself and writes its own message.
        if (r.values.size() != TableOf(r.table).columns.size()) {
            std::string ignored;
            Exec("ROLLBACK", &ignored);
            *error = std::string("a row of ") + TableOf(r.table).name + " with " +
                     std::to_string(r.values.size()) + " values";
            return false;
        }
        if (sqlite3_bind_int64(st, 1, file_id) != SQLITE_OK) return fail();
        int i = 2;
        for (const Value& v : r.values) {
            if (!Bind(st, i++, v)) return fail();
        }
        if (!Step(st)) return fail();
    }
    if (!Exec("COMMIT", error)) {
        // A commit that fails, on a busy database for instance, can leave the transaction open,
        // and the next BEGIN would then fail.
        std::string ignored;
        Exec("ROLLBACK", &ignored);
        return false;
    }
    *added = true;
    return true;
}

}  // namespace fleet
