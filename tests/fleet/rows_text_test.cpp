// The rows a cluster worker prints read back into the very rows a local read gives: text from a
// log with the separators in it, reals to the last bit, nulls; and a driver's output that is cut
// or malformed is refused, naming what is wrong, instead of going into the database half-read.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "fleet/rows_text.h"

namespace {

using fleet::Row;
using fleet::Table;
using fleet::Value;

// Writes rows as text with RowsText and feeds them back one line at a time to RowsTextReader,
// whose Line returns true when a block is complete, after which Take hands it over. The sample
// holds what is hard to carry in lines split by tabs: tabs, newlines, backslashes, bytes that are
// not UTF-8, the extremes of a 64-bit integer, an empty text and a null. ReadBack is the shared
// reading loop; tests that need several blocks or the reader's state drive the reader themselves.
fleet::FileRows Sample() {
    fleet::FileRows r;
    r.file.sha256 = std::string(64, 'a');
    r.file.path = "/data/odd\tname\nwith\\slash.zip";
    r.file.size = 123456789012ULL;
    r.file.kind = "bugreport zip";
    r.file.status = "ok";
    r.file.device_key = "SER\r1";
    r.file.model = "<b>Phone</b>";
    r.file.log_lines = 42;
    r.file.module_lines = 7;
    r.file.starts = 1;
    // The text holds a real tab and also a backslash followed by the letter n. If backslashes were
    // not escaped themselves, that pair would read back as a newline.
    r.rows.push_back({Table::kFaults,
                      {Value::Int(1), Value::Text("control_missing"),
                       Value::Text("R DSP1\tProtection\\n cd"), Value::Int(-3)}});
    r.rows.push_back({Table::kPasses,
                      {Value::Int(1), Value::Int(2), Value::Real(0.1), Value::Real(1e300),
                       Value::Int(0), Value::Int(0), Value::Null()}});
    r.rows.push_back({Table::kErrors,
                      {Value::Int(1), Value::Text(""), Value::Text("E"), Value::Int(INT64_MIN),
                       Value::Int(INT64_MAX), Value::Text("line\none \xff\xfe")}});
    return r;
}

// Stops at the first error, so `error` speaks of the first bad line. Otherwise it returns the last
// complete block, or an empty FileRows if none was completed.
fleet::FileRows ReadBack(const std::string& text, std::string* error) {
    fleet::RowsTextReader reader;
    std::istringstream in(text);
    std::string line;
    fleet::FileRows out;
    while (std::getline(in, line)) {
        error->clear();
        if (reader.Line(line, error)) out = reader.Take();
        if (!error->empty()) return out;
    }
    return out;
}

TEST(RowsText, RoundTripKeepsEveryValue) {
    fleet::FileRows rows = Sample();
    std::string text = fleet::RowsText(rows);
    // One line per row: the separators inside values are escaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    std::string error;
    fleet::FileRows back = ReadBack(text, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(back == rows) << text;
    // Compared exactly and without a tolerance: 0.1 has no exact binary form, so text with too few
    // digits would read back as a neighbouring double.
    EXPECT_EQ(back.rows[1].values[2].d, 0.1);
}

TEST(RowsText, TwoBlocksInARowEachReadWhole) {
    fleet::FileRows a = Sample(), b = Sample();
    b.file.sha256 = std::string(64, 'b');
    // The second block is one row shorter than the first, so a reader that kept rows from the
    // block before would be found out.
    b.rows.pop_back();
    fleet::RowsTextReader reader;
    std::istringstream in(fleet::RowsText(a) + fleet::RowsText(b));
    std::vector<fleet::FileRows> got;
    std::string line, error;
    while (std::getline(in, line)) {
        if (reader.Line(line, &error)) got.push_back(reader.Take());
        ASSERT_EQ(error, "");
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == a);
    EXPECT_TRUE(got[1] == b);
}

TEST(RowsText, MalformedLinesAreRefused) {
    // Only the first line of the sample, the file's own, which opens a block and leaves it open
    // for the bad line that follows.
    const std::string file =
            fleet::RowsText(Sample()).substr(0, fleet::RowsText(Sample()).find('\n'));
    struct Case {
        std::string text;
        std::string error;
    };
    // The first letter of each value is its kind: i, t or r. So "ix" and "r" are numbers without
    // digits, "\q" is an unknown escape, and a text that ends in a lone backslash is an escape cut
    // short.
    const Case cases[] = {
            {"faults\ti1\ttx\tty\ti1", "outside a file's block"},
            {"end", "outside a file's block"},
            {file + "\n" + file, "inside another file's block"},
            {"file\ttabc", "without its fields"},
            {file + "\nfaults\ti1\ttx", "with 2 values for 4 columns"},
            {file + "\nfaults\ti1\ttx\tty\tix", "does not parse"},
            {file + "\nfaults\ti1\ttx\tt\\q\ti1", "does not parse"},
            {file + "\nfaults\ti1\ttx\ttends\\\ti1", "does not parse"},
            {file + "\nfaults\ti1\ttx\tty\tr", "does not parse"},
            {file + "\nspeakers2\ti1", "unknown row"},
    };
    for (const Case& c : cases) {
        std::string error;
        ReadBack(c.text, &error);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n -> " << error;
    }
}

TEST(RowsText, ACutBlockGivesNoRows) {
    std::string text = fleet::RowsText(Sample());
    // Removes only the closing line; every row before it is whole.
    text.resize(text.rfind("end\n"));
    fleet::RowsTextReader reader;
    std::istringstream in(text);
    std::string line, error;
    bool ended = false;
    while (std::getline(in, line)) ended = reader.Line(line, &error) || ended;
    // No line completes the block, so there is nothing to take, and in_block() still being true is
    // how a caller can tell at the end of the input that it was cut.
    EXPECT_FALSE(ended);
    EXPECT_TRUE(reader.in_block());
}

}  // namespace
