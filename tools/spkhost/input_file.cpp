/*
 * Opens files only when they are regular ones, reads them up to a size limit, and makes standard
 * input readable a second time. CheckRegularFile and ReadRegularFile both go through
 * OpenRegularFile and close the descriptor it hands them. The small helpers put the reason in
 * *error and return false, so that a refusal is one expression. RereadableStdin stands apart: it
 * works on the process's own stdin and leaves its reason in errno.
 */
#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace spkhost {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

bool Refuse(const std::string& message, std::string* error) {
    *error = message;
    return false;
}

// Call it straight after the failing call, before a close or anything else can change errno.
bool RefuseErrno(std::string* error) {
    return Refuse(std::strerror(errno), error);
}

bool IsRegular(const struct stat& st, std::string* error) {
    if (S_ISREG(st.st_mode)) return true;
    return Refuse(std::string(KindOf(st.st_mode)) + ", not a regular file", error);
}

std::string TooLarge(size_t max_bytes) {
    return "larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

int OpenRegularFile(const std::string& path, struct stat* st, std::string* error) {
    // The type is checked before the open, so that a device is never opened, and again on the
    // descriptor, in case the name was replaced in between; O_NONBLOCK keeps that open of a FIFO
    // from waiting for a writer.
    if (stat(path.c_str(), st) != 0) {
        RefuseErrno(error);
        return -1;
    }
    if (!IsRegular(*st, error)) return -1;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        RefuseErrno(error);
        return -1;
    }
    // Refills *st from the descriptor, so the caller gets the size of the file really opened and
    // not of one that had the name earlier.
    bool regular = fstat(fd, st) == 0 ? IsRegular(*st, error) : RefuseErrno(error);
    if (!regular) {
        close(fd);
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; callers get a descriptor with ordinary
    // reads.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool CheckRegularFile(const std::string& path, std::string* error) {
    struct stat st;
    int fd = OpenRegularFile(path, &st, error);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* text,
                     std::string* error) {
    struct stat st;
    int fd = OpenRegularFile(path, &st, error);
    if (fd < 0) return false;
    text->clear();
    bool ok = true;
    // Refuses a file known to be too large before reading any of it. With a limit of 100, a file
    // of 100 bytes passes and one of 101 does not.
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ok = Refuse(TooLarge(max_bytes), error);
    }
    char buf[65536];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = RefuseErrno(error);
        } else if (n == 0) {
            break;
        } else if (text->size() + static_cast<size_t>(n) > max_bytes) {
            // The file grew since its size was taken.
            ok = Refuse(TooLarge(max_bytes), error);
        } else {
            text->append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return ok;
}

bool RereadableStdin(off_t* offset) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        *offset = ftello(stdin);
        if (*offset >= 0) return true;
    }
    std::FILE* copy = std::tmpfile();
    if (copy == nullptr) return false;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), stdin)) > 0) {
        if (std::fwrite(buffer, 1, n, copy) != n) {
            std::fclose(copy);
            return false;
        }
    }
    // fread returns 0 at the end and on an error alike, so ferror tells them apart. The flush must
    // come before the copy is closed and read back, to report a full disk here.
    if (std::ferror(stdin) || std::fflush(copy) != 0 || dup2(fileno(copy), STDIN_FILENO) < 0) {
        std::fclose(copy);
        return false;
    }
    std::fclose(copy);  // standard input holds the file now
    std::clearerr(stdin);
    *offset = 0;
    // The duplicated descriptor shares the copy's position, which is at its end after the writing,
    // so it is wound back.
    return fseeko(stdin, 0, SEEK_SET) == 0;
}

}  // namespace spkhost
