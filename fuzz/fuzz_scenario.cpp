// Scenario files are written by hand and passed around: whatever a file holds, spkhost's parser
// must either refuse it with a "FILE:LINE: problem" message or give commands that parse again the
// same way from their own text, never overrun or loop.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_support.h"
#include "scenario.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Every command's own text, one a line, parses to the same commands (the trigger's command is
// part of its text).
void CheckRoundTrip(const spkhost::Scenario& scenario) {
    std::string source;
    for (const spkhost::Command& command : scenario.commands) source += command.text + "\n";
    spkhost::Scenario again;
    std::string error;
    Check(spkhost::ParseScenario(source, "again.scn", &again, &error));
    Check(again.commands.size() == scenario.commands.size());
    for (size_t i = 0; i < scenario.commands.size(); i++) {
        const spkhost::Command& a = scenario.commands[i];
        const spkhost::Command& b = again.commands[i];
        Check(a.op == b.op && a.name == b.name && a.args.size() == b.args.size());
        Check(a.then.size() == b.then.size());
        for (size_t w = 0; w < a.args.size(); w++) {
            Check(a.args[w].text == b.args[w].text && a.args[w].quoted == b.args[w].quoted);
            spkhost::IntOf(a.args[w]);
            spkhost::RealOf(a.args[w]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spkfuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    spkhost::Scenario scenario;
    std::string error;
    if (!spkhost::ParseScenario(source, "fuzz.scn", &scenario, &error)) {
        // A refusal names the file and the line.
        Check(error.rfind("fuzz.scn:", 0) == 0);
        return 0;
    }
    CheckRoundTrip(scenario);
    return 0;
}
