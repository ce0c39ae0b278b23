/*
 * Sets up the directory tree in which the module looks for its calibration file. Open picks or
 * makes the root and exports it through the environment, so it has to succeed before the other
 * calls are used; they work on the one path that CalibrationPath builds from dir_. The Place
 * methods put a file, a FIFO or a directory there, and calibration_path reports the path only for
 * a regular file. The destructor deletes a root that Open made itself.
 */
#include "vendor_root.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace spkhost {
namespace {

// The module's device path of the calibration file, which it looks up under the root.
constexpr char kCalibrationDevicePath[] = "/mnt/vendor/persist/audio/speaker.cal";
constexpr char kRootEnvironment[] = "AUDIO_SPK_VENDOR_ROOT";

}  // namespace

VendorRoot::~VendorRoot() {
    if (!temporary_ || dir_.empty()) return;
    // The error_code overload keeps filesystem errors from being thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool VendorRoot::Open(const std::string& dir, std::string* error) {
    if (dir.empty()) {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/spkhost.XXXXXX";
        // mkdtemp replaces the six X characters in place, so pattern holds the real name
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = "cannot make a temporary root: " + std::string(std::strerror(errno));
            return false;
        }
        dir_ = pattern;
        temporary_ = true;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec || !std::filesystem::is_directory(dir)) {
            *error = "cannot use " + dir + " as the root: " + ec.message();
            return false;
        }
        // Made absolute so that the exported path still holds if the working directory changes.
        dir_ = std::filesystem::absolute(dir).string();
    }
    setenv(kRootEnvironment, dir_.c_str(), 1);
    return true;
}

// Joined as strings: the device path is absolute, and the path operator / would drop the root
// before it.
std::string VendorRoot::CalibrationPath() const {
    return dir_ + kCalibrationDevicePath;
}

std::string VendorRoot::calibration_path() const {
    std::error_code ec;
    // Only a regular file is read back: a FIFO there would block the summary.
    if (dir_.empty() || !std::filesystem::is_regular_file(CalibrationPath(), ec)) return "";
    return CalibrationPath();
}

bool VendorRoot::PlaceCalibration(const std::string& source, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) {
        *error = "no calibration file " + source;
        return false;
    }
    std::filesystem::path target = CalibrationPath();
    // copy_file can overwrite a regular file but not a FIFO or a directory, so one left by another
    // Place method goes first.
    if (!std::filesystem::is_regular_file(target, ec)) RemoveCalibration();
    std::filesystem::create_directories(target.parent_path(), ec);
    if (!ec) {
        std::filesystem::copy_file(source, target,
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        *error = "cannot place " + source + " at " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool VendorRoot::PlaceCalibrationFifo(std::string* error) {
    std::filesystem::path target = CalibrationPath();
    RemoveCalibration();
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // mkfifo fails on an existing path, hence the removal above. It is not tried when ec is set,
    // so the message takes ec first and errno otherwise.
    if (ec || mkfifo(target.c_str(), 0600) != 0) {
        *error = "cannot make a FIFO at " + target.string() + ": " +
                 (ec ? ec.message() : std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

bool VendorRoot::PlaceCalibrationDirectory(std::string* error) {
    std::filesystem::path target = CalibrationPath();
    RemoveCalibration();
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) {
        *error = "cannot make a directory at " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

void VendorRoot::RemoveCalibration() {
    std::error_code ignored;
    // remove_all handles a file, a FIFO and a directory alike, and a missing path is no error.
    std::filesystem::remove_all(CalibrationPath(), ignored);
}

}  // namespace spkhost
