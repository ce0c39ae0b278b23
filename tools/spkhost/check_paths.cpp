// spkhost check-paths FILE [--amps N] [--type cs35l41|cs35l43]: loads a route configuration on a
// simulated card of that layout and tells, for each route path the module applies, whether the
// file defines it and which of the controls it sets the card lacks. Exit 0 when every path is
// there, 1 when one is missing, 2 on a usage error or a file that cannot be read or parsed.
#include <audio_route/audio_route.h>
#include <audio_route/audio_route_sim.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "input_file.h"
#include "sim/card.h"
#include "sim/host.h"
#include "subcommands.h"

namespace {

const char* const kModulePaths[] = {
        "cs35l41-load-protection-firmware-start",
        "cs35l41-load-protection-firmware-end",
        "speaker",
        "deep-buffer-playbackP",
        "cs35l41-us-config",
        "cs35l41-rotation-0",
        "cs35l41-rotation-90",
        "cs35l41-rotation-180",
        "cs35l41-rotation-270",
        "hostless-ulC spk-vi",
};

// Card numbers the search for a free one may use; real cards stay in the low numbers.
constexpr unsigned int kFirstCard = 64;
constexpr unsigned int kLastCard = 255;

struct Options {
    std::string file;
    sim::CardLayout layout;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr,
                 "spkhost check-paths: %s\n"
                 "usage: spkhost check-paths FILE [--amps N] [--type cs35l41|cs35l43]\n",
                 problem.c_str());
    return 2;
}

bool ParseAmps(const char* text, int* amps) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 4) return false;
    *amps = static_cast<int>(value);
    return true;
}

// 0 when the options are usable, else the exit code of the usage error (already reported).
int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--amps" || arg == "--type") {
            if (i + 1 >= argc) return Usage(arg + " needs a value");
            const char* value = argv[++i];
            if (arg == "--amps" && !ParseAmps(value, &options->layout.amps)) {
                return Usage(std::string("--amps takes 1 to 4, not '") + value + "'");
            }
            if (arg == "--type" && !sim::ParseAmpType(value, &options->layout.type)) {
                return Usage(std::string("unknown amplifier type '") + value + "'");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else if (options->file.empty()) {
            options->file = arg;
        } else {
            return Usage("more than one FILE");
        }
    }
    return options->file.empty() ? Usage("FILE missing") : 0;
}

bool FindFreeCard(unsigned int* number) {
    for (unsigned int card = kFirstCard; card <= kLastCard; ++card) {
        if (!sim::Card::Find(card)) {
            *number = card;
            return true;
        }
    }
    return false;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text;
}

int Report(audio_route* route, const Options& options, unsigned int card, int warnings) {
    std::printf("%s on card %u (%d x %s): %zu paths, %d route warnings\n", options.file.c_str(),
                card, options.layout.amps, sim::AmpTypeName(options.layout.type),
                audio_route_sim::PathNames(route).size(), warnings);
    int present = 0;
    int total = 0;
    for (const char* path : kModulePaths) {
        ++total;
        if (!audio_route_sim::HasPath(route, path)) {
            std::printf("  missing  %s\n", path);
            continue;
        }
        ++present;
        std::vector<std::string> lacking = audio_route_sim::PathMissingControls(route, path);
        if (lacking.empty()) {
            std::printf("  present  %s\n", path);
        } else {
            std::printf("  present  %s  (card lacks %s)\n", path, Joined(lacking).c_str());
        }
    }
    std::printf("%d of %d module paths present\n", present, total);
    return present == total ? 0 : 1;
}

}  // namespace

int spkhost_check_paths(int argc, char** argv) {
    Options options;
    options.layout.amps = 4;
    options.layout.type = sim::AmpType::CS35L41;
    int usage = ParseOptions(argc, argv, &options);
    if (usage != 0) return usage;
    // The route layer reads the file by name; a FIFO there would block it for ever.
    std::string unreadable;
    if (!spkhost::CheckRegularFile(options.file, &unreadable)) {
        std::fprintf(stderr, "spkhost check-paths: cannot open %s: %s\n", options.file.c_str(),
                     unreadable.c_str());
        return 2;
    }
    unsigned int card = 0;
    if (!FindFreeCard(&card)) {
        std::fprintf(stderr, "spkhost check-paths: no free card number\n");
        return 2;
    }
    // The route layer warns for every control the card lacks; keep those lines out of the
    // table and count them instead.
    sim::LogCapture log;
    sim::Card::Create(card, options.layout);
    audio_route* route = audio_route_init(card, options.file.c_str());
    int result = 2;
    if (route == nullptr) {
        audio_route_sim::LoadError error = audio_route_sim::LastLoadError();
        if (error.line > 0) {
            std::fprintf(stderr, "spkhost check-paths: %s:%d:%d: %s\n", options.file.c_str(),
                         error.line, error.column, error.message.c_str());
        } else {
            std::fprintf(stderr, "spkhost check-paths: %s: %s\n", options.file.c_str(),
                         error.message.c_str());
        }
    } else {
        int warnings = 0;
        for (const sim::LogLine& line : log.Lines()) {
            if (line.tag == "audio_route" && line.prio == 5) ++warnings;
        }
        result = Report(route, options, card, warnings);
        audio_route_free(route);
    }
    sim::Card::Unregister(card);
    return result;
}
