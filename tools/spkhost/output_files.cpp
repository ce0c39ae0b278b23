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

Identity FromStat(const struct stat& st) {
    Identity id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

// The path a name leads to once every link on the way is followed, also when the last link
// dangles: writing through a dangling link creates its target, so two names that reach one
// future file are the same output.
std::filesystem::path Resolved(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    // As many links as the kernel follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
        if (ec) break;
        p = folder / p.filename();
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : folder / target;
    }
    return p.lexically_normal();
}

// Standard input as an input: the file (or pipe) the shell connected, so that an output naming
// the same file is seen before it truncates what is still to be read.
Identity Identify(const std::string& path, bool is_input) {
    Identity id;
    if (path.empty()) return id;
    struct stat st;
    if (path == "-") {
        if (is_input && ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            return FromStat(st);
        }
        return id;
    }
    if (::stat(path.c_str(), &st) == 0) return FromStat(st);
    // Not there yet: two names of one future file resolve to the same path (a/../b, links in
    // the folders on the way, a dangling link to it).
    id.resolved = Resolved(path).string();
    return id;
}

bool Same(const Identity& a, const Identity& b) {
    if (a.exists != b.exists) return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.resolved == b.resolved;
}

bool Skipped(const NamedFile& f) {
    return f.path.empty();
}

}  // namespace

bool DistinctOutputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                     std::string* error) {
    std::vector<Identity> in_ids, out_ids;
    for (const NamedFile& f : inputs) in_ids.push_back(Identify(f.path, true));
    for (const NamedFile& f : outputs) out_ids.push_back(Identify(f.path, false));
    for (size_t o = 0; o < outputs.size(); ++o) {
        if (Skipped(outputs[o])) continue;
        if (outputs[o].path == "-") {
            // Standard output carries the command's own text: "-" would be a file of that name.
            *error = outputs[o].role + " -: standard output carries spkhost's own text; give " +
                     "the output a file name";
            return false;
        }
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (Skipped(inputs[i]) || !Same(out_ids[o], in_ids[i])) continue;
            std::string input = inputs[i].path == "-" ? inputs[i].role + " on standard input"
                                                      : inputs[i].role + " " + inputs[i].path;
            *error = outputs[o].role + " " + outputs[o].path + " is " + input +
                     ": writing it would replace what is read";
            return false;
        }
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
