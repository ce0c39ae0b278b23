/*
 * Keeps a run's outputs off its inputs and writes the files. DistinctOutputs turns each path into
 * an Identity, then compares each output with the inputs and with the outputs before it; it opens
 * nothing, so it has to run before the first write, which empties its target. The writers form one
 * chain: text goes to the byte writer, which wraps its buffer in a producer for the stream writer,
 * and that last one opens the file and words the errors.
 */
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace spkhost {
namespace {

// Either dev and ino or resolved counts, as exists tells. A skipped name leaves all fields at
// their defaults, so two skipped names would compare equal: test Skipped before Same.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved;
};

Identity Identify(const std::string& path) {
    Identity id;
    if (path.empty() || path == "-") return id;
    struct stat st;
    // stat follows links, so a symbolic or hard link to the log has the log's own device and
    // inode.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    // Not there yet: two names of one future file resolve to the same path (a/../b, links in
    // the folders on the way).
    std::error_code ec;
    // Made absolute first, since weakly_canonical can leave a relative path relative when nothing
    // of it exists, and "x" would then differ from its full name.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::filesystem::path p = std::filesystem::weakly_canonical(absolute, ec);
    id.resolved = ec ? absolute.lexically_normal().string() : p.string();
    return id;
}

bool Same(const Identity& a, const Identity& b) {
    if (a.exists != b.exists) return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.resolved == b.resolved;
}

bool Skipped(const NamedFile& f) {
    return f.path.empty() || f.path == "-";
}

}  // namespace

bool DistinctOutputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                     std::string* error) {
    std::vector<Identity> in_ids, out_ids;
    for (const NamedFile& f : inputs) in_ids.push_back(Identify(f.path));
    for (const NamedFile& f : outputs) out_ids.push_back(Identify(f.path));
    for (size_t o = 0; o < outputs.size(); ++o) {
        if (Skipped(outputs[o])) continue;
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (Skipped(inputs[i]) || !Same(out_ids[o], in_ids[i])) continue;
            *error = outputs[o].role + " " + outputs[o].path + " is " + inputs[i].role + " " +
                     inputs[i].path + ": writing it would replace what is read";
            return false;
        }
        // Looking only at earlier outputs tests each pair once. With -o a and --report a, the
        // match comes at o = 1, k = 0, and the message names --report first.
        for (size_t k = 0; k < o; ++k) {
            if (Skipped(outputs[k]) || !Same(out_ids[o], out_ids[k])) continue;
            *error = outputs[o].role + " " + outputs[o].path + " and " + outputs[k].role + " " +
                     outputs[k].path + " are the same file: one would replace the other";
            return false;
        }
    }
    return true;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string* error,
                   const char* what) {
    return WriteBytesFile(path, text.data(), text.size(), error, what);
}

bool WriteBytesFile(const std::string& path, const void* data, size_t size, std::string* error,
                    const char* what) {
    return WriteStreamFile(
            path,
            [&](evidence::TextSink* sink) { sink->Put(static_cast<const char*>(data), size); },
            error, what);
}

bool WriteStreamFile(const std::string& path,
                     const std::function<void(evidence::TextSink*)>& produce, std::string* error,
                     const char* what) {
    const std::string target = what ? std::string(what) + " to " + path : path;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    int failure = 0;  // the errno of the first failed write
    evidence::TextSink sink([&](const char* bytes, size_t size) {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, bytes + done, size - done);
            // Interrupted before a byte was written: the same range is tried again.
            if (n < 0 && errno == EINTR) continue;
            // A return of 0 sets no errno, so EIO stands in for the reason.
            if (n <= 0) {
                failure = n < 0 ? errno : EIO;
                return false;
            }
            // A write may be short: 60 of 100 bytes taken leaves 40, sent from bytes + 60.
            done += static_cast<size_t>(n);
        }
        return true;
    });
    produce(&sink);
    if (!sink.Flush()) {
        *error = "cannot write " + target + ": " + std::strerror(failure);
        ::close(fd);
        return false;
    }
    // Some file systems report a failed write only at close, so success waits for it.
    if (::close(fd) != 0) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace spkhost
