// The model builder reads a line's fields by the names the format table gives them. These tests
// keep the names honest: one per conversion, each where the module's own text labels it, and
// every name the builder reads given by the format it reads it from (a wrong one stops the
// program, so feeding every format through the builder finds it).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "evidence/model_builder.h"
#include "evidence/model_lines.h"
#include "evidence/module_formats.h"

namespace {

using evidence::FormatMatch;
using evidence::ModuleFormat;
using evidence::ModuleFormats;

struct Conversion {
    char letter;         // s d u x f
    std::string before;  // the literal text since the previous conversion
    std::string after;   // the literal text up to the next one
};

// The format's conversions, in order, with the literal text around each ("%%" is text).
std::vector<Conversion> Conversions(const std::string& f) {
    std::vector<Conversion> out;
    std::string literal;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            literal += f[i];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        size_t c = i + 1;
        while (c < f.size() && std::strchr("0123456789.-lzh", f[c]) != nullptr) ++c;
        if (!out.empty()) out.back().after = literal;
        out.push_back({c < f.size() ? f[c] : '?', literal, ""});
        literal.clear();
        i = c;
    }
    if (!out.empty()) out.back().after = literal;
    return out;
}

std::vector<std::string> Names(const ModuleFormat& f) {
    std::vector<std::string> out;
    std::string word;
    for (const char* p = f.fields;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return out;
}

TEST(ModelFields, EachConversionHasOneNameAndEachNameOnePlace) {
    for (size_t i = 0; i < ModuleFormats().size(); ++i) {
        const ModuleFormat& f = ModuleFormats()[i];
        std::vector<std::string> names = Names(f);
        ASSERT_EQ(names.size(), Conversions(f.format).size()) << f.format << " / " << f.fields;
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
                << f.format << " / " << f.fields;
        for (size_t k = 0; k < names.size(); ++k) {
            EXPECT_EQ(evidence::FieldIndex(static_cast<int>(i), names[k]), static_cast<int>(k))
                    << f.format << " / " << names[k];
        }
        // A leading "%s" is the step (the function, or the fixed name of a shared text).
        if (f.step != nullptr) {
            EXPECT_EQ(names.at(0), "step") << f.format;
        }
    }
    EXPECT_EQ(evidence::FieldIndex(0, "no such field"), -1);
    EXPECT_EQ(evidence::FieldIndex(-1, "step"), -1);
    EXPECT_EQ(evidence::FieldIndex(static_cast<int>(ModuleFormats().size()), "step"), -1);
}

// Names the module's text labels: the label stands in the literal right before the conversion
// (or, for a unit, right after it), so that names swapped or a format reordered without its
// names fail here.
TEST(ModelFields, NamesAgreeWithTheLabelsTheModulePrints) {
    struct Label {
        const char* name;
        std::vector<const char*> before;
        const char* after;
    };
    const Label labels[] = {
            {"ret", {"ret"}, nullptr},
            {"state", {"state"}, nullptr},
            {"event", {"event"}, nullptr},
            {"device", {"device"}, nullptr},
            {"card", {"card"}, nullptr},
            {"count", {"count"}, nullptr},
            {"retry", {"retry"}, nullptr},
            {"speakers", {"speaker number", "speaker_number", "support"}, nullptr},
            {"skip_firmware", {"skip_load_firmware"}, nullptr},
            {"amp", {"amp_index"}, nullptr},
            {"control_index", {"ctl_index"}, nullptr},
            {"cal_r", {"cal_r"}, nullptr},
            {"status", {"cal_status", "CAL_SET_STATUS"}, nullptr},
            {"checksum", {"cal_checksum"}, nullptr},
            {"ambient", {"cal_ambient"}, nullptr},
            {"amp_gain", {"amp_pcm_gain"}, nullptr},
            {"digital_gain", {"digital_pcm_gain"}, nullptr},
            {"impedance", {"impedance"}, nullptr},
            {"size", {"size"}, nullptr},
            {"usecase", {"usecase"}, nullptr},
            {"active", {"active"}, nullptr},
            {"enabled", {"enabled"}, nullptr},
            {"gain", {"gain"}, nullptr},
            {"amps", {"current limit"}, nullptr},
            {"watts", {"->"}, nullptr},
            {"position", {}, " "},  // "%s speaker amp", "%s impedance", "'%s cs35l41 amp'"
            {"celsius", {}, " C"},
            {"mm", {}, " mm"},
            {"ohm", {}, " ohm"},
    };
    int checked = 0;
    for (const ModuleFormat& f : ModuleFormats()) {
        std::vector<std::string> names = Names(f);
        std::vector<Conversion> conv = Conversions(f.format);
        ASSERT_EQ(names.size(), conv.size()) << f.format;
        for (size_t k = 0; k < names.size(); ++k) {
            for (const Label& l : labels) {
                if (names[k] != l.name) continue;
                bool found = l.before.empty();
                for (const char* word : l.before) {
                    found = found || conv[k].before.find(word) != std::string::npos;
                }
                if (l.after != nullptr) {
                    found = found && conv[k].after.compare(0, std::strlen(l.after), l.after) == 0;
                }
                EXPECT_TRUE(found) << f.format << ": \"" << l.name << "\" is conversion " << k;
                checked++;
            }
        }
    }
    // Most of the numbers the builder reads are labelled: a table that lost its names would
    // check nothing.
    EXPECT_GT(checked, 60);
}

// A value for a field, by its name and conversion: one the builder takes for what it is.
std::string Sample(const ModuleFormat& f, const std::string& name, char letter) {
    if (name == "step") return f.step != nullptr ? f.step : "cs35l41_bdlogger_data_analysis";
    if (name == "position") return "Left/Top";
    if (name == "control") return "DSP Booted";
    switch (letter) {
        case 'd':
        case 'u':
        case 'x':
            return "1";
        case 'f':
            return "1.000000";
        default:
            return "x";
    }
}

evidence::ModuleRecord Record(const ModuleFormat& f, const FormatMatch& m, int tid) {
    evidence::ModuleRecord r;
    r.pid = 100;
    r.tid = tid;
    r.prio = f.prio;
    r.tag = f.tag;
    std::string message = std::string(f.format) + " (fields";
    for (const std::string& v : m.fields) message += " " + v;
    r.message = message + ")";
    return r;
}

FormatMatch MatchOf(size_t index) {
    const ModuleFormat& f = ModuleFormats()[index];
    FormatMatch m;
    m.format = static_cast<int>(index);
    std::vector<std::string> names = Names(f);
    std::vector<Conversion> conv = Conversions(f.format);
    for (size_t k = 0; k < names.size(); ++k)
        m.fields.push_back(Sample(f, names[k], conv[k].letter));
    return m;
}

size_t IndexOf(evidence::Fmt id) {
    for (size_t i = 0; i < ModuleFormats().size(); ++i) {
        if (ModuleFormats()[i].id == id) return i;
    }
    return 0;
}

// Each format alone, then after the line that opens a bring-up and its attempt (so that the
// lines read inside one are read there too) and twice (a pass's second value of a kind opens
// the next pass). Any name a handler reads that its format lacks stops the test here.
TEST(ModelFields, EveryFormatGoesThroughTheBuilderByItsNames) {
    const size_t firmware = IndexOf(evidence::Fmt::kFirmwareRet);
    size_t lines = 0;
    for (size_t i = 0; i < ModuleFormats().size(); ++i) {
        const ModuleFormat& f = ModuleFormats()[i];
        for (bool in_bring_up : {false, true}) {
            evidence::Run run;
            evidence::ModelBuilder builder(&run);
            if (in_bring_up) {
                FormatMatch open = MatchOf(firmware);
                builder.Add(Record(ModuleFormats()[firmware], open, 7), open);
            }
            FormatMatch m = MatchOf(i);
            builder.Add(Record(f, m, 7), m);
            builder.Add(Record(f, m, 7), m);
            builder.Finish();
            lines += run.records_read;
            EXPECT_FALSE(run.starts.empty()) << f.format;
        }
    }
    EXPECT_EQ(lines, ModuleFormats().size() * 5);
}

// What the names buy: the fields land where the module's text says they belong, whatever
// their place in the line.
TEST(ModelFields, TheBuilderReadsEachFieldItsNameGives) {
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    const char* lines[] = {
            "cs35l41_bdlogger_data_analysis: Right Bottom Max temp: 0x1e0000 ==> 30.000000 C",
            "cs35l41_amp_common_event: ret: -5, event: 2, state: 3, device: 7",
            "cs35l41_load_controls: Failed to get ctl from DSP1 Foo, retry_mixer_count:4",
    };
    for (const char* text : lines) {
        evidence::ModuleRecord r;
        r.pid = 1;
        r.tid = 2;
        r.prio = '?';
        r.tag = "audio_hw_35l41";
        r.message = text;
        builder.Add(std::move(r));
    }
    builder.Finish();
    ASSERT_EQ(run.starts.size(), 1u);
    const evidence::ModuleStart& s = run.starts[0];
    ASSERT_EQ(s.passes.size(), 1u);
    const evidence::SpeakerHealth* h = s.passes[0].Find(3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->temp_word, 0x1e0000u);
    ASSERT_TRUE(h->temperature_c.has_value());
    EXPECT_DOUBLE_EQ(*h->temperature_c, 30.0);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].ret, -5);
    EXPECT_EQ(s.events[0].id, 2);
    EXPECT_EQ(s.events[0].state_after, 3);
    EXPECT_EQ(s.events[0].value, 7);
    ASSERT_EQ(s.controls.size(), 1u);
    EXPECT_EQ(s.controls[0].name, "DSP1 Foo");
    EXPECT_EQ(s.controls[0].retry_count, 4);
}

TEST(ModelFieldsDeathTest, ANameTheFormatDoesNotGiveStopsTheBuilder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FormatMatch m = MatchOf(IndexOf(evidence::Fmt::kCommonEvent));
    const evidence::model::Fields f(m);
    EXPECT_EQ(f["state"], "1");
    EXPECT_DEATH((void)f["status"], "has no field \"status\"");
    // A line no format matched has no fields at all.
    FormatMatch none;
    EXPECT_EQ(evidence::model::Fields(none)["ret"], "");
}

}  // namespace
