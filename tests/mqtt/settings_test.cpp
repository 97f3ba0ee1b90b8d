// The grammar's settings, which the MQTT front turns into topics and Home Assistant's controls,
// against the parser: every value a control offers makes a line that parses, and the values
// just past its range make lines the parser refuses, so the controls never promise what the
// language does not take.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "control/grammar.h"
#include "control/parser.h"

namespace {

std::string Line(const control::Setting& setting, const std::string& value) {
    std::string line = setting.line;
    return line.replace(line.find("{}"), 2, value);
}

bool Parses(const std::string& line) {
    std::string error;
    return control::ParseCommand(control::SplitWords(line), error).has_value();
}

TEST(GrammarSettings, EveryValueOfferedParsesAndNoneBeyondTheRange) {
    for (const control::Setting& setting : control::Settings()) {
        SCOPED_TRACE(setting.id);
        if (setting.line.empty()) {
            // A drive's speed: the drive's --speed takes the same range.
            for (const char* drive : {"zoom in", "focus tele"}) {
                EXPECT_TRUE(Parses(drive + std::string(" --speed ") + std::to_string(setting.low)));
                EXPECT_TRUE(Parses(drive + std::string(" --speed ") + std::to_string(setting.high)));
                EXPECT_FALSE(Parses(drive + std::string(" --speed ") + std::to_string(setting.high + 1)));
            }
            continue;
        }
        if (setting.kind == control::Setting::Kind::kNumber) {
            EXPECT_LT(setting.low, setting.high);
            EXPECT_TRUE(Parses(Line(setting, std::to_string(setting.low))));
            EXPECT_TRUE(Parses(Line(setting, std::to_string(setting.high))));
            EXPECT_FALSE(Parses(Line(setting, std::to_string(setting.high + 1))));
            if (setting.low > 0) {
                EXPECT_FALSE(Parses(Line(setting, std::to_string(setting.low - 1))));
            }
            continue;
        }
        EXPECT_FALSE(setting.words.empty());
        for (const std::string& word : setting.words) {
            EXPECT_TRUE(Parses(Line(setting, word))) << word;
        }
        EXPECT_FALSE(Parses(Line(setting, "sideways")));
    }
}

TEST(GrammarSettings, IdsAreDistinctAndSafeInTopics) {
    std::set<std::string> ids;
    for (const control::Setting& setting : control::Settings()) {
        const std::string id = setting.id;
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << id;
        EXPECT_TRUE(ids.insert(id).second) << id << " twice";
    }
}

}  // namespace
