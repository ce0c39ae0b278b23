/*
 * Copies a simulated trace's log events into the run model as module records, in trace order, and
 * counts on the way the events, the log events, and those with a module tag.
 */
#include "trace_model.h"

#include <cstdio>

#include "module_formats.h"

namespace evidence {
namespace {

// The priority indexes the string, so 4 gives 'I'; anything outside 2 to 7 gives '?'.
char PrioLetter(int64_t prio) {
    static const char kLetters[] = "??VDIWEF";
    return prio >= 2 && prio <= 7 ? kLetters[prio] : '?';
}

}  // namespace

void AddTraceEvents(const std::vector<sim::trace::Event>& events, int pid, ModelBuilder* builder,
                    SourceInfo* info) {
    // A kind set earlier stays.
    if (info->kind.empty()) info->kind = "trace";
    for (const sim::trace::Event& e : events) {
        info->lines++;
        if (e.ev != "log") continue;
        info->log_lines++;
        std::string tag = e.Str("tag");
        if (!IsModuleTag(tag)) continue;
        info->module_lines++;
        ModuleRecord r;
        r.t_ms = e.t_ms;
        char stamp[32];
        std::snprintf(stamp, sizeof(stamp), "%.3f ms", e.t_ms);
        r.stamp = stamp;
        r.pid = pid;
        r.tid = e.tid;
        r.prio = PrioLetter(e.Int("prio"));
        r.tag = tag;
        std::string msg = e.Str("msg");
        while (!msg.empty() && msg.back() == '\n') msg.pop_back();
        r.message = msg;
        builder->Add(std::move(r));
    }
}

}  // namespace evidence
