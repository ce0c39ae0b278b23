// The run's trace: every effect the simulated card, the platform layers and the simulated host
// observe, in order, as events with a sequence number, a time, the emitting thread and named
// fields. spkhost writes it as JSON Lines and checks expectations against it; tests read it too.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sim::trace {

struct Value {
    enum class Kind { Int, Double, Str, Bool, Raw };
    Kind kind = Kind::Int;
    int64_t i = 0;
    double d = 0;
    std::string s;  // Str text, or Raw JSON

    std::string ToJson() const;
};

struct Field {
    std::string key;
    Value value;
};

struct Event {
    uint64_t seq = 0;
    double t_ms = 0;
    int tid = 0;
    std::string ev;
    std::vector<Field> fields;

    const Value* Find(const std::string& key) const;
    // Convenience accessors: the field's integer or text, or the fallback when absent.
    int64_t Int(const std::string& key, int64_t fallback = 0) const;
    std::string Str(const std::string& key, const std::string& fallback = "") const;
    // One JSON object: {"seq":..,"t_ms":..,"tid":..,"ev":..,<fields in order>}.
    std::string ToJson() const;
};

class Builder {
  public:
    explicit Builder(std::string ev);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder();  // records the event unless Emit() already did

    Builder& Int(const char* key, int64_t v);
    Builder& Double(const char* key, double v);
    Builder& Str(const char* key, const std::string& v);
    Builder& Bool(const char* key, bool v);
    Builder& Raw(const char* key, const std::string& json);
    // Bytes as a lower-case hex string ("00400000").
    Builder& Hex(const char* key, const void* bytes, size_t count);
    void Emit();

  private:
    Event event_;
    bool emitted_ = false;
};

// Starts an event: trace::Emit("ctl.set").Int("mixer", 1).Str("name", n).Emit();
inline Builder Emit(const char* ev) {
    return Builder(ev);
}

// Recording can be switched off (long soak runs); emitting is then nearly free.
void SetEnabled(bool enabled);
bool Enabled();
// Drops every event and restarts the clock and the sequence.
void Reset();
// Number of events recorded so far (the next event's index). Indices count from the start (or
// the last Reset) and stay the same when earlier events are let go.
size_t Count();
// Copies of the events still held from index `from` on.
std::vector<Event> Snapshot(size_t from = 0);

// A reader's claim on the events from an index on. Unbounded (the default), every event is kept;
// bounded, the events before the lowest index any live Hold names are let go, so that a long
// run holds what its readers still need rather than all it did.
class Hold {
  public:
    Hold() = default;
    explicit Hold(size_t from);
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    // Claims the events from `from` on, in place of what it claimed before.
    void Set(size_t from);
    // Claims the events from the next one recorded on, and returns its index: no event recorded
    // meanwhile on another thread can be let go before the claim.
    size_t SetAtCount();
    void Release();
    bool held() const { return held_; }
    size_t from() const { return from_; }

  private:
    size_t from_ = 0;
    bool held_ = false;
};
void SetBounded(bool bounded);
// The events held now, and the index of the first of them.
size_t HeldCount();
size_t FirstHeld();
// The most events held at once since the start (or the last Reset).
size_t PeakHeld();
// Every thread that has emitted since the start (or the last Reset), held or let go.
std::set<int> Threads();
// Called for each event as it is recorded, outside the recorder's lock (null to remove).
void SetListener(std::function<void(const Event&)> listener);

// Names the calling thread in the trace (emits "thread.name" with tid and name once per change).
void SetThreadName(const std::string& name);
// Emits "thread.name" with the calling thread's kernel name (pthread_getname_np) when the trace
// holds none for it or a different one: a thread that named itself, or a new thread that reuses
// an earlier thread's id. The trace's first event of a thread always carries its name this way.
void NoteThreadName();
// The caller's thread id as logs show it: the simulated world's number for the thread, or the
// kernel's thread id on the real clock.
int CurrentTid();

std::string JsonEscape(const std::string& text);

}  // namespace sim::trace
