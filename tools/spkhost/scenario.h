// The scenario language: lexing a scenario into words, matching each line against the command
// table and checking its arguments, so that a scenario with a syntax error is refused whole before
// anything runs. The reference of every command is the comment block at the top of scenario.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spkhost {

struct Word {
    std::string text;
    bool quoted = false;
};

// One entry per command of the language (two-word commands such as `card set` included).
enum class Op {
    // card and host set-up
    CardAmps,
    CardType,
    CardFirmware,
    CardCalStatus,
    CardRtlog,
    CardRtlogState,
    CardBdlog,
    CardHeartbeat,
    CardPower,
    CardImpedance,
    CardSet,
    CardRemove,
    CardAdd,
    CardLate,
    CardFail,
    CardMixerOpenFail,
    CardEBoost,
    CardPcm,
    HostUsecase,
    HostEventClientFail,
    HostEventClientFreeFail,
    HostRoute,
    HostApply,
    HostReset,
    HostRouteFail,
    HostMixer,
    HostCalfile,
    HostNotifier,
    HostTelephony,
    HostThrottle,
    HostThermal,
    // lifecycle
    Init,
    WaitReady,
    Deinit,
    Dump,
    Join,
    // events
    Common,
    Usecase,
    BackendStart,
    BackendStop,
    BackendRemove,
    PhoneMode,
    Rotation,
    Hibernate,
    // services
    Proximity,
    CurrentLimitSet,
    CurrentLimitGet,
    SpeakerPowerGet,
    // time
    Sleep,
    WaitPass,
    WaitLog,
    WaitIdle,
    // checks
    Mark,
    ExpectLog,
    ExpectNoLog,
    ExpectCtl,
    ExpectNoCtl,
    ExpectRoute,
    ExpectNoRoute,
    ExpectProp,
    ExpectMetric,
    ExpectNoMetric,
    ExpectResult,
    ExpectDump,
    ExpectNoDump,
    ExpectCount,
    ExpectOrder,
    // triggers
    OnLog,
};

struct Command {
    Op op = Op::Mark;
    int line = 0;
    std::string text;        // the line as written, without comment and outer blanks
    std::string name;        // the command's own words ("card set")
    std::vector<Word> args;  // the words after the name
    // OnLog: the command to run when the trigger fires (its own line number and text too).
    std::vector<Command> then;
    // A trailing `&`: the host call runs on a host thread of its own and the scenario goes on.
    bool overlap = false;
};

struct Scenario {
    std::string path;  // as named on the command line ("-" for standard input)
    std::vector<Command> commands;
    // The words of every "#! spkhost: ..." header line, in order, and the line of each.
    std::vector<std::string> header_options;
    std::vector<int> header_option_lines;
};

// Splits one line into words: blanks separate words, double quotes group them (with \" \\ \n \t
// \r escapes), '#' outside quotes starts a comment. False with *error on an unterminated quote or
// an unknown escape.
bool SplitWords(const std::string& line, std::vector<Word>* words, std::string* error);

// Parses a whole scenario. On failure *error is "FILE:LINE: problem" for the first bad line.
bool ParseScenario(const std::string& source, const std::string& path, Scenario* scenario,
                   std::string* error);

// Numbers: decimal or 0x hex, optionally negative. False for anything else.
bool ParseInt(const std::string& text, int64_t* value);
// Decimal numbers with an optional fraction and exponent, or any form ParseInt takes.
bool ParseReal(const std::string& text, double* value);
// The value of a word the parser has checked (0 when it is no number).
int64_t IntOf(const Word& word);
double RealOf(const Word& word);
// Log priorities as D/I/W/E, DEBUG/INFO/WARN/ERROR (any case) or 3 to 6.
bool ParsePriority(const std::string& text, int* prio);

// True for the commands that only shape the card before it exists (`card amps`, `card type`).
bool IsLayoutOnly(Op op);
// True for the host's calls into the module (init, deinit, dump, events, services): the commands
// a trailing `&` may run on a host thread of their own.
bool IsHostCall(Op op);

}  // namespace spkhost
