// Texts in drawing files: caret notation for control characters and carets, in every text
// group, both ways; the code pages and their conversion of UTF-8 files.
#include "fixtures.h"

#include "khost/dxf.h"
#include "khost/host.h"
#include "khost/text.h"

#include <gtest/gtest.h>

using namespace dxftest;
using khost::Drawing;
using khost::Entity;
using khost::Group;
using khost::Point3;
using khost::XData;

namespace {

std::string textOf(const Entity& e, int code) {
    const Group* g = find(e.data, code);
    return g ? std::get<std::string>(g->value) : "(none)";
}

// The bytes of a text, control characters and bytes from 0x80 as \xNN, for messages.
std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c < 0x20 || c >= 0x7F) std::snprintf(buf, sizeof buf, "\\x%02X", c);
        else buf[0] = static_cast<char>(c), buf[1] = 0;
        out += buf;
    }
    return out;
}

struct Form {
    const char* version;
    const char* codePage;
    const char* local;  // a character of the code page, as the host holds it
};
const Form kForms[] = {
    {"AC1009", "ANSI_1252", "\xE9"},
    {"AC1018", "ANSI_949", "\xB0\xA1"},
    {"AC1021", "ANSI_1252", "\xE9"},
    {"AC1032", "ANSI_949", "\xB0\xA1"},
};

}  // namespace

// --- caret notation

// Every control character, a caret and a carriage return at the end survive save and reopen in
// a text, a layer name and a property, whatever the version; a second save is the same file.
TEST(DxfCarets, EveryControlCharacterAndCaretSurviveSaveAndReopen) {
    std::string every;
    for (int c = 0; c < 0x20; ++c) every += static_cast<char>(c);
    for (const Form& f : kForms) {
        SCOPED_TRACE(std::string(f.version) + " " + f.codePage);
        const std::string text = "a" + every + "^b ^ c^" + f.local + "end\r";
        const std::string layer = "L\tX^";
        auto d = readText(drawing(f.version, {}, f.codePage));
        ASSERT_TRUE(d);
        d->registerApp("Kestavor");
        d->addLayer(layer);
        d->addEntity("TEXT", {Group{8, layer}, Group{10, Point3{0, 0, 0}}, Group{1, text}},
                     {XData{"Kestavor", {Group{1000, "note=" + text}}}});
        const std::string out = writeText(*d);
        EXPECT_NE(out.find("\n  8\nL^IX^\n"), std::string::npos) << "the layer in caret notation";
        EXPECT_NE(out.find("\n  2\nL^IX^\n"), std::string::npos) << "its new LAYER record too";

        auto back = readText(out);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->entityCount(), 1u) << "no text ends its line early";
        const Entity& e = *back->firstEntity();
        EXPECT_EQ(shown(textOf(e, 1)), shown(text));
        EXPECT_EQ(shown(e.layer()), shown(layer));
        ASSERT_EQ(e.xdata.size(), 1u);
        EXPECT_EQ(shown(std::get<std::string>(e.xdata[0].items.at(0).value)), shown("note=" + text));
        EXPECT_TRUE(back->hasLayer(layer));
        EXPECT_EQ(writeText(*back), out) << "saved again, the same file";
    }
}

// Control characters are written in caret notation; a caret is a caret and a space only where
// it would otherwise read back as the start of a pair.
TEST(DxfCarets, TextsAreWrittenInCaretNotationWhereTheyNeedIt) {
    // the host's text -> the value line
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb", "a^Jb"},     {"line\r\n", "line^M^J"}, {"tab\there", "tab^Ihere"},
        {"bell\a", "bell^G"}, {"x^2", "x^2"},           {"^", "^"},
        {"\x1b[0m", "^[[0m"}, {"\x1f", "^_"},           {"plain", "plain"},
        {"abc^adef", "abc^adef"}, {"\\S^0;", "\\S^0;"}, {"^^", "^ ^"},
        {"^ x", "^  x"},       {"^J", "^ J"},            {"^@^_", "^ @^ _"},
        {"^\n", "^ ^J"},       {"^?^`", "^?^`"},
    };
    for (const char* version : {"AC1015", "AC1024"}) {
        for (const auto& [host, file] : cases) {
            SCOPED_TRACE(std::string(version) + " " + file);
            auto d = readText(drawing(version, {}));
            ASSERT_TRUE(d);
            d->addEntity("TEXT", {Group{8, std::string("0")}, Group{1, std::string(host)}});
            EXPECT_NE(writeText(*d).find(std::string("\n  1\n") + file + "\n  0\nENDSEC\n"), std::string::npos);
        }
    }
}

// What other writers saved with carets reads as the CAD program reads it; a caret before
// anything but a space or @ to _ stays a caret.
TEST(DxfCarets, CaretsInAFileReadAsTheCadProgramReadsThem) {
    const std::pair<const char*, std::string> cases[] = {
        {"a^Jb", "a\nb"},      {"^M^J", "\r\n"}, {"^I", "\t"},   {"^G", "\a"},
        {"^@x", std::string("\0x", 2)},          {"^[", "\x1b"}, {"^_", "\x1f"},
        {"^^", "\x1e"},        {"a^ b", "a^b"},  {"^ ^ ", "^^"}, {"x^2", "x^2"},
        {"end^", "end^"},      {"^j", "^j"},     {"^?", "^?"},
    };
    for (const char* version : {"AC1009", "AC1021"}) {
        for (const auto& [file, host] : cases) {
            SCOPED_TRACE(std::string(version) + " " + file);
            auto d = readText(drawing(version, {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, file},
                                                {1001, "SURVEY"}, {1000, file}}));
            ASSERT_TRUE(d);
            const Entity& e = *d->firstEntity();
            EXPECT_EQ(shown(textOf(e, 1)), shown(host));
            EXPECT_EQ(shown(std::get<std::string>(e.xdata.at(0).items.at(0).value)), shown(host));
        }
    }
}

// Carets come back as the file wrote them: bare where they start no pair, as Inkscape, QCAD
// and ezdxf's caret sample write them (a layer named ^, MTEXT stacking, a caret before a small
// letter), and each with a space where the file spaced every caret, as the CAD program does.
TEST(DxfCarets, CaretsComeBackAsTheyWereRead) {
    for (const char* version : {"AC1009", "AC1015", "AC1032"}) {
        SCOPED_TRACE(version);
        const std::string in = drawing(version, {{0, "MTEXT"}, {5, "30"}, {8, "^"}, {1, "\\S^0;"},
                                                 {0, "TEXT"}, {5, "31"}, {8, "^ "}, {1, "abc^adef"},
                                                 {0, "TEXT"}, {5, "32"}, {8, "0"}, {1, "x^ 2^ ^ ^J"},
                                                 {1001, "SURVEY"}, {1000, "k=^ "}});
        auto d = readText(in);
        ASSERT_TRUE(d);
        EXPECT_EQ(writeText(*d), in);
    }
}

TEST(DxfCarets, CaretsOfAUtf8FileAreReadBeforeItsCharactersAreConverted) {
    auto d = readText(drawing("AC1021", {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, "caf\xC3\xA9^J^ \xC3\xBC"}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(shown(textOf(*d->firstEntity(), 1)), shown("caf\xE9\n^\xFC"));
}

// In a double-byte code page a trail byte 0x5E is part of its character, not a caret.
TEST(DxfCarets, ATrailByteThatLooksLikeACaretStaysPartOfItsCharacter) {
    const std::string in = drawing("AC1018", {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, "\x81^^ x"}}, "ANSI_932");
    auto d = readText(in);
    ASSERT_TRUE(d);
    EXPECT_EQ(shown(textOf(*d->firstEntity(), 1)), shown("\x81^^x"));
    EXPECT_EQ(writeText(*d), in);
}

// A property, a text or a layer that holds a line break and a group of its own cannot add an
// entity to the saved file.
TEST(DxfCarets, ALineBreakInATextInjectsNothing) {
    const std::string crafted = "v\n  0\nLINE\n  8\n0";
    auto d = readText(drawing("AC1015", {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, "t"}}));
    ASSERT_TRUE(d);
    d->registerApp("Kestavor");
    Entity& e = *d->firstEntity();
    e.data.back().value = crafted;
    e.data[0].value = crafted;
    e.xdata.push_back(XData{"Kestavor", {Group{1000, "k=" + crafted}}});
    d->addLayer(crafted);
    auto back = readText(writeText(*d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entityCount(), 1u);
    EXPECT_EQ(shown(textOf(*back->firstEntity(), 1)), shown(crafted));
    EXPECT_EQ(shown(back->firstEntity()->layer()), shown(crafted));
}

TEST(DxfCarets, ANewDrawingsLayerNamesAreWrittenInCaretNotation) {
    Drawing d(7);
    const std::string layer = "a\nb^c";
    d.addEntity("LINE", {Group{8, layer}, Group{10, Point3{0, 0, 0}}, Group{11, Point3{1, 1, 0}}});
    const std::string out = writeText(d);
    EXPECT_NE(out.find("\na^Jb^c\n"), std::string::npos);
    auto back = readText(out);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasLayer(layer));
    EXPECT_EQ(shown(back->firstEntity()->layer()), shown(layer));
}

// --- code pages

TEST(DxfCodePage, CodePagesOfTheCadProgramAndOtherWritersHaveTheirIconvNames) {
    struct Case {
        const char* codePage;
        const char* iconv;
        bool known;
    } const cases[] = {
        {"ANSI_949", "CP949", true},         {"ansi_1252", "CP1252", true},
        {"", "CP949", true},                 {" ANSI_1253 ", "CP1253", true},
        {"DOS437", "CP437", true},           {"DOS850", "CP850", true},
        {"DOS864", "CP864", true},           {"DOS866", "CP866", true},
        {"DOS932", "CP932", true},           {"KSC5601", "CP949", true},
        {"JOHAB", "CP1361", true},           {"BIG5", "CP950", true},
        {"GB2312", "CP936", true},           {"MAC-ROMAN", "MACINTOSH", true},
        {"ISO8859-1", "ISO-8859-1", true},   {"ISO8859-15", "ISO-8859-15", true},
        {"ASCII", "ASCII", true},            {"UTF8", "UTF-8", true},
        // as other programs write them
        {"CP1251", "CP1251", true},          {"windows-1250", "CP1250", true},
        {"CP850", "CP850", true},            {"ISO-8859-2", "ISO-8859-2", true},
        {"UTF-8", "UTF-8", true},            {"MACINTOSH", "MACINTOSH", true},
        // not the CAD program's, or not ASCII below 0x80: read as ANSI_1252
        {"UNDEFINED", "CP1252", false},      {"ANSI_1200", "CP1252", false},
        {"UTF-16", "CP1252", false},         {"DOS037", "CP1252", false},
        {"ISO-2022-JP", "CP1252", false},    {"ISO8859-12", "CP1252", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(khost::text::iconvName(c.codePage), c.iconv) << c.codePage;
        EXPECT_EQ(khost::text::isKnownCodePage(c.codePage), c.known) << c.codePage;
    }
}

// A UTF-8 file of each code page: its texts become the code page's bytes in the host, ASCII
// staying ASCII whatever the code page's table says, and the file comes back byte for byte.
TEST(DxfCodePage, EveryCodePageConvertsItsUtf8FilesBothWays) {
    struct Case {
        const char* codePage;
        const char* file;  // UTF-8
        const char* host;  // in the code page
    };
    const Case cases[] = {
        {"DOS437", "Stra\xC3\x9F" "e", "Stra\xE1" "e"},
        {"DOS850", "Z\xC3\xBCrich", "Z\x81rich"},
        {"DOS852", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\x9D\xA2" "d\xAB"},
        {"DOS855", "\xD0\x9F\xD1\x80\xD0\xB8", "\xDD\xE1\xB7"},
        {"DOS857", "\xC4\xB0\xC4\x9F", "\x98\xA7"},
        {"DOS860", "S\xC3\xA3o", "S\x84o"},
        {"DOS861", "\xC3\x9E\xC3\xB3r", "\x8D\xA2r"},
        {"DOS863", "\xC3\xA9t\xC3\xA9", "\x82t\x82"},
        {"DOS864", "50% \xEF\xBA\x82", "50% \xA2"},
        {"DOS865", "\xC3\x98re", "\x9Dre"},
        {"DOS866", "\xD0\x9F\xD1\x80\xD0\xB8", "\x8F\xE0\xA8"},
        {"DOS869", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7", "\xB5\xD6\xE5\xE1"},
        {"DOS932", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96{"},
        {"KSC5601", "\xED\x95\x9C\xEA\xB8\x80", "\xC7\xD1\xB1\xDB"},
        {"JOHAB", "C:\\temp \xED\x95\x9C", "C:\\temp \xD0" "e"},
        {"BIG5", "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"},
        {"GB2312", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {"MAC-ROMAN", "caf\xC3\xA9", "caf\x8E"},
        {"UNDEFINED", "caf\xC3\xA9", "caf\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        const std::string in = drawing("AC1024", {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, c.file},
                                                  {1001, "SURVEY"}, {1000, c.file}}, c.codePage);
        auto d = readText(in);
        ASSERT_TRUE(d);
        EXPECT_EQ(shown(textOf(*d->firstEntity(), 1)), shown(c.host));
        EXPECT_EQ(writeText(*d), in);
    }
}

// DOS864 holds the percent sign only as an Arabic one at 0x25, JOHAB the won sign only at 0x5C:
// those bytes are ASCII, so the characters are kept as escapes and written back as they were.
TEST(DxfCodePage, ACharacterHeldOnlyAtAnAsciiByteIsKeptAsAnEscape) {
    const std::pair<const char*, const char*> cases[] = {
        {"DOS864", "\xD9\xAA"},     // U+066A ARABIC PERCENT SIGN
        {"JOHAB", "\xE2\x82\xA9"},  // U+20A9 WON SIGN
    };
    for (const auto& [codePage, character] : cases) {
        SCOPED_TRACE(codePage);
        const std::string in = drawing("AC1024", {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, character}}, codePage);
        auto d = readText(in);
        ASSERT_TRUE(d);
        EXPECT_EQ(textOf(*d->firstEntity(), 1).substr(0, 3), "\\U+");
        EXPECT_EQ(writeText(*d), in);
    }
}

TEST(DxfCodePage, ACodePageThisHostDoesNotKnowIsReadAsAnsi1252WithOneWarning) {
    for (const char* version : {"AC1018", "AC1024"}) {
        SCOPED_TRACE(version);
        std::string error, warning;
        const char* cafe = version[5] == '8' ? "caf\xE9" : "caf\xC3\xA9";
        const std::string in = drawing(version, {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, cafe}}, "UNDEFINED");
        auto d = readText(in, &error, "undefined.dxf", &warning);
        ASSERT_TRUE(d) << error;
        EXPECT_EQ(std::get<std::string>(d->firstEntity()->data.back().value), "caf\xE9");
        const std::string expected = ":12: $DWGCODEPAGE \"UNDEFINED\" is no code page this host knows; "
                                     "its texts are read as ANSI_1252";
        EXPECT_TRUE(warning.size() > expected.size() &&
                    warning.compare(warning.size() - expected.size(), expected.size(), expected) == 0)
            << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos);
        EXPECT_FALSE(d->isDbcs());
        EXPECT_EQ(writeText(*d), in) << "the header keeps what the file said";
    }
    std::string warning = "not cleared";
    ASSERT_TRUE(readText(drawing("AC1024", {}, "DOS850"), nullptr, "known.dxf", &warning));
    EXPECT_EQ(warning, "");
}

TEST(DxfCodePage, DoubleByteCodePagesAreKnownByEveryName) {
    for (const char* codePage : {"ANSI_932", "ANSI_936", "ANSI_949", "ANSI_950", "ANSI_1361", "DOS932",
                                 "KSC5601", "JOHAB", "BIG5", "GB2312"}) {
        Drawing d(1);
        d.codePage = codePage;
        EXPECT_TRUE(d.isDbcs()) << codePage;
    }
    for (const char* codePage : {"ANSI_1252", "DOS850", "MAC-ROMAN", "UNDEFINED"}) {
        Drawing d(1);
        d.codePage = codePage;
        EXPECT_FALSE(d.isDbcs()) << codePage;
    }
}

TEST(DxfCodePage, TheTextsACodePageHoldsAreThoseASaveCanWrite) {
    struct Case {
        const char* codePage;
        const char* text;
        bool held;
    } const cases[] = {
        {"ANSI_1252", "caf\xE9", true},   {"ANSI_1252", "\x81", false},  {"ANSI_1252", "plain\n^", true},
        {"ANSI_949", "\xB0\xA1", true},   {"ANSI_949", "\xB0", false},   {"ANSI_949", "\xFF", false},
        {"DOS850", "\x81", true},         {"ASCII", "\xE9", false},      {"UNDEFINED", "\xE9", true},
    };
    for (const Case& c : cases) EXPECT_EQ(khost::text::codePageHolds(c.codePage, c.text), c.held) << c.codePage << " " << shown(c.text);
}

// --- a drawing that names no code page

// Read in the host's ANSI_949, it names that code page once it holds text beyond ASCII: in its
// header, in a header made for it, or in place of a blank name; holding ASCII only, it comes
// back as it was.
TEST(DxfCodePage, ADrawingThatNamedNoneNamesItsCodePageOnceItHoldsTextBeyondAscii) {
    const std::string entities = "  0\nSECTION\n  2\nENTITIES\n  0\nTEXT\n  8\n0\n  1\nplain\n  0\nENDSEC\n  0\nEOF\n";
    const std::string header = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n";
    const std::string blank = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  9\n$DWGCODEPAGE\n  3\n\n  0\nENDSEC\n";
    const std::string named = "  9\n$DWGCODEPAGE\n  3\nANSI_949\n";
    struct Case {
        const char* what;
        std::string file;
        std::string saved;  // with Hangul set
    } const cases[] = {
        {"no header", entities, "  0\nSECTION\n  2\nHEADER\n" + named + "  0\nENDSEC\n" + entities},
        {"a header without the code page", header + entities,
         "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n" + named + "  0\nENDSEC\n" + entities},
        {"a blank code page", blank + entities,
         "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n" + named + "  0\nENDSEC\n" + entities},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = readText(c.file);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->codePage, "ANSI_949") << "read in the code page a save names";
        EXPECT_TRUE(d->isDbcs());
        EXPECT_EQ(writeText(*d), c.file) << "ASCII only: as it was";
        Entity& e = *d->firstEntity();
        e.data.back().value = std::string("\xC7\xD1\xB1\xDB");  // Hangul in ANSI_949
        std::string expected = c.saved;
        expected.replace(expected.find("plain"), 5, "\xC7\xD1\xB1\xDB");
        EXPECT_EQ(shown(writeText(*d)), shown(expected));
    }
}

namespace {

TEST(HandleText, HandlesAreWrittenWithoutLeadingZerosAndReadBack) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},
        {0xF, "F"},
        {0x10, "10"},
        {0x1A2B, "1A2B"},
        {0xFFFFFFFF, "FFFFFFFF"},
        {0x100000000, "100000000"},
        {uint64_t(1) << 60, "1000000000000000"},
        {UINT64_MAX, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& [h, text] : cases) {
        EXPECT_EQ(khost::text::handleText(h), text);
        char room[khost::text::kHandleRoom];
        EXPECT_EQ(std::string(room, khost::text::putHandle(room, h)), text);
        EXPECT_EQ(khost::text::parseHandle(text), std::optional<uint64_t>(h)) << text;
    }
    for (const char* bad : {"", "G", "1 ", "-1", "10000000000000000"})
        EXPECT_EQ(khost::text::parseHandle(bad), std::nullopt) << bad;
}

}  // namespace

namespace {

// A kept table's texts (the views tblsearch and the plot read) decode as entities' texts do:
// carets, UTF-8 into the code page, characters it lacks as \U+XXXX.
TEST(TableTexts, ReadAsEntitiesTextsAre) {
    struct Case {
        const char* version;
        const char* codePage;
        std::string text;
    };
    const Case cases[] = {
        {"AC1027", "ANSI_1252", "caret^Jline ^ end"},
        {"AC1027", "ANSI_1252", "M\xC3\xA4\xC3\x9F \xCE\xA9^I"},  // ä and ß in the code page, Ω not
        {"AC1027", "ANSI_932", "\xE3\x82\xA2^Jx"},
        {"AC1027", "ANSI_932", "\xEF\xBD\xB1^Jx"},  // a half-width kana: one byte, from 0x81, before a caret
        {"AC1009", "ANSI_1252", "raw \xE4^Mx"},
        {"AC1009", "ANSI_932", "\x83\x41^Jx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.codePage + " " + shown(c.text));
        const Tags style = {{0, "TABLE"}, {2, "STYLE"}, {5, "3A"}, {70, "1"}, {0, "STYLE"}, {5, "3B"},
                            {2, "NOTES"}, {70, "0"}, {3, c.text}, {0, "ENDTAB"}};
        const std::string content = replaced(
            drawing(c.version, {{0, "TEXT"}, {5, "30"}, {8, "0"}, {10, "0"}, {20, "0"}, {30, "0"},
                                {40, "1"}, {1, c.text}},
                    c.codePage),
            "  0\nTABLE\n  2\nAPPID\n", text(style) + "  0\nTABLE\n  2\nAPPID\n");
        auto d = readText(content);
        ASSERT_TRUE(d);
        const auto records = khost::dxf::tableRecords(*d, "STYLE");
        ASSERT_EQ(records.size(), 1u);
        const Group* font = find(records[0], 3);
        ASSERT_TRUE(font);
        const auto entities = live(*d);
        ASSERT_EQ(entities.size(), 1u);
        EXPECT_EQ(shown(std::get<std::string>(font->value)), shown(textOf(*entities[0], 1)));
    }
}

}  // namespace
