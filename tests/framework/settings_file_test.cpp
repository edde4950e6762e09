// The dialog settings file: how a line scans, how the table fills, and what the loader reads.
#include "framework/startup.h"
#include "framework/support.h"

#include <khost/host.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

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

TEST_F(DclSettings, SkipsLinesThatGiveNoSettingWithoutAWord) {
    dir.write("OXA_DCL.CFG",
              "; dialog settings\n"
              "Width=10,20\n"
              "Good = 1,2\n"
              "Width = 10 ,20\n"
              "Big = 1,3000000000\n"
              "   \n"
              "# Height = 5,5\n");
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    expectSetting("Good", 1, 2);
    EXPECT_FALSE(findDclSetting("Width", nullptr, nullptr));
    EXPECT_FALSE(findDclSetting("Big", nullptr, nullptr));
    EXPECT_EQ(dclSettings().count, 1);
    EXPECT_EQ(output(), "");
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
    EXPECT_EQ(output(), "");
}

TEST_F(DclSettings, ZeroByteEndsTheScanOfItsLineButNotTheLine) {
    using namespace std::string_literals;
    dir.write("OXA_DCL.CFG",
              "Before = 1,2\0 trailing\n"    // the setting comes before the zero byte
              "Next = 3,4\n"
              "Cut = 5\0,6\n"                // the zero byte ends the scan before the ","
              "AfterCut = 7,8\n"
              "\0\n"
              "Last = 9,10\n"s);
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    expectSetting("Before", 1, 2);
    expectSetting("Next", 3, 4);
    EXPECT_FALSE(findDclSetting("Cut", nullptr, nullptr));
    expectSetting("AfterCut", 7, 8);
    expectSetting("Last", 9, 10);
    EXPECT_EQ(dclSettings().count, 4);
    EXPECT_EQ(output(), "");
}

TEST_F(DclSettings, ReadsNoMoreThanTheLimitAndNoLineCutByIt) {
    // Filler lines up to 12 bytes before the limit, then a setting that crosses it or ends there.
    const size_t room = 12;
    const size_t limit = static_cast<size_t>(kDclFileLimit);
    std::string head = "First = 1,2\n";
    std::string filler;
    while (head.size() + filler.size() + 200 < limit - room) filler += std::string(99, ';') + "\n";
    filler += std::string(limit - room - head.size() - filler.size() - 1, ';') + "\n";
    ASSERT_EQ(head.size() + filler.size(), limit - room);
    struct Case {
        std::string tail;
        int result;
        bool crossingStored;
    };
    const Case cases[] = {
        {"Cross = 123,456\nAfter = 1,1\n", RTERROR, false},  // the limit falls inside Cross
        {"Cross = 1,2\n", RTNORM, true},                       // the file ends at the limit
        {"Cross = 1,2", RTNORM, true},                          // the same without a line break
    };
    for (const Case& c : cases) {
        dclSettings() = DclSettingsTable{};
        dir.write("OXA_DCL.CFG", head + filler + c.tail);
        EXPECT_EQ(loadDclSettings("OXA_DCL"), c.result) << c.tail;
        expectSetting("First", 1, 2);
        EXPECT_EQ(findDclSetting("Cross", nullptr, nullptr), c.crossingStored) << c.tail;
        EXPECT_FALSE(findDclSetting("After", nullptr, nullptr)) << c.tail;
    }
    EXPECT_EQ(output(), "");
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
    EXPECT_EQ(output(), "");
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

// Loads the settings on a thread of its own, so that a load that blocks fails the test rather
// than hanging it; gives the load's result, or 0 when it did not end within five seconds.
int loadWithin5s() {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([done] { done->set_value(loadDclSettings("OXA_DCL")); }).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 0;
    return result.get();
}

TEST_F(DclSettings, OnlyARegularFileIsRead) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(dir.path()) / "OXA_DCL.CFG";
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("missing.cfg", p); }},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
    };
    for (const Case& c : cases) {
        storeDclSetting("Kept", 1, 2);
        c.make(file);
        EXPECT_EQ(loadWithin5s(), RTERROR) << c.what;
        EXPECT_EQ(dclSettings().count, 0) << c.what;
        expectSetting("Kept", 1, 2);
        EXPECT_EQ(output(), "") << c.what;
        fs::remove(file);
    }
    // A link to a regular file is read as the file.
    dir.write("settings.txt", "Width = 10,20\n");
    fs::create_symlink("settings.txt", file);
    EXPECT_EQ(loadDclSettings("OXA_DCL"), RTNORM);
    expectSetting("Width", 10, 20);
}

TEST_F(DclSettings, BaseNameTooLongForTheFileNameIsRefused) {
    std::string base(252, 'b');  // with ".CFG" one byte more than the buffer holds
    EXPECT_EQ(loadDclSettings(base.c_str()), RTERROR);
    EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace kestavor
