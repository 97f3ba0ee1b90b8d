// The operator's language as a front sees it: scripts parsed whole before anything is sent,
// operations run on the emulated bus, and what the module was told kept as the truth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/i2c_transport.h"
#include "camera/operations.h"
#include "control/grammar.h"
#include "control/parser.h"
#include "control/session.h"
#include "tests/support/bus_log.h"

namespace {

// Lists what reached the emulated bus, in order, while Hexes below lists what the session
// reported. Comparing both against the same frames shows that report and traffic agree.
std::vector<std::string> SentFrames(const BusLog& log) {
    std::vector<std::string> frames;
    for (const BusTransfer& t : log.Transfers()) {
        frames.push_back(Hex(t.bytes));
    }
    return frames;
}

// Unlike the bus log, an outcome also lists frames of a dry run and a frame the module refused.
std::vector<std::string> Hexes(const control::Outcome& outcome) {
    std::vector<std::string> frames;
    for (const control::SentFrame& f : outcome.frames) {
        frames.push_back(f.hex);
    }
    return frames;
}

// A value-returning function cannot use ASSERT_, so a line that fails to parse is recorded as a
// failure and the test carries on with a default operation.
control::Operation Parse(const std::string& line) {
    std::string error;
    std::optional<control::Operation> operation =
        control::ParseCommand(control::SplitWords(line), error);
    EXPECT_TRUE(operation) << line << ": " << error;
    return operation.value_or(control::Operation{});
}

TEST(Script, IsParsedWholeAndEachBadLineIsNamedByItsNumber) {
    std::vector<std::string> errors;
    const auto lines = control::ParseScript(
        "# comment\nzoom in --speed 4\n\nsleep 0.5\nzoom sideways\nmirror on # trailing\n"
        "sleep forever",
        "closer.txt", errors);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "closer.txt:5: zoom sideways: unknown word 'sideways'; use in, out, "
                          "stop or to POSITION",
                          "closer.txt:7: sleep forever: 'forever' is not a number of seconds "
                          "from 0 to 86400"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].number, 2u);
    EXPECT_EQ(lines[1].operation.sleepSeconds, 0.5);
    EXPECT_EQ(lines[2].operation.text, "mirror on");
}

TEST(Script, SleepIsAScriptsAlone) {
    std::string error;
    // The last argument is extra text for the end of the list of known commands, which is why the
    // message closes with "stabilizer, run or keys".
    EXPECT_FALSE(control::ParseCommand({"sleep", "1"}, error, ", run or keys"));
    EXPECT_NE(error.find("; use zoom, focus,"), std::string::npos) << error;
    EXPECT_NE(error.find("stabilizer, run or keys"), std::string::npos) << error;
}

TEST(ToldState, StartsUnknownAndHoldsOnlyWhatTheModuleTook) {
    BusLog log;
    control::Session session;
    // Later expectations read through this one reference, so told() has to hand out the session's
    // live state and not a snapshot.
    const control::ToldState& told = session.told();
    EXPECT_FALSE(told.zoomSpeed || told.focusMode || told.mirror || told.wdrLevel ||
                 told.stabilizerFilter)
        << "nothing was told yet, whatever the panel starts with";

    EXPECT_TRUE(session.Run(Parse("focus tele --speed 2")).ok());
    EXPECT_TRUE(session.Run(Parse("wdr 40")).ok());
    EXPECT_TRUE(session.Run(Parse("exposure --iris 7")).ok());
    EXPECT_EQ(told.focusMode, kFocusManual);
    EXPECT_EQ(told.focusSpeed, 2u);
    EXPECT_EQ(told.focusDrive, +1);
    EXPECT_EQ(told.wideDynamicRange, true);
    EXPECT_EQ(told.wdrLevel, 40u);
    EXPECT_EQ(told.manualExposure, true);
    EXPECT_EQ(told.iris, 7u);
    // Only the iris was given, so the gain stays unset even though manual exposure is now on.
    EXPECT_FALSE(told.exposureGain);

    // A needed mode the module was told is not sent again.
    log.Clear();
    // The log was cleared after the three setup commands, so this single frame is all that the
    // second focus command sent.
    EXPECT_TRUE(session.Run(Parse("focus wide")).ok());
    EXPECT_EQ(SentFrames(log), (std::vector<std::string>{"f2 04 22"}));

    {
        BusFault nak("nak");
        const control::Outcome failed = session.Run(Parse("mirror on"));
        EXPECT_FALSE(failed.ok());
        EXPECT_NE(failed.failure.find("no acknowledge from address 0x1e"), std::string::npos)
            << failed.failure;
        // The refused frame is still in the outcome: frames records what was attempted, and only
        // the told state says what was accepted.
        EXPECT_EQ(Hexes(failed), (std::vector<std::string>{"f2 30 01"}));
    }
    EXPECT_FALSE(told.mirror) << "a frame the module did not take tells it nothing";
}

TEST(Drives, OnlyARunningDriveIsStoppedAndAStoppedOneIsForgotten) {
    BusLog log;
    control::Session session;
    // With no drive told yet there is nothing to stop, so no frame goes out.
    EXPECT_TRUE(session.StopZoomIfDriving().frames.empty());
    EXPECT_TRUE(session.Run(Parse("zoom to 8000")).ok());
    EXPECT_EQ(session.told().zoomMode, kZoomPositioning);
    EXPECT_EQ(session.told().zoomPosition, 8000u);
    // Driving replaces the positioning mode left by "zoom to", so the mode must change along with
    // the drive.
    EXPECT_TRUE(session.Run(Parse("zoom out --speed 5")).ok());
    EXPECT_EQ(session.told().zoomDrive, -1);
    EXPECT_EQ(session.told().zoomMode, kZoomContinuous);
    EXPECT_EQ(session.told().zoomSpeed, 5u);
    log.Clear();
    EXPECT_EQ(Hexes(session.StopZoomIfDriving()), (std::vector<std::string>{"f2 00 00"}));
    EXPECT_EQ(SentFrames(log), (std::vector<std::string>{"f2 00 00"}));
    // After a stop the drive is a known 0 and not unset, and the next stop sends nothing.
    EXPECT_EQ(session.told().zoomDrive, 0);
    EXPECT_TRUE(session.StopZoomIfDriving().frames.empty());
}

TEST(DryRun, ReportsEveryFrameWithItsMeaningAndSendsNone) {
    BusLog log;
    control::Session session(true);
    std::vector<std::string> seen;
    session.OnEachFrame([&seen](const control::SentFrame& f) { seen.push_back(f.words); });
    const control::Outcome outcome = session.Run(Parse("wb manual --red 12"));
    EXPECT_TRUE(outcome.ok());
    // The mode frame comes before the gain that depends on it; gain 12 is the final byte 0c.
    EXPECT_EQ(Hexes(outcome), (std::vector<std::string>{"f2 10 01", "f2 11 0c"}));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"white balance: manual", "white balance: red gain 12"}));
    EXPECT_EQ(session.LastFrame(), "f2 11 0c  white balance: red gain 12");
    // The log exists in a dry run just to prove that the bus stayed silent.
    EXPECT_TRUE(log.Transfers().empty());
}

TEST(Grammar, HelpAndCompletionComeFromTheSameTable) {
    for (const std::string& name : control::CommandNames()) {
        const std::string help = control::CommandHelp(name);
        // rfind with position 0 matches only at the very start, so this is a "begins with" test.
        EXPECT_EQ(help.rfind("lensctl " + name + " ", 0), 0u) << help;
        EXPECT_FALSE(control::NextWords({name}).empty()) << name << " offers no words";
    }
    EXPECT_NE(control::CommandHelp("zoom").find("(speed 1 to 15, default 3)"), std::string::npos);
    // The comparison is exact, so the order of the offered words counts too.
    EXPECT_EQ(control::NextWords({"exposure", "manual"}),
              (std::vector<std::string>{"--gain", "--iris", "--shutter"}));
    EXPECT_EQ(control::CommandHelp("bogus"), "");
}

}  // namespace
