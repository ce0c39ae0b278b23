// Where the reader's bytes come from: a file, standard input, an entry of a zip archive read in
// place (never unpacked to disk), or a string (tests). Each is read front to back in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace evidence {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes; the count read, 0 at the end, -1 on a read error.
    virtual long Read(char* buffer, size_t size) = 0;
    // The total size when known in advance (0 when not, e.g. a pipe).
    virtual uint64_t Size() const { return 0; }
    // The name the reports use: the path, "-", or "ARCHIVE:ENTRY".
    const std::string& name() const { return name_; }
    // Why the last read failed ("read error" when the source does not say).
    const std::string& error() const { return error_; }
    // Decompressed text, which may be far larger than what it was read from: the reader bounds
    // the bytes it takes from such a source.
    virtual bool Inflates() const { return false; }

  protected:
    explicit ByteSource(std::string name) : name_(std::move(name)), error_("read error") {}
    void set_error(std::string why) { error_ = std::move(why); }

  private:
    std::string name_;
    std::string error_;
};

// A regular file (or a device such as /dev/stdin); null with *error when it cannot be opened.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string* error);
// Standard input, named "-".
std::unique_ptr<ByteSource> OpenStdinSource();
// Bytes held in memory.
std::unique_ptr<ByteSource> OpenStringSource(std::string bytes, const std::string& name);

// A zip archive, open for reading its entries in place.
class ZipArchive {
  public:
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Null with *error when the file is not a readable zip archive.
    static std::unique_ptr<ZipArchive> Open(const std::string& path, std::string* error);

    const std::vector<std::string>& entries() const { return entries_; }
    // The entry's whole text (for small entries such as main_entry.txt); false when missing or
    // larger than `limit` bytes.
    bool ReadSmall(const std::string& entry, size_t limit, std::string* text);
    // A streaming source over one entry; null with *error when it cannot be opened. The archive
    // must outlive the source.
    std::unique_ptr<ByteSource> OpenEntry(const std::string& entry, std::string* error);

  private:
    ZipArchive() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::vector<std::string> entries_;
};

// True when the file begins like a zip archive ("PK\3\4").
bool LooksLikeZip(const std::string& path);

}  // namespace evidence
