// Events (common, rotation, use case) and the services' activity: acoustic shock episodes and
// proximity readings, current limits, output power, service failures.
#include "model_builder.h"

#include "model_lines.h"

namespace evidence {

using namespace model;  // the builder's own vocabulary (model_lines.h)

// Turns matched lines into a start's event list and its services' episodes, readings and failures.
// Add gives each record to Events, then to Service, and both pass over formats they have no case
// for. Events carries the module's state from one event to the next in last_state. Service keeps
// track of the running shock episode through open.episode_open, an index into the start's
// episodes. A power read is put together from two lines, the raw value first and its watts later.
void ModelBuilder::Events(ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                          const Fields& f) {
    Event e;
    e.t_ms = r.t_ms;
    e.tid = r.tid;
    e.record = index;
    if (s.last_state >= 0) e.state_before = s.last_state;
    if (id == Fmt::kCommonEvent) {
        e.kind = "common";
        e.ret = static_cast<int>(Dec(f["ret"]));
        e.id = static_cast<int>(Dec(f["event"]));
        e.state_after = static_cast<int>(Dec(f["state"]));
        e.value = static_cast<int>(Dec(f["device"]));
        // The next event takes this as its state_before: after a common event with state 2, a
        // rotation gets 2 both before and after, since no state is read from its line.
        s.last_state = *e.state_after;
    } else if (id == Fmt::kRotationUpdate) {
        e.kind = "rotation";
        e.id = 8;
        e.value = static_cast<int>(Dec(f["rotation"]));
        e.text = "enabled " + f["enabled"];
        e.state_after = e.state_before;
    } else if (id == Fmt::kUsecasePreActive || id == Fmt::kUsecasePostDeactive) {
        e.kind = "usecase";
        e.id = id == Fmt::kUsecasePreActive ? 14 : 17;
        e.text = f["usecase"];
        e.value = static_cast<int>(Dec(f["active"]));
        e.state_after = e.state_before;
    } else {
        return;
    }
    s.events.push_back(e);
}

void ModelBuilder::Service(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                           const Fields& f) {
    Services& sv = s.services;
    switch (id) {
        case Fmt::kShockDualOn:
            sv.dual_speaker_control = true;
            break;
        case Fmt::kShockDualOff:
            sv.dual_speaker_control = false;
            break;
        case Fmt::kShockAmcsStart: {
            AcousticShockEpisode e;
            e.t_begin = r.t_ms;
            e.t_end = r.t_ms;
            e.close_readings = 1;  // the reading that started it comes just before
            sv.episodes.push_back(e);
            // An index stays good when a later push_back moves the episodes; a pointer would not.
            // A second start before a stop takes over as the open episode.
            open.episode_open = static_cast<int>(sv.episodes.size()) - 1;
            break;
        }
        case Fmt::kShockAmcsStop:
            if (open.episode_open >= 0) {
                AcousticShockEpisode& e = sv.episodes[static_cast<size_t>(open.episode_open)];
                e.t_end = r.t_ms;
                e.ended = true;
                open.episode_open = -1;
            }
            break;
        case Fmt::kShockClose:
        case Fmt::kShockFar: {
            ProximityReading p;
            p.t_ms = r.t_ms;
            p.close = id == Fmt::kShockClose;
            p.record = index;
            sv.proximity.push_back(p);
            // Readings move the end along, so an episode without a stop line ends at its last
            // reading: begun at 1000 ms, with one far reading at 1400, it spans 400 ms.
            if (open.episode_open >= 0) {
                AcousticShockEpisode& e = sv.episodes[static_cast<size_t>(open.episode_open)];
                e.t_end = r.t_ms;
                (p.close ? e.close_readings : e.far_readings)++;
            }
            break;
        }
        case Fmt::kCurrentLimit: {
            CurrentLimitRead c;
            c.t_ms = r.t_ms;
            c.amps = Real(f["amps"]);
            c.record = index;
            sv.current_limits.push_back(c);
            break;
        }
        // A failed read still gets an entry, with its time and record but no amps assigned.
        case Fmt::kBatteryGetFail: {
            CurrentLimitRead c;
            c.t_ms = r.t_ms;
            c.record = index;
            sv.current_limits.push_back(c);
            break;
        }
        case Fmt::kPowerRaw: {
            PowerRead p;
            p.t_ms = r.t_ms;
            p.control = f["control"];
            p.raw = Hex(f["raw"]);
            p.record = index;
            sv.power_reads.push_back(p);
            break;
        }
        case Fmt::kPowerConverted: {
            uint32_t raw = Hex(f["raw"]);
            // Newest first, among reads still without watts: if the same raw value was read twice,
            // the first conversion fills the later read and the second the earlier one. A
            // conversion that matches none is dropped.
            for (auto p = sv.power_reads.rbegin(); p != sv.power_reads.rend(); ++p) {
                if (p->raw == raw && !p->watts) {
                    p->watts = Real(f["watts"]);
                    break;
                }
            }
            break;
        }
        case Fmt::kShockSetFail:
        case Fmt::kShockRampFail:
        case Fmt::kShockControlMissing:
        case Fmt::kBatteryInitFail:
        case Fmt::kBatteryNoDevice:
        case Fmt::kBatterySetFail:
        case Fmt::kPowerNoDevice:
        case Fmt::kPowerBadSpeakers:
        case Fmt::kPowerBadDevice:
        case Fmt::kPowerBadMixer:
        case Fmt::kPowerNullControl:
        case Fmt::kPowerInitFail:
            // The text is copied now because a lean read drops the record's own text after the
            // areas have seen it.
            sv.failures.push_back(r.tag + ": " + r.message);
            break;
        default:
            break;
    }
}

}  // namespace evidence
