// Decodes the PNG files a browser writes for a screenshot (8-bit RGB or RGBA, not interlaced)
// into pixels, with zlib, so that a test can look at what was drawn.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace png_image {

// Walks the chunks of a PNG file read whole into memory, inflates the joined IDAT data and undoes
// the row filters, giving one 0xRRGGBB value per pixel. Decode drives this: BigEndian32 reads
// chunk lengths and dimensions for it, and Paeth is the predictor of row filter 4. The Image is
// filled along the way, so after a false return it can hold the size or the first rows of a
// rejected file; read it only after true.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row (alpha dropped)
};

// The step through uint8_t matters where char is signed: 0x89 would widen to 0xFFFFFF89 and the OR
// would spoil the higher bytes. The caller makes sure that at + 3 lies inside s.
inline uint32_t BigEndian32(const std::string& s, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// Picks the neighbour nearest to a + b - c, a tie going to a first, then to b. For a = 10, b = 20,
// c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is returned.
inline int Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// False with *error for a file that is not such a PNG.
inline bool Decode(const std::string& path, Image* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    // A file that cannot be opened leaves data empty and ends here too.
    if (data.size() < 8 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        *error = "not a PNG file";
        return false;
    }
    std::string compressed;
    int bit_depth = 0, colour_type = -1, interlace = 0;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, hence the 12. An IHDR
    // of 13 bytes at 8 puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= data.size();) {
        uint32_t length = BigEndian32(data, at);
        if (at + 12 + length > data.size()) break;
        std::string type = data.substr(at + 4, 4);
        if (type == "IHDR" && length >= 13) {
            image->width = BigEndian32(data, at + 8);
            image->height = BigEndian32(data, at + 12);
            bit_depth = static_cast<uint8_t>(data[at + 16]);
            colour_type = static_cast<uint8_t>(data[at + 17]);
            interlace = static_cast<uint8_t>(data[at + 20]);
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined before
            // inflating.
            compressed += data.substr(at + 8, length);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    // Without an IHDR the depth is still 0 and is refused here. The size limit bounds the buffer
    // below to (16384 * 4 + 1) * 16384 bytes, about 1 GiB.
    if (bit_depth != 8 || (colour_type != 2 && colour_type != 6) || interlace != 0 ||
        image->width == 0 || image->height == 0 || image->width > 16384 || image->height > 16384) {
        *error = "unexpected PNG layout (depth " + std::to_string(bit_depth) + ", colour type " +
                 std::to_string(colour_type) + ")";
        return false;
    }
    const size_t channels = colour_type == 6 ? 4 : 3;
    const size_t stride = image->width * channels;
    // A filter byte precedes the pixels of a row: 2 by 3 RGB pixels need (6 + 1) * 3 = 21 bytes.
    std::vector<uint8_t> raw((stride + 1) * image->height);
    uLongf raw_size = raw.size();
    // raw_size goes in as the capacity and comes back as the bytes written, so a valid stream that
    // is too short is caught by the second test.
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        raw_size != raw.size()) {
        *error = "the image data does not inflate to its size";
        return false;
    }
    // The filters take the row above the first one as zeros.
    std::vector<uint8_t> previous(stride, 0), row(stride);
    image->pixels.clear();
    image->pixels.reserve(static_cast<size_t>(image->width) * image->height);
    for (uint32_t y = 0; y < image->height; y++) {
        const uint8_t* line = &raw[y * (stride + 1)];
        uint8_t filter = line[0];
        for (size_t i = 0; i < stride; i++) {
            // Neighbours are whole pixels away, so a is the same channel of the pixel to the left,
            // already unfiltered; left of the first pixel counts as 0.
            int a = i >= channels ? row[i - channels] : 0;
            int b = previous[i];
            int c = i >= channels ? previous[i - channels] : 0;
            int x = line[1 + i];
            switch (filter) {
                case 0:
                    break;
                case 1:
                    x += a;
                    break;
                case 2:
                    x += b;
                    break;
                case 3:
                    x += (a + b) / 2;
                    break;
                case 4:
                    x += Paeth(a, b, c);
                    break;
                default:
                    *error = "unknown row filter " + std::to_string(filter);
                    return false;
            }
            // Filter sums wrap modulo 256: 250 + 10 is stored as 4.
            row[i] = static_cast<uint8_t>(x);
        }
        for (size_t px = 0; px < image->width; px++) {
            const uint8_t* p = &row[px * channels];
            image->pixels.push_back((static_cast<uint32_t>(p[0]) << 16) |
                                    (static_cast<uint32_t>(p[1]) << 8) | p[2]);
        }
        // After the swap row holds stale bytes, which is harmless because a reads only positions
        // already rewritten in this pass.
        previous.swap(row);
    }
    return true;
}

}  // namespace png_image
