/*
 * Turns the run model into one JSON document, written to a text sink. Small values are built as
 * strings by Obj and List and nested into each other as finished JSON, while the long lists
 * (passes, events, records) go to the sink item by item. WriteRunJsonHead opens the root object
 * and its list of starts, WriteRunJsonStart adds one start, and WriteRunJsonTail closes both; they
 * must be called in that order on the same sink. Between these calls the document is incomplete,
 * and the sink's text is the only state they share. Values the log does not give are written as
 * null, so that readers can tell them from 0.
 */
#include "run_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "line_reader.h"
#include "sim/trace.h"
#include "utf8.h"

namespace evidence {
namespace {

// JSON has no infinity and no NaN: the power of a silent amplifier (-inf) or a temperature the
// firmware gave as NaN is unknown, null, so that a strict parser still reads the document.
std::string Num(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[48];
    // Six decimals first, then the zeros at the end are taken off: 12.500000 becomes 12.5. For
    // 100.000000 the stripping stops at the point, so the zeros of the whole part survive.
    std::snprintf(buf, sizeof(buf), "%.6f", v);
    std::string s = buf;
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    // A whole number is left as "100." at this stage, and JSON does not allow a point without
    // digits after it.
    if (s.back() == '.') s.pop_back();
    return s;
}

// Takes long long so that 32-bit unsigned words keep their value: 0xffffffff is written as
// 4294967295 and not as -1. Wider unsigned values need a cast or a cap at the call.
std::string Int(long long v) {
    return std::to_string(v);
}

// The result is a complete JSON value in both cases. A floating-point value can still end up as
// null through Num() when it is present but not finite.
template <typename T>
std::string Opt(const std::optional<T>& v) {
    if (!v) return "null";
    if constexpr (std::is_floating_point_v<T>) {
        return Num(*v);
    } else {
        return Int(static_cast<long long>(*v));
    }
}

// For bool members; passed to Int() they would come out as 1 and 0, which JSON readers take as
// numbers.
std::string Bool(bool b) {
    return b ? "true" : "false";
}

// A tiny object writer: keys in insertion order. With a sink it writes there as it goes, so that
// a value the caller streams (a start's passes) can follow a Key().
class Obj {
  public:
    // Without a sink the text gathers in text_ and Done() hands it over, which is how nested
    // objects are made.
    Obj() = default;
    explicit Obj(TextSink* sink) : sink_(sink) {}
    // The value is written as it stands, so it has to be finished JSON: a number, true, null, or
    // the text of another Obj or List. Plain text belongs in Str(), which quotes and escapes it.
    Obj& Add(const char* key, const std::string& raw) {
        Key(key);
        Put(raw);
        return *this;
    }
    Obj& Str(const char* key, const std::string& s) { return Add(key, JsonString(s)); }
    // The key of the value the caller writes to the sink next.
    Obj& Key(const char* key) {
        // The first key opens the brace and later ones bring their comma, so no caller has to know
        // whether it is first. Keys are not escaped and must be plain literals. After Key("a") and
        // Key("b") with values 1 and 2 the text is {"a":1,"b":2.
        Put(open_ ? ",\"" : "{\"");
        open_ = true;
        Put(key);
        Put("\":");
        return *this;
    }
    std::string Done() {
        // An object that never had a key still needs its opening brace, hence "{}". In sink mode
        // everything has already been written and the returned string is empty. Call it once, at
        // the end: it gives away the text and does not reset open_.
        Put(open_ ? "}" : "{}");
        return std::move(text_);
    }

  private:
    // The one place that chooses between the two modes; the other methods behave the same in both.
    void Put(const std::string& text) {
        if (sink_) {
            sink_->Put(text);
        } else {
            text_ += text;
        }
    }
    // Not owned: the sink has to outlive the object. Null selects the mode that collects text.
    TextSink* sink_ = nullptr;
    std::string text_;
    // True once the first key has been written. It also stays true while a caller streams a value,
    // so the next key after that value gets its comma.
    bool open_ = false;
};

// f turns one item into finished JSON, and the results are joined by commas: two items give [x,y],
// none gives []. The whole list is held in memory, which suits the short ones.
template <typename T, typename F>
std::string List(const std::vector<T>& items, F f) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += f(items[i]);
    }
    return out + "]";
}

// List() written to the sink item by item: a start's passes or events, the records.
template <typename T, typename F>
void ListTo(TextSink* sink, const std::vector<T>& items, F f) {
    // The opening bracket goes out before the first item, so an empty list still yields []. At
    // most one item's text is held at a time by this function.
    sink->Put("[");
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) sink->Put(",");
        sink->Put(f(items[i]));
    }
    sink->Put("]");
}

// The quotes are part of the result because callers pass it to Add(), which writes values raw. A
// value outside the enumeration becomes null.
std::string Verdict(CalVerdict v) {
    switch (v) {
        case CalVerdict::kApplied:
            return "\"applied\"";
        case CalVerdict::kDefault:
            return "\"default\"";
        case CalVerdict::kInvalid:
            return "\"invalid\"";
    }
    return "null";
}

// Writes the record both as separate fields and as its raw bytes, so a reader can check one
// against the other or rebuild the record from the hex text.
std::string RecordJson(const CalibrationRecord& r) {
    std::string hex;
    for (uint8_t b : r.Bytes()) {
        char buf[4];
        // Two digits for each byte, zeros included: 0x0a gives "0a". Without the padding the text
        // could not be split back into bytes. The buffer holds the two digits and the closing
        // zero.
        std::snprintf(buf, sizeof(buf), "%02x", b);
        hex += buf;
    }
    return Obj()
            .Add("amp", Int(r.amp))
            .Str("position", r.position)
            .Add("cal_r", Int(r.cal_r))
            .Add("cal_r_ohm", Num(r.cal_r_ohm))
            .Add("cal_status", Int(r.cal_status))
            .Add("cal_checksum", Int(r.cal_checksum))
            .Add("cal_ambient", Int(r.cal_ambient))
            .Add("amp_pcm_gain", Int(r.amp_pcm_gain))
            .Add("digital_pcm_gain", Int(r.digital_pcm_gain))
            .Str("bytes", hex)
            .Done();
}

// A pass whose lines were lost still gets an object, with values_unknown set to true, so the list
// keeps its place in the sequence of passes.
std::string PassJson(const HealthPass& p) {
    return Obj()
            .Add("number", Int(p.number))
            .Add("tid", Int(p.tid))
            .Add("t_begin", Num(p.t_begin))
            .Add("t_end", Num(p.t_end))
            .Add("idle_polls", Int(p.idle_polls))
            .Add("idle_polls_at_least", Bool(p.idle_polls_at_least))
            .Add("values_unknown", Bool(p.unknown))
            .Add("speakers", List(p.speakers,
                                  [](const SpeakerHealth& h) {
                                      // Raw words stand next to the values in physical units. Each
                                      // is optional on its own, so a speaker with a single reading
                                      // has null in the other fields and keeps the same set of
                                      // keys.
                                      return Obj()
                                              .Add("amp", Int(h.amp))
                                              .Str("position", h.position)
                                              .Add("disabled", Bool(h.disabled))
                                              .Add("impedance", Opt(h.impedance))
                                              .Add("impedance_ohm", Opt(h.ImpedanceOhm()))
                                              .Add("temp_word", Opt(h.temp_word))
                                              .Add("temperature_c", Opt(h.temperature_c))
                                              .Add("exc_word", Opt(h.exc_word))
                                              .Add("excursion_mm", Opt(h.excursion_mm))
                                              .Add("heartbeat", Opt(h.heartbeat))
                                              .Done();
                                  }))
            .Done();
}

// The return value and both states are null when the log does not give them; id and value are
// plain numbers with no such mark. Kind and text are written as strings, empty ones included.
std::string EventJson(const Event& e) {
    return Obj()
            .Add("t_ms", Num(e.t_ms))
            .Add("tid", Int(e.tid))
            .Str("kind", e.kind)
            .Add("id", Int(e.id))
            .Add("value", Int(e.value))
            .Add("ret", Opt(e.ret))
            .Add("state_before", Opt(e.state_before))
            .Add("state_after", Opt(e.state_after))
            .Str("text", e.text)
            .Done();
}

// One start, written to the sink: its passes and events one at a time, as a start with tens of
// thousands of them is most of the document.
void StartJson(const ModuleStart& s, TextSink* sink) {
    // Attempts, bring-up and services are put together as strings first, since they are small next
    // to the passes and events. They enter the object further down through Add() as finished JSON.
    const BringUp& b = s.bring_up;
    std::string attempts = List(b.attempts, [](const Attempt& a) {
        return Obj()
                .Add("t_ms", Num(a.t_ms))
                .Add("firmware_ret", Opt(a.firmware_ret))
                .Add("missing_controls",
                     List(a.missing_controls, [](const std::string& n) { return JsonString(n); }))
                .Add("checks", List(a.checks,
                                    [](const SpeakerCheck& c) {
                                        // The verdict is the word for the status, and the number
                                        // itself is kept beside it for a reader that wants the
                                        // original value.
                                        return Obj()
                                                .Add("amp", Int(c.amp))
                                                .Str("position", c.position)
                                                .Add("verdict", Verdict(c.verdict))
                                                .Add("status", Int(c.status))
                                                .Done();
                                    }))
                .Add("check_ret", Opt(a.check_ret))
                .Add("result", Opt(a.result))
                .Done();
    });
    // A count the module cannot have was read as -1: unknown.
    std::string count = b.ended && b.speaker_number >= 0 ? Int(b.speaker_number) : "null";
    // The return value, state and speaker count are known only from the end of bring-up. Until
    // b.ended is true their members do not come from the log, so null is written in their place.
    std::string bring_up = Obj().Add("seen", Bool(b.seen))
                                   .Add("tid", Int(b.tid))
                                   .Add("t_begin", Num(b.t_begin))
                                   .Add("t_end", Num(b.t_end))
                                   .Str("firmware", b.firmware)
                                   .Add("cal_file_missing", Bool(b.cal_file_missing))
                                   .Str("cal_file_error", b.cal_file_error)
                                   .Add("records", List(b.records, RecordJson))
                                   .Add("attempts", attempts)
                                   .Add("ended", Bool(b.ended))
                                   .Add("ret", b.ended ? Int(b.ret) : "null")
                                   .Add("state", b.ended ? Int(b.state) : "null")
                                   .Add("speaker_number", count)
                                   .Add("skip_load_firmware", Bool(b.skip_load_firmware))
                                   .Done();
    // The lists below keep the order of the model. Failed current limit reads and unconverted
    // power reads stay in as entries with null, so the number of reads is not falsified.
    const Services& sv = s.services;
    std::string services =
            Obj().Add("acoustic_shock_started", Bool(sv.acoustic_shock_started))
                    .Add("episodes",
                         List(sv.episodes,
                              [](const AcousticShockEpisode& e) {
                                  // duration_ms is null when the log's clock went back within the
                                  // episode, while t_begin and t_end are still given as they were
                                  // read.
                                  return Obj()
                                          .Add("t_begin", Num(e.t_begin))
                                          .Add("t_end", Num(e.t_end))
                                          .Add("ended", Bool(e.ended))
                                          .Add("duration_ms",
                                               e.ClockWentBack() ? "null" : Num(e.DurationMs()))
                                          .Add("close_readings", Int(e.close_readings))
                                          .Add("far_readings", Int(e.far_readings))
                                          .Done();
                              }))
                    .Add("proximity", List(sv.proximity,
                                           [](const ProximityReading& p) {
                                               return Obj()
                                                       .Add("t_ms", Num(p.t_ms))
                                                       .Add("close", Bool(p.close))
                                                       .Done();
                                           }))
                    .Add("current_limits", List(sv.current_limits,
                                                [](const CurrentLimitRead& c) {
                                                    return Obj()
                                                            .Add("t_ms", Num(c.t_ms))
                                                            .Add("amps", Opt(c.amps))
                                                            .Done();
                                                }))
                    .Add("power_reads", List(sv.power_reads,
                                             [](const PowerRead& p) {
                                                 return Obj()
                                                         .Add("t_ms", Num(p.t_ms))
                                                         .Str("control", p.control)
                                                         .Add("raw", Int(p.raw))
                                                         .Add("watts", Opt(p.watts))
                                                         .Done();
                                             }))
                    .Add("failures",
                         List(sv.failures, [](const std::string& f) { return JsonString(f); }))
                    .Done();
    // From here on text goes straight to the sink, so the order of the statements is the order of
    // the document. The calls between here and Done() must not write anything else to it.
    Obj start(sink);
    start.Add("number", Int(s.number))
            .Add("pid", Int(s.pid))
            .Add("t_first", Num(s.t_first))
            .Add("t_last", Num(s.t_last))
            .Add("begins_in_log", Bool(s.begins_in_log))
            .Add("complete", Bool(s.Complete()))
            .Add("deinit_seen", Bool(s.deinit_seen))
            .Str("amp_type", s.amp_type)
            .Add("arguments", List(s.arguments, [](const std::string& a) { return JsonString(a); }))
            .Add("bring_up", bring_up)
            .Key("passes");
    // Supplies the value for the "passes" key written just before. Nothing may come between the
    // two, or the key would be left with the wrong value or none.
    ListTo(sink, s.passes, PassJson);
    // The object still counts as open after the streamed list, so this key begins with a comma.
    // The line count is capped at INT64_MAX before the cast, as a larger unsigned value would turn
    // negative.
    start.Add("passes_may_be_missing", Bool(s.passes_may_be_missing))
            .Add("log_incomplete", Bool(!s.gaps.empty()))
            .Add("suppressed_lines",
                 Int(static_cast<long long>(std::min<uint64_t>(s.suppressed_lines, INT64_MAX))))
            .Add("suppressed_by_logd",
                 List(s.gaps,
                      [](const LogGap& g) {
                          // One entry for each gap. Its line count gets the same cap as the total
                          // above, for the same reason.
                          return Obj()
                                  .Str("chatty", g.identical ? "identical" : "expire")
                                  .Add("lines", Int(static_cast<long long>(
                                                        std::min<uint64_t>(g.count, INT64_MAX))))
                                  .Add("tid", Int(g.tid))
                                  .Add("t_ms", Num(g.t_ms))
                                  .Add("line", Int(static_cast<long long>(g.source_line)))
                                  .Done();
                      }))
            .Key("events");
    // Follows the "events" key in the same way as the passes above, one event at a time.
    ListTo(sink, s.events, EventJson);
    // The last Done() writes the closing brace to the sink. Its returned string is empty in this
    // mode and is dropped.
    start.Add("services", services)
            .Add("errors", List(s.errors,
                                [](const ErrorGroup& g) {
                                    // A group stands for many equal errors: the count, and whether
                                    // it is a lower bound, with the first message as the sample.
                                    // The priority is one character and is turned into a string
                                    // for Str().
                                    return Obj()
                                            .Str("kind", g.kind)
                                            .Str("prio", std::string(1, g.prio))
                                            .Add("count", Int(g.count))
                                            .Add("count_at_least", Bool(g.at_least))
                                            .Str("first_message", g.first_message)
                                            .Done();
                                }))
            .Add("controls", List(s.controls,
                                  [](const ControlProblem& c) {
                                      return Obj()
                                              .Str("name", c.name)
                                              .Add("retry_count", Int(c.retry_count))
                                              .Str("step", c.step)
                                              .Done();
                                  }))
            .Add("failures", List(s.failures,
                                  [](const Failure& f) {
                                      return Obj()
                                              .Str("what", f.what)
                                              .Str("target", f.target)
                                              .Str("message", f.message)
                                              .Done();
                                  }))
            .Add("monitor_exit_ret", Opt(s.monitor_exit_ret))
            .Add("last_state", Int(s.last_state))
            .Done();
}

// Unlike a start, a dump is small enough to be built whole and returned as a string.
std::string DumpJson(const DumpReport& d) {
    return Obj()
            .Add("no_cal_file", Bool(d.no_cal_file))
            .Add("speakers", List(d.speakers,
                                  [](const DumpSpeaker& s) {
                                      // The record is tested before it is read, and a speaker
                                      // without one gets null in place of an object. Texts such as
                                      // mode and cal_verdict have no null form: an unknown one is
                                      // written as an empty string.
                                      return Obj()
                                              .Add("amp", Int(s.amp))
                                              .Str("position", s.position)
                                              .Str("mode", s.mode)
                                              .Add("record",
                                                   s.record ? RecordJson(*s.record) : "null")
                                              .Str("cal_verdict", s.cal_verdict)
                                              .Add("cal_set_status", Opt(s.cal_set_status))
                                              .Add("impedance_ohm", Opt(s.impedance_ohm))
                                              .Add("temperature_c", Opt(s.temperature_c))
                                              .Add("excursion_mm", Opt(s.excursion_mm))
                                              .Add("heartbeat", Opt(s.heartbeat))
                                              .Done();
                                  }))
            .Add("flags", List(d.flags,
                               [](const std::pair<std::string, std::string>& f) {
                                   // Flags become a list of name and value pairs, not an object
                                   // with the names as keys, so repeated names and the order of
                                   // the dump both survive.
                                   return Obj().Str("name", f.first).Str("value", f.second).Done();
                               }))
            .Add("acoustic_shock",
                 List(d.acoustic_shock, [](const std::string& l) { return JsonString(l); }))
            .Add("first_line", Int(static_cast<long long>(d.first_line)))
            .Add("last_line", Int(static_cast<long long>(d.last_line)))
            .Done();
}

}  // namespace

// Returns the text with its quotes. Text that is valid UTF-8 takes the short way and is escaped
// without a copy being cleaned first.
std::string JsonString(const std::string& text) {
    if (IsValidUtf8(text)) return "\"" + sim::trace::JsonEscape(text) + "\"";
    // Each byte that begins no well-formed sequence (a surrogate, an overlong form, a value
    // beyond U+10FFFF, a stray continuation) becomes '?': JSON readers refuse the file otherwise.
    std::string clean;
    // The index moves by one byte or by a whole sequence, so the loop always ends. For the bytes
    // 41 C3 28 the A is kept, C3 has no continuation after it and becomes '?', and 28 is read
    // afresh as an opening bracket: "A?(".
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8Length(text, i);
        if (n == 0) {
            clean += '?';
            ++i;
        } else {
            clean.append(text, i, n);
            i += n;
        }
    }
    return "\"" + sim::trace::JsonEscape(clean) + "\"";
}

// Leaves the document open on purpose: the root brace and the bracket of "starts" are closed by
// the tail. root may go out of scope here, since Obj writes nothing when it is destroyed.
void WriteRunJsonHead(const std::vector<SourceInfo>& sources, TextSink* sink) {
    Obj root(sink);
    root.Add("sources", List(sources, [](const SourceInfo& s) {
                 return Obj()
                         .Str("name", s.name)
                         .Str("kind", s.kind)
                         .Add("layouts",
                              List(s.layouts, [](const std::string& l) { return JsonString(l); }))
                         .Add("bytes", Int(static_cast<long long>(s.bytes)))
                         .Add("lines", Int(static_cast<long long>(s.lines)))
                         .Add("log_lines", Int(static_cast<long long>(s.log_lines)))
                         .Add("module_lines", Int(static_cast<long long>(s.module_lines)))
                         .Add("chatty_lines", Int(static_cast<long long>(s.chatty_lines)))
                         .Add("invalid_utf8_lines",
                              Int(static_cast<long long>(s.invalid_utf8_lines)))
                         .Add("cut_lines", Int(static_cast<long long>(s.cut_lines)))
                         .Done();
             }));
    root.Key("starts");
    sink->Put("[");
}

// The caller says whether this is the first start, because nothing is remembered between calls.
// Passing true twice would leave out a comma and passing false for the first would put one after
// the bracket; either breaks the document.
void WriteRunJsonStart(const ModuleStart& s, bool first, TextSink* sink) {
    if (!first) sink->Put(",");
    StartJson(s, sink);
}

// The leading bracket ends the list of starts, so this has to be called even when no start was
// written; the document then holds "starts":[]. The last brace closes the root object.
void WriteRunJsonTail(const std::vector<DumpReport>& dumps, TextSink* sink) {
    sink->Put("],\"dumps\":");
    sink->Put(List(dumps, DumpJson));
    sink->Put("}\n");
}

// The whole run in one call. Head and starts are the same as for a caller that streams them; the
// choice about records changes only what comes after the dumps.
void WriteRunJson(const Run& run, bool records, TextSink* sink) {
    WriteRunJsonHead(run.sources, sink);
    for (size_t i = 0; i < run.starts.size(); ++i) WriteRunJsonStart(run.starts[i], i == 0, sink);
    if (!records) {
        WriteRunJsonTail(run.dumps, sink);
        return;
    }
    // The tail function cannot be used here, as it closes the root object and the records must
    // still go inside it. Its first two steps are therefore repeated, and the records follow as
    // one more key.
    sink->Put("],\"dumps\":");
    sink->Put(List(run.dumps, DumpJson));
    sink->Put(",\"records\":");
    // Records are streamed like passes, since there is one for every line kept from the log.
    ListTo(sink, run.records, [](const ModuleRecord& r) {
        return Obj()
                .Add("t_ms", Num(r.t_ms))
                .Add("pid", Int(r.pid))
                .Add("tid", Int(r.tid))
                .Str("prio", std::string(1, r.prio))
                .Str("tag", r.tag)
                .Str("message", r.message)
                .Add("line", Int(static_cast<long long>(r.source_line)))
                .Done();
    });
    sink->Put("}\n");
}

// For callers that want the document as one string. The sink gathers all of it in memory, so a
// long run is better written with WriteRunJson and a sink of the caller's own.
std::string RunJson(const Run& run, bool records) {
    TextSink sink;
    WriteRunJson(run, records, &sink);
    return sink.Take();
}

}  // namespace evidence
