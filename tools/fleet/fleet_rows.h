// What one file gives the fleet database: the file's own row and the rows of its module starts,
// speakers, health passes, faults and error lines. Both ingest paths (threads on one machine, a
// Dask cluster whose workers print the rows as text) hand the writer these same rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

struct Value {
    enum class Type { kNull, kInt, kReal, kText };
    Type type = Type::kNull;
    int64_t i = 0;
    double d = 0;
    std::string s;

    static Value Null() { return {}; }
    static Value Int(int64_t v) {
        Value x;
        x.type = Type::kInt;
        x.i = v;
        return x;
    }
    static Value Real(double v) {
        Value x;
        x.type = Type::kReal;
        x.d = v;
        return x;
    }
    static Value Text(std::string v) {
        Value x;
        x.type = Type::kText;
        x.s = std::move(v);
        return x;
    }
    bool operator==(const Value& o) const {
        return type == o.type && i == o.i && (d == o.d || (d != d && o.d != o.d)) && s == o.s;
    }
};

// The tables under a file, in the order their rows are written; the columns are the table's
// own after file_id (docs/fleet.md describes each).
enum class Table { kStarts, kSpeakers, kPasses, kHealth, kFaults, kErrors };
constexpr int kTableCount = 6;

struct TableDef {
    Table table;
    const char* name;
    std::vector<const char*> columns;
};
const std::vector<TableDef>& ChildTables();
const TableDef& TableOf(Table t);

struct Row {
    Table table = Table::kStarts;
    std::vector<Value> values;  // as many as the table's columns
};

// The file's own row.
struct FileInfo {
    std::string sha256;
    std::string path;
    uint64_t size = 0;
    std::string kind;    // "bugreport zip", "bugreport", "logcat", or "" when unread
    std::string status;  // "ok", "no-module-lines" (a log without the module's), "failed"
    std::string error;   // why it failed
    // Identity: the serial where the bugreport names one, else the file's path.
    std::string device_key;
    std::string serial, model, build, fingerprint, captured;
    uint64_t log_lines = 0;
    uint64_t module_lines = 0;
    int starts = 0;
};

struct FileRows {
    FileInfo file;
    std::vector<Row> rows;
    bool operator==(const FileRows& o) const;
};

bool operator==(const Row& a, const Row& b);

}  // namespace fleet
