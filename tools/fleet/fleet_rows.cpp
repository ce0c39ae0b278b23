/*
 * Holds the fixed description of the tables filled from a file, each with its name and column
 * list, and the equality tests for the rows that go into them.
 */
#include "fleet_rows.h"

namespace fleet {

// Built once, on the first call, and shared by reference afterwards. The entries must stand in the
// order of the Table enumerators, because TableOf uses the enumerator as an index.
const std::vector<TableDef>& ChildTables() {
    static const std::vector<TableDef> kTables = {
            {Table::kStarts,
             "starts",
             {"start", "pid", "t_first_ms", "stamp", "complete", "amp_count", "amp_type",
              "firmware", "bringup_ret", "attempts", "passes", "events", "deinit_seen",
              "suppressed_lines"}},
            {Table::kSpeakers,
             "speakers",
             {"start", "amp", "position", "cal_r_ohm", "cal_set_status", "cal_verdict",
              "impedance_ohm", "deviation_pct", "temperature_c", "excursion_mm", "heartbeat",
              "measured_in_start", "verdict", "verdict_text"}},
            {Table::kPasses,
             "passes",
             {"start", "pass", "t_begin_ms", "t_end_ms", "unknown", "idle_polls", "read_errors"}},
            {Table::kHealth,
             "health",
             {"start", "pass", "amp", "position", "disabled", "impedance_ohm", "temperature_c",
              "excursion_mm", "heartbeat"}},
            {Table::kFaults, "faults", {"start", "class", "detail", "count"}},
            {Table::kErrors,
             "errors",
             {"start", "kind", "prio", "count", "at_least", "first_message"}},
    };
    return kTables;
}

// No bounds check: an enumerator without an entry in the list would read past its end.
const TableDef& TableOf(Table t) {
    return ChildTables()[static_cast<size_t>(t)];
}

bool operator==(const Row& a, const Row& b) {
    return a.table == b.table && a.values == b.values;
}

// Compares the file's fields one by one, then the rows by the operator above. A field added to
// FileInfo must be added here too, or two results differing only in it would count as equal.
bool FileRows::operator==(const FileRows& o) const {
    const FileInfo &a = file, &b = o.file;
    return a.sha256 == b.sha256 && a.path == b.path && a.size == b.size && a.kind == b.kind &&
           a.status == b.status && a.error == b.error && a.device_key == b.device_key &&
           a.serial == b.serial && a.model == b.model && a.build == b.build &&
           a.fingerprint == b.fingerprint && a.captured == b.captured &&
           a.log_lines == b.log_lines && a.module_lines == b.module_lines && a.starts == b.starts &&
           rows == o.rows;
}

}  // namespace fleet
