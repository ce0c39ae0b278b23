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
    ReplayInput in;
    const ModuleStart& s = run.starts[start];
    size_t first = std::min(s.first_record, run.records.size());
    size_t end =
            std::min(std::max(run.starts[last].end_record, s.first_record), run.records.size());
    for (size_t k = start; k <= last; ++k) in.suppressed += run.starts[k].suppressed_lines;

    // The starts' own lines, in order; another process's lines of the same stretch come after
    // them, so that its starts keep their numbers.
    std::vector<ModuleRecord> own(run.records.begin() + static_cast<long>(first),
                                  run.records.begin() + static_cast<long>(end));
    std::vector<ModuleRecord> others;
    own.erase(std::remove_if(own.begin(), own.end(),
                             [&](const ModuleRecord& r) {
                                 if (r.pid == s.pid) return false;
                                 others.push_back(r);
                                 return true;
                             }),
              own.end());

    // Lines whose layout prints no thread id (a whole log, or the part of one captured with
    // another layout) are placed one by one, by what each line is; a role the lines with thread
    // ids already show keeps that thread's id.
    std::vector<size_t> unknown;
    std::vector<ModuleRecord> known;
    for (size_t i = 0; i < own.size(); ++i) {
        if (own[i].tid_known) {
            known.push_back(own[i]);
        } else {
            unknown.push_back(i);
        }
    }
    in.threads_from_lines = !unknown.empty();
    if (in.threads_from_lines) {
        std::map<ThreadRole, int> role_tids;
        for (const auto& [tid, role] : ClassifyThreads(known, 0, known.size())) {
            if (role != ThreadRole::kHost && role_tids.count(role) == 0) role_tids[role] = tid;
        }
        std::vector<ModuleRecord> lines;
        for (size_t i : unknown) lines.push_back(own[i]);
        std::vector<ThreadRole> roles = PlaceLines(lines, &in.unplaced);
        for (size_t k = 0; k < unknown.size(); ++k) {
            auto found = role_tids.find(roles[k]);
            own[unknown[k]].tid =
                    found != role_tids.end() ? found->second : RoleTid(roles[k], s.pid);
        }
    }

    std::vector<ModuleRecord> records;
    records.reserve(run.records.size() + others.size());
    records.insert(records.end(), run.records.begin(),
                   run.records.begin() + static_cast<long>(first));
    for (ModuleRecord& r : own) {
        uint64_t repeats = r.repeats;
        r.repeats = 0;
        records.push_back(r);
        for (uint64_t k = 0; k < repeats; ++k) {
            if (in.restored == kMostRestored) {
                in.restored_capped = true;
                break;
            }
            ModuleRecord copy = r;
            copy.restored = true;
            records.push_back(std::move(copy));
            in.restored++;
        }
    }
    records.insert(records.end(), others.begin(), others.end());
    records.insert(records.end(), run.records.begin() + static_cast<long>(end), run.records.end());

    in.run.sources = run.sources;
    ModelBuilder builder(&in.run);
    for (ModuleRecord& r : records) {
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

}  // namespace evidence
