/*
 * Keeps one process-wide list of trace events that readers copy by absolute index. A Builder
 * gathers fields and passes the event to Record, which numbers and times it under the recorder's
 * lock and then calls the listener with the lock released. A thread's first event brings a
 * thread.name event ahead of it. Indexes count from the last Reset and do not shift when old
 * events are let go, so in bounded mode a reader needs a Hold on the first index it has yet to
 * read.
 */
#include "sim/trace.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "sim/world.h"

// A program with the simulated world defines it (spkhost, the test programs); one without it,
// such as a benchmark, runs on the kernel's ids.
extern "C" int spk_world_thread_id(void) __attribute__((weak));

namespace sim::trace {
namespace {

// Every field is used under mu. The event at events[i] has absolute index base + i and a seq one
// higher: with base 5 and three events held, the indexes are 5 to 7, the seqs 6 to 8, and Count
// gives 8.
struct Recorder {
    std::mutex mu;
    // The events from absolute index `base` on; those before it were let go (bounded).
    std::deque<Event> events;
    size_t base = 0;
    bool bounded = false;
    size_t peak_held = 0;
    std::multiset<size_t> holds;  // the index each live Hold still needs
    uint64_t next_seq = 1;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::map<int, std::string> thread_names;
    std::function<void(const Event&)> listener;
};

Recorder& recorder() {
    static Recorder* r = new Recorder();  // never destroyed: threads may emit during exit
    return *r;
}

// Kept outside the recorder so that Record can turn away a disabled event without taking the lock.
std::atomic<bool> g_enabled{true};

// 17 significant digits bring back the same double when read (0.1 prints as 0.10000000000000001).
// JSON has no infinity or NaN, so these become strings.
std::string FormatDouble(double v) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%.17g", v);
    std::string s(buf);
    if (s == "inf") return "\"inf\"";
    if (s == "-inf") return "\"-inf\"";
    if (s == "nan" || s == "-nan") return "\"nan\"";
    return s;
}

// The kernel keeps 15 characters of a thread's name.
constexpr size_t kKernelNameLength = 15;

std::string KernelThreadName() {
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

Event ThreadNameEvent(int tid, const std::string& name) {
    Event e;
    e.ev = "thread.name";
    e.tid = tid;
    e.fields.push_back({"name", Value{Value::Kind::Str, 0, 0, name}});
    return e;
}

// Called with the recorder's lock held: lets go of what no hold needs any more.
void Trim(Recorder& r) {
    if (!r.bounded) return;
    // Without a hold the limit is the count, so everything goes. With base 5, three events and
    // holds at 7 and 9, events 5 and 6 go and base becomes 7. Raising base with each pop keeps the
    // indexes of the rest.
    size_t keep_from = r.holds.empty() ? r.base + r.events.size() : *r.holds.begin();
    while (!r.events.empty() && r.base < keep_from) {
        r.events.pop_front();
        r.base++;
    }
}

// Called with the recorder's lock held: names a thread the first time it emits.
void NoteThread(Recorder& r, int tid, std::vector<Event>& out) {
    if (r.thread_names.count(tid)) return;
    // This reads the calling thread's name, so tid must be the caller's own.
    std::string name = KernelThreadName();
    r.thread_names[tid] = name;
    out.push_back(ThreadNameEvent(tid, name));
}

enum class Naming { kFirstEvent, kRename, kKernelName };

void Record(Event event, Naming naming) {
    if (!g_enabled.load(std::memory_order_relaxed)) return;
    Recorder& r = recorder();
    std::vector<Event> recorded;
    std::function<void(const Event&)> listener;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (naming == Naming::kKernelName) {
            // event is this thread's current kernel name: only a change is news.
            auto known = r.thread_names.find(event.tid);
            std::string name = event.Str("name");
            // SetThreadName stores the full name here but the kernel has only its start. Uncut, a
            // stored "background-worker" would differ from the kernel's "background-work", and the
            // full name would be lost to a false rename.
            if (known != r.thread_names.end() &&
                known->second.substr(0, kKernelNameLength) == name) {
                return;
            }
            r.thread_names[event.tid] = name;
        } else if (naming == Naming::kRename) {
            r.thread_names[event.tid] = event.Str("name");
        } else {
            NoteThread(r, event.tid, recorded);
        }
        recorded.push_back(std::move(event));
        // Read once, under the lock: t_ms cannot run backwards as seq grows, and a thread.name
        // event shares the time of the event it precedes.
        double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               r.start)
                             .count();
        for (Event& e : recorded) {
            e.seq = r.next_seq++;
            e.t_ms = now;
            r.events.push_back(e);
        }
        // Trimming comes before the peak is taken: in bounded mode with no hold the new event goes
        // at once and adds nothing to the peak. The listener still gets it, from recorded.
        Trim(r);
        r.peak_held = std::max(r.peak_held, r.events.size());
        // The copy lets the listener run unlocked, so it may call Count or Snapshot, which take
        // the same non-recursive mutex. Threads can be in the listener at the same time, so it
        // must guard its own state.
        listener = r.listener;
    }
    if (listener) {
        for (const Event& e : recorded) listener(e);
    }
}

}  // namespace

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    // Unsigned, so that bytes from 0x80 up (UTF-8) pass through unchanged instead of comparing as
    // below 0x20.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof(buf), "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string Value::ToJson() const {
    switch (kind) {
        case Kind::Int:
            return std::to_string(i);
        case Kind::Double:
            return FormatDouble(d);
        case Kind::Str:
            return "\"" + JsonEscape(s) + "\"";
        case Kind::Bool:
            return i ? "true" : "false";
        case Kind::Raw:
            return s;
    }
    return "null";
}

// With duplicate keys the first one wins, though ToJson writes them all. The pointer leads into
// this event's own fields.
const Value* Event::Find(const std::string& key) const {
    for (const Field& f : fields) {
        if (f.key == key) return &f.value;
    }
    return nullptr;
}

// A double loses its fraction (-2.9 gives -2) and a bool gives 0 or 1. Text gives the fallback,
// even when it spells a number.
int64_t Event::Int(const std::string& key, int64_t fallback) const {
    const Value* v = Find(key);
    if (v == nullptr) return fallback;
    if (v->kind == Value::Kind::Int || v->kind == Value::Kind::Bool) return v->i;
    if (v->kind == Value::Kind::Double) return static_cast<int64_t>(v->d);
    return fallback;
}

std::string Event::Str(const std::string& key, const std::string& fallback) const {
    const Value* v = Find(key);
    if (v == nullptr) return fallback;
    if (v->kind == Value::Kind::Str || v->kind == Value::Kind::Raw) return v->s;
    return v->ToJson();
}

std::string Event::ToJson() const {
    char head[96];
    snprintf(head, sizeof(head), "{\"seq\":%" PRIu64 ",\"t_ms\":%.3f,\"tid\":%d,\"ev\":", seq, t_ms,
             tid);
    std::string out = head;
    out += "\"" + JsonEscape(ev) + "\"";
    for (const Field& f : fields) {
        out += ",\"" + JsonEscape(f.key) + "\":" + f.value.ToJson();
    }
    out += "}";
    return out;
}

Builder::Builder(std::string ev) {
    event_.ev = std::move(ev);
    event_.tid = CurrentTid();
}

// A Builder left as a temporary therefore records its event at the end of the statement.
Builder::~Builder() {
    if (!emitted_) Emit();
}

Builder& Builder::Int(const char* key, int64_t v) {
    event_.fields.push_back({key, Value{Value::Kind::Int, v, 0, {}}});
    return *this;
}
Builder& Builder::Double(const char* key, double v) {
    event_.fields.push_back({key, Value{Value::Kind::Double, 0, v, {}}});
    return *this;
}
Builder& Builder::Str(const char* key, const std::string& v) {
    event_.fields.push_back({key, Value{Value::Kind::Str, 0, 0, v}});
    return *this;
}
Builder& Builder::Bool(const char* key, bool v) {
    event_.fields.push_back({key, Value{Value::Kind::Bool, v ? 1 : 0, 0, {}}});
    return *this;
}
// The text goes into the event's JSON unescaped, so it must be a complete JSON value itself.
Builder& Builder::Raw(const char* key, const std::string& json) {
    event_.fields.push_back({key, Value{Value::Kind::Raw, 0, 0, json}});
    return *this;
}
Builder& Builder::Hex(const char* key, const void* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(count * 2);
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t n = 0; n < count; ++n) {
        s += digits[p[n] >> 4];
        s += digits[p[n] & 15];
    }
    return Str(key, s);
}

void Builder::Emit() {
    if (emitted_) return;
    // The event is moved away next, so a later Emit, or the destructor, must find this set.
    emitted_ = true;
    Record(std::move(event_), Naming::kFirstEvent);
}

void SetEnabled(bool enabled) {
    g_enabled.store(enabled);
}
bool Enabled() {
    return g_enabled.load();
}

// Bounded mode, the listener and live holds stay as they are. A hold keeps its old number: one at
// 40 would let new events 0 to 39 go in bounded mode, so holds need a new Set after this.
// Forgetting the names makes each thread introduce itself again.
void Reset() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    r.events.clear();
    r.base = 0;
    r.peak_held = 0;
    r.next_seq = 1;
    r.start = std::chrono::steady_clock::now();
    r.thread_names.clear();
}

size_t Count() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.base + r.events.size();
}

std::vector<Event> Snapshot(size_t from) {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    // Events already let go are skipped without notice: the first one returned is then at
    // FirstHeld, not at from.
    if (from < r.base) from = r.base;
    size_t offset = from - r.base;
    if (offset >= r.events.size()) return {};
    return std::vector<Event>(r.events.begin() + static_cast<std::ptrdiff_t>(offset),
                              r.events.end());
}

void SetBounded(bool bounded) {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    r.bounded = bounded;
    Trim(r);
}

size_t HeldCount() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.events.size();
}

size_t PeakHeld() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.peak_held;
}

size_t FirstHeld() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.base;
}

std::set<int> Threads() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    std::set<int> tids;
    for (const auto& named : r.thread_names) tids.insert(named.first);
    return tids;
}

Hold::Hold(size_t from) {
    Set(from);
}

Hold::~Hold() {
    Release();
}

void Hold::Set(size_t from) {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    // Erased by iterator, because erasing by value would also drop other Holds' equal entries. The
    // old hold goes and the new one comes under one lock, with no trim between them.
    if (held_) r.holds.erase(r.holds.find(from_));
    from_ = from;
    held_ = true;
    r.holds.insert(from_);
    Trim(r);
}

size_t Hold::SetAtCount() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    if (held_) r.holds.erase(r.holds.find(from_));
    // Counting and holding under one lock leaves no gap, as Count followed by Set would, in which
    // another thread's event could be recorded and trimmed.
    from_ = r.base + r.events.size();
    held_ = true;
    r.holds.insert(from_);
    Trim(r);
    return from_;
}

void Hold::Release() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!held_) return;
    r.holds.erase(r.holds.find(from_));
    held_ = false;
    Trim(r);
}

void SetListener(std::function<void(const Event&)> listener) {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mu);
    r.listener = std::move(listener);
}

void SetThreadName(const std::string& name) {
    // The kernel refuses a longer name outright, so it gets the cut one while the trace keeps the
    // full one.
    pthread_setname_np(pthread_self(), name.substr(0, kKernelNameLength).c_str());
    Record(ThreadNameEvent(CurrentTid(), name), Naming::kRename);
}

void NoteThreadName() {
    Record(ThreadNameEvent(CurrentTid(), KernelThreadName()), Naming::kKernelName);
}

int CurrentTid() {
    // An undefined weak function has a null address, so it must be tested before the call.
    if (spk_world_thread_id != nullptr) return spk_world_thread_id();
    return static_cast<int>(syscall(SYS_gettid));
}

}  // namespace sim::trace
