// The dialog settings file: how a line scans, how the table fills, and what the loader reports.
#include "framework/startup.h"
#include "framework/support.h"

#include <khost/host.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kestavor {
namespace {

struct LineCase {
    const char* line;
    DclLine result;
    const char* name;
    int32_t first;
    int32_t second;
};

TEST(ScanDclSettingLine, FollowsTheRulesOfNameEqualsFirstCommaSecond) {
    const LineCase cases[] = {
        {"Width = 10,20\n", DclLine::Setting, "Width", 10, 20},
        {"Width =10,20", DclLine::Setting, "Width", 10, 20},
        {"Width = 10, 20", DclLine::Setting, "Width", 10, 20},
        {"  \tWidth\t=\t10,\t20\r\n", DclLine::Setting, "Width", 10, 20},
        {"Width = -5,+7", DclLine::Setting, "Width", -5, 7},
        {"Width = 10,20 extra", DclLine::Setting, "Width", 10, 20},
        {"Width = 10,20,30", DclLine::Setting, "Width", 10, 20},
        {"a.b[c] = 2147483647,-2147483648", DclLine::Setting, "a.b[c]", INT32_MAX, INT32_MIN},
        {"\xb3\xca\xba\xf1 = 1,2", DclLine::Setting, "\xb3\xca\xba\xf1", 1, 2},  // code page 949
        {"", DclLine::Blank, "", 0, 0},
        {" \t\r\n", DclLine::Blank, "", 0, 0},
        {"Width=10,20", DclLine::Malformed, "", 0, 0},  // the name runs on to the end
        {"Width = 10 ,20", DclLine::Malformed, "", 0, 0},
        {"Width", DclLine::Malformed, "", 0, 0},
        {"Width =", DclLine::Malformed, "", 0, 0},
        {"Width = 10", DclLine::Malformed, "", 0, 0},
        {"Width = 10,", DclLine::Malformed, "", 0, 0},
        {"Width = a,b", DclLine::Malformed, "", 0, 0},
        {"Width = 0x10,2", DclLine::Malformed, "", 0, 0},
        {"Width = +,2", DclLine::Malformed, "", 0, 0},
        {"= 1,2", DclLine::Malformed, "", 0, 0},
        {"Width = 2147483648,0", DclLine::OutOfRange, "", 0, 0},
        {"Width = 0,-2147483649", DclLine::OutOfRange, "", 0, 0},
        {"Width = 1,99999999999999999999999999", DclLine::OutOfRange, "", 0, 0},
    };
    for (const LineCase& c : cases) {
        char name[kDclNameSize] = "untouched";
        int32_t first = -99, second = -99;
        DclLine got = scanDclSettingLine(c.line, name, &first, &second);
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.result)) << "line [" << c.line << "]";
        if (c.result == DclLine::Setting && got == DclLine::Setting) {
            EXPECT_STREQ(name, c.name) << "line [" << c.line << "]";
            EXPECT_EQ(first, c.first) << "line [" << c.line << "]";
            EXPECT_EQ(second, c.second) << "line [" << c.line << "]";
        } else if (got != DclLine::Setting) {
            EXPECT_STREQ(name, "untouched") << "line [" << c.line << "]";
        }
    }
}

TEST(ScanDclSettingLine, RefusesANameThatWouldNotFitTheNameField) {
    char name[kDclNameSize];
    int32_t a = 0, b = 0;
    EXPECT_EQ(scanDclSettingLine((std::string(255, 'n') + " = 1,2").c_str(), name, &a, &b),
              DclLine::Setting);
    EXPECT_EQ(std::string(name), std::string(255, 'n'));
    EXPECT_EQ(scanDclSettingLine((std::string(256, 'n') + " = 1,2").c_str(), name, &a, &b),
              DclLine::Malformed);
}

class DclSettings : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        dclSettings() = DclSettingsTable{};
    }
    void TearDown() override { khost::host().reset(); }

    static void expectSetting(const char* name, int32_t first, int32_t second) {
        int32_t a = 0, b = 0;
        ASSERT_TRUE(findDclSetting(name, &a, &b)) << name << " not stored";
        EXPECT_EQ(a, first) << name;
        EXPECT_EQ(b, second) << name;
    }
    static std::string output() { return khost::host().takeOutput(); }

    test::TempCurrentDir dir;
};

TEST_F(DclSettings, StoreUpdatesByNameAndFindIsCaseSensitive) {
    storeDclSetting("Width", 1, 2);
    storeDclSetting("width", 3, 4);
    storeDclSetting("Width", 5, 6);
    expectSetting("Width", 5, 6);
    expectSetting("width", 3, 4);
    EXPECT_FALSE(findDclSetting("WIDTH", nullptr, nullptr));
    EXPECT_EQ(dclSettings().count, 2);
}

TEST_F(DclSettings, EmptyNameIsNeitherStoredNorFound) {
    storeDclSetting("", 1, 2);
    EXPECT_FALSE(findDclSetting("", nullptr, nullptr)) << "an empty record answered for the empty name";
    EXPECT_EQ(dclSettings().count, 0);
    EXPECT_EQ(dclSettings().records[0].first, 0);
}

TEST_F(DclSettings, NameLongerThanTheFieldIsDropped) {
    std::string longName(256, 'n');
    storeDclSetting(longName.c_str(), 1, 2);
    EXPECT_EQ(dclSettings().count, 0);
    EXPECT_EQ(dclSettings().records[0].name[0], '\0');
}

TEST_F(DclSettings, MissingFileIsAnErrorWithoutMessageAndKeepsTheRecords) {
    storeDclSetting("Kept", 1, 2);
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTERROR);
    EXPECT_EQ(dclSettings().count, 0);
    expectSetting("Kept", 1, 2);
    EXPECT_EQ(output(), "");
}

TEST_F(DclSettings, LoadsTheFileOfTheCurrentDirectory) {
    dir.write("OXA_DCL.CFG", "Width = 10,20\nHeight = -5,+7\n\nwidth = 1, 2 trailing\nWidth = 30,40");
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    expectSetting("Width", 30, 40);
    expectSetting("Height", -5, 7);
    expectSetting("width", 1, 2);
    EXPECT_EQ(dclSettings().count, 3) << "a name given twice counts once";
    EXPECT_EQ(output(), "");
}

TEST_F(DclSettings, ReportsEachSkippedLineByFileAndNumber) {
    dir.write("OXA_DCL.CFG",
              "Width=10,20\n"
              "Good = 1,2\n"
              "Width = 10 ,20\n"
              "Big = 1,3000000000\n"
              "   \n");
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    expectSetting("Good", 1, 2);
    EXPECT_FALSE(findDclSetting("Width", nullptr, nullptr));
    EXPECT_FALSE(findDclSetting("Big", nullptr, nullptr));
    EXPECT_EQ(output(),
              "\nOXA_DCL.CFG, line 1: not a setting of the form name = first,second; skipped"
              "\nOXA_DCL.CFG, line 3: not a setting of the form name = first,second; skipped"
              "\nOXA_DCL.CFG, line 4: a value does not fit in 32 bits; skipped");
}

TEST_F(DclSettings, LineLongerThanTheBufferIsSkippedWhole) {
    // Read in pieces, the tail of this line would scan as the setting "tail = 1,2".
    std::string longLine = std::string(300, 'x') + " tail = 1,2\n";
    std::string exactLine = std::string(245, 'y') + " = 111,222\n";  // 255 characters and \n
    ASSERT_EQ(exactLine.size(), 256u);
    dir.write("OXA_DCL.CFG", longLine + exactLine + "After = 3,4\n");
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    EXPECT_FALSE(findDclSetting("tail", nullptr, nullptr));
    expectSetting(std::string(245, 'y').c_str(), 111, 222);
    expectSetting("After", 3, 4);
    EXPECT_EQ(output(), "\nOXA_DCL.CFG, line 1: longer than 255 characters; skipped");
}

TEST_F(DclSettings, FullTableDropsNewNamesButUpdatesKnownOnes) {
    std::string file;
    for (int i = 0; i < kDclSettingsCapacity; ++i) file += "N" + std::to_string(i) + " = " + std::to_string(i) + ",0\n";
    file += "Extra = 1,1\nN7 = 70,71\n";
    dir.write("OXA_DCL.CFG", file);
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    EXPECT_EQ(dclSettings().count, kDclSettingsCapacity);
    EXPECT_FALSE(findDclSetting("Extra", nullptr, nullptr));
    expectSetting("N7", 70, 71);
    expectSetting("N99", 99, 0);
    EXPECT_EQ(output(), "\nOXA_DCL.CFG, line 101: no room for setting Extra (at most 100); skipped");
}

TEST_F(DclSettings, SecondLoadRestartsTheCountAndKeepsTheRecords) {
    dir.write("OXA_DCL.CFG", "A = 1,1\nB = 2,2\n");
    ASSERT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    dir.write("OXA_DCL.CFG", "B = 20,20\nC = 3,3\n");
    ASSERT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    expectSetting("A", 1, 1);
    expectSetting("B", 20, 20);
    expectSetting("C", 3, 3);
    EXPECT_EQ(dclSettings().count, 1) << "only C was filled by the second load";
}

TEST_F(DclSettings, UnreadableFileIsAnErrorThatSaysSo) {
    std::filesystem::create_directory(std::filesystem::path(dir.path()) / "OXA_DCL.CFG");
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTERROR);
    EXPECT_EQ(output(), "\nOXA_DCL.CFG: cannot be read after line 0");
}

TEST_F(DclSettings, BaseNameTooLongForTheFileNameIsRefused) {
    std::string base(252, 'b');  // with ".CFG" one byte more than the buffer holds
    EXPECT_EQ(loadDclSettings(base.c_str()), RTERROR);
    EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace kestavor
