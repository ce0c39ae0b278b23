// Shared set-up of the route tests: a simulated card on its own number, configuration files
// written to a temporary folder, the log and the trace of what the route layer did.
#pragma once

#include <audio_route/audio_route.h>
#include <audio_route/audio_route_sim.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"

namespace route_test {

constexpr unsigned int kCard = 7;

inline std::string ModulePathsXml() {
    return std::string(SPK_SOURCE_DIR) + "/data/mixer_paths.xml";
}

inline std::string RealConfig(const std::string& name) {
    return std::string(SPK_SHARED_DATA_DIR) + "/route-configs/" + name;
}

inline bool FileExists(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// The route paths the module applies.
inline const std::vector<std::string>& ModulePaths() {
    static const std::vector<std::string> paths = {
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
    return paths;
}

struct RouteDeleter {
    void operator()(audio_route* ar) const { audio_route_free(ar); }
};
using RoutePtr = std::unique_ptr<audio_route, RouteDeleter>;

// One control written through the route layer, as the trace shows it.
struct Write {
    std::string name;
    std::string value;  // the trace's value: a number, an array "[1,2]" or hex bytes
    std::string via;    // value, array or enum
    int64_t ret = 0;
    int64_t mixer = 0;
};

class RouteTest : public ::testing::Test {
  protected:
    void SetUp() override { MakeCard(4, sim::AmpType::CS35L41); }
    void TearDown() override {
        route_.reset();
        for (const std::string& file : files_) std::remove(file.c_str());
        sim::Card::Unregister(kCard);
    }

    void MakeCard(int amps, sim::AmpType type) {
        sim::CardLayout layout;
        layout.amps = amps;
        layout.type = type;
        card_ = sim::Card::Create(kCard, layout);
    }

    // Writes text to a temporary file that TearDown removes; returns its path.
    std::string WriteFile(const std::string& text) {
        char name[] = "/tmp/route_test_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        std::ofstream(name, std::ios::binary) << text;
        files_.push_back(name);
        return name;
    }

    // Loads a configuration given as the inside of <mixer>.
    audio_route* LoadMixer(const std::string& body) {
        return Load(WriteFile("<mixer>\n" + body + "</mixer>\n"));
    }

    audio_route* Load(const std::string& path) {
        load_mark_ = sim::trace::Count();
        route_.reset(audio_route_init(kCard, path.c_str()));
        return route_.get();
    }

    // The id of the mixer the last Load's route opened (0 when none).
    int64_t RouteMixer() const {
        for (const sim::trace::Event& event : sim::trace::Snapshot(load_mark_)) {
            if (event.ev == "mixer.open") return event.Int("mixer");
        }
        return 0;
    }

    std::string Ctl(const std::string& name) const {
        std::optional<sim::CtlValue> value = card_->GetControl(name);
        return value ? value->ToString() : "<absent>";
    }

    int Warnings() const {
        int count = 0;
        for (const sim::LogLine& line : log_.Lines()) {
            if (line.tag == "audio_route" && line.prio == 5) ++count;
        }
        return count;
    }

    // Every audio_route line so far as "PRIO TEXT", in order.
    std::vector<std::string> RouteLines() const {
        std::vector<std::string> lines;
        for (const sim::LogLine& line : log_.Lines()) {
            if (line.tag == "audio_route") {
                lines.push_back(std::to_string(line.prio) + " " + line.msg);
            }
        }
        return lines;
    }

    int LinesContaining(const std::string& text, int prio) const {
        int count = 0;
        for (const sim::LogLine& line : log_.Lines()) {
            if (line.tag == "audio_route" && line.prio == prio &&
                line.msg.find(text) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    // The controls the route layer wrote since trace index `from`, in order.
    static std::vector<Write> WritesSince(size_t from) {
        std::vector<Write> writes;
        for (const sim::trace::Event& event : sim::trace::Snapshot(from)) {
            if (event.ev != "ctl.set") continue;
            const sim::trace::Value* value = event.Find("value");
            std::string text;
            if (value != nullptr) {
                text = value->kind == sim::trace::Value::Kind::Str ? value->s : value->ToJson();
            }
            writes.push_back({event.Str("name"), text, event.Str("via"), event.Int("ret"),
                              event.Int("mixer")});
        }
        return writes;
    }

    static std::vector<std::string> NamesOf(const std::vector<Write>& writes) {
        std::vector<std::string> names;
        for (const Write& write : writes) names.push_back(write.name);
        return names;
    }

    // The writes as "NAME=VALUE", arrays shown as blank-separated elements ("T M=1 0 2 0").
    static std::vector<std::string> TextOf(const std::vector<Write>& writes) {
        std::vector<std::string> texts;
        for (const Write& write : writes) {
            std::string value;
            for (char c : write.value) {
                if (c == '[' || c == ']') continue;
                value += c == ',' ? ' ' : c;
            }
            texts.push_back(write.name + "=" + value);
        }
        return texts;
    }

    sim::LogCapture log_;
    size_t load_mark_ = 0;
    std::shared_ptr<sim::Card> card_;
    RoutePtr route_;
    std::vector<std::string> files_;
};

}  // namespace route_test
