#include "replay_input.h"

#include <algorithm>
#include <map>

#include "model_builder.h"
#include "replay_threads.h"

namespace evidence {
namespace {

// Thread ids a log without them gets, one per role (the host keeps the pid, as such a log shows).
int RoleTid(ThreadRole role, int pid) {
    switch (role) {
        case ThreadRole::kBringUp:
            return 0x7ff00001;
        case ThreadRole::kMonitor:
            return 0x7ff00002;
        case ThreadRole::kHost:
            break;
    }
    return pid;
}

}  // namespace

ReplayInput ReplayInputFor(const Run& run, size_t start, size_t last) {
    Run copy = run;
    return ReplayInputFor(&copy, start, last);
}

ReplayInput ReplayInputFor(Run* taken, size_t start, size_t last) {
    const Run& run = *taken;
    ReplayInput in;
    const ModuleStart& s = run.starts[start];
    std::vector<ModuleRecord>& all = taken->records;
    size_t first = std::min(s.first_record, all.size());
    size_t end = std::min(std::max(run.starts[last].end_record, s.first_record), all.size());
    for (size_t k = start; k <= last; ++k) in.suppressed += run.starts[k].suppressed_lines;

    // The starts' own lines, in order; another process's lines of the same stretch come after
    // them, so that its starts keep their numbers. The records are reordered where they are: a
    // start can be hundreds of thousands of lines, and each copy of them is its size again.
    std::vector<ModuleRecord> others;
    size_t own_end = first;
    for (size_t i = first; i < end; ++i) {
        if (all[i].pid != s.pid) {
            others.push_back(std::move(all[i]));
        } else {
            if (own_end != i) all[own_end] = std::move(all[i]);
            own_end++;
        }
    }
    for (size_t i = 0; i < others.size(); ++i) all[own_end + i] = std::move(others[i]);
    std::vector<ModuleRecord>().swap(others);

    // Lines whose layout prints no thread id (a whole log, or the part of one captured with
    // another layout) are placed one by one, by what each line is. A placed line of the bring-up
    // or the monitor thread takes the thread id of the nearest line with one that is of the same
    // thread by what it is, so that both parts of the thread stay one thread.
    std::vector<ThreadRole> roles = PlaceLines(all, first, own_end, &in.unplaced);
    in.threads_from_lines = std::any_of(all.begin() + static_cast<long>(first),
                                        all.begin() + static_cast<long>(own_end),
                                        [](const ModuleRecord& r) { return !r.tid_known; });
    if (!in.threads_from_lines) in.unplaced = 0;
    std::map<ThreadRole, int> role_tid;  // of the last line with a thread id, per role
    std::vector<std::pair<size_t, int>> pending;
    for (size_t i = first; i < own_end; ++i) {
        ThreadRole role = roles[i - first];
        if (all[i].tid_known) {
            if (role == ThreadRole::kHost) continue;
            // Lines of this role placed before the first line with a thread id take that one.
            for (auto& [k, tid] : pending) {
                if (roles[k - first] == role && tid == 0) tid = all[i].tid;
            }
            role_tid[role] = all[i].tid;
            continue;
        }
        if (role == ThreadRole::kHost) {
            all[i].tid = s.pid;
            continue;
        }
        auto found = role_tid.find(role);
        pending.emplace_back(i, found != role_tid.end() ? found->second : 0);
    }
    for (const auto& [k, tid] : pending) {
        all[k].tid = tid != 0 ? tid : RoleTid(roles[k - first], s.pid);
    }
    std::vector<ThreadRole>().swap(roles);

    // The model is rebuilt from the records in that order, each moved over, with the copies of
    // the lines chatty compressed after each.
    size_t copies = 0;
    for (size_t i = first; i < own_end && copies < kMostRestored; ++i) {
        copies += static_cast<size_t>(std::min<uint64_t>(all[i].repeats, kMostRestored));
    }
    in.run.records.reserve(all.size() + std::min(copies, kMostRestored));
    in.run.sources = run.sources;
    ModelBuilder builder(&in.run);
    auto add = [&builder](ModuleRecord&& r) {
        r.format = -1;
        builder.Add(std::move(r));
    };
    for (size_t i = 0; i < all.size(); ++i) {
        uint64_t repeats = 0;
        if (i >= first && i < own_end) std::swap(repeats, all[i].repeats);
        if (repeats == 0) {
            add(std::move(all[i]));
            continue;
        }
        ModuleRecord original = all[i];
        add(std::move(all[i]));
        for (uint64_t k = 0; k < repeats; ++k) {
            if (in.restored == kMostRestored) {
                in.restored_capped = true;
                break;
            }
            ModuleRecord copy = original;
            copy.restored = true;
            add(std::move(copy));
            in.restored++;
        }
    }
    std::vector<ModuleRecord>().swap(all);
    builder.Finish();
    // The same start in the rebuilt model: the same pid's start of the same rank.
    size_t rank = 0;
    for (size_t k = 0; k < start; ++k) rank += run.starts[k].pid == s.pid;
    in.start = start;
    for (size_t k = 0; k < in.run.starts.size(); ++k) {
        if (in.run.starts[k].pid != s.pid) continue;
        if (rank-- == 0) {
            in.start = k;
            break;
        }
    }
    if (in.start >= in.run.starts.size())
        in.start = in.run.starts.empty() ? 0 : in.run.starts.size() - 1;
    if (in.run.starts.empty()) return in;
    // The process's later starts follow its first in the rebuilt model, as its own lines do.
    size_t wanted = last - start + 1;
    while (in.count < wanted && in.start + in.count < in.run.starts.size() &&
           in.run.starts[in.start + in.count].pid == s.pid) {
        in.count++;
    }
    for (size_t k = 0; k < in.count && start + k <= last; ++k) {
        in.run.starts[in.start + k].gaps = run.starts[start + k].gaps;
        in.run.starts[in.start + k].suppressed_lines = run.starts[start + k].suppressed_lines;
    }
    return in;
}

}  // namespace evidence
