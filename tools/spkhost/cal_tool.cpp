// Placeholder; replaced by the real subcommand.
#include <cstdio>

#include "subcommands.h"

int spkhost_cal_main(int, char**) {
    std::fprintf(stderr, "spkhost: %s is not available yet\n", "cal");
    return 2;
}
