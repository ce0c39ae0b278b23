// The last stage of both readers: the module's records, in order, become the run model. A new
// pid, or a new init in the same process (init's lines, or bring-up lines after tear-down or
// after a finished bring-up), starts a new module start.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "chatty.h"
#include "module_formats.h"
#include "run_model.h"

namespace evidence {
namespace model {
class Fields;
}

class ModelBuilder {
  public:
    explicit ModelBuilder(Run* run) : run_(run) {}

    // A lean read keeps only the records the model refers to (each start's and pass's first
    // line, events, calibration, services, the first line of each error kind) and each start's
    // last line, each without its text and tag (the model holds what they said); every other
    // line is counted and let go. For the summary, --json and the
    // report, whose memory then follows what they show rather than the log's size. The replay,
    // the timeline and --records need every record: they read without it. In a lean read a
    // pass's or an attempt's last_record may name a later line of the same start.
    void set_lean(bool lean) { lean_ = lean; }
    // With a lean read: each start's records are kept whole (text and all, none written over)
    // until its bring-up has ended, and lean after it. For a reader that needs only what a
    // start's beginning tells of it (which start the replay takes), in the memory of the
    // beginnings rather than of every line.
    void set_whole_until_ready(bool whole) { whole_until_ready_ = whole; }
    // Without stamps, a record keeps no text of its time (t_ms stays): for a reader that never
    // prints a line's time as the log does (the replay), which then holds a start of hundreds
    // of thousands of lines without a buffer for each one's time.
    void set_stamps(bool stamps) { stamps_ = stamps; }
    // Without pass values, a health pass keeps its lines and counts but lets its speakers'
    // values go once the pass is over (the open pass's decide where the next one begins): for
    // a reader that reads the values from the records itself (the replay), which then does not
    // hold a start's 24,000 passes' values besides their records.
    void set_pass_values(bool values) { pass_values_ = values; }
    // In place: the run already holds the records, in order (a rebuild of a model from its
    // records), and each Add is given the next of them, which stays where it is. A start of
    // hundreds of thousands of lines is then never held in two arrays at once. Not with a lean
    // read, chatty's lines or retiring.
    void set_in_place(bool in_place) {
        in_place_ = in_place;
        held_ = 0;
    }

    // One record of the module (format and fields from MatchModuleFormat, or format -1). The
    // record is taken; what is left in it may be the buffers of a record a lean read let go,
    // which a caller that reuses one record for every line saves allocating again.
    void Add(ModuleRecord&& record, const FormatMatch& match);
    // Matches the record's message against the format table, then adds it.
    void Add(ModuleRecord&& record);
    // One of logd's chatty lines (chatty.cpp): the lines it stands for go to the start of its
    // process.
    void Suppressed(const Suppression& s);
    // Closes what is still open (episodes, passes) at the end of the input.
    void Finish();

    // Streaming (model_retire.cpp): a start that can get no further line is handed to `retire`
    // as a run of its own (that start alone, numbered as in the whole run, with the records of
    // its stretch, other processes' lines among them) and then let go, so that memory holds the
    // starts still open rather than the log. A start is done when its process begins another,
    // when its tear-down was read and its process has been quiet for kClosedQuiet lines of the
    // module, when any start has been quiet for kOpenQuiet lines, and at Finish. Starts are
    // handed over in the order they are done, which is not always their numbers' order.
    using RetireFn = std::function<void(Run& part)>;
    void set_retire(RetireFn retire) { retire_ = std::move(retire); }
    static constexpr uint64_t kClosedQuiet = 2048;
    static constexpr uint64_t kOpenQuiet = uint64_t{1} << 20;
    // What each start will hold, when an earlier read of the same log told it: its passes and
    // events are then sized once, and the records for it made room for at its first line,
    // instead of grown by doubling, which at the moment of a copy holds a large start's items
    // up to three times over. Starts are numbered as in the whole log.
    struct StartSizes {
        size_t passes = 0;
        size_t events = 0;
        size_t records = 0;  // the records held for it when it was done
    };
    using SizesFn = std::function<StartSizes(int number)>;
    void set_sizes(SizesFn sizes) { sizes_ = std::move(sizes); }
    // Each record as it is added (before a lean read lets its text go), with its start.
    using RecordFn = std::function<void(const ModuleRecord& record, const ModuleStart& start)>;
    void set_on_record(RecordFn on_record) { on_record_ = std::move(on_record); }

  private:
    struct Open {
        size_t start = 0;        // index in run_->starts
        uint64_t last_read = 0;  // run_->records_read at its start's last line
        bool closed = false;     // tear-down or a failed init was seen: a new start is next
        // The release's own last line: even a host call's line starts anew. Until then, after the
        // monitor thread's exit, only a new init's or bring-up's line does: a host call can still
        // reach the module while deinit releases it.
        bool released = false;
        int pass_open = -1;  // index of the open pass in the start, -1 when none
        bool pass_had_bdlog = false;
        int attempt_open = -1;
        int episode_open = -1;
        std::unordered_map<std::string, size_t> error_kinds;  // kind -> index in the start's errors
    };

    ModuleStart& NewStart(const ModuleRecord& r, Fmt id);
    Open& StartFor(const ModuleRecord& r, Fmt id);
    // The areas read the line's fields by name (model_lines.h).
    void Bringup(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                 const model::Fields& f);
    void Health(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                const model::Fields& f);
    void Events(ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                const model::Fields& f);
    void Service(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                 const model::Fields& f);
    void Problems(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                  const model::Fields& f);
    Attempt& CurrentAttempt(Open& open, ModuleStart& s, const ModuleRecord& r, size_t index);
    void ClosePass(Open& open, ModuleStart& s);
    // The passes whose lines chatty expired, where the start's events show one ran (chatty.cpp).
    static void ExpiredPasses(ModuleStart& s, const std::vector<ModuleRecord>& records);

    struct CachedMatch {
        bool valid = false;
        char prio = 0;
        LogText tag;  // held texts: comparing them is comparing two pointers
        LogText message;
        FormatMatch match;
    };
    // The record pool (model_store.cpp). Keep stores the record, over the last one when a lean
    // read may let that one go, and returns its index; LetGo then decides whether the record
    // just read may be written over in turn and, in a lean read, drops its text.
    size_t Keep(ModuleRecord&& record, const ModuleStart& s);
    void LetGo(Fmt id, const ModuleStart& s, const Open& open, size_t index, size_t error_groups);
    static constexpr size_t kMatchCacheLongest = 200;
    std::array<CachedMatch, 64> match_cache_;

    Run* run_;
    bool lean_ = false;
    bool stamps_ = true;
    bool pass_values_ = true;
    bool in_place_ = false;
    size_t held_ = 0;  // in place: the index of the next record
    bool whole_until_ready_ = false;
    bool keep_whole_ = false;   // the record being added is kept whole (set_whole_until_ready)
    bool last_folded_ = false;  // the last record is only its start's last line: may be reused
    size_t next_index_ = 0;     // the index the record being added gets when it starts anew
    std::map<int, Open> open_;  // by pid
    int last_pid_ = -1;

    // model_retire.cpp
    void RetireDone();
    void RetireStart(size_t index);
    void Compact();
    RetireFn retire_;
    RecordFn on_record_;
    SizesFn sizes_;
    std::vector<size_t> superseded_;  // starts whose process began another: done
    std::vector<bool> retired_;       // by index in run_->starts
    int starts_made_ = 0;
};

// Every record index the start holds replaced by `to(index)`: the start moved into another
// run's records (model_retire.cpp).
void MapRecordIndices(ModuleStart* start, const std::function<size_t(size_t)>& to);

// The amplifier index of a position name ("Left/Top" 0 ... "Right Bottom" 3), -1 when unknown.
int PositionIndex(const std::string& position);
const char* PositionName(int amp);

}  // namespace evidence
