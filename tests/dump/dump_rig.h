// Running the dump into a descriptor and reading back what it wrote.
#pragma once

#include <fcntl.h>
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

// A pipe whose reader takes its time, as a dumpsys can: it takes `room` more bytes, then every
// write to it waits until Drain() reads it out.
class SlowReader {
  public:
    explicit SlowReader(size_t room) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        // The smallest pipe the kernel makes (one page), filled but for the room, so that the
        // writes that follow fill it to the byte.
        fcntl(write_fd_, F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
        int capacity = fcntl(write_fd_, F_GETPIPE_SZ);
        if (capacity <= 0 || room >= static_cast<size_t>(capacity)) return;
        filler_ = static_cast<size_t>(capacity) - room;
        std::string filler(filler_, '.');
        ok_ = write(write_fd_, filler.data(), filler.size()) == static_cast<ssize_t>(filler_);
    }
    ~SlowReader() {
        CloseWriter();
        if (read_fd_ >= 0) close(read_fd_);
    }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    bool ok() const { return ok_; }
    int fd() const { return write_fd_; }
    // The writer's end of it: Drain's reads end once every writer has closed.
    void CloseWriter() {
        if (write_fd_ >= 0) close(write_fd_);
        write_fd_ = -1;
    }
    // Reads until every writer has closed; what was written after the filler.
    std::string Drain() {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(read_fd_, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
        return text.size() >= filler_ ? text.substr(filler_) : "<short read>";
    }

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    size_t filler_ = 0;
    bool ok_ = false;
};

}  // namespace dump_test
