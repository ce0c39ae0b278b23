// Fixture for tests that call the calibration and rotation code directly, without init: a card
// whose protection firmware already runs, a host on the default route configuration and g_handle
// set up as bring-up leaves it. TearDown empties the control table, closes the mixer and any
// calibration PCM left open.
#pragma once

#include <tinyalsa/asoundlib.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "support/module_test.h"

namespace spk {

class RunningFirmwareTest : public ModuleTest {
  protected:
    void StartRunning(int amps, sim::AmpType type = sim::AmpType::CS35L41) {
        sim::CardLayout layout;
        layout.amps = amps;
        layout.type = type;
        layout.firmware_booted = true;
        MakeRig(layout);
        g_handle.adev = host().adev();
        g_handle.speaker_number = static_cast<uint32_t>(amps);
        g_handle.amp_type = type == sim::AmpType::CS35L43 ? AMP_TYPE_CS35L43 : AMP_TYPE_CS35L41;
        g_handle.cal_file_missing = false;
        amp_store(&g_handle.firmware_loaded, true);
    }

    // What a test leaves open between its cases.
    void ReleaseRunning() {
        if (g_handle.pcm_rx != nullptr) {
            pcm_close(g_handle.pcm_rx);
            g_handle.pcm_rx = nullptr;
        }
        cs35l41_release_controls_and_mixer();
    }

    void TearDown() override {
        ReleaseRunning();
        ModuleTest::TearDown();
    }
};

}  // namespace spk
