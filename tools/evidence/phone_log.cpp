/*
 * Builds phone-like log text in steps that the caller chains by passing strings. ConsoleToPhoneLog
 * parses each console line and prints the ones it keeps through Line, which also prints the
 * foreign entries, so both share one layout. WrapInBugreport puts such text between fixed
 * sections, and WriteBugreportZip stores a text as an archive entry beside the small entries that
 * go with it. The functions here keep no state between calls.
 */
#include "phone_log.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "logcat_line.h"

namespace evidence {
namespace {

// The event line in WrapInBugreport spells out the same two numbers, so a change here does not
// reach it.
constexpr int kForeignPid = 1391;
constexpr int kForeignTid = 1644;

std::string Line(const std::string& stamp, int pid, int tid, char prio, const std::string& tag,
                 const std::string& message) {
    char head[64];
    std::snprintf(head, sizeof(head), " %5d %5d %c ", pid, tid, prio);
    return stamp + head + tag + ": " + message + "\n";
}

// Each entry is "tag|message", split at its first bar. The parentheses mark adjacent literals that
// form one entry.
const char* const kForeign[] = {
        "ActivityManager|Start proc 4242:com.example.player/u0a123 for service",
        ("audio_hw_35l41_ext|cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: "
         "2, "
         "skip_load_firmware: 0"),
        "AudioFlinger|write blocked for 12 msecs, 3 delayed writes",
        "audio_hw_35l41_ext|cs35l41_rtlogger_data_analysis: Left/Top impedance: 700000",
        "Zygote|Process 4242 exited due to signal 9 (Killed)",
};

}  // namespace

std::string ConsoleToPhoneLog(const std::string& console, const PhoneLogOptions& options) {
    std::istringstream in(console);
    std::string out;
    std::string line;
    int kept = 0;
    size_t foreign = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        LogcatLine l;
        if (!ParseLogcatLine(line, &l) || l.layout != Layout::kThreadtime) continue;
        int pid = options.pid != 0 ? options.pid : l.pid;
        // A main thread has tid equal to pid, and this must survive the new pid: with options.pid
        // 900, console pid 100 and tid 100 become 900 and 900, while tid 105 stays 105.
        int tid = l.tid == l.pid ? pid : l.tid;
        std::string stamp(l.stamp);
        out += Line(stamp, pid, tid, l.prio, std::string(l.tag), std::string(l.message));
        // foreign_every must not be zero while foreign_lines is set, as it is the divisor here.
        if (!options.foreign_lines || ++kept % options.foreign_every != 0) continue;
        // Not between the lines of one multi-line message: logcat prints those together.
        std::string next;
        std::streampos at = in.tellg();
        if (std::getline(in, next)) {
            LogcatLine n;
            bool same = ParseLogcatLine(next, &n) && n.stamp == l.stamp && n.tid == l.tid &&
                        n.tag == l.tag && !n.message.empty() && n.message[0] == ' ';
            // Peeking past the last line sets the stream's fail state, which must be cleared
            // before the seek can work.
            in.clear();
            in.seekg(at);
            if (same) {
                // Undoing the count makes the next line due again, so the foreign entry slides to
                // the end of the message: with foreign_every 3, kept goes back from 3 to 2 and the
                // next line makes it 3.
                --kept;
                continue;
            }
        } else {
            in.clear();
            in.seekg(at);
        }
        std::string entry;
        do {
            // With lookalikes off, entries 1 and 3 are passed over, giving 0, 2, 4, 0; the loop
            // ends only because the table holds other tags too.
            entry = kForeign[foreign++ % (sizeof(kForeign) / sizeof(kForeign[0]))];
        } while (!options.lookalike_tag && entry.compare(0, 18, "audio_hw_35l41_ext") == 0);
        size_t bar = entry.find('|');
        out += Line(stamp, kForeignPid, kForeignTid, 'I', entry.substr(0, bar),
                    entry.substr(bar + 1));
    }
    return out;
}

std::string WrapInBugreport(const std::string& log) {
    std::string out;
    out += "========================================================\n";
    out += "== dumpstate: 2026-12-23 12:00:00\n";
    out += "========================================================\n\n";
    out += "Build: phone-userdebug 14 AP1A.240305.019 eng.test\n";
    out += "Build fingerprint: 'vendor/phone/phone:14/AP1A/eng:userdebug/test-keys'\n\n";
    out += "------ UPTIME (uptime) ------\n up 0 weeks, 0 days, 1 hour\n";
    out += "------ 0.003s was the duration of 'UPTIME' ------\n";
    out += "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n";
    out += "--------- beginning of main\n";
    // The log must end in a line break, as Line's output does, or the section's closing line would
    // join its last entry.
    out += log;
    out += "------ 0.530s was the duration of 'SYSTEM LOG' ------\n";
    out += "------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) ------\n";
    out += "--------- beginning of events\n";
    out += "12-23 11:59:59.000  1000  1391  1644 I am_proc_start: [0,4242,10123,com.example]\n";
    out += "------ 0.020s was the duration of 'EVENT LOG' ------\n";
    out += "------ RADIO LOG (logcat -b radio -v threadtime -v printable -v uid -d *:v) ------\n";
    // The module's exact tag in another section, so a reader that ignores section bounds would
    // pick this line up.
    out += "12-23 11:59:59.000  1001  2000  2001 W audio_hw_35l41: "
           "cs35l41_load_protection_firmware: "
           "ret: 0\n";
    out += "------ 0.010s was the duration of 'RADIO LOG' ------\n";
    out += "DUMP OF SERVICE media.audio_flinger:\n  no output\n";
    return out;
}

bool WriteBugreportZip(const std::string& path, const std::string& text, std::string* error) {
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (zip == nullptr) {
        if (error) *error = path + ": cannot be created";
        return false;
    }
    const std::string name = "bugreport-phone-AP1A.240305.019-2026-12-23-12-00-00.txt";
    // The sources copy their bytes: zip_close reads them after this function's strings are gone.
    auto add = [&](const std::string& entry, const std::string& bytes) {
        // The extra byte keeps an empty text from asking malloc for zero bytes, which may return
        // null.
        void* copy = std::malloc(bytes.size() + 1);
        if (copy == nullptr) return false;
        std::memcpy(copy, bytes.data(), bytes.size());
        // The final 1 hands the buffer to the source, which releases it with free, hence malloc
        // above.
        zip_source_t* src = zip_source_buffer(zip, copy, bytes.size(), 1);
        if (src == nullptr) {
            std::free(copy);
            return false;
        }
        if (zip_file_add(zip, entry.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            // The archive owns the source only once the add succeeds; until then it is freed here,
            // and its buffer goes with it.
            zip_source_free(src);
            return false;
        }
        return true;
    };
    // main_entry.txt holds the name of the text entry, so both must use the same string.
    bool ok = add("main_entry.txt", name) && add("version.txt", "2.0") && add(name, text) &&
              add("FS/proc/version", "Linux version 5.10\n");
    if (!ok) {
        zip_discard(zip);
        if (error) *error = path + ": cannot add an entry";
        return false;
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the handle open, so the error text is read first and the
        // handle discarded after.
        if (error) *error = path + ": " + zip_strerror(zip);
        zip_discard(zip);
        return false;
    }
    return true;
}

}  // namespace evidence
