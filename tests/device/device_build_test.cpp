// The device build check itself: it must pass on this tree and catch the two mistakes it exists
// for (a malformed Android.bp, a module file reaching into the simulator, core/ including a folder
// above it).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/test_util.h"

namespace {

std::string Shell(const std::string& cmd, int* status) {
    spk::CommandResult result = spk::RunCommand(cmd);
    *status = result.exit_code;
    return result.output;
}

class DeviceBuildCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/spk-devbuild-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        copy_ = tmpl;
        int status = 0;
        Shell("cp -r " SPK_SOURCE_DIR "/Android.bp " SPK_SOURCE_DIR "/host " SPK_SOURCE_DIR
              "/include " SPK_SOURCE_DIR "/core " SPK_SOURCE_DIR "/module " SPK_SOURCE_DIR
              "/controls " SPK_SOURCE_DIR "/calibration " SPK_SOURCE_DIR "/monitor " SPK_SOURCE_DIR
              "/features " SPK_SOURCE_DIR "/extensions " SPK_SOURCE_DIR "/platform " SPK_SOURCE_DIR
              "/sim " +
                      copy_,
              &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override {
        int status = 0;
        Shell("rm -rf " + copy_, &status);
    }
    int RunCheck(std::string* out) {
        int status = 0;
        *out = Shell(SPK_SOURCE_DIR "/scripts/check-device-build " + copy_, &status);
        return status;
    }
    // Puts line first in the copy's file (a path relative to the copy).
    void Prepend(const std::string& rel, const std::string& line) {
        const std::string file = copy_ + "/" + rel;
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream(file) << line << "\n" << text.str();
    }
    std::string copy_;
};

TEST_F(DeviceBuildCheck, PassesOnThisTree) {
    std::string out;
    EXPECT_EQ(RunCheck(&out), 0) << out;
}

TEST_F(DeviceBuildCheck, FailsOnMalformedBlueprint) {
    std::ofstream(copy_ + "/Android.bp", std::ios::app) << "\ncc_library_shared {\n    name: \n";
    std::string out;
    EXPECT_NE(RunCheck(&out), 0);
    EXPECT_NE(out.find("Android.bp"), std::string::npos) << out;
}

TEST_F(DeviceBuildCheck, FailsOnUnformattedBlueprint) {
    std::ofstream(copy_ + "/Android.bp", std::ios::app) << "\ncc_defaults { name: \"x\", }\n";
    std::string out;
    EXPECT_NE(RunCheck(&out), 0);
    EXPECT_NE(out.find("not bpfmt-formatted"), std::string::npos) << out;
}

TEST_F(DeviceBuildCheck, FailsWhenAModuleFileIncludesTheSimulator) {
    Prepend("core/vendor_path.cpp", "#include \"sim/card.h\"");
    std::string out;
    EXPECT_NE(RunCheck(&out), 0);
    EXPECT_NE(out.find("core/vendor_path.cpp"), std::string::npos) << out;
}

// The header compiles (module/ is in the device include set), so only the layering check sees it.
TEST_F(DeviceBuildCheck, FailsWhenCoreIncludesAFolderAboveIt) {
    Prepend("core/config_gate.h", "#include \"module/module.h\"");
    std::string out;
    EXPECT_NE(RunCheck(&out), 0);
    EXPECT_NE(out.find("core/config_gate.h includes a folder above core/"), std::string::npos)
            << out;
}

}  // namespace
