// Debian's i2c-tools as outside clients of the emulated bus, as operators use them on a Pi: what
// they print, what the bus log shows, and what the camera module model took.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bus_log.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/camera_module/shared_module.h"

namespace {

using camera_module::ModuleState;

// Runs a command line of words, collecting what the tool prints on both its streams.
ProgramRun Command(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> argv;
    for (std::string word; words >> word;) {
        argv.push_back(word);
    }
    return RunProgram(argv, {}, ErrorOutput::kWithOutput);
}

// A module of the test's own, in a fresh state file the tools' emulated bus uses too.
class ToolsOnTheBus : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty()) << "Cannot make a folder for the test";
        module_ = std::make_unique<camera_module::SharedModule>();
        ASSERT_TRUE(module_->IsShared());
    }
    ModuleState State() const { return module_->Read(); }

    BusLog log_;

  private:
    ScratchDirectory folder_;
    ScopedEnvironment stateFile_{camera_module::kStateFileVariable, folder_.File("camera-module")};
    std::unique_ptr<camera_module::SharedModule> module_;
};

TEST_F(ToolsOnTheBus, I2cdetectFindsTheModuleAt0x1EAndNothingElse) {
    const ProgramRun run = Command("i2cdetect -y 1");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // The cells of the table that hold an address rather than "--".
    std::set<std::string> found;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 4 || line[2] != ':') {
            continue;
        }
        std::istringstream cells(line.substr(3));
        std::string cell;
        while (cells >> cell) {
            if (cell != "--") {
                found.insert(cell);
            }
        }
    }
    EXPECT_EQ(found, std::set<std::string>{"1e"}) << run.output;

    // It probed every address once; only the module acknowledged.
    int acknowledged = 0;
    for (const BusTransfer& t : log_.Transfers()) {
        acknowledged += t.result == "ok";
        EXPECT_TRUE(t.result == "ok" ? t.address == 0x1E : t.result == "nak") << t;
    }
    EXPECT_EQ(acknowledged, 1);
    EXPECT_EQ(State().framesTaken, 0u) << "A probe reached the camera module as a command";
}

TEST_F(ToolsOnTheBus, I2cdetectListsThePiAdaptersFunctions) {
    const ProgramRun run = Command("i2cdetect -F 1");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    for (const char* expected :
         {"I2C                              yes", "SMBus Quick Command              yes",
          "SMBus Read Byte                  yes", "I2C Block Write                  yes",
          "SMBus Block Read                 no"}) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }
}

// Each tool's frames reach the module as the panel's do.
TEST_F(ToolsOnTheBus, FramesSentWithI2ctransferAndI2csetReachTheCameraModule) {
    const struct {
        const char* command;
        std::vector<std::string> logged;  // bytes of the log's write lines, in order
        std::function<bool(const ModuleState&)> took;
    } cases[] = {
        {"i2ctransfer -y 1 w3@0x1e 0xf2 0x30 0x01",
         {"f2 30 01"},
         [](const ModuleState& s) { return s.mirror; }},
        {"i2cset -y 1 0x1e 0xf2 0x31 0x01 i",
         {"f2 31 01"},
         [](const ModuleState& s) { return s.flip; }},
        // Word data goes low byte first: 0x1411 is f2 11 14 on the wire, the red gain 20.
        {"i2cset -y 1 0x1e 0xf2 0x1411 w",
         {"f2 11 14"},
         [](const ModuleState& s) { return s.redGain == 20; }},
        // Three messages in one combined transfer: the go-to position, then go.
        {"i2ctransfer -y 1 w3@0x1e 0xf2 0x01 0x20 w3@0x1e 0xf2 0x02 0x00 w3@0x1e 0xf2 0x00 0x03",
         {"f2 01 20", "f2 02 00", "f2 00 03"},
         [](const ModuleState& s) {
             return s.zoomGoToPosition == 0x2000 && s.zoom.target == 0x2000 &&
                    s.zoom.direction == 1;
         }},
    };
    for (const auto& c : cases) {
        log_.Clear();
        const std::uint32_t before = State().framesTaken;
        const ProgramRun run = Command(c.command);
        EXPECT_EQ(run.exitStatus, 0) << c.command << "\n" << run.output;
        std::vector<std::string> logged;
        for (const BusTransfer& t : log_.Transfers()) {
            EXPECT_EQ(t.address, 0x1Eu) << c.command << ": " << t;
            EXPECT_EQ(t.result, "ok") << c.command << ": " << t;
            logged.push_back(Hex(t.bytes));
        }
        EXPECT_EQ(logged, c.logged) << c.command;
        const ModuleState s = State();
        EXPECT_EQ(s.framesTaken, before + c.logged.size()) << c.command;
        EXPECT_TRUE(c.took(s)) << c.command << ": the module did not take it";
    }
}

TEST_F(ToolsOnTheBus, AnEmptyAddressFailsAsOnThePiAndTheModuleReadsBackZero) {
    const ProgramRun nak = Command("i2ctransfer -y 1 w3@0x1f 0xf2 0x30 0x01");
    EXPECT_NE(nak.exitStatus, 0);
    EXPECT_NE(nak.output.find("Remote I/O error"), std::string::npos) << nak.output;
    EXPECT_FALSE(State().mirror) << "A frame to another address reached the module";

    // A byte read from a register: the write of the register, then the module's zero.
    log_.Clear();
    const ProgramRun get = Command("i2cget -y 1 0x1e 0xf2");
    EXPECT_EQ(get.exitStatus, 0) << get.output;
    EXPECT_EQ(get.output, "0x00\n");
    const auto transfers = log_.Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].direction + " " + Hex(transfers[0].bytes), "write f2");
    EXPECT_EQ(transfers[1].direction + " " + Hex(transfers[1].bytes), "read 00");
}

}  // namespace
