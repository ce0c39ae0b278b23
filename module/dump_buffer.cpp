// The dump's buffer: a pipe filled under init_lock and copied to the host's fd after it.
#include "module/dump_buffer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes all of data to fd, across partial writes and interruptions; false once a write fails.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int cs35l41_dump_buffer_open(struct cs35l41_dump_buffer* buffer) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    // A full buffer drops the rest of the report instead of blocking the dump under the lock.
    int flags = fcntl(fds[1], F_GETFL);
    if (flags < 0 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
        int ret = -errno;
        close(fds[0]);
        close(fds[1]);
        return ret;
    }
    buffer->read_fd = fds[0];
    buffer->write_fd = fds[1];
    return 0;
}

void cs35l41_dump_buffer_send(struct cs35l41_dump_buffer* buffer, int fd) {
    // With the writing side closed, the reads end at the report's end.
    close(buffer->write_fd);
    char chunk[1024];
    for (;;) {
        ssize_t n = read(buffer->read_fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !write_all(fd, chunk, static_cast<size_t>(n))) break;
    }
    close(buffer->read_fd);
    buffer->read_fd = -1;
    buffer->write_fd = -1;
}
