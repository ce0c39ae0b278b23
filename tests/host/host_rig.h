// Shared set-up of the host's own tests: card 0 with the default layout and a Host on it without
// a route configuration, a fresh trace, and trace lookups.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"

namespace host_test {

class HostRig : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::trace::Reset();
        card_ = sim::Card::Create(0, sim::CardLayout{});
        host_ = std::make_unique<sim::Host>(0, "");
    }
    void TearDown() override {
        host_.reset();
        sim::Card::Unregister(0);
    }
    // Replaces the host by one on that route configuration.
    void RemakeHost(const std::string& paths_xml) {
        host_.reset();
        host_ = std::make_unique<sim::Host>(0, paths_xml);
    }
    // Trace events of kind ev from index `from` on, in order.
    static std::vector<sim::trace::Event> Events(const std::string& ev, size_t from = 0) {
        std::vector<sim::trace::Event> out;
        for (sim::trace::Event& e : sim::trace::Snapshot(from)) {
            if (e.ev == ev) out.push_back(std::move(e));
        }
        return out;
    }

    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<sim::Host> host_;
};

}  // namespace host_test
