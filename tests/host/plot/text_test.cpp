// Texts as the picture shows them, the size option and the formats by extension.
#include "plot/plot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using khost::plot::detail::mtextLines;
using khost::plot::detail::plainText;
using khost::plot::detail::Utf8Text;

struct MtextCase {
    const char* text;
    std::vector<std::string> lines;
};

TEST(PlotText, MtextCodesAreTakenOut) {
    const MtextCase cases[] = {
        {"plain", {"plain"}},
        {"first\\Psecond", {"first", "second"}},
        {"{\\fArial|b1|i0;bold} and {\\C1;red}", {"bold and red"}},
        {"\\A1;\\H2.5x;big\\W0.8;narrow", {"bignarrow"}},
        {"\\LUnder\\l \\OOver\\o \\Kstruck\\k", {"Under Over struck"}},
        {"a\\~b", {"a b"}},
        {"\\\\back \\{brace\\}", {"\\back {brace}"}},
        {"\\S1/2; \\S3^4; \\S5#6;", {"1/2 3/4 5/6"}},
        {"\\pxi-3,l3,t4;item", {"item"}},
        {"%%d%%p%%c", {"\\U+00B0\\U+00B1\\U+2300"}},
        {"x\\P\\P", {"x"}},
        {"", {}},
        {"unended \\H2", {"unended "}},
        {"dangling \\", {"dangling \\"}},
    };
    for (const MtextCase& c : cases) EXPECT_EQ(mtextLines(c.text, false), c.lines) << c.text;
}

TEST(PlotText, TextSignsAndUnderlines) {
    EXPECT_EQ(plainText("45%%d", false), "45\\U+00B0");
    EXPECT_EQ(plainText("%%uunder%%u %%%", false), "under %");
    EXPECT_EQ(plainText("100%", false), "100%");
}

TEST(PlotText, ATrailByteIsNoCode) {
    // In code page 949 a character may end in a byte that looks like a backslash or a brace.
    const std::string hangul = "\x81\x5C" "P\x81{";
    EXPECT_EQ(mtextLines(hangul, true), std::vector<std::string>{hangul});
    EXPECT_EQ(mtextLines(hangul, false), (std::vector<std::string>{"\x81", "\x81"}));
}

TEST(PlotText, CodePageTextBecomesUtf8) {
    Utf8Text korean("ANSI_949");
    EXPECT_EQ(korean("\xC7\xD1 A"), "\xED\x95\x9C A");  // U+D55C
    EXPECT_EQ(korean("\\U+00B0C"), "\xC2\xB0" "C");
    EXPECT_EQ(korean("\\U+D800"), "\xEF\xBF\xBD");      // half of a pair
    Utf8Text western("ANSI_1252");
    EXPECT_EQ(western("caf\xE9"), "caf\xC3\xA9");
}

TEST(PlotOptions, SizesAndFormats) {
    using khost::plot::Format;
    EXPECT_EQ(khost::plot::parseSize("1600x1200"), std::make_pair(1600, 1200));
    EXPECT_EQ(khost::plot::parseSize("16X16"), std::make_pair(16, 16));
    for (const char* bad : {"", "x", "1600", "1600x", "x1200", "15x100", "100x20001", "1e3x100", "-5x100", "100x100 "})
        EXPECT_FALSE(khost::plot::parseSize(bad)) << bad;
    EXPECT_EQ(khost::plot::formatOf("a/plan.SVG"), Format::Svg);
    EXPECT_EQ(khost::plot::formatOf("plan.htm"), Format::Html);
    EXPECT_FALSE(khost::plot::formatOf("plan.d/x"));
    EXPECT_FALSE(khost::plot::formatOf("plan"));
}

}  // namespace
