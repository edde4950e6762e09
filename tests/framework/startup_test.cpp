// The stored texts, their unscrambling, the build stamp and the banner.
#include "framework/arxhost.h"
#include "framework/build_stamp.h"
#include "framework/startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kestavor {
namespace {

std::string plain(const char* scrambled) {
    char text[256];
    unscrambleText(text, scrambled);
    return text;
}

TEST(UnscrambleText, EmptySourceWritesOnlyTheTerminator) {
    char dest[4] = {'x', 'x', 'x', 'x'};
    unscrambleText(dest, "");
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(dest[1], 'x') << "wrote past the terminator";
}

TEST(UnscrambleText, EveryByteValueMapsToADistinctNonZeroByte) {
    // All 255 non-zero stored bytes, those of 128 and more included: the table is a permutation,
    // so a lookup through a negative index would show as a repeat or a zero.
    char source[256];
    for (int i = 1; i < 256; ++i) source[i - 1] = static_cast<char>(i);
    source[255] = '\0';
    char dest[258];
    std::memset(dest, 'x', sizeof dest);
    unscrambleText(dest, source);

    std::set<unsigned char> seen;
    for (int i = 0; i < 255; ++i) {
        unsigned char b = static_cast<unsigned char>(dest[i]);
        EXPECT_NE(b, 0) << "stored byte " << i + 1 << " became a terminator";
        EXPECT_TRUE(seen.insert(b).second) << "stored byte " << i + 1 << " repeats byte " << int(b);
    }
    EXPECT_EQ(dest[255], '\0');
    EXPECT_EQ(dest[256], 'x') << "wrote past the terminator";
}

TEST(UnscrambleText, HighStoredByteIsLookedUpLikeAnyOther) {
    char one[2] = {static_cast<char>(0xff), '\0'};
    char dest[2];
    unscrambleText(dest, one);
    EXPECT_NE(dest[0], '\0');
    EXPECT_EQ(dest[1], '\0');
}

struct StoredText {
    const char* what;
    const char* (*text)();
    size_t length;
};

TEST(StoredTexts, UnscrambleToPrintableTextsOfTheirLength) {
    const StoredText texts[] = {
        {"sign-on 1", signOnText1, 59},
        {"sign-on 2", signOnText2, 58},
        {"notice 1", noticeText1, 42},
        {"notice 2", noticeText2, 47},
    };
    for (const StoredText& t : texts) {
        SCOPED_TRACE(t.what);
        ASSERT_EQ(std::strlen(t.text()), t.length);
        std::string p = plain(t.text());
        EXPECT_EQ(p.size(), t.length);
        for (char c : p) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << p;
        EXPECT_NE(p.find("Kestavor"), std::string::npos) << p;
    }
}

struct StampCase {
    int64_t epoch;
    const char* date;
    const char* time;
};

TEST(BuildStamp, FormatsSecondsSince1970AsCompilerDateAndTime) {
    const StampCase cases[] = {
        {0, "Jan  1 1970", "00:00:00"},
        {1133028476, "Nov 26 2005", "18:07:56"},
        {951782400, "Feb 29 2000", "00:00:00"},       // leap day of a year divisible by 400
        {4107542399, "Feb 28 2100", "23:59:59"},      // 2100 is no leap year
        {4107542400, "Mar  1 2100", "00:00:00"},
        {1704067199, "Dec 31 2023", "23:59:59"},
        {kLastStampEpoch, "Dec 31 9999", "23:59:59"},
    };
    for (const StampCase& c : cases) {
        BuildStamp s = makeBuildStamp(c.epoch);
        EXPECT_STREQ(s.date, c.date) << "epoch " << c.epoch;
        EXPECT_STREQ(s.time, c.time) << "epoch " << c.epoch;
    }
}

TEST(BuildStamp, ModuleCarriesTheStampOfItsBuildEpoch) {
    constexpr BuildStamp expected = makeBuildStamp(KESTAVOR_BUILD_EPOCH);
    EXPECT_STREQ(buildDate(), expected.date);
    EXPECT_STREQ(buildTime(), expected.time);
}

std::vector<std::string> printed;
int capture(const char* text) {
    printed.emplace_back(text);
    return RTNORM;
}

TEST(PrintSignOn, PrintsFourTextsInOrder) {
    printed.clear();
    printSignOn(capture);
    std::vector<std::string> expected = {
        "\n" + plain(signOnText1()),
        "\n" + plain(signOnText2()),
        std::string("\nOXA portions created on ") + buildDate() + ", " + buildTime(),
        "\n",
    };
    EXPECT_EQ(printed, expected);
}

}  // namespace
}  // namespace kestavor
