// The directory under which the module finds its vendor files on the workstation (the module reads
// AUDIO_SPK_VENDOR_ROOT): the calibration file goes to <root>/mnt/vendor/persist/audio/speaker.cal.
#pragma once

#include <string>

namespace spkhost {

class VendorRoot {
  public:
    VendorRoot() = default;
    ~VendorRoot();  // removes a temporary root with everything in it
    VendorRoot(const VendorRoot&) = delete;
    VendorRoot& operator=(const VendorRoot&) = delete;

    // Uses dir (created when missing, kept at exit), or a fresh temporary directory when dir is
    // empty, and points AUDIO_SPK_VENDOR_ROOT at it. False with *error when it cannot be made.
    bool Open(const std::string& dir, std::string* error);
    // Copies source to the calibration file's place (replacing an earlier one).
    bool PlaceCalibration(const std::string& source, std::string* error);
    // Puts a FIFO (or an empty directory) where the calibration file goes, replacing what was
    // there: a path that is not a regular file, which the module must not block on.
    bool PlaceCalibrationFifo(std::string* error);
    bool PlaceCalibrationDirectory(std::string* error);
    // Removes the calibration file (or what stands in its place), so that the module finds none.
    void RemoveCalibration();
    // The calibration file under the root, or "" when there is none or it is not a regular file
    // (a root the user named may hold one from an earlier run).
    std::string calibration_path() const;
    const std::string& dir() const { return dir_; }

  private:
    std::string CalibrationPath() const;

    std::string dir_;
    bool temporary_ = false;
};

}  // namespace spkhost
