// Reading and logging the speaker calibration file. The file is outside input: every size, short
// read and content ends in one error line and cal_file_missing, and nothing is read past the four
// records that cal_data holds.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <log/log.h>

#include "calibration/calibration.h"
#include "core/vendor_path.h"

namespace {

constexpr uint32_t kCalRecordSize = sizeof(struct SpeakerCalData);
static_assert(kCalRecordSize == 24, "the file's record is 24 bytes");
constexpr uint32_t kCalWordsPerRecord = kCalRecordSize / sizeof(uint32_t);

void cs35l41_mark_cal_file_missing(void) {
    amp_store(&g_handle.cal_file_missing, true);
}

// Every failure after the open ends the same way: the file is closed and not used.
void cs35l41_reject_cal_file(FILE* fp) {
    fclose(fp);
    cs35l41_mark_cal_file_missing();
}

// The dump reads cal_data from a host thread without the lock, so the records are published word
// by word with atomic stores rather than read into cal_data directly.
void cs35l41_publish_cal_data(const struct SpeakerCalData* records) {
    for (uint32_t i = 0; i < MAX_SPEAKERS; i++) {
        const uint32_t* from = &records[i].cal_r;
        uint32_t* to = &cal_data[i].cal_r;
        for (uint32_t w = 0; w < kCalWordsPerRecord; w++) amp_store(&to[w], from[w]);
    }
}

// Opens the calibration file for reading, or returns null with errno set. The open never blocks
// and only a regular file is accepted: a FIFO or a device node at the path would otherwise hold
// the calibration thread, and with it g_handle.lock, every handler that takes it and deinit, for
// ever. A directory gives EISDIR, any other kind of file EINVAL.
FILE* cs35l41_open_cal_file(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* fp = nullptr;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if ((fp = fdopen(fd, "r")) == nullptr) {
        err = errno;
    }
    if (fp == nullptr) {
        close(fd);
        errno = err;
    }
    return fp;
}

}  // namespace

int cs35l41_check_cal_file_size(long end_position) {
    // A failed position query (-1) becomes 4294967295, which fails the test like any odd size.
    uint32_t size = static_cast<uint32_t>(end_position);
    if (size % kCalRecordSize == 0) return 0;
    ALOGE("%s: file size %u is not divided by %u", "cs35l41_get_speaker_cal_data_from_file_path",
          size, kCalRecordSize);
    return -EINVAL;
}

void cs35l41_get_speaker_cal_data_from_file_path(void) {
    uint32_t n = g_handle.speaker_number;
    // speaker_number is at most 4 once init has succeeded; the read never goes past cal_data.
    if (n > MAX_SPEAKERS) n = MAX_SPEAKERS;

    char path_buf[PATH_MAX];
    const char* path = cs35l41_vendor_path(CS35L41_CAL_FILE_PATH, path_buf, sizeof(path_buf));
    FILE* fp = cs35l41_open_cal_file(path);
    if (fp == nullptr) {
        ALOGE("%s: Failed to open file path: %s, errno: %s", __func__, CS35L41_CAL_FILE_PATH,
              strerror(errno));
        cs35l41_mark_cal_file_missing();
        return;
    }
    if (fseek(fp, 0, SEEK_END) != 0) {
        ALOGE("%s: Failed to seek to the end of file, errno: %s", __func__, strerror(errno));
        cs35l41_reject_cal_file(fp);
        return;
    }
    if (cs35l41_check_cal_file_size(ftell(fp)) != 0) {
        cs35l41_reject_cal_file(fp);
        return;
    }
    if (fseek(fp, 0, SEEK_SET) != 0) {
        ALOGE("%s: Failed to seek to the beginning of file, errno: %s", __func__, strerror(errno));
        cs35l41_reject_cal_file(fp);
        return;
    }

    struct SpeakerCalData records[MAX_SPEAKERS];
    memset(records, 0, sizeof(records));
    size_t got = fread(records, kCalRecordSize, n, fp);
    // What was read stays, zeros elsewhere, also after a short read.
    cs35l41_publish_cal_data(records);
    if (got < n) {
        ALOGE("%s: Failed to read: %s, read size: %lu, file error: %d \n", __func__,
              CS35L41_CAL_FILE_PATH, static_cast<unsigned long>(got * kCalRecordSize), ferror(fp));
        cs35l41_reject_cal_file(fp);
        return;
    }

    for (uint32_t i = 0; i < n; i++) {
        if (records[i].cal_r == 0) {
            ALOGE("%s: amp_index: %d, cal_r = %x (hex) \n", __func__, static_cast<int>(i), 0u);
            cs35l41_reject_cal_file(fp);
            return;
        }
        cs35l41_dump_calibration_data(i, &records[i]);
    }
    fclose(fp);
}

void cs35l41_dump_calibration_data(uint32_t amp_index, const struct SpeakerCalData* record) {
    if (amp_index >= MAX_SPEAKERS) {
        ALOGE("%s: out-of-bound index, amp_index: %u", __func__, amp_index);
        return;
    }
    if (record == nullptr) return;
    ALOGW("%s: Dump calibration data ***(Hex)***:            \n amp_index: '%x' = '%s cs35l41 "
          "amp'            \n cal_r: '%x'(%f ohm) \n cal_status: '%x'            \n cal_checksum: "
          "'%x' \n cal_ambient: '%x' \n amp_pcm_gain: '%x'            \n digital_pcm_gain: '%x'",
          __func__, amp_index, cs35l41_position_name(amp_index), record->cal_r,
          static_cast<double>(cs35l41_cal_r_to_ohms(record->cal_r)), record->cal_status,
          record->cal_checksum, record->cal_ambient, record->amp_pcm_gain,
          record->digital_pcm_gain);
}
