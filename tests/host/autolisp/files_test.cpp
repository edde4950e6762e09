// Files of open, close, read-line, write-line, read-char, write-char, findfile, load, the output
// functions with a file, and the input functions that take their answer from the next input line.
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include "host/dxf/fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using khost::lisp::Interp;
using lisptest::check;
using lisptest::run;

// A quoted LISP string of a path.
std::string q(const std::string& s) { return "\"" + s + "\""; }

class LispFiles : public ::testing::Test {
protected:
    void SetUp() override { khost::host().reset(); }
    void TearDown() override { khost::host().reset(); }
    const std::string dir = dxftest::tempDir();
};

TEST_F(LispFiles, WrittenTextReadsBack) {
    Interp in;
    const std::string path = dir + "/report.csv";
    check(in, {
        {("(setq f (open " + q(path) + " \"w\"))").c_str(), ("#<file " + q(path) + ">").c_str()},
        {"(type f)", "FILE"},
        {"(write-line \"name,value\" f)", "\"name,value\""},
        {"(princ \"a\" f)", "\"a\""},
        {"(prin1 \"b\" f)", "\"b\""},
        {"(print 12 f)", "12"},
        {"(write-char 65 f)", "65"},
        {"(close f)", "nil"},
        {"(close f)", "nil"},  // a second close does no harm
        {"(write-line \"late\" f)", ("; error: bad argument value: #<file " + q(path) + "> is closed").c_str()},
    });
    EXPECT_EQ(dxftest::readFile(path), "name,value\na\"b\"\n12 A");
    check(in, {
        {("(setq f (open " + q(path) + " \"a\"))").c_str(), ("#<file " + q(path) + ">").c_str()},
        {"(write-line \"\" f)", "\"\""},
        {"(write-line \"more\" f)", "\"more\""},
        {"(close f)", "nil"},
        {("(setq f (open " + q(path) + " \"r\"))").c_str(), ("#<file " + q(path) + ">").c_str()},
        {"(read-line f)", "\"name,value\""},
        {"(read-char f)", "97"},
        {"(read-line f)", "\"\\\"b\\\"\""},
        {"(read-line f)", "\"12 A\""},
        {"(read-line f)", "\"more\""},
        {"(read-line f)", "nil"},
        {"(read-char f)", "nil"},
        {"(write-line \"x\" f)", ("; error: bad argument value: #<file " + q(path) + "> is open for reading").c_str()},
        {"(close f)", "nil"},
        {"(read-line f)", ("; error: bad argument value: #<file " + q(path) + "> is closed").c_str()},
    });
}

TEST_F(LispFiles, LinesEndInOneCharacterWhateverTheFile) {
    Interp in;
    const std::string path = dxftest::writeFile(dir + "/crlf.txt", "\xEF\xBB\xBF" "ab\r\nc\r\n\r\nlast");
    check(in, {
        {("(setq f (open " + q(path) + " \"r\"))").c_str(), ("#<file " + q(path) + ">").c_str()},
        {"(read-char f)", "97"},  // the byte-order mark is no part of the text
        {"(read-char f)", "98"},
        {"(read-char f)", "10"},
        {"(read-line f)", "\"c\""},
        {"(read-line f)", "\"\""},
        {"(read-line f)", "\"last\""},
        {"(read-line f)", "nil"},
    });
}

TEST_F(LispFiles, RefusalsAndFilesThatCannotOpen) {
    Interp in;
    check(in, {
        {("(open " + q(dir + "/missing.txt") + " \"r\")").c_str(), "nil"},
        {("(open " + q(dir) + " \"r\")").c_str(), "nil"},  // a folder is no file
        {("(open " + q(dir) + " \"w\")").c_str(), "nil"},
        {("(open " + q(dir + "/no/such/folder.txt") + " \"w\")").c_str(), "nil"},
        {("(open " + q(dir + "/x.txt") + " \"x\")").c_str(), "; error: bad argument value: \"x\""},
        {("(open " + q(dir + "/x.txt") + ")").c_str(), "; error: too few arguments"},
        {"(open 5 \"r\")", "; error: bad argument type: stringp 5"},
        {"(read-line 5)", "; error: bad argument type: streamp 5"},
        {"(close \"f\")", "; error: bad argument type: streamp \"f\""},
        {"(write-line 5)", "; error: bad argument type: stringp 5"},
        {"(princ 1 'f)", "; error: bad argument type: streamp F"},
        {"(write-char 256)", "; error: bad argument value: 256"},
    });
}

TEST_F(LispFiles, UppercaseModesOpenToo) {
    Interp in;
    const std::string path = dir + "/upper.txt";
    EXPECT_EQ(run(in, "(close (open " + q(path) + " \"W\"))"), "nil");
    EXPECT_EQ(run(in, "(read-line (open " + q(path) + " \"R\"))"), "nil");
}

// What files hold and what their names are: the terminal's encoding, converted to and from the
// drawing's code page by the converters the program gives. Here the terminal's ä (UTF-8) is the
// code page's byte E4; a text the other side cannot hold is refused and nothing of it written.
TEST_F(LispFiles, TextAndNamesAreConverted) {
    Interp in;
    in.setFileEncoding(
        [](const std::string& t) -> std::optional<std::string> {
            if (t.find('\xFF') != std::string::npos) return std::nullopt;
            std::string out;
            for (size_t i = 0; i < t.size(); ++i) {
                if (t.compare(i, 2, "\xC3\xA4") == 0) {
                    out += '\xE4';
                    ++i;
                } else {
                    out += t[i];
                }
            }
            return out;
        },
        [](const std::string& t) -> std::optional<std::string> {
            if (t.find('\x01') != std::string::npos) return std::nullopt;
            std::string out;
            for (char c : t) out += c == '\xE4' ? std::string("\xC3\xA4") : std::string(1, c);
            return out;
        });
    const std::string name = dir + "/m\xE4rz.txt";  // in the code page
    check(in, {
        {("(setq f (open " + q(name) + " \"w\"))").c_str(), ("#<file " + q(name) + ">").c_str()},
        {"(write-line \"\\344\" f)", "\"\xE4\""},
        {"(write-line \"\\001\" f)", ("; error: cannot write to " + q(name) + ": the text holds a character that the terminal's encoding does not hold").c_str()},
        {"(close f)", "nil"},
    });
    EXPECT_EQ(dxftest::readFile(dir + "/m\xC3\xA4rz.txt"), "\xC3\xA4\n");
    check(in, {
        {("(setq f (open " + q(name) + " \"r\"))").c_str(), ("#<file " + q(name) + ">").c_str()},
        {"(strlen (read-line f))", "1"},
        {("(findfile " + q(name) + ")").c_str(), q(name).c_str()},
        {("(open \"\\001\" \"w\")"), "; error: bad argument value: the file name \"\x01\" holds a character that the terminal's encoding does not hold"},
    });
    const std::string bad = dxftest::writeFile(dir + "/bad.txt", "a\xFF");
    EXPECT_EQ(run(in, "(open " + q(bad) + " \"r\")"),
              "; error: " + q(bad) + " holds a character that the drawing's code page does not hold");
}

TEST_F(LispFiles, FindfileLooksBesideTheDrawing) {
    Interp in;
    dxftest::writeFile(dir + "/beside.lsp", "(setq x 1)");
    check(in, {
        {("(findfile " + q(dir + "/beside.lsp") + ")").c_str(), q(dir + "/beside.lsp").c_str()},
        {("(findfile " + q(dir + "/none.lsp") + ")").c_str(), "nil"},
        {("(findfile " + q(dir) + ")").c_str(), "nil"},
        {"(findfile \"\")", "nil"},
        {"(findfile \"beside.lsp\")", "nil"},
    });
    khost::host().newDrawing().path = dir + "/plan.dxf";
    EXPECT_EQ(run(in, "(findfile \"beside.lsp\")"), q(dir + "/beside.lsp"));
}

TEST_F(LispFiles, LoadOpensTheConvertedName) {
    Interp in;
    std::vector<std::string> asked;
    in.setFileReader([&asked](const std::string& path, std::string*) -> std::optional<std::string> {
        asked.push_back(path);
        return std::string("'loaded");
    });
    in.setFileEncoding(nullptr, [](const std::string& t) -> std::optional<std::string> { return "[" + t + "]"; });
    EXPECT_EQ(run(in, "(load \"lib.lsp\")"), "LOADED");
    EXPECT_EQ(asked, std::vector<std::string>{"[lib.lsp]"});
}

// --- input from the next line

class LispInput : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        khost::host().newDrawing();
    }
    void TearDown() override { khost::host().reset(); }
    // Evaluates text with the lines given as the input that follows; the value, and the output.
    std::pair<std::string, std::string> answer(const std::string& text, std::vector<std::string> lines) {
        khost::host().queueInput(std::move(lines));
        khost::host().takeOutput();
        std::string v = run(in, text);
        return {v, khost::host().takeOutput()};
    }
    Interp in;
};

struct InputCase {
    const char* input;
    std::vector<std::string> lines;
    const char* value;
    const char* output;  // what was printed: prompts and messages
};

TEST_F(LispInput, AnswersComeFromTheNextLines) {
    const InputCase cases[] = {
        {"(getstring \"Name: \")", {"Kim Lee"}, "\"Kim Lee\"", "Name: "},
        {"(getstring t \"Name: \")", {"  spaced  "}, "\"  spaced  \"", "Name: "},
        {"(getstring)", {""}, "\"\"", ""},
        {"(getstring \"Name: \")", {}, "; error: Function cancelled", "Name: "},
        {"(getint \"Count: \")", {"12"}, "12", "Count: "},
        {"(getint)", {""}, "nil", ""},
        {"(getint \"N: \")", {"abc", "1.5", "-7"}, "-7",
         "N: \nRequires an integer value.\nN: \nRequires an integer value.\nN: "},
        {"(getint \"N: \")", {"40000", "3"}, "3", "N: \nRequires an integer between -32768 and 32767.\nN: "},
        {"(getint \"N: \")", {"x"}, "; error: Function cancelled", "N: \nRequires an integer value.\nN: "},
        {"(getreal \"R: \")", {"2.5"}, "2.5", "R: "},
        {"(getreal \"R: \")", {"3"}, "3.0", "R: "},
        {"(getreal \"R: \")", {"two", "1e3"}, "1000.0", "R: \nRequires numeric value.\nR: "},
        {"(progn (initget 1) (getint \"N: \"))", {"", "4"}, "4", "N: \nRequires a value.\nN: "},
        {"(progn (initget 6) (getreal \"R: \"))", {"0", "-1", "2"}, "2.0",
         "R: \nValue must be nonzero.\nR: \nValue must be positive.\nR: "},
        {"(progn (initget \"Yes No\") (getkword \"Sure? \"))", {"y"}, "\"Yes\"", "Sure? "},
        {"(progn (initget \"Yes No\") (getkword \"Sure? \"))", {"NO"}, "\"No\"", "Sure? "},
        {"(progn (initget \"Yes No\") (getkword \"Sure? \"))", {""}, "nil", "Sure? "},
        {"(progn (initget \"Yes No\") (getkword \"Sure? \"))", {"maybe", "n"}, "\"No\"",
         "Sure? \nInvalid option keyword.\nSure? "},
        {"(progn (initget 1 \"Yes No\") (getkword \"Sure? \"))", {"", "y"}, "\"Yes\"",
         "Sure? \nInvalid option keyword.\nSure? "},
        {"(progn (initget \"LType eXit\") (getkword))", {"lty"}, "\"LType\"", ""},
        {"(progn (initget \"LType eXit\") (getkword))", {"x"}, "\"eXit\"", ""},
        {"(progn (initget \"LType eXit\") (getkword))", {"exit"}, "\"eXit\"", ""},
        {"(progn (initget \"LType eXit\") (getkword))", {"l", "lt"}, "\"LType\"", "\nInvalid option keyword.\n"},
        {"(progn (initget \"LTYPE,LT\") (getkword))", {"lt"}, "\"LTYPE\"", ""},
        {"(progn (initget \"Last\") (getint \"N: \"))", {"L"}, "\"Last\"", "N: "},
        // initget holds for the next input function only.
        {"(progn (initget 1) (getint) (getint))", {"1", ""}, "nil", ""},
        {"(initget 1 \"a\" 2)", {}, "; error: too many arguments", ""},
        {"(initget \"a\" 2)", {}, "; error: bad argument type: stringp 2", ""},
        {"(initget 'a)", {}, "; error: bad argument type: stringp A", ""},
        {"(read-line)", {"typed line"}, "\"typed line\"", ""},
        {"(list (read-char) (read-char) (read-char) (read-line))", {"ab", "next"}, "(97 98 10 \"next\")", ""},
    };
    for (const InputCase& c : cases) {
        auto [value, output] = answer(c.input, c.lines);
        EXPECT_EQ(value, c.value) << c.input;
        EXPECT_EQ(output, c.output) << c.input;
    }
}

// getpoint and its kin read x,y[,z], @dx,dy from the base point or @distance<angle, or a number.
TEST_F(LispInput, PointsDistancesAndAnglesComeFromTheNextLines) {
    const InputCase cases[] = {
        {"(getpoint \"Point: \")", {"1,2"}, "(1.0 2.0 0.0)", "Point: "},
        {"(getpoint '(1 1 1) \"To: \")", {"@2,3"}, "(3.0 4.0 1.0)", "To: "},
        {"(getpoint \"From: \" '(1 1))", {"@2<90"}, "(1.0 3.0 0.0)", "From: "},
        {"(getpoint)", {"a,b", "1,2,3"}, "(1.0 2.0 3.0)", "\nInvalid point.\n"},
        {"(getpoint)", {""}, "nil", ""},
        {"(progn (initget 1 \"Undo\") (getpoint \"Next: \"))", {"", "u"}, "\"Undo\"", "Next: \nRequires a value.\nNext: "},
        {"(getpoint 5)", {}, "; error: bad argument type: 2D/3D point: 5", ""},
        {"(getcorner '(0 0) \"Corner: \")", {"4,5"}, "(4.0 5.0 0.0)", "Corner: "},
        {"(getcorner)", {}, "; error: too few arguments", ""},
        {"(getdist \"Length: \")", {"12.5"}, "12.5", "Length: "},
        {"(getdist '(0 0))", {"3,4"}, "5.0", ""},
        {"(getdist)", {"0,0", "0,2"}, "2.0", "\nSpecify second point: "},
        {"(getdist)", {"far", "1"}, "1.0", "\nRequires numeric distance or two points.\n"},
        {"(progn (initget 6) (getdist))", {"0", "-1", "2"}, "2.0", "\nValue must be nonzero.\n\nValue must be positive.\n"},
        {"(getangle \"Angle: \")", {"90"}, "1.5708", "Angle: "},
        {"(getangle '(0 0))", {"0,-1"}, "4.71239", ""},
        {"(getangle)", {"north"}, "; error: Function cancelled", "\nRequires valid numeric angle or second point.\n"},
        {"(getfiled \"Open plan\" \"\" \"dxf\" 0)", {"plans/level1"}, "\"plans/level1.dxf\"", "Open plan: "},
        {"(getfiled \"Report\" \"out.csv\" \"csv\" 1)", {"\"a b.csv\""}, "\"a b.csv\"", "Report <out.csv>: "},
        {"(getfiled \"Open\" \"\" \"dxf\" 0)", {""}, "nil", "Open: "},
    };
    for (const InputCase& c : cases) {
        auto [value, output] = answer(c.input, c.lines);
        EXPECT_EQ(value, c.value) << c.input;
        EXPECT_EQ(output, c.output) << c.input;
    }
}

}  // namespace
