// Host calls that overlap what follows them (a trailing `&`): each runs on a host thread of its
// own, as a host's binder or dumpsys thread calls the module beside its other threads, and the
// scenario goes on at once. `join` (and the scenario's end) waits for them and takes their
// results. `dump slow` gives the dump a pipe that is nearly full and whose reader comes only at
// that join, as a dumpsys that reads late.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "console.h"
#include "runner.h"

namespace spkhost {
namespace {

constexpr int64_t kSlowDumpSettleMs = 10000;

bool IsSlowDump(const Command& command) {
    return command.op == Op::Dump && !command.args.empty();
}

}  // namespace

thread_local Runner::Call* Runner::current_call_ = nullptr;

Runner::Result& Runner::CurrentResult() {
    return current_call_ != nullptr ? current_call_->result : result_;
}

bool Runner::ExecuteHostCall(const Command& command) {
    switch (command.op) {
        case Op::Init:
        case Op::Deinit:
        case Op::Dump:
            return ExecuteLifecycle(command);
        case Op::Proximity:
        case Op::CurrentLimitSet:
        case Op::CurrentLimitGet:
        case Op::SpeakerPowerGet:
            return ExecuteService(command);
        default:
            return ExecuteEvent(command);
    }
}

bool Runner::MakeSlowReader(const Command& command, Call* call) {
    const int64_t room = command.args.size() > 1 ? IntOf(command.args[1]) : 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return SetupError(command,
                          std::string("dump slow: cannot make a pipe: ") + strerror(errno));
    }
    // The smallest pipe the kernel makes (one page), so that the filler leaves it exactly the room
    // asked for: writes that fit are taken whole, the first that does not waits for the reader.
    fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
    const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
    std::string problem;
    if (capacity <= 0) {
        problem = "dump slow: cannot read the pipe's size";
    } else if (room >= capacity) {
        problem = "dump slow: the pipe holds " + std::to_string(capacity) +
                  " bytes, so a room of " + command.args[1].text + " leaves it empty";
    } else {
        std::string filler(static_cast<size_t>(capacity - room), '.');
        if (write(fds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
            problem = std::string("dump slow: cannot fill the pipe: ") + strerror(errno);
        }
        call->filler = filler.size();
    }
    if (!problem.empty()) {
        close(fds[0]);
        close(fds[1]);
        return SetupError(command, problem);
    }
    call->read_fd = fds[0];
    call->write_fd = fds[1];
    return true;
}

bool Runner::StartCall(const Command& command) {
    if (!EnsureSetup(&command)) return false;
    auto owned = std::make_unique<Call>();
    Call* call = owned.get();
    call->command = &command;
    if (IsSlowDump(command) && !MakeSlowReader(command, call)) return false;
    calls_.push_back(std::move(owned));
    call->thread = std::thread([this, call] {
        current_call_ = call;
        const Command& c = *call->command;
        sim::trace::SetThreadName("host-call-" + std::to_string(c.line));
        {
            sim::trace::Builder cmd("cmd");
            cmd.Int("line", c.line).Str("text", c.text);
            if (c.overlap) cmd.Bool("overlap", true);
        }
        if (options_.verbose) PrintLine("## " + Where(c) + ": " + c.text);
        {
            std::lock_guard<std::mutex> guard(call_lock_);
            call->started = true;
        }
        call_cond_.notify_all();
        bool ok = ExecuteHostCall(c);
        // Where the call returned, among what the scenario and the module's threads did meanwhile.
        sim::trace::Emit("cmd.end").Int("line", c.line).Str("text", c.text).Emit();
        call->setup_failed = !ok;  // read after the join
    });
    // The scenario goes on once the call is under way: its `cmd` event comes before whatever the
    // scenario does next.
    std::unique_lock<std::mutex> lock(call_lock_);
    call_cond_.wait(lock, [call] { return call->started; });
    return true;
}

void Runner::DrainSlowReaders(const std::vector<std::unique_ptr<Call>>& calls) {
    std::vector<Call*> open;
    std::vector<std::string> texts;
    for (const auto& call : calls) {
        if (call->read_fd < 0) continue;
        open.push_back(call.get());
        texts.emplace_back();
    }
    auto finish = [&](size_t i) {
        Call* call = open[i];
        close(call->read_fd);
        call->read_fd = -1;
        const std::string& text = texts[i];
        {
            std::lock_guard<std::mutex> guard(call_lock_);
            call->drained_text = text.size() > call->filler ? text.substr(call->filler) : "";
            call->drained = true;
        }
        call_cond_.notify_all();
        open.erase(open.begin() + static_cast<long>(i));
        texts.erase(texts.begin() + static_cast<long>(i));
    };
    // Every reader at once: a dump may wait for another's lock while that one waits for its
    // reader.
    while (!open.empty()) {
        std::vector<struct pollfd> fds;
        for (Call* call : open) fds.push_back({call->read_fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            PrintError(std::string("spkhost: reading a slow dump: ") + strerror(errno));
            while (!open.empty()) finish(open.size() - 1);
            break;
        }
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                texts[i].append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                finish(i);  // the dump has closed its side
            }
        }
    }
}

bool Runner::JoinCalls(std::vector<std::unique_ptr<Call>> calls) {
    DrainSlowReaders(calls);
    bool ok = true;
    for (const auto& call : calls) {
        call->thread.join();
        // In the order the calls started: the last one's result is the scenario's last result.
        if (call->result.set) result_ = call->result;
        if (call->dumped) last_dump_ = call->dump;
        service_results_.insert(service_results_.end(), call->service_results.begin(),
                                call->service_results.end());
        ok = ok && !call->setup_failed;
    }
    return ok;
}

bool Runner::JoinAll() {
    std::vector<std::unique_ptr<Call>> calls;
    calls.swap(calls_);
    return JoinCalls(std::move(calls));
}

bool Runner::ExecuteSlowDump(const Command& command) {
    if (!StartCall(command)) return false;
    // Without `&` the scenario is the dump's reader, and a slow one: it reads once the dump waits
    // for it (or has returned), when every other thread waits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowDumpSettleMs);
    WaitSettled(deadline, 0);
    std::vector<std::unique_ptr<Call>> own;
    own.push_back(std::move(calls_.back()));
    calls_.pop_back();
    return JoinCalls(std::move(own));
}

}  // namespace spkhost
