// The fleet tests' view of a database: every row of every table as text, with the ids that
// depend on the order files went in (file_id, device_id) replaced by the file's digest and the
// device's key, and the time of the ingest left out. Two databases of the same files are the
// same database when their dumps are equal, whatever order their files went in.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace fleet_test {

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The rows of a query, each as its columns' text joined with '|' (NULL as "NULL").
inline std::vector<std::string> QueryRows(const std::string& db_path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open " + db_path};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("bad query: ") + sqlite3_errmsg(db));
        sqlite3_close(db);
        return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c > 0) row += '|';
            const unsigned char* t = sqlite3_column_text(st, c);
            // A real's text is the shortest that reads back to the same double.
            if (sqlite3_column_type(st, c) == SQLITE_FLOAT) {
                char buf[40];
                std::snprintf(buf, sizeof(buf), "%.17g", sqlite3_column_double(st, c));
                row += buf;
            } else {
                row += t == nullptr ? "NULL" : reinterpret_cast<const char*>(t);
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

inline std::string QueryOne(const std::string& db_path, const std::string& sql) {
    std::vector<std::string> rows = QueryRows(db_path, sql);
    return rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " rows)";
}

inline std::vector<std::string> DumpFleetDb(const std::string& db_path) {
    std::vector<std::string> all;
    auto add = [&](const std::string& sql) {
        for (std::string& r : QueryRows(db_path, sql)) all.push_back(std::move(r));
    };
    add("SELECT 'file', sha256, path, size_bytes, kind, status, error, d.device_key, d.serial, "
        "d.model, f.model, build, fingerprint, captured, log_lines, module_lines, starts "
        "FROM files f JOIN devices d USING (device_id) ORDER BY sha256");
    // Each child table by its own columns after file_id, ordered by all of them.
    for (const char* table : {"starts", "speakers", "passes", "health", "faults", "errors"}) {
        std::vector<std::string> cols =
                QueryRows(db_path, std::string("SELECT name FROM pragma_table_info('") + table +
                                           "') WHERE name != 'file_id' ORDER BY cid");
        std::string list;
        for (const std::string& c : cols) list += (list.empty() ? "" : ", ") + ("t." + c);
        add(std::string("SELECT '") + table + "', f.sha256, " + list + " FROM " + table +
            " t JOIN files f USING (file_id) ORDER BY f.sha256, " + list);
    }
    return all;
}

}  // namespace fleet_test
