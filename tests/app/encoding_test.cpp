// Conversion between the terminal's encoding and the drawing's code page.
#include "app/encoding.h"
#include "app/session.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace {

using kvapp::Converter;

const std::string kHangulUtf8 = "\xED\x95\x9C\xEA\xB8\x80";  // "Hangul" in two syllables
const std::string kHangul949 = "\xC7\xD1\xB1\xDB";

TEST(Encoding, ConvertsBothWays) {
    Converter in, out;
    ASSERT_TRUE(in.open("UTF-8", "CP949"));
    ASSERT_TRUE(out.open("CP949", "UTF-8"));
    EXPECT_EQ(in.convert("a " + kHangulUtf8), "a " + kHangul949);
    EXPECT_EQ(out.convertStream(kHangul949 + "!"), kHangulUtf8 + "!");
}

TEST(Encoding, RefusesWhatTheCodePageCannotHold) {
    Converter in;
    ASSERT_TRUE(in.open("UTF-8", "CP949"));
    EXPECT_FALSE(in.convert("\xF0\x9F\x98\x80"));  // an emoji
    EXPECT_FALSE(in.convert("\xFF"));              // not UTF-8 at all
}

// A refusal names the character and the code page, or the byte that is no character at all.
TEST(Encoding, RefusalNamesTheCharacterAndTheCodePage) {
    const struct {
        const char* terminal;
        std::string text;
        const char* why;
    } cases[] = {
        {"UTF-8", "Z\xC3\xBCrich", "\"\xC3\xBC\" (U+00FC) is not in the drawing's code page ANSI_949"},
        {"UTF-8", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\" (U+1F600) is not in the drawing's code page ANSI_949"},
        {"UTF-8", "Z\xFFrich", "the byte 0xFF is not UTF-8, the terminal's encoding"},
        {"UTF-8", "Z\xC3", "the byte 0xC3 is not UTF-8, the terminal's encoding"},
        {"ISO-8859-1", "Z\xFCrich", "\"\xFC\" (U+00FC) is not in the drawing's code page ANSI_949"},
    };
    for (const auto& c : cases) {
        Converter in;
        ASSERT_TRUE(in.open(c.terminal, "CP949"));
        size_t bad = 0;
        ASSERT_FALSE(in.convert(c.text, &bad)) << c.text;
        EXPECT_EQ(kvapp::unconvertibleReason(c.terminal, "ANSI_949", c.text, bad), c.why) << c.text;
    }
}

// Typed text reaches a drawing's code page with its ASCII as ASCII, also where iconv's table of
// the code page has another character there (DOS864's Arabic percent sign, JOHAB's won sign).
TEST(Encoding, TypedAsciiIsAsciiInEveryCodePage) {
    for (const char* codePage : {"CP864", "CP1361", "CP437", "CP949"}) {
        Converter in;
        ASSERT_TRUE(in.openToCodePage("UTF-8", codePage, std::string(codePage) == "CP1361" || std::string(codePage) == "CP949"));
        EXPECT_EQ(in.convert("50% C:\\temp ~"), "50% C:\\temp ~") << codePage;
    }
    Converter johab;
    ASSERT_TRUE(johab.openToCodePage("UTF-8", "CP1361", true));
    EXPECT_EQ(johab.convert("\\" + kHangulUtf8.substr(0, 3) + "\\"), "\\\xD0" "e\\");
}

// A character that iconv's table puts on an ASCII byte is no character of the code page: the
// byte is ASCII there. It becomes its escape where it stands, not that ASCII.
TEST(Encoding, ACharacterOnAnAsciiByteIsNotInTheCodePage) {
    const struct {
        const char* codePage;
        bool dbcs;
        std::string text;
        std::string converted;
    } cases[] = {
        {"CP864", false, "50\xD9\xAA", "50\\U+066A"},              // ARABIC PERCENT SIGN, 0x25 in the table
        {"CP864", false, "\xEF\xBA\x8D\xD9\xAA", "\xC7\\U+066A"},  // after an Arabic letter the table holds
        {"CP1361", true, "a\xE2\x82\xA9", "a\\U+20A9"},            // WON SIGN, 0x5C in the table
        {"CP1361", true, "\xED\x95\x9C\xE2\x82\xA9", "\xD0" "e\\U+20A9"},
    };
    for (const auto& c : cases) {
        Converter in;
        ASSERT_TRUE(in.openToCodePage("UTF-8", c.codePage, c.dbcs));
        EXPECT_EQ(in.convert(c.text), c.converted) << c.codePage << " " << c.text;
    }
}

// A character the code page lacks travels as \U+XXXX (beyond 16 bits as a UTF-16 pair), from
// a UTF-8 terminal or any other; output shows it as the character where the terminal has it,
// and leaves the escape where it has not. Bytes that are no character still stop the input.
TEST(Encoding, ACharacterTheCodePageLacksTravelsAsItsEscape) {
    const struct {
        const char* terminal;
        const char* codePage;
        bool dbcs;
        std::string typed;
        std::string held;
    } cases[] = {
        {"UTF-8", "CP949", true, "Z\xC3\xBCrich", "Z\\U+00FCrich"},
        {"UTF-8", "CP1252", false, "\xED\x95\x9C\xEA\xB8\x80 caf\xC3\xA9", "\\U+D55C\\U+AE00 caf\xE9"},
        {"UTF-8", "CP949", true, "\xF0\x9F\x98\x80", "\\U+D83D\\U+DE00"},
        {"ISO-8859-1", "CP949", true, "Z\xFCrich", "Z\\U+00FCrich"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.terminal) + " " + c.codePage + " " + c.typed);
        Converter in, out, stream;
        ASSERT_TRUE(in.openToCodePage(c.terminal, c.codePage, c.dbcs));
        ASSERT_TRUE(out.openFromCodePage(c.codePage, c.dbcs, c.terminal));
        ASSERT_TRUE(stream.openFromCodePage(c.codePage, c.dbcs, std::string(c.terminal) + "//TRANSLIT"));
        EXPECT_EQ(in.convert(c.typed), c.held);
        EXPECT_EQ(out.convert(c.held), c.typed);
        EXPECT_EQ(stream.convertStream(c.held), c.typed);
    }
    Converter western;
    ASSERT_TRUE(western.openFromCodePage("CP1252", false, "UTF-8"));
    EXPECT_EQ(western.convert("\\U+00E9 \\U+D55C"), "\\U+00E9 \xED\x95\x9C")
        << "an escape of a character the code page holds is text typed so, and stays";
    Converter latin1;
    ASSERT_TRUE(latin1.openFromCodePage("CP949", true, "ISO-8859-1"));
    EXPECT_EQ(latin1.convert("\\U+D55C \\U+00FC"), "\\U+D55C \xFC") << "no such character there: the escape";
    Converter in;
    ASSERT_TRUE(in.openToCodePage("UTF-8", "CP949", true));
    size_t bad = 99;
    const std::string latin = "ok\xC3\xBC\xFF";  // a character the code page lacks, then a byte that is not UTF-8
    EXPECT_FALSE(in.convert(latin, &bad));
    EXPECT_EQ(bad, 4u);
    EXPECT_EQ(kvapp::unconvertibleReason("UTF-8", "ANSI_949", latin, bad), "the byte 0xFF is not UTF-8, the terminal's encoding");
}

// Output shows a code page's ASCII as ASCII and its other characters converted, whatever the
// table holds at the ASCII bytes, and in a double-byte code page a lead byte keeps its trail
// byte, ASCII or not, whatever the pieces the output comes in.
TEST(Encoding, OutputShowsTheCodePagesAsciiAsAscii) {
    const std::string arabicAlef864 = "\xC7", arabicAlefUtf8 = "\xEF\xBA\x8D";  // ALEF, isolated form
    const std::string johabSyllable = "\xD0" "e", johabSyllableUtf8 = kHangulUtf8.substr(0, 3);
    const struct {
        const char* codePage;
        bool dbcs;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"CP864", false, "50% " + arabicAlef864 + "%", "50% " + arabicAlefUtf8 + "%"},
        {"CP1361", true, "C:\\" + johabSyllable + "\\x", "C:\\" + johabSyllableUtf8 + "\\x"},
        // The trail byte 0x5C of a JOHAB syllable is part of it, not a backslash.
        {"CP1361", true, "\x8B\x5C\\", "\xEA\xB7\xB6\\"},
        {"CP949", true, kHangul949 + "%", kHangulUtf8 + "%"},
        {"CP949", true, "a\xFF" "b", "a?b"},
        // A stateful converter holds the last letter back for a combining mark: it is shown all
        // the same (Hebrew "shalom").
        {"CP1255", false, "\xF9\xEC\xE5\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
    };
    for (const auto& c : cases) {
        Converter whole;
        ASSERT_TRUE(whole.openFromCodePage(c.codePage, c.dbcs, "UTF-8"));
        EXPECT_EQ(whole.convertStream(c.bytes), c.shown) << c.codePage;
        Converter strict;
        ASSERT_TRUE(strict.openFromCodePage(c.codePage, c.dbcs, "UTF-8"));
        if (c.shown.find('?') == std::string::npos) {
            EXPECT_EQ(strict.convert(c.bytes), c.shown) << c.codePage;
        }
        // Every split into two pieces gives the same.
        for (size_t at = 1; at < c.bytes.size(); ++at) {
            Converter split;
            ASSERT_TRUE(split.openFromCodePage(c.codePage, c.dbcs, "UTF-8"));
            std::string shown = split.convertStream(c.bytes.substr(0, at));
            shown += split.convertStream(c.bytes.substr(at));
            EXPECT_EQ(shown, c.shown) << c.codePage << " split at " << at;
        }
    }
    Converter strict;
    ASSERT_TRUE(strict.openFromCodePage("CP949", true, "UTF-8"));
    size_t bad = 0;
    EXPECT_FALSE(strict.convert("ab" + kHangul949.substr(0, 1), &bad)) << "half a character at the end";
    EXPECT_EQ(bad, 2u);
    EXPECT_FALSE(strict.convert("a\xFF", &bad));
    EXPECT_EQ(bad, 1u);
}

TEST(Encoding, StreamKeepsASplitCharacterForTheNextPiece) {
    Converter out;
    ASSERT_TRUE(out.open("CP949", "UTF-8"));
    EXPECT_EQ(out.convertStream(kHangul949.substr(0, 3)), kHangulUtf8.substr(0, 3));
    EXPECT_EQ(out.convertStream(kHangul949.substr(3)), kHangulUtf8.substr(3));
}

TEST(Encoding, StreamShowsAStrayByteAsQuestionMark) {
    Converter out;
    ASSERT_TRUE(out.open("CP949", "UTF-8"));
    EXPECT_EQ(out.convertStream("a\xFF" "b"), "a?b");
}

// ASCII pieces pass through without conversion only where that gives what conversion gives:
// not behind half a character, and not for encodings that show ASCII otherwise.
TEST(Encoding, AsciiPiecesConvertAsEveryOtherPiece) {
    Converter out;
    ASSERT_TRUE(out.open("CP949", "UTF-8"));
    EXPECT_EQ(out.convertStream("\nplain text\n"), "\nplain text\n");
    EXPECT_EQ(out.convertStream(kHangul949.substr(0, 1)), "");
    EXPECT_EQ(out.convertStream(kHangul949.substr(1, 1) + "ab"), kHangulUtf8.substr(0, 3) + "ab");
    // In code page 949 a lead byte also takes an ASCII letter as its trail byte.
    Converter whole;
    ASSERT_TRUE(whole.open("CP949", "UTF-8"));
    const std::string joined = whole.convertStream("\xB0" "b");
    ASSERT_EQ(joined.size(), 3u) << "one Hangul syllable";
    EXPECT_EQ(out.convertStream("\xB0"), "");
    EXPECT_EQ(out.convertStream("b"), joined);

    Converter wide;
    ASSERT_TRUE(wide.open("CP949", "UTF-16LE"));
    EXPECT_EQ(wide.convertStream("ab"), std::string("a\0b\0", 4));
}

// The check looks at several bytes at once: a byte that needs conversion is seen wherever it
// stands in a piece, whatever the piece's length.
TEST(Encoding, PassesThroughSeesEveryByte) {
    Converter out;
    ASSERT_TRUE(out.open("CP949", "UTF-8"));
    for (size_t length = 1; length <= 40; ++length) {
        EXPECT_TRUE(out.passesThrough(std::string(length, 'a'))) << length;
        for (size_t at = 0; at < length; ++at) {
            for (char odd : {'\xC7', '\x80', '\xFF', '\0'}) {
                std::string piece(length, 'a');
                piece[at] = odd;
                EXPECT_FALSE(out.passesThrough(piece))
                    << "byte " << int(static_cast<unsigned char>(odd)) << " at " << at << " of " << length;
            }
        }
    }
    EXPECT_TRUE(out.passesThrough(std::string("\x7F\x01 ~\n\t", 6)));
}

TEST(Encoding, SameEncodingPassesThrough) {
    Converter c;
    ASSERT_TRUE(c.open("CP949", "CP949"));
    EXPECT_EQ(c.convertStream("\xFF\x01"), "\xFF\x01");
}

// Whatever the stream's buffering and the pieces' sizes, the file gets every byte in order and
// the partial line is the text after the last line break.
TEST(Output, EveryPieceArrivesInOrderWhateverTheBuffering) {
    const std::string pieces[] = {"\nnotice one", "\nnotice two\n", std::string(100, 'x'),
                                  "Prompt: ", std::string(70, 'y') + "\n", "a", "b\nc"};
    std::string want;
    for (const std::string& p : pieces) want += p;
    for (int mode : {_IOFBF, _IOLBF, _IONBF}) {
        FILE* f = std::tmpfile();
        if (f == nullptr) GTEST_SKIP() << "no temporary file";
        char buffer[64];
        std::setvbuf(f, mode == _IONBF ? nullptr : buffer, mode, sizeof buffer);
        std::string partial;
        {
            kvapp::Output out(f);
            for (const std::string& p : pieces) out.write(p);
            partial = out.partialLine();
            out.flush();
        }
        std::rewind(f);
        std::string got;
        for (int c; (c = std::fgetc(f)) != EOF;) got += static_cast<char>(c);
        std::fclose(f);
        EXPECT_EQ(got, want) << "buffering " << mode;
        EXPECT_EQ(partial, "c") << "buffering " << mode;
    }
}

}  // namespace

