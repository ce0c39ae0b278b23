// Placeholder; replaced by the real subcommand.
#include <cstdio>

#include "subcommands.h"

int spkhost_check_paths(int, char**) {
    std::fprintf(stderr, "spkhost: %s is not available yet\n", "check-paths");
    return 2;
}
