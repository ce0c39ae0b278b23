// The subcommands that read a phone's logs, dumps and fleets, in a build without the field tools
// (SPK_FIELD_TOOLS=OFF: the cross builds, whose emulator runs the module's and the kit's tests,
// never these tools'). Each says so and ends with the usage exit code, so that a script that
// expected the tool fails plainly rather than reading an empty result.
#include <cstdio>

#include "subcommands.h"

namespace {

int NotBuilt(const char* name) {
    std::fprintf(stderr,
                 "spkhost %s: not built (this spkhost was built without the field tools, "
                 "SPK_FIELD_TOOLS=OFF)\n",
                 name);
    return 2;
}

}  // namespace

int spkhost_logcat_main(int, char**) {
    return NotBuilt("logcat");
}

int spkhost_dump_read_main(int, char**) {
    return NotBuilt("dump-read");
}

int spkhost_replay_main(int, char**) {
    return NotBuilt("replay");
}

int spkhost_fleet_main(int, char**) {
    return NotBuilt("fleet");
}
