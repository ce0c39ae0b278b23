// Running the dump into a descriptor and reading back what it wrote.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "module/module.h"

namespace dump_test {

// The writes of one cs35l41_amp_dump, one string each: a packet socket keeps their boundaries.
inline std::vector<std::string> DumpWrites() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return {"<socketpair failed>"};
    cs35l41_amp_dump(fds[0]);
    shutdown(fds[0], SHUT_WR);
    std::vector<std::string> writes;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fds[1], buf, sizeof(buf), 0);
        if (n <= 0) break;
        writes.emplace_back(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    close(fds[1]);
    return writes;
}

inline std::string DumpText() {
    std::string text;
    for (const std::string& w : DumpWrites()) text += w;
    return text;
}

}  // namespace dump_test
