/*
 * Finds zip entries that share bytes of the file. FindDirectory locates the central directory from
 * the end of the file; the main function loads it whole, walks its records, and reads the local
 * header of each to learn where the entry's data starts and ends. The resulting extents are sorted
 * and swept once for overlaps. Offsets and lengths come from the file itself, so they are checked
 * before they are used to seek, allocate or index.
 */
#include "zip_extents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace evidence {
namespace {

// Closes the file on every return path; unique_ptr does not call it for a null pointer.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Zip numbers are little-endian, so the loop starts at the highest byte: the bytes 34 12 give
// 0x1234. At most 8 bytes fit.
uint64_t Le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool ReadAt(FILE* f, uint64_t at, void* buffer, size_t size) {
    // A zip64 offset can use all 64 bits; one above INT64_MAX would turn negative as an off_t.
    if (at > static_cast<uint64_t>(INT64_MAX)) return false;
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, size, f) == size;
}

struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The central directory's place, from the end record (and its zip64 form when the end record's
// fields are full).
bool FindDirectory(FILE* f, uint64_t file_size, Directory* dir) {
    constexpr size_t kEndRecord = 22;
    constexpr size_t kMaxComment = 0xFFFF;
    if (file_size < kEndRecord) return false;
    size_t tail = static_cast<size_t>(std::min<uint64_t>(file_size, kEndRecord + kMaxComment));
    std::vector<unsigned char> buf(tail);
    uint64_t tail_at = file_size - tail;
    if (!ReadAt(f, tail_at, buf.data(), tail)) return false;
    // Starts at the last place where a 22-byte record fits and goes back, so the match nearest the
    // end wins. In a 100-byte file the first i is 78; decrementing inside the condition lets i
    // reach 0 without wrapping.
    for (size_t i = tail - kEndRecord + 1; i-- > 0;) {
        const unsigned char* e = buf.data() + i;
        if (std::memcmp(e, "PK\5\6", 4) != 0) continue;
        dir->size = Le(e + 12, 4);
        dir->offset = Le(e + 16, 4);
        if (dir->size != 0xFFFFFFFF && dir->offset != 0xFFFFFFFF) return true;
        // The zip64 end record's locator sits right before the end record.
        uint64_t end_at = tail_at + i;
        unsigned char loc[20];
        // The size test comes first, or the subtraction would wrap below zero.
        if (end_at < sizeof(loc) || !ReadAt(f, end_at - sizeof(loc), loc, sizeof(loc)) ||
            std::memcmp(loc, "PK\6\7", 4) != 0) {
            return false;
        }
        unsigned char rec[56];
        if (!ReadAt(f, Le(loc + 8, 8), rec, sizeof(rec)) || std::memcmp(rec, "PK\6\6", 4) != 0) {
            return false;
        }
        dir->size = Le(rec + 40, 8);
        dir->offset = Le(rec + 48, 8);
        return true;
    }
    return false;
}

struct Extent {
    uint64_t begin = 0;  // the local header
    uint64_t end = 0;    // past the entry's data
    std::string name;
};

}  // namespace

bool OverlappingZipEntries(const std::string& path, std::set<std::string>* overlapping,
                           std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return fail("cannot be opened again to check its entries");
    if (fseeko(f.get(), 0, SEEK_END) != 0) return fail("cannot be read");
    off_t size_at = ftello(f.get());
    if (size_at < 0) return fail("cannot be read");
    uint64_t file_size = static_cast<uint64_t>(size_at);
    Directory dir;
    // A directory larger than the file is no directory; checked before anything is allocated.
    // (Nor one a 32-bit size cannot hold.)
    if (!FindDirectory(f.get(), file_size, &dir) || dir.offset > file_size ||
        dir.size > file_size - dir.offset ||
        static_cast<uint64_t>(static_cast<size_t>(dir.size)) != dir.size) {
        return fail("its central directory cannot be read");
    }
    std::vector<unsigned char> cd(static_cast<size_t>(dir.size));
    if (!cd.empty() && !ReadAt(f.get(), dir.offset, cd.data(), cd.size())) {
        return fail("its central directory cannot be read");
    }
    std::vector<Extent> extents;
    constexpr size_t kHeader = 46;
    for (size_t at = 0; at + kHeader <= cd.size();) {
        const unsigned char* h = cd.data() + at;
        if (std::memcmp(h, "PK\1\2", 4) != 0) break;
        uint64_t compressed = Le(h + 20, 4);
        uint64_t uncompressed = Le(h + 24, 4);
        size_t name_len = static_cast<size_t>(Le(h + 28, 2));
        size_t extra_len = static_cast<size_t>(Le(h + 30, 2));
        size_t comment_len = static_cast<size_t>(Le(h + 32, 2));
        uint64_t local = Le(h + 42, 4);
        size_t next = at + kHeader + name_len + extra_len + comment_len;
        // Checked before the name and extra field are read, as both lie within next.
        if (next > cd.size()) return fail("its central directory is cut short");
        Extent x;
        x.name.assign(reinterpret_cast<const char*>(h + kHeader), name_len);
        // The zip64 field holds, in this order, the sizes and the offset that did not fit.
        const unsigned char* extra = h + kHeader + name_len;
        for (size_t e = 0; e + 4 <= extra_len;) {
            size_t id = static_cast<size_t>(Le(extra + e, 2));
            size_t len = static_cast<size_t>(Le(extra + e + 2, 2));
            if (e + 4 + len > extra_len) break;
            if (id == 1) {
                const unsigned char* v = extra + e + 4;
                size_t left = len;
                // Only a field that is full in the 32-bit record takes 8 bytes here: when just the
                // offset is full, the first 8 bytes are the offset.
                for (uint64_t* field : {&uncompressed, &compressed, &local}) {
                    if (*field != 0xFFFFFFFF || left < 8) continue;
                    *field = Le(v, 8);
                    v += 8;
                    left -= 8;
                }
            }
            e += 4 + len;
        }
        unsigned char lh[30];
        if (!ReadAt(f.get(), local, lh, sizeof(lh)) || std::memcmp(lh, "PK\3\4", 4) != 0) {
            return fail("an entry's local header cannot be read");
        }
        x.begin = local;
        // The local header has its own name and extra lengths, which may differ from the
        // directory's. With local 0, a 5-byte name, no extra and 100 compressed bytes, data is 35
        // and the end 135.
        uint64_t data = local + sizeof(lh) + Le(lh + 26, 2) + Le(lh + 28, 2);
        // Saturates instead of wrapping, since a wrapped end would hide an overlap.
        x.end = compressed > UINT64_MAX - data ? UINT64_MAX : data + compressed;
        extents.push_back(std::move(x));
        at = next;
    }
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    // Sorted by their beginning, an entry overlaps an earlier one when it begins before the
    // furthest end seen so far.
    uint64_t furthest = 0;
    // The entry with the furthest end need not be the previous one: after [0,100) and [10,20), one
    // beginning at 50 still overlaps the first. Extents that only touch do not count.
    size_t furthest_of = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
        if (i > 0 && extents[i].begin < furthest) {
            overlapping->insert(extents[i].name);
            overlapping->insert(extents[furthest_of].name);
        }
        if (i == 0 || extents[i].end > furthest) {
            furthest = extents[i].end;
            furthest_of = i;
        }
    }
    return true;
}

}  // namespace evidence
