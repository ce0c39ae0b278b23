/*
 * Finds the speaker dumps in a bugreport or dumpsys text and fills a DumpReport for each.
 * ReadDumps opens the input and feeds it line by line to DumpReader::Line, a state machine: part_
 * says which section is being read, and record_amp_ and health_amp_ say which speaker the values
 * that follow belong to. Current opens a report when a mode line needs one, and Finish closes it,
 * after which lines are skipped until the next mode line.
 */
#include "dump_reader.h"

#include <cstdlib>
#include <cstring>

#include "line_reader.h"
#include "log_reader.h"
#include "model_builder.h"
#include "module_formats.h"

namespace evidence {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool Take(std::string_view line, const char* format, std::vector<std::string>* fields) {
    return MatchFormat(format, std::string(Trim(line)), fields);
}

// A line of a speaker's health data, whatever its value.
bool HealthLine(std::string_view t) {
    for (std::string_view key :
         {"Impedance = ", "Temperature = ", "Excursion = ", "Heartbeat = "}) {
        if (t.compare(0, key.size(), key) == 0) return true;
    }
    return false;
}

uint32_t Hex(const std::string& s) {
    return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}

}  // namespace

// The reference points into the vector of reports and holds only until another report is pushed.
// The amps go back to -1 so that values of a new dump cannot land on a speaker left over from the
// one before.
DumpReport& DumpReader::Current(uint64_t number) {
    if (!open_) {
        out_->push_back(DumpReport());
        out_->back().found = true;
        out_->back().first_line = number;
        open_ = true;
        record_amp_ = -1;
        health_amp_ = -1;
    }
    out_->back().last_line = number;
    return out_->back();
}

void DumpReader::Line(std::string_view line, uint64_t number) {
    std::vector<std::string> f;
    std::string_view t = Trim(line);
    if (t.empty()) return;
    // Tried before anything else and in any section, as this line is the one that can open a dump.
    // The position has to be one PositionIndex knows; other texts of this shape go on to the
    // checks below.
    if (Take(t, "%s speaker amp : %s", &f) && PositionIndex(f[0]) >= 0) {
        // The modes open a dump; a mode line after the health data starts the next one.
        if (open_ && part_ != Part::kModes) Finish();
        DumpReport& d = Current(number);
        part_ = Part::kModes;
        DumpSpeaker* s = d.Speaker(PositionIndex(f[0]));
        s->position = f[0];
        s->mode = f[1];
        return;
    }
    if (!open_) return;
    DumpReport& d = Current(number);
    if (t == "NO speaker.cal FILE") {
        d.no_cal_file = true;
        return;
    }
    // 30 is the length of the title, so the line may go on after it; text and number have to
    // change together.
    if (t.compare(0, 30, "Dump calibration data ***(Hex)") == 0) {
        part_ = Part::kRecords;
        return;
    }
    if (part_ == Part::kRecords) {
        if (Take(t, "amp_index: '%x' = '%s cs35l41 amp'", &f)) {
            record_amp_ = static_cast<int>(Hex(f[0]));
            DumpSpeaker* s = d.Speaker(record_amp_);
            if (s->position.empty()) s->position = f[1];
            // A fresh record, so that no word of an earlier one for this amp remains.
            s->record = CalibrationRecord();
            s->record->amp = record_amp_;
            s->record->position = f[1];
            s->record->amp_type = "cs35l41";
            return;
        }
        DumpSpeaker* s = record_amp_ >= 0 ? d.Speaker(record_amp_) : nullptr;
        CalibrationRecord* r = s && s->record ? &*s->record : nullptr;
        // "cal_r: '2000'(7.500000 ohm)" gives cal_r 8192 and cal_r_ohm 7.5: both are taken as
        // printed, neither is worked out from the other.
        if (r && Take(t, "cal_r: '%x'(%f ohm)", &f)) {
            r->cal_r = Hex(f[0]);
            r->cal_r_ohm = std::strtod(f[1].c_str(), nullptr);
            return;
        }
        struct Word {
            const char* format;
            uint32_t CalibrationRecord::*field;
        };
        // Each row ties a printed word to the member it fills, so another hexadecimal word needs a
        // row and a member but no new branch.
        static const Word kWords[] = {
                {"cal_status: '%x'", &CalibrationRecord::cal_status},
                {"cal_checksum: '%x'", &CalibrationRecord::cal_checksum},
                {"cal_ambient: '%x'", &CalibrationRecord::cal_ambient},
                {"amp_pcm_gain: '%x'", &CalibrationRecord::amp_pcm_gain},
                {"digital_pcm_gain: '%x'", &CalibrationRecord::digital_pcm_gain}};
        for (const Word& w : kWords) {
            if (r && Take(t, w.format, &f)) {
                r->*(w.field) = Hex(f[0]);
                return;
            }
        }
        static const char* const kVerdicts[] = {"Apply calibration successfully: '%x'",
                                                "Use default calibration data: '%x'",
                                                "Invalid CAL_SET_STATUS: '%x'"};
        for (const char* v : kVerdicts) {
            if (s && Take(t, v, &f)) {
                // The whole line is kept, as the wording tells which of the three verdicts it was
                // and the number alone does not.
                s->cal_verdict = std::string(t);
                s->cal_set_status = Hex(f[0]);
                return;
            }
        }
    }
    if (t == "Dump Flag:") {
        part_ = Part::kFlags;
        return;
    }
    if (t == "Dump Last Speaker Health Data:") {
        part_ = Part::kHealth;
        return;
    }
    if (part_ == Part::kFlags || part_ == Part::kShock) {
        size_t eq = t.find(" = ");
        // Depth is judged on the raw line, since t has lost its indentation. Exactly two blanks
        // mark a flag: "  A = 1" is stored as A and 1, while the same text behind three blanks is
        // not a flag.
        bool top = line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ';
        if (eq != std::string_view::npos && top) {
            d.flags.emplace_back(std::string(t.substr(0, eq)), std::string(t.substr(eq + 3)));
            // Only the flag "Acoustic Shock" lets deeper lines follow; the next flag of another
            // name switches back, and from then on a deeper line ends the dump.
            part_ = t.substr(0, eq) == "Acoustic Shock" ? Part::kShock : Part::kFlags;
            return;
        }
        // The service's own lines sit deeper than the flags (three blanks); anything else is
        // past the dump's end (a dump cut short, the next section's text), and ends it.
        bool nested = line.size() > 3 && line.compare(0, 3, "   ") == 0;
        if (part_ == Part::kShock && nested) {
            d.acoustic_shock.push_back(std::string(t));
            return;
        }
        Finish();
        return;
    }
    if (part_ == Part::kHealth) {
        if (Take(t, "Speaker index %d", &f)) {
            health_amp_ = std::atoi(f[0].c_str());
            DumpSpeaker* s = d.Speaker(health_amp_);
            // The mode line's own wording of the position wins; the name made from the index fills
            // in when there was none.
            if (s->position.empty()) s->position = PositionName(health_amp_);
            return;
        }
        DumpSpeaker* s = health_amp_ >= 0 ? d.Speaker(health_amp_) : nullptr;
        if (!s) return;
        if (Take(t, "Impedance = %f", &f)) {
            s->impedance_ohm = std::strtod(f[0].c_str(), nullptr);
        } else if (Take(t, "Temperature = %f C", &f)) {
            s->temperature_c = std::strtod(f[0].c_str(), nullptr);
        } else if (Take(t, "Excursion = %f mm", &f)) {
            s->excursion_mm = std::strtod(f[0].c_str(), nullptr);
        } else if (Take(t, "Heartbeat = %d", &f)) {
            s->heartbeat = static_cast<uint32_t>(std::strtoul(f[0].c_str(), nullptr, 10));
        } else if (!HealthLine(t)) {
            // A health line whose value is no number the module prints (1e999) leaves that
            // value unknown and the dump going on; any other line is past the dump's end.
            Finish();
        }
    }
}

// Only the state is reset; the report stays in the vector. ReadDumps calls this after the last
// line too, as the input may end in the middle of a dump.
void DumpReader::Finish() {
    open_ = false;
    part_ = Part::kNone;
}

// Finding no dump is not a failure: the result is true and dumps is as it was. After a false,
// reports read before the stop are still in it.
bool ReadDumps(const std::string& path, std::vector<DumpReport>* dumps, SourceInfo* info,
               std::string* error) {
    // A bugreport zip: its main text holds the dumpsys output the dump is part of.
    std::unique_ptr<ZipArchive> zip;
    // Declared after zip and so destroyed before it: a source over an entry must not outlive its
    // archive.
    std::unique_ptr<ByteSource> src;
    if (path != "-" && LooksLikeZip(path)) {
        zip = ZipArchive::Open(path, error);
        if (!zip) return false;
        std::string entry = BugreportMainEntry(zip.get());
        if (entry.empty()) {
            if (error) *error = path + ": a zip without a bugreport text";
            return false;
        }
        src = zip->OpenEntry(entry, error);
    } else {
        src = path == "-" ? OpenStdinSource() : OpenFileSource(path, error);
    }
    if (!src) return false;
    info->name = src->name();
    info->kind = "dump";
    LineReader lines(src.get());
    if (src->Inflates()) lines.set_limit(kDefaultMaxInflatedBytes);
    DumpReader reader(dumps);
    std::string_view line;
    while (lines.Next(&line)) {
        info->lines++;
        reader.Line(line, lines.line_number());
    }
    reader.Finish();
    info->bytes = lines.bytes_read();
    if (lines.over_limit()) {
        if (error) {
            *error = src->name() + ": stopped after " + std::to_string(kDefaultMaxInflatedBytes) +
                     " bytes of decompressed text, more than any bugreport holds";
        }
        return false;
    }
    if (lines.read_error()) {
        if (error) *error = path + ": read error";
        return false;
    }
    return true;
}

}  // namespace evidence
