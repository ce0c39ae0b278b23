// The files spkhost reads that users name or pass around (scenarios, traces, route configurations,
// calibration files) are read only when they are regular files: a FIFO or a device would block the
// open or the read for ever, and a directory reads as an empty file, which gives a wrong answer
// instead of an error. Each is refused up front with a message naming it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace spkhost {

// Opens path for reading without blocking on it and checks, before and after the open, that it is
// a regular file. Returns the descriptor (the caller closes it) with *st filled, or -1 with *error
// saying why (the errno's text, or "a FIFO, not a regular file" and the like), for the caller to
// put after the path.
int OpenRegularFile(const std::string& path, struct stat* st, std::string* error);

// True when path is a readable regular file; else false with *error as OpenRegularFile gives it.
bool CheckRegularFile(const std::string& path, std::string* error);

// Reads a whole regular file of at most max_bytes into *text. False with *error saying why when it
// is no readable regular file, is larger, or a read fails.
bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* text,
                     std::string* error);

// Standard input made readable twice (a log read once for its outline and again for its parts):
// a regular file is read again from *offset, where it stood; a pipe is first copied to an
// unlinked temporary file that then stands in for it (*offset 0). Seek stdin to *offset before
// the second read. False, with errno, when neither can be done.
bool RereadableStdin(off_t* offset);

}  // namespace spkhost
