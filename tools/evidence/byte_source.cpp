/*
 * Opens the inputs and hands their bytes out in chunks through one interface, whatever they come
 * from. Plain files and the zip probe go through OpenRegular, which settles the type before a byte
 * is read. A ZipArchive is opened once, checked for entries that overlap, and then gives out
 * either a small entry as a string or a stream over one entry. Failures come back as null or
 * false, with the reason in the error text where there is one to fill.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "zip_extents.h"

namespace evidence {
namespace {

const char* NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a regular file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    return "not a regular file";
}

// A named input is read only when it is a regular file: a FIFO or a device would block the open or
// the read for ever. The type is checked before the open, so that a device is never opened, and
// on the descriptor, opened without blocking, in case the name was replaced in between.
FILE* OpenRegular(const std::string& path, std::string* why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = NotRegular(st.st_mode);
        return nullptr;
    }
    // O_NOCTTY keeps a terminal swapped in under the name from becoming the process's controlling
    // terminal, and O_CLOEXEC keeps the descriptor out of programs started later.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    FILE* file = nullptr;
    if (fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = NotRegular(st.st_mode);
    } else {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        file = fdopen(fd, "rb");
        if (file == nullptr) *why = std::strerror(errno);
    }
    // Null here means that no FILE took the descriptor over, so it is closed by hand; after a
    // success fclose does that. The reason is already in *why, as close may change errno.
    if (file == nullptr) close(fd);
    return file;
}

class FileSource : public ByteSource {
  public:
    FileSource(FILE* file, std::string name, uint64_t size, bool owned)
        : ByteSource(std::move(name)), file_(file), size_(size), owned_(owned) {}
    ~FileSource() override {
        if (owned_) std::fclose(file_);
    }
    long Read(char* buffer, size_t size) override {
        size_t got = std::fread(buffer, 1, size, file_);
        // Bytes read before an error are still handed out; -1 comes from a call that got none,
        // which is also how an error is told from the end of the file.
        if (got == 0 && std::ferror(file_)) {
            set_error(std::strerror(errno));
            return -1;
        }
        return static_cast<long>(got);
    }
    uint64_t Size() const override { return size_; }

  private:
    FILE* file_;
    uint64_t size_;
    bool owned_;
};

class StringSource : public ByteSource {
  public:
    StringSource(std::string bytes, std::string name)
        : ByteSource(std::move(name)), bytes_(std::move(bytes)) {}
    long Read(char* buffer, size_t size) override {
        // pos_ never passes the size, so the subtraction cannot wrap. Ten bytes read with a buffer
        // of four come out as 4, 4, 2 and then 0, the end.
        size_t n = std::min(size, bytes_.size() - pos_);
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    uint64_t Size() const override { return bytes_.size(); }

  private:
    std::string bytes_;
    size_t pos_ = 0;
};

class ZipEntrySource : public ByteSource {
  public:
    ZipEntrySource(zip_file_t* file, std::string name, uint64_t size)
        : ByteSource(std::move(name)), file_(file), size_(size) {}
    ~ZipEntrySource() override { zip_fclose(file_); }
    long Read(char* buffer, size_t size) override {
        zip_int64_t got = zip_fread(file_, buffer, size);
        if (got < 0) {
            // A damaged entry: libzip says which check failed (CRC, inflate, ...).
            set_error(std::string("the entry is damaged (") + zip_file_strerror(file_) + ")");
            return -1;
        }
        return static_cast<long>(got);
    }
    uint64_t Size() const override { return size_; }
    // True for a stored entry too, as the compression method is not looked at.
    bool Inflates() const override { return true; }

  private:
    zip_file_t* file_;
    uint64_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string* error) {
    std::string why;
    FILE* file = OpenRegular(path, &why);
    if (file == nullptr) {
        if (error) *error = path + ": " + why;
        return nullptr;
    }
    uint64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long end = std::ftell(file);
        if (end > 0) size = static_cast<uint64_t>(end);
    }
    // The seek left the position at the end, so without this the first Read would return 0.
    std::rewind(file);
    return std::make_unique<FileSource>(file, path, size, true);
}

std::unique_ptr<ByteSource> OpenStdinSource() {
    // Not owned, so destroying the source leaves stdin open for the rest of the process.
    return std::make_unique<FileSource>(stdin, "-", 0, false);
}

std::unique_ptr<ByteSource> OpenStringSource(std::string bytes, const std::string& name) {
    return std::make_unique<StringSource>(std::move(bytes), name);
}

struct ZipArchive::Impl {
    zip_t* archive = nullptr;
    std::set<std::string> overlapping;  // entries that share bytes with another: never read
};

// Defined here because unique_ptr needs Impl complete to delete it. zip_discard closes the archive
// without writing anything back.
ZipArchive::~ZipArchive() {
    if (impl_ && impl_->archive) zip_discard(impl_->archive);
}

std::unique_ptr<ZipArchive> ZipArchive::Open(const std::string& path, std::string* error) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        if (error)
            *error = path + ": not a readable zip archive (" + zip_error_strerror(&why) + ")";
        zip_error_fini(&why);
        return nullptr;
    }
    std::unique_ptr<ZipArchive> out(new ZipArchive());
    out->impl_ = std::make_unique<Impl>();
    // The handle goes into out before the overlap check, so that the early return below discards
    // the archive through the destructor.
    out->impl_->archive = archive;
    out->path_ = path;
    if (!OverlappingZipEntries(path, &out->impl_->overlapping, error)) return nullptr;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name != nullptr) out->entries_.push_back(name);
    }
    return out;
}

bool ZipArchive::ReadSmall(const std::string& entry, size_t limit, std::string* text) {
    zip_stat_t st;
    if (impl_->overlapping.count(entry) != 0) return false;
    if (zip_stat(impl_->archive, entry.c_str(), 0, &st) != 0) return false;
    // The declared size is held against the limit before anything is allocated. With a limit of
    // 4096, an entry of 4096 bytes is read and one of 4097 is refused, as is an entry of unknown
    // size.
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > limit) return false;
    zip_file_t* file = zip_fopen(impl_->archive, entry.c_str(), 0);
    if (file == nullptr) return false;
    text->assign(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = zip_fread(file, text->data(), st.size);
    zip_fclose(file);
    if (got < 0) return false;
    text->resize(static_cast<size_t>(got));
    return true;
}

std::unique_ptr<ByteSource> ZipArchive::OpenEntry(const std::string& entry, std::string* error) {
    if (impl_->overlapping.count(entry) != 0) {
        if (error) {
            *error = path_ + ": the entry " + entry +
                     " shares its bytes with another entry, which no archiver writes (each "
                     "would inflate the same data again): the archive is not read";
        }
        return nullptr;
    }
    // The size is only informative: when libzip cannot tell it, 0 is passed on and zip_fopen
    // decides whether the entry can be opened.
    zip_stat_t st;
    uint64_t size = 0;
    if (zip_stat(impl_->archive, entry.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        size = st.size;
    }
    zip_file_t* file = zip_fopen(impl_->archive, entry.c_str(), 0);
    if (file == nullptr) {
        // Encrypted, or a compression libzip does not read: its own words say which.
        if (error) {
            *error = path_ + ": cannot open the entry " + entry + " (" +
                     zip_strerror(impl_->archive) + ")";
        }
        return nullptr;
    }
    return std::make_unique<ZipEntrySource>(file, path_ + ":" + entry, size);
}

// Opens and closes the file on its own, so a later open starts at the first byte. A file shorter
// than four bytes, or one that OpenRegular turns away, is not a zip.
bool LooksLikeZip(const std::string& path) {
    std::string why;
    FILE* file = OpenRegular(path, &why);
    if (file == nullptr) return false;
    char magic[4] = {};
    size_t got = std::fread(magic, 1, sizeof(magic), file);
    std::fclose(file);
    return got == 4 && std::memcmp(magic, "PK\3\4", 4) == 0;
}

}  // namespace evidence
