/*
 * Turns the rows of one file into tab-separated lines and back. RowsText writes a "file" line, one
 * line for each child row and a closing "end", with Put encoding the values. RowsTextReader::Line
 * reverses this: Split cuts the line, Get decodes each field, and the row's name decides where the
 * values go. The reader gathers the block in rows_ while in_block_ is set, and Take hands it over
 * after "end".
 */
#include "rows_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fleet {
namespace {

// A raw tab or newline would end the field or the row early, so both become two characters. The
// backslash is doubled so that a literal \t in the text does not come back as a tab.
void Escaped(std::string_view s, std::string* out) {
    for (char c : s) {
        switch (c) {
            case '\\':
                *out += "\\\\";
                break;
            case '\t':
                *out += "\\t";
                break;
            case '\n':
                *out += "\\n";
                break;
            case '\r':
                *out += "\\r";
                break;
            default:
                *out += c;
        }
    }
}

bool Unescaped(std::string_view s, std::string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            *out += s[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the text is refused.
        if (++i == s.size()) return false;
        switch (s[i]) {
            case '\\':
                *out += '\\';
                break;
            case 't':
                *out += '\t';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

void Put(const Value& v, std::string* out) {
    *out += '\t';
    char buf[40];
    switch (v.type) {
        case Value::Type::kNull:
            *out += 'n';
            break;
        case Value::Type::kInt:
            std::snprintf(buf, sizeof(buf), "i%lld", static_cast<long long>(v.i));
            *out += buf;
            break;
        case Value::Type::kReal:
            // 17 significant digits bring a finite double back exactly: 0.1 is written as
            // r0.10000000000000001.
            std::snprintf(buf, sizeof(buf), "r%.17g", v.d);
            *out += buf;
            break;
        case Value::Type::kText:
            *out += 't';
            Escaped(v.s, out);
            break;
    }
}

// *v may already be overwritten when this returns false, so it counts only on true.
bool Get(std::string_view field, Value* v) {
    if (field.empty()) return false;
    std::string body(field.substr(1));
    char* end = nullptr;
    errno = 0;
    switch (field[0]) {
        case 'n':
            *v = Value::Null();
            return body.empty();
        case 'i': {
            long long x = std::strtoll(body.c_str(), &end, 10);
            *v = Value::Int(x);
            // strtoll clamps an overflowing number and tells of it only through errno, hence the
            // reset above. The end test refuses trailing characters, as in i12x.
            return !body.empty() && *end == '\0' && errno == 0;
        }
        case 'r': {
            double x = std::strtod(body.c_str(), &end);
            *v = Value::Real(x);
            // errno is left out of this test because strtod may set it for very small values that
            // Put can write.
            return !body.empty() && *end == '\0';
        }
        case 't': {
            std::string s;
            if (!Unescaped(field.substr(1), &s)) return false;
            *v = Value::Text(std::move(s));
            return true;
        }
        default:
            return false;
    }
}

// Empty fields are kept, and even an empty line gives one field, so the caller may read fields[0]
// unchecked. The views point into line and last only as long as its text.
std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> out;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        out.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos) return out;
        from = tab + 1;
    }
}

// The order here is the format: SetFile picks the values by position, so a new field must change
// both functions and kFileFields together.
std::vector<Value> FileValues(const FileInfo& f) {
    return {Value::Text(f.sha256),
            Value::Text(f.path),
            Value::Int(static_cast<int64_t>(f.size)),
            Value::Text(f.kind),
            Value::Text(f.status),
            Value::Text(f.error),
            Value::Text(f.device_key),
            Value::Text(f.serial),
            Value::Text(f.model),
            Value::Text(f.build),
            Value::Text(f.fingerprint),
            Value::Text(f.captured),
            Value::Int(static_cast<int64_t>(f.log_lines)),
            Value::Int(static_cast<int64_t>(f.module_lines)),
            Value::Int(f.starts)};
}
constexpr size_t kFileFields = 15;

bool SetFile(const std::vector<Value>& v, FileInfo* f) {
    if (v.size() != kFileFields) return false;
    for (size_t i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
        if (v[i].type != Value::Type::kText) return false;
    }
    // Sizes and counts must not be negative, since a negative one would become huge in the
    // unsigned fields.
    for (size_t i : {2, 12, 13, 14}) {
        if (v[i].type != Value::Type::kInt || v[i].i < 0) return false;
    }
    f->sha256 = v[0].s;
    f->path = v[1].s;
    f->size = static_cast<uint64_t>(v[2].i);
    f->kind = v[3].s;
    f->status = v[4].s;
    f->error = v[5].s;
    f->device_key = v[6].s;
    f->serial = v[7].s;
    f->model = v[8].s;
    f->build = v[9].s;
    f->fingerprint = v[10].s;
    f->captured = v[11].s;
    f->log_lines = static_cast<uint64_t>(v[12].i);
    f->module_lines = static_cast<uint64_t>(v[13].i);
    f->starts = static_cast<int>(v[14].i);
    return true;
}

}  // namespace

std::string RowsText(const FileRows& rows) {
    std::string out = "file";
    for (const Value& v : FileValues(rows.file)) Put(v, &out);
    out += '\n';
    for (const Row& r : rows.rows) {
        out += TableOf(r.table).name;
        for (const Value& v : r.values) Put(v, &out);
        out += '\n';
    }
    out += "end\n";
    return out;
}

// False alone is no failure: an accepted "file" or child row returns it too and leaves *error
// untouched. The caller must pass an empty *error to tell the cases apart, and stop at the first
// error, because an error inside a block leaves it open.
bool RowsTextReader::Line(std::string_view line, std::string* error) {
    std::vector<std::string_view> fields = Split(line);
    std::string_view name = fields[0];
    std::vector<Value> values(fields.size() - 1);
    for (size_t i = 1; i < fields.size(); ++i) {
        if (!Get(fields[i], &values[i - 1])) {
            *error = "a value that does not parse in a \"" + std::string(name) + "\" row";
            return false;
        }
    }
    if (name == "file") {
        if (in_block_) {
            *error = "a \"file\" row inside another file's block";
            return false;
        }
        // Starts from empty rows, as Take leaves rows_ moved from.
        rows_ = FileRows();
        if (!SetFile(values, &rows_.file)) {
            *error = "a \"file\" row without its fields";
            return false;
        }
        in_block_ = true;
        return false;
    }
    if (!in_block_) {
        *error = "a \"" + std::string(name) + "\" row outside a file's block";
        return false;
    }
    if (name == "end") {
        in_block_ = false;
        return true;
    }
    // "file" and "end" are matched before this search, so a child table cannot use either name.
    for (const TableDef& t : ChildTables()) {
        if (name != t.name) continue;
        if (values.size() != t.columns.size()) {
            *error = "a \"" + std::string(name) + "\" row with " + std::to_string(values.size()) +
                     " values for " + std::to_string(t.columns.size()) + " columns";
            return false;
        }
        rows_.rows.push_back({t.table, std::move(values)});
        return false;
    }
    *error = "an unknown row \"" + std::string(name) + "\"";
    return false;
}

// Call this after Line returns true and before the next "file" line, which replaces rows_.
FileRows RowsTextReader::Take() {
    return std::move(rows_);
}

}  // namespace fleet
