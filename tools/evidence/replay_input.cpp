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

ReplayInput ReplayInputFor(Run* taken, size_t start, size_t last, bool pass_values) {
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

    // The copies of the lines chatty compressed go right after each, as many as the phone
    // logged up to kMostRestored in all: the records are spread out where they are, from the
    // back, so that room is made for the copies only.
    std::vector<std::pair<size_t, size_t>> copied;  // (record, its copies), in order
    size_t copies = 0;
    for (size_t i = first; i < own_end; ++i) {
        uint32_t repeats = 0;
        std::swap(repeats, all[i].repeats);
        if (repeats == 0) continue;
        size_t n = static_cast<size_t>(std::min<uint64_t>(repeats, kMostRestored - copies));
        if (n < repeats) in.restored_capped = true;
        if (n == 0) continue;
        copied.emplace_back(i, n);
        copies += n;
    }
    if (copies > 0) {
        size_t end = all.size(), shift = copies;
        all.reserve(all.size() + copies);
        all.resize(all.size() + copies);
        for (size_t c = copied.size(); c-- > 0;) {
            auto [at, n] = copied[c];
            std::move_backward(all.begin() + static_cast<long>(at + 1),
                               all.begin() + static_cast<long>(end),
                               all.begin() + static_cast<long>(end + shift));
            shift -= n;
            if (shift != 0) all[at + shift] = std::move(all[at]);
            for (size_t k = 1; k <= n; ++k) {
                all[at + shift + k] = all[at + shift];
                all[at + shift + k].restored = true;
            }
            end = at;
        }
        in.restored = copies;
    }
    std::vector<std::pair<size_t, size_t>>().swap(copied);

    // The model is rebuilt from the records in that order, each taken where it is: the
    // rebuilt run takes over their array instead of a second one being filled.
    // The starts' passes and events are made again from the records: the read's are let go
    // first, so that both models are not held at once, and what they held is made room for
    // once (a start's events grown by doubling hold up to twice what they need). The rebuilt
    // starts come in the read's order but where two processes overlap, so the sizes are a
    // hint, not a bound.
    std::vector<ModelBuilder::StartSizes> sizes(run.starts.size());
    for (size_t k = 0; k < run.starts.size(); ++k) {
        sizes[k].passes = run.starts[k].passes.size();
        sizes[k].events = run.starts[k].events.size();
        std::vector<HealthPass>().swap(taken->starts[k].passes);
        std::vector<Event>().swap(taken->starts[k].events);
    }
    in.run.records = std::move(all);
    std::vector<ModuleRecord>().swap(all);
    in.run.sources = run.sources;
    ModelBuilder builder(&in.run);
    builder.set_in_place(true);
    builder.set_pass_values(pass_values);
    builder.set_sizes([&sizes](int number) {
        size_t k = static_cast<size_t>(number - 1);
        return number >= 1 && k < sizes.size() ? sizes[k] : ModelBuilder::StartSizes();
    });
    for (ModuleRecord& r : in.run.records) {
        r.format = -1;
        builder.Add(std::move(r));
    }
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

void LetPassesAndEventsGo(Run* run) {
    for (ModuleStart& s : run->starts) {
        std::vector<HealthPass>().swap(s.passes);
        std::vector<Event>().swap(s.events);
    }
}

}  // namespace evidence
