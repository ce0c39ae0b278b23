// Replay: one module start of a device log becomes a scenario for the simulated card and host, so
// that the module can be run again on the workstation the way it ran on the phone. What the log
// cannot tell is a choice the scenario states in a comment; lines it cannot place are named there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run_model.h"
#include "scenario_text.h"

namespace evidence {

struct ReplayOptions {
    std::string log_name;  // shown in the header
    // The route configuration the scenario names (--paths); empty: the project's own.
    std::string paths;
    // How the scenario names the rebuilt calibration file (`host calfile WORD`).
    std::string cal_file_word = "speaker.cal";
    // Time scale: sleeps are the log's gaps divided by it. 0: no sleeps except where the module
    // measures time itself (an acoustic shock episode).
    double speed = 0;
    // The log's number of starts, when the run given holds only some of them (0: all).
    size_t log_starts = 0;
    // The scenario is left in ReplayScript::pieces (and `scenario` empty): for a caller that
    // writes it out, which then never holds a long start's scenario twice.
    bool in_pieces = false;
};

struct ReplayScript {
    std::string scenario;
    ScenarioText pieces;             // with ReplayOptions::in_pieces, the scenario instead
    bool has_cal_file = false;       // the scenario places a calibration file
    std::vector<uint8_t> cal_file;   // its bytes
    bool cal_file_complete = false;  // every byte of it comes from the log
    std::vector<std::string> notes;  // the choices and omissions the scenario's comments state
    size_t records = 0;              // the module's lines of the start
    size_t unplaced = 0;             // of which written as "not replayed" comments
};

// The start to replay, as an index into run.starts: `wanted` (1-based) when given, else the last
// start whose beginning and bring-up's end are both in the log, else the last whose beginning is.
// -1 with *error when the log holds nothing replayable (no start, none whose beginning is in it,
// or `wanted` out of range).
int PickReplayStart(const Run& run, int wanted, std::string* error);

// True when the start's beginning (init's lines, or bring-up's first ones) is in the log.
bool ReplayBeginsInLog(const Run& run, size_t start);

// Writes the scenario of run.starts[start].
ReplayScript WriteReplay(const Run& run, size_t start, const ReplayOptions& options);

// The starts of start's process that one scenario holds: every start under its pid next to it,
// from the first whose beginning is in the log.
std::vector<size_t> ReplayProcessStarts(const Run& run, size_t start);

// Writes one scenario holding the given starts of one process, in order (init ... deinit, init
// ...): the card, the host and the module's process-lifetime state carry over from one to the
// next, as on the phone. ReplayScript::records counts the lines of every start.
ReplayScript WriteReplay(const Run& run, const std::vector<size_t>& starts,
                         const ReplayOptions& options);

// RTLOG words W1, W3, W5 that make the monitor report `impedance` (1/100000 ohm) exactly; false
// when no word gives it (the nearest is returned).
bool ImpedanceWords(uint32_t impedance, uint32_t words[3]);

}  // namespace evidence
