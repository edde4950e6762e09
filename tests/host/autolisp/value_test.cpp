// The reader and the printer of LISP values.
#include "khost/autolisp.h"
#include "khost/host.h"

#include <gtest/gtest.h>

namespace {

using khost::lisp::Value;

// Reads one expression and prints it back with prin1.
std::string roundTrip(const std::string& text) {
    size_t pos = 0;
    auto r = khost::lisp::read(text, pos);
    if (r.error) return "error: " + r.error->message;
    if (!r.value) return "<nothing>";
    return khost::lisp::print(*r.value);
}

struct Case {
    const char* input;
    const char* printed;
};

TEST(LispReader, ReadsAndPrintsAsAutoLisp) {
    const Case cases[] = {
        {"42", "42"},
        {"-7", "-7"},
        {"+3", "3"},
        {"2147483647", "2147483647"},
        {"2147483648", "2.14748e+09"},  // too big for 32 bits: a real
        {"2.5", "2.5"},
        {"2.", "2.0"},
        {".5", "0.5"},
        {"1000.0", "1000.0"},
        {"1e6", "1.0e+06"},
        {"1234567.0", "1.23457e+06"},
        {"-0.001", "-0.001"},
        {"\"a \\\"b\\\" \\\\ c\"", "\"a \\\"b\\\" \\\\ c\""},
        {"\"line\\nnext\\ttab\"", "\"line\\nnext\\ttab\""},
        {"\"\\101\\102\"", "\"AB\""},
        {"foo", "FOO"},
        {"1+", "1+"},
        {"-", "-"},
        {"nil", "nil"},
        {"NIL", "nil"},
        {"t", "T"},
        {"()", "nil"},
        {"(1 2.0 \"x\" sym)", "(1 2.0 \"x\" SYM)"},
        {"(1 . 2)", "(1 . 2)"},
        {"(1 2 . 3)", "(1 2 . 3)"},
        {"(1 . (2 3))", "(1 2 3)"},
        {"(1 . nil)", "(1)"},
        {"'a", "(QUOTE A)"},
        {"'(1 (2 (3)))", "(QUOTE (1 (2 (3))))"},
        {"( a ; comment\n b )", "(A B)"},
        {"(a ;| inline |; b)", "(A B)"},
        {"   ; only a comment", "<nothing>"},
        {"", "<nothing>"},
        {"(1 2", "error: malformed list on input"},
        {")", "error: extra right paren on input"},
        {"\"open", "error: malformed string on input"},
        {"( . 2)", "error: misplaced dot on input"},
        {"(1 . 2 3)", "error: misplaced dot on input"},
        {"(1 . )", "error: misplaced dot on input"},
        {".", "error: misplaced dot on input"},
    };
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.input), c.printed) << "input: " << c.input;
}

// The escape of a character the drawing's code page lacks is the seven characters of the text,
// read and printed as they are; a backslash before anything else keeps its AutoLISP meaning.
TEST(LispReader, TheEscapeOfACharacterIsKeptAsItIs) {
    const struct {
        const char* input;
        std::string value;
        const char* printed;
    } cases[] = {
        {"\"caf\\U+00E9\"", "caf\\U+00E9", "\"caf\\U+00E9\""},
        {"\"\\U+D83D\\U+DE00!\"", "\\U+D83D\\U+DE00!", "\"\\U+D83D\\U+DE00!\""},
        {"\"\\\\U+00E9\"", "\\U+00E9", "\"\\U+00E9\""},       // a backslash, then U+00E9: the same text
        {"\"\\U+00e9\"", "U+00e9", "\"U+00e9\""},                // no escape: the backslash goes
        {"\"\\U+00E\"", "U+00E", "\"U+00E\""},
        {"\"a\\\\b\"", "a\\b", "\"a\\\\b\""},
    };
    for (const auto& c : cases) {
        size_t pos = 0;
        auto r = khost::lisp::read(c.input, pos);
        ASSERT_TRUE(r.value) << c.input;
        EXPECT_EQ(r.value->text(), c.value) << c.input;
        EXPECT_EQ(khost::lisp::print(*r.value), c.printed) << c.input;
    }
}

TEST(LispReader, ReadsSeveralExpressionsInTurn) {
    std::string text = "(setq a 1) b \"c\"  ";
    size_t pos = 0;
    std::vector<std::string> got;
    for (;;) {
        auto r = khost::lisp::read(text, pos);
        ASSERT_FALSE(r.error) << r.error->message;
        if (!r.value) break;
        got.push_back(khost::lisp::print(*r.value));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"(SETQ A 1)", "B", "\"c\""}));
}

TEST(LispReader, ErrorGivesWhereTheExpressionBegan) {
    std::string text = "  (a (b)";
    size_t pos = 0;
    auto r = khost::lisp::read(text, pos);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->offset, 2u);
}

TEST(LispReader, RefusesNestingDeeperThanItFollows) {
    std::string deep(100000, '(');
    EXPECT_EQ(roundTrip(deep + std::string(100000, ')')), "error: too deeply nested on input");
    std::string quotes(100000, '\'');
    EXPECT_EQ(roundTrip(quotes + "a"), "error: too deeply nested on input");
    // Innermost () is nil: 499 lists around it.
    EXPECT_EQ(roundTrip(std::string(500, '(') + std::string(500, ')')),
              std::string(499, '(') + "nil" + std::string(499, ')'));
}

TEST(LispReader, OpenDepthIgnoresStringsAndComments) {
    const std::pair<const char*, int> cases[] = {
        {"(a (b c)", 1},
        {"(a \"(((\" b", 1},
        {"(a ; ((( \n b", 1},
        {"(a ;| ) |; b", 1},
        {"(a) (b)", 0},
        {"(a))", -1},
        {"(princ \"open string", 1},
        {"\"a \\\" (\"", 0},
    };
    for (const auto& [text, depth] : cases) EXPECT_EQ(khost::lisp::openDepth(text), depth) << text;
}

// A growing text looked at piece by piece gives, after each piece, the depth that a look at the
// whole of it gives: also where a piece ends inside an escape, a double-byte character, a ';'
// that may open a block comment, or the '|' that may close one.
TEST(LispReader, OpenDepthOfAGrowingTextIsThatOfTheWhole) {
    khost::host().reset();
    khost::host().newDrawing().codePage = "ANSI_932";
    const std::string texts[] = {
        "(a (b \"c\\\" (\" d)\n e) (f",
        "(a ;| ( |; (b ;|;|; c)\n;( x\n)",
        "(setq s \"\x95\x5C(\" t \"\x95\")",
        "(a\n;|\n|\n;)\n(",
        "(princ \"open\\",
    };
    for (const std::string& text : texts) {
        for (size_t step = 1; step <= 3; ++step) {
            khost::lisp::DepthScan scan;
            for (size_t end = 0; end <= text.size(); end += step) {
                const std::string_view prefix(text.data(), end);
                EXPECT_EQ(khost::lisp::openDepth(prefix, scan), khost::lisp::openDepth(prefix))
                    << "text [" << text << "] after " << end << " bytes, in pieces of " << step;
            }
        }
    }
    khost::host().reset();
}

// In a double-byte code page the trail byte of a character may be 0x5C, a backslash in ASCII:
// in a string it is part of its character, never an escape, when read and when printed.
TEST(LispReader, ATrailByteThatLooksLikeABackslashIsPartOfItsCharacter) {
    khost::host().reset();
    khost::host().newDrawing().codePage = "ANSI_932";
    const std::string hyo = "\x95\x5C";  // a kanji whose trail byte is 0x5C
    const std::string ji = "\x8E\xA6";
    size_t pos = 0;
    auto r = khost::lisp::read("\"" + hyo + ji + "\"", pos);
    ASSERT_TRUE(r.value) << (r.error ? r.error->message : "");
    EXPECT_EQ(r.value->text(), hyo + ji);
    EXPECT_EQ(roundTrip("\"" + hyo + "\""), "\"" + hyo + "\"");
    EXPECT_EQ(khost::lisp::openDepth("(strlen \"" + hyo + "\")"), 0);
    // A lead byte that ends a string, or stands before a quote, pairs with nothing: the string
    // still ends at its quote, and prints so that it reads back the same.
    pos = 0;
    r = khost::lisp::read("\"a\x95\" 1", pos);
    ASSERT_TRUE(r.value) << (r.error ? r.error->message : "");
    EXPECT_EQ(r.value->text(), "a\x95");
    EXPECT_EQ(khost::lisp::print(*r.value), "\"a\x95\"");
    EXPECT_EQ(roundTrip("\"\\225\\\"\""), "\"\\225\\\"\"");
    // In a single-byte code page the same byte is a backslash.
    khost::host().current().codePage = "ANSI_1252";
    EXPECT_EQ(roundTrip("\"\x95\\\\\""), "\"\x95\\\\\"");
    khost::host().reset();
}

TEST(LispPrinter, PrincLeavesStringsBare) {
    Value v = Value::ofList({Value::ofStr("a\"b"), Value::ofInt(1)});
    EXPECT_EQ(khost::lisp::princ(v), "(a\"b 1)");
    EXPECT_EQ(khost::lisp::print(v), "(\"a\\\"b\" 1)");
}

TEST(LispPrinter, NamesAndSetsShowTheirNumbers) {
    ads_name n = {0, 0x2a};
    EXPECT_EQ(khost::lisp::print(Value::ofEName(n)), "<Entity name: 2a>");
    ads_name s = {1, 0x5};
    EXPECT_EQ(khost::lisp::print(Value::ofPickSet(s)), "<Selection set: 100000005>");
}

TEST(LispValue, EqualComparesStructureAndNumbers) {
    auto list = [](std::vector<Value> v) { return Value::ofList(std::move(v)); };
    EXPECT_TRUE(equal(list({Value::ofInt(1), Value::ofStr("a")}), list({Value::ofInt(1), Value::ofStr("a")})));
    EXPECT_TRUE(equal(Value::ofInt(2), Value::ofReal(2.0)));
    EXPECT_FALSE(equal(Value::ofStr("a"), Value::ofSym("a")));
    EXPECT_FALSE(equal(Value::dotted({Value::ofInt(1)}, Value::ofInt(2)), list({Value::ofInt(1), Value::ofInt(2)})));
    EXPECT_TRUE(Value::ofList({}).isNil());
    EXPECT_EQ(khost::lisp::print(Value::point(1, 2.5, 0)), "(1.0 2.5 0.0)");
}

// Values share their heap part between copies: a copy, an assignment from a value's own element
// and the joining of a shared tail must each leave every other holder's value as it was.
TEST(LispValue, CopiesAndAssignmentsLeaveOtherHoldersAlone) {
    using khost::lisp::print;
    const Value inner = Value::ofList({Value::ofStr("b"), Value::ofInt(2)});
    Value outer = Value::ofList({Value::ofStr("a"), inner});
    const Value copy = outer;

    outer = outer.cdr().car();  // assigned its own element: the list it came from goes
    EXPECT_EQ(print(outer), "(\"b\" 2)");
    EXPECT_EQ(print(copy), "(\"a\" (\"b\" 2))");

    Value moved = std::move(outer);
    EXPECT_TRUE(outer.isNil()) << print(outer);  // NOLINT(bugprone-use-after-move): moved-from is nil
    EXPECT_EQ(print(moved), "(\"b\" 2)");

    // A tail held elsewhere is copied into the joined list; one held nowhere else is taken.
    const Value tail = Value::dotted({Value::ofInt(3)}, Value::ofInt(4));
    EXPECT_EQ(print(Value::dotted({Value::ofInt(1)}, tail)), "(1 3 . 4)");
    EXPECT_EQ(print(tail), "(3 . 4)");
    EXPECT_EQ(print(Value::dotted({Value::ofInt(1)}, Value::dotted({Value::ofInt(3)}, Value::ofStr("x")))),
              "(1 3 . \"x\")");

    // Parts of dropped values are made again for new ones: the new values hold their own data.
    for (int i = 0; i < 1000; ++i) {
        Value s = Value::ofStr("text " + std::to_string(i));
        Value l = Value::ofList({s, Value::ofInt(i)});
        ASSERT_EQ(print(l), "(\"text " + std::to_string(i) + "\" " + std::to_string(i) + ")");
    }
    EXPECT_EQ(print(copy), "(\"a\" (\"b\" 2))");
}

// Symbols are numbered once: the same name, however it was written, is the same symbol.
TEST(LispValue, SymbolsOfOneNameAreOneSymbol) {
    const Value a = Value::ofSym("width-of");
    const Value b = Value::ofSym("WIDTH-OF");
    EXPECT_EQ(a.integer, b.integer);
    EXPECT_EQ(a.text(), "WIDTH-OF");
    EXPECT_TRUE(equal(a, b));
    EXPECT_FALSE(equal(a, Value::ofSym("WIDTH-OFF")));
    EXPECT_EQ(khost::lisp::symbolName(khost::lisp::symbolNumber("WIDTH-OF")), "WIDTH-OF");
    size_t pos = 0;
    auto r = khost::lisp::read("(Width-Of nil t)", pos);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.value->car().integer, a.integer);
    EXPECT_TRUE(r.value->cdr().car().isNil());
    EXPECT_EQ(r.value->cdr().cdr().car().kind, Value::Kind::T);
}

}  // namespace
