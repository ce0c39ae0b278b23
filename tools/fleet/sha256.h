// SHA-256 (FIPS 180-4) of a file's bytes: the fleet database knows a file by its content, so that
// a copy under another name or a rerun over the same folder reads nothing twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fleet {

class Sha256 {
  public:
    Sha256();
    void Update(const void* data, size_t size);
    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string HexDigest();

  private:
    void Block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0;  // bytes hashed so far
};

// The digest of a whole file and its size; false with *error when it cannot be read.
bool HashFile(const std::string& path, std::string* hex, uint64_t* size, std::string* error);

}  // namespace fleet
