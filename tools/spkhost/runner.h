// Runs a parsed scenario against the simulated card and host with the loaded module. The card and
// host are made before the first command that needs them; events and service calls go through the
// simulated host; checks look at the trace since the last mark.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "evidence/model_builder.h"
#include "host/platform_ext_aud_module.h"
#include "options.h"
#include "scenario.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"
#include "vendor_root.h"

namespace spkhost {

class Runner {
  public:
    // module, root and log outlive the runner.
    Runner(const Options& options, const Scenario& scenario, const PlatformExtAudModule* module,
           VendorRoot* root, sim::LogCapture* log);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs every command, shuts the module down if the scenario left it running, prints the
    // summary and writes the trace, timeline and report files. Returns the exit code: 0 when every
    // check held, 1 when one failed, 2 on a set-up error that stopped the scenario or an output
    // file that could not be written.
    int Run();

  private:
    // The last command's result, as words ("-22"; "4.5"; one per speaker).
    struct Result {
        bool set = false;
        std::vector<std::string> words;
    };
    struct Trigger {
        std::string text;
        bool prefix = false;
        int remaining = 1;  // matching lines until it fires; 0 once fired
        Command command;
    };

    // A host call on a host thread of its own (a trailing `&`, or `dump slow`), and what it gave,
    // kept apart from the scenario's own until it is joined.
    struct Call {
        const Command* command = nullptr;
        std::thread thread;
        bool started = false;  // its `cmd` event is recorded (call_lock_)
        // `dump slow`: the pipe the dump writes to, full but for the room asked for; the reader
        // (the scenario's join) takes what follows the filler.
        int read_fd = -1;
        int write_fd = -1;
        size_t filler = 0;
        bool drained = false;  // read to its end (call_lock_)
        std::string drained_text;
        // What the call gave, applied to the scenario's own state when it is joined.
        Result result;
        bool dumped = false;
        std::string dump;
        std::vector<std::string> service_results;
        bool setup_failed = false;
    };

    bool Execute(const Command& command);
    // Runs a host call's command on the calling thread (a call's own, or the scenario's).
    bool ExecuteHostCall(const Command& command);
    // Starts command on a host thread of its own; returns once its `cmd` event is recorded.
    // False on a set-up error (the slow reader's pipe).
    bool StartCall(const Command& command);
    // Lets the slow readers of `calls` read, waits for every one of them to return, and applies
    // their results in the order they started. False when one stopped on a set-up error.
    bool JoinCalls(std::vector<std::unique_ptr<Call>> calls);
    bool JoinAll();
    // `dump slow` without `&`: the dump on a call of its own, read once it waits for its reader.
    bool ExecuteSlowDump(const Command& command);
    // Reads every slow reader's pipe of `calls` to its end.
    void DrainSlowReaders(const std::vector<std::unique_ptr<Call>>& calls);
    // The dump's fd into a nearly full pipe for call; false (with the error printed) when it
    // cannot be made.
    bool MakeSlowReader(const Command& command, Call* call);
    // Where the running command's results go: its call's record on a call's thread, else the
    // scenario's.
    Result& CurrentResult();
    bool ExecuteCard(const Command& command);
    bool ExecuteHost(const Command& command);
    bool ExecuteLifecycle(const Command& command);
    bool ExecuteEvent(const Command& command);
    bool ExecuteService(const Command& command);
    void ExecuteCheck(const Command& command);
    void WaitReady(const Command& command);

    void CheckLog(const Command& command, bool wanted);
    void CheckCtl(const Command& command);
    void CheckRoute(const Command& command, bool wanted);
    void CheckMetric(const Command& command);
    void CheckResult(const Command& command);
    void CheckCount(const Command& command);
    void CheckOrder(const Command& command);

    // Makes the card and the host; false (with the error printed) when the route configuration
    // cannot be loaded.
    bool EnsureSetup(const Command* command);
    // Waits until `found` holds for the trace from index `from` on, or the timeout passes.
    // When the event found is a log line, also waits until it has been printed, so that the
    // output shows it before whatever the scenario does next.
    bool WaitForTrace(size_t from, int64_t timeout_ms,
                      const std::function<bool(const sim::trace::Event&)>& found);
    void Echo(const sim::LogLine& line);
    // Waits until thread ended_tid (unless 0) has gone and every other thread sleeps; false at the
    // deadline.
    bool WaitSettled(std::chrono::steady_clock::time_point deadline, int ended_tid);
    void OnTraceEvent(const sim::trace::Event& event);
    void OnHealthProperty(const std::string& name, const std::string& value);
    void Deliver(const Command& command, int32_t event, std::optional<int32_t> value);
    void SetResult(const Command& command, std::vector<std::string> words,
                   const std::string& shown);

    void Held();
    void Failed(const Command& command, const std::string& expected, const std::string& found);
    // A set-up error: printed with FILE:LINE; the scenario stops and the exit code is 2.
    bool SetupError(const Command& command, const std::string& problem);

    // The runner reads the trace as it goes (run_trace.cpp), in order, so that the recorder
    // holds only what a reader still needs: what the summary tells of the whole run, the trace
    // file, and the count of log lines are kept from it as it comes.
    void StartTraceReading();
    void ReadTrace();
    // Lets go of the mark's and init's claims once no command at or after `line` reads them.
    void UpdateHolds(int line);
    // Log events among the trace's events up to and including index `index`, which must be held.
    uint64_t LogLinesThrough(size_t index);
    // Closes the trace file; false (with the error) when it could not be written.
    bool FinishTraceFile(std::string* error);

    void PrintSummary();
    // Writes the trace, timeline and report files asked for; false when one could not be written.
    bool WriteOutputs();
    std::string ResolveFile(const std::string& name) const;
    std::string Where(const Command& command) const;

    const Options& options_;
    const Scenario& scenario_;
    const PlatformExtAudModule* module_;
    VendorRoot* root_;
    sim::LogCapture* log_;

    sim::CardLayout layout_;
    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<sim::Host> host_;

    size_t mark_ = 0;                   // trace index of the last mark
    std::atomic<size_t> init_from_{0};  // trace index at the last init
    // The claims on the trace of the mark (while a later command checks since it), of init
    // (while a later wait-ready looks since it) and of the runner's own reading.
    int last_mark_reader_line_ = 0;
    int last_wait_ready_line_ = 0;
    sim::trace::Hold mark_hold_;
    sim::trace::Hold init_hold_;
    std::mutex read_lock_;
    sim::trace::Hold read_hold_;
    size_t read_ = 0;                   // the index of the next event to read
    uint64_t logs_read_ = 0;            // log events before it
    std::set<std::string> prop_names_;  // every property set
    evidence::Run beat_run_;            // the module's lines, for the last logged heartbeats
    evidence::ModelBuilder beat_builder_{&beat_run_};
    evidence::SourceInfo beat_info_;
    int trace_fd_ = -1;
    bool trace_opened_ = false;
    int trace_errno_ = 0;  // the first error opening or writing the trace file
    std::atomic<bool> init_called_{false};
    std::atomic<bool> running_{false};  // init returned 0 and no deinit followed
    Result result_;
    std::string last_dump_;
    int held_ = 0;
    int failed_ = 0;
    std::vector<std::string> service_results_;

    std::mutex wait_lock_;
    std::condition_variable wait_cond_;
    uint64_t trace_generation_ = 0;
    uint64_t echoed_lines_ = 0;  // log lines the echo has handled (printed or filtered)

    // Host calls started and not yet joined, in the order they started.
    std::mutex call_lock_;
    std::condition_variable call_cond_;
    std::vector<std::unique_ptr<Call>> calls_;
    // The call whose command the calling thread runs (null on the scenario's own thread).
    static thread_local Call* current_call_;

    std::mutex trigger_lock_;
    std::vector<Trigger> triggers_;

    // The health values as the monitor thread publishes them, for a line per pass.
    std::mutex health_lock_;
    std::map<std::string, std::string> health_values_;  // property suffix -> value
    int health_passes_ = 0;
};

}  // namespace spkhost
