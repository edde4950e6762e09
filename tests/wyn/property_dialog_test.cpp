// The property dialog driven by scripted input: what it shows, what each instruction does to the
// list, and that mistakes, cancelling and end of input leave the list as it was.
#include "property_dialog.h"

#include <WynAppDlg.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// A terminal that answers prompts from a list of lines and then reports end of input.
struct ScriptedTerminal {
    std::deque<std::string> input;
    std::string output;
    std::vector<std::string> prompts;
    wyn::Terminal terminal;

    explicit ScriptedTerminal(Texts lines) : input(lines.begin(), lines.end()) {
        terminal.read = [this](const std::string& prompt) -> std::optional<std::string> {
            prompts.push_back(prompt);
            output += prompt;
            if (input.empty()) return std::nullopt;
            std::string line = input.front();
            input.pop_front();
            return line;
        };
        terminal.print = [this](const std::string& text) { output += text; };
    }
};

Texts contents(const WynParamList& list) {
    Texts out;
    for (int i = 0; list.getAt(i) != nullptr; ++i)
        out.push_back(std::string(list.getAt(i)->getName()) + "=" + list.getAt(i)->getValue());
    return out;
}

void fill(WynParamList& list, const Texts& params) {
    for (const std::string& p : params) {
        size_t eq = p.find('=');
        list.addParam(p.substr(0, eq).c_str(), p.substr(eq + 1).c_str());
    }
}

struct DialogRun {
    int result;
    Texts list;
    std::string output;
    size_t unreadLines;
};

DialogRun runDialog(const Texts& params, const Texts& lines) {
    WynParamList list;
    fill(list, params);
    ScriptedTerminal term(lines);
    int result = wyn::runPropertyDialog(list, term.terminal);
    return {result, contents(list), term.output, term.input.size()};
}

TEST(PropertyDialog, ShowsEveryParameterNumberedInAlignedColumns) {
    DialogRun r = runDialog({"a=1", "width=2.5", "x=y=z", "abc="}, {"OK"});
    EXPECT_NE(r.output.find("Kestavor Properties"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n  #  Name   Value\n"
                            "  1  a      1\n"
                            "  2  width  2.5\n"
                            "  3  x      y=z\n"
                            "  4  abc\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("E n value | R n name | A name=value | D n | M n m | OK | Cancel | Help"),
              std::string::npos)
        << r.output;
}

TEST(PropertyDialog, NumbersAlignPastNine) {
    Texts params;
    for (int i = 1; i <= 10; ++i) params.push_back("p" + std::to_string(i) + "=" + std::to_string(i));
    DialogRun r = runDialog(params, {"C"});
    EXPECT_NE(r.output.find("\n   1  p1    1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n  10  p10   10\n"), std::string::npos) << r.output;
}

TEST(PropertyDialog, AnEmptyListSaysSo) {
    DialogRun r = runDialog({}, {"OK"});
    EXPECT_NE(r.output.find("(no properties)"), std::string::npos) << r.output;
    EXPECT_EQ(r.result, WYN_DLG_OK);
    EXPECT_EQ(r.list, Texts{});
}

struct EditCase {
    const char* what;
    Texts lines;
    Texts expected;
};

TEST(PropertyDialog, InstructionsChangeTheListAndOkAcceptsIt) {
    const EditCase cases[] = {
        {"accept unchanged", {"OK"}, {"a=1", "b=2", "c=3"}},
        {"edit a value", {"E 2 20", "OK"}, {"a=1", "b=20", "c=3"}},
        {"edit keeps spaces inside the value", {"edit 1 two  words ", "ok"},
         {"a=two  words", "b=2", "c=3"}},
        {"edit a value holding = and ,", {"E 3 x=1,2", "OK"}, {"a=1", "b=2", "c=x=1,2"}},
        {"edit to an empty value", {"E 1", "OK"}, {"a=", "b=2", "c=3"}},
        {"rename", {"R 1 alpha", "OK"}, {"alpha=1", "b=2", "c=3"}},
        {"rename to the same name", {"R 1 a", "OK"}, {"a=1", "b=2", "c=3"}},
        {"add with a value", {"A d=4", "OK"}, {"a=1", "b=2", "c=3", "d=4"}},
        {"add trims around =", {"add  d = 4 ", "OK"}, {"a=1", "b=2", "c=3", "d=4"}},
        {"add splits at the first =", {"A d=e=f", "OK"}, {"a=1", "b=2", "c=3", "d=e=f"}},
        {"add without a value", {"A d", "OK"}, {"a=1", "b=2", "c=3", "d="}},
        {"delete", {"D 2", "OK"}, {"a=1", "c=3"}},
        {"delete all", {"D 1", "D 1", "D 1", "OK"}, {}},
        {"move down", {"M 1 3", "OK"}, {"b=2", "c=3", "a=1"}},
        {"move up", {"move 3 1", "OK"}, {"c=3", "a=1", "b=2"}},
        {"words may be abbreviated or spelt out", {"DEL 1", "RENAME 1 B", "O"}, {"B=2", "c=3"}},
        {"list, help and empty lines change nothing", {"L", "", "H", "?", "  ", "OK"},
         {"a=1", "b=2", "c=3"}},
    };
    for (const EditCase& c : cases) {
        DialogRun r = runDialog({"a=1", "b=2", "c=3"}, c.lines);
        EXPECT_EQ(r.result, WYN_DLG_OK) << c.what << "\n" << r.output;
        EXPECT_EQ(r.list, c.expected) << c.what << "\n" << r.output;
        EXPECT_EQ(r.unreadLines, 0u) << c.what;
    }
}

TEST(PropertyDialog, ChangesAreShownAtOnce) {
    DialogRun r = runDialog({"a=1"}, {"E 1 42", "C"});
    EXPECT_NE(r.output.find("\n  1  a     42\n"), std::string::npos) << r.output;
}

struct CancelCase {
    const char* what;
    Texts lines;
    size_t unread;
};

TEST(PropertyDialog, CancelAndEndOfInputLeaveTheListAsItWas) {
    const CancelCase cases[] = {
        {"cancel at once", {"C"}, 0},
        {"cancel after edits", {"E 1 9", "D 2", "A z=0", "M 1 2", "R 1 q", "CANCEL"}, 0},
        {"end of input at once", {}, 0},
        {"end of input after edits", {"E 1 9", "D 2"}, 0},
        {"nothing read after cancel", {"C", "OK"}, 1},
    };
    for (const CancelCase& c : cases) {
        DialogRun r = runDialog({"a=1", "b=2", "c=3"}, c.lines);
        EXPECT_NE(r.result, WYN_DLG_OK) << c.what;
        EXPECT_EQ(r.list, (Texts{"a=1", "b=2", "c=3"})) << c.what;
        EXPECT_EQ(r.unreadLines, c.unread) << c.what;
    }
}

struct MistakeCase {
    std::string line;
    std::string message;
};

TEST(PropertyDialog, AMistakeIsExplainedInOneLineAndChangesNothing) {
    const std::string long200(200, 'x');
    const MistakeCase cases[] = {
        {"FROB 1", "Unknown instruction \"FROB\"; type H for the instructions."},
        {"OKAY", "Unknown instruction \"OKAY\"; type H for the instructions."},
        {"E", "Which parameter? E n value"},
        {"E 4 x", "No parameter 4: the numbers run from 1 to 3."},
        {"E 0 x", "No parameter 0: the numbers run from 1 to 3."},
        {"E two x", "No parameter two: the numbers run from 1 to 3."},
        {"E 99999999999 x", "No parameter 99999999999: the numbers run from 1 to 3."},
        {"R 1", "A name cannot be empty."},
        {"R 1 p=q", "A name cannot hold \"=\"."},
        {"R 1 b", "Parameter 2 is named b already."},
        {"A", "What to add? A name=value"},
        {"A =5", "A name cannot be empty."},
        {"A c=9", "Parameter 3 is named c already."},
        {"D", "Which parameter? D n"},
        {"D 1 2", "D takes one parameter number: D n"},
        {"M 1", "Which parameter? M n m"},
        {"M 1 5", "No parameter 5: the numbers run from 1 to 3."},
        {"M 1 2 3", "M takes two parameter numbers: M n m"},
        {"E 1 " + std::string(254, 'v'), "Too long: name=value would be 256 characters; at most 255 fit."},
        {"R 1 " + std::string(254, 'n'), "Too long: name=value would be 256 characters; at most 255 fit."},
        {"A " + long200 + "=" + long200, "Too long: name=value would be 401 characters; at most 255 fit."},
        {std::string("E 1 a\0b", 7), "A name or value cannot hold a NUL character."},
        {std::string("A n\0=1", 6), "A name or value cannot hold a NUL character."},
    };
    for (const MistakeCase& c : cases) {
        DialogRun r = runDialog({"a=1", "b=2", "c=3"}, {c.line, "OK"});
        SCOPED_TRACE(c.line.substr(0, 40));
        EXPECT_EQ(r.result, WYN_DLG_OK);
        EXPECT_EQ(r.list, (Texts{"a=1", "b=2", "c=3"}));
        // The explanation is one line right after the instruction, then the prompt again.
        EXPECT_NE(r.output.find("\nInstruction: \n" + c.message + "\nInstruction: "),
                  std::string::npos)
            << r.output;
    }
}

TEST(PropertyDialog, TheLongestTextThatFitsIsTaken) {
    DialogRun r = runDialog({"a=1"}, {"E 1 " + std::string(253, 'v'), "OK"});
    EXPECT_EQ(r.list, (Texts{"a=" + std::string(253, 'v')}));
}

TEST(PropertyDialog, AnEmptyListExplainsThatThereIsNoParameter) {
    DialogRun r = runDialog({}, {"D 1", "OK"});
    EXPECT_NE(r.output.find("\nNo parameter 1: the list is empty."), std::string::npos) << r.output;
}

TEST(PropertyDialog, HelpListsEveryInstruction) {
    DialogRun r = runDialog({}, {"HELP", "C"});
    for (const char* form : {"E n value", "R n name", "A name=value", "D n", "M n m", "OK",
                             "Cancel", "H or ?"})
        EXPECT_NE(r.output.find(form), std::string::npos) << form << "\n" << r.output;
}

TEST(PropertyDialog, TextsInTheDrawingsCodePagePassThroughUnchanged) {
    // Korean in code page 949: two bytes a character, some with a second byte in ASCII range.
    const std::string name = "\xc6\xf8";          // a double-byte character
    const std::string value = "\xb0\x41\xb1\x5c";  // second bytes 'A' and '\\'
    DialogRun r = runDialog({}, {"A " + name + "=" + value, "OK"});
    EXPECT_EQ(r.list, (Texts{name + "=" + value}));
}

TEST(PropertyDialog, FreesEveryListItMade) {
    const int before = wynLiveLists();
    runDialog({"a=1", "b=2"}, {"E 1 2", "OK"});
    runDialog({"a=1", "b=2"}, {"E 1 2", "C"});
    runDialog({"a=1", "b=2"}, {"E 1 2"});
    EXPECT_EQ(wynLiveLists(), before);
}

}  // namespace
