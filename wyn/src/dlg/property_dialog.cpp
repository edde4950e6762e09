// The property dialog on the command line: it draws the parameters as a numbered table with
// the instructions under it and reads one instruction a line until the user accepts or
// cancels. Every change goes to a working copy; the caller's list is replaced only on accept.
#include "property_dialog.h"

#include "WynAppDlg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace wyn {
namespace {

constexpr size_t kMaxText = WYN_PARAM_TEXT_SIZE - 1;  // name "=" value, in characters
constexpr size_t kMinWidth = 40;
constexpr size_t kMaxWidth = 78;

const char kTitle[] = " Kestavor Properties ";
const char kFooter[] = "E n value | R n name | A name=value | D n | M n m | OK | Cancel | Help";
const char kPrompt[] = "\nInstruction: ";

const char* const kHelp[] = {
    "Instructions (any case; the first letter is enough):",
    "  E n value      Edit: give parameter n a new value (nothing after n empties it)",
    "  R n name       Rename parameter n",
    "  A name=value   Add a parameter at the end (A name adds it with an empty value)",
    "  D n            Delete parameter n",
    "  M n m          Move parameter n to place m",
    "  L              List the parameters again (so does an empty line)",
    "  OK             Accept the list and close the dialog",
    "  C              Cancel: close the dialog, the properties stay as they were",
    "  H or ?         Show these instructions",
    "A name is not empty and holds no \"=\"; name=value is at most 255 characters.",
};

enum class Instruction { Edit, Rename, Add, Delete, Move, List, Ok, Cancel, Help, Unknown };

struct Keyword {
    const char* word;
    Instruction instruction;
};

// The first letters are all different, so any prefix of a word names one instruction.
const Keyword kKeywords[] = {
    {"EDIT", Instruction::Edit},     {"RENAME", Instruction::Rename},
    {"ADD", Instruction::Add},       {"DELETE", Instruction::Delete},
    {"MOVE", Instruction::Move},     {"LIST", Instruction::List},
    {"OK", Instruction::Ok},         {"CANCEL", Instruction::Cancel},
    {"HELP", Instruction::Help},     {"?", Instruction::Help},
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits off the first word of text; text keeps what follows it, leading blanks dropped.
std::string takeWord(std::string& text) {
    size_t e = 0;
    while (e < text.size() && !isSpace(text[e])) ++e;
    std::string word = text.substr(0, e);
    while (e < text.size() && isSpace(text[e])) ++e;
    text.erase(0, e);
    return word;
}

Instruction lookUp(const std::string& word) {
    std::string upper;
    for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Keyword& k : kKeywords) {
        if (!upper.empty() && std::strncmp(k.word, upper.c_str(), upper.size()) == 0 &&
            upper.size() <= std::strlen(k.word))
            return k.instruction;
    }
    return Instruction::Unknown;
}

class Dialog {
public:
    Dialog(WynParamList& work, const Terminal& terminal) : work_(work), term_(terminal) {}

    int run(WynParamList& caller) {
        redraw();
        for (;;) {
            std::optional<std::string> line = term_.read(kPrompt);
            if (!line) return WYN_DLG_CANCEL;
            std::string rest = trim(*line);
            if (rest.empty()) {
                draw();
                continue;
            }
            std::string word = takeWord(rest);
            switch (lookUp(word)) {
                case Instruction::Edit: edit(rest); break;
                case Instruction::Rename: rename(rest); break;
                case Instruction::Add: add(rest); break;
                case Instruction::Delete: remove(rest); break;
                case Instruction::Move: move(rest); break;
                case Instruction::List: draw(); break;
                case Instruction::Help: help(); break;
                case Instruction::Ok: caller.swapData(work_); return WYN_DLG_OK;
                case Instruction::Cancel: return WYN_DLG_CANCEL;
                case Instruction::Unknown:
                    say("Unknown instruction \"" + word + "\"; type H for the instructions.");
                    break;
            }
        }
    }

private:
    // Explains why an instruction was refused.
    void say(const std::string& line) {
        term_.print("\n" + line);
        if (term_.refused) term_.refused();
    }

    // The list drawn again after a change, where the dialog draws itself.
    void redraw() {
        if (term_.drawsItself) draw();
    }

    void draw() {
        const int n = work_.getCount();
        const size_t numberWidth = std::to_string(std::max(n, 1)).size();
        size_t nameWidth = 4;  // "Name"
        for (int i = 0; i < n; ++i)
            nameWidth = std::max(nameWidth, std::strlen(work_.getAt(i)->getName()));

        std::vector<std::string> rows;
        rows.push_back(row("#", "Name", "Value", numberWidth, nameWidth));
        for (int i = 0; i < n; ++i) {
            const WynParamData* p = work_.getAt(i);
            rows.push_back(row(std::to_string(i + 1), p->getName(), p->getValue(), numberWidth,
                               nameWidth));
        }
        if (n == 0) rows.push_back("  (no properties)");

        size_t width = std::max(kMinWidth, std::strlen(kFooter));
        for (const std::string& r : rows) width = std::max(width, r.size());
        width = std::min(width, kMaxWidth);

        std::string title = "==" + std::string(kTitle);
        std::string out = "\n" + title + std::string(width > title.size() ? width - title.size() : 2, '=');
        for (const std::string& r : rows) out += "\n" + r;
        out += "\n" + std::string(width, '-');
        out += "\n" + std::string(kFooter);
        term_.print(out);
    }

    static std::string row(const std::string& number, const std::string& name,
                           const std::string& value, size_t numberWidth, size_t nameWidth) {
        std::string r(2 + numberWidth - std::min(numberWidth, number.size()), ' ');
        r += number + "  " + name;
        r += std::string(nameWidth - std::min(nameWidth, name.size()), ' ');
        r += "  " + value;
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    }

    void help() {
        std::string out;
        for (const char* line : kHelp) out += "\n" + std::string(line);
        term_.print(out);
    }

    // Reads a parameter number (1 to the count) off the front of text; explains and gives -1
    // when there is none. usage is the instruction's form for the explanation.
    int takeIndex(std::string& text, const char* usage) {
        std::string word = takeWord(text);
        if (word.empty()) {
            say(std::string("Which parameter? ") + usage);
            return -1;
        }
        const int n = work_.getCount();
        bool digits = word.size() <= 9 &&
                      std::all_of(word.begin(), word.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
        int number = digits ? std::atoi(word.c_str()) : 0;
        if (!digits || number < 1 || number > n) {
            if (n == 0)
                say("No parameter " + word + ": the list is empty.");
            else
                say("No parameter " + word + ": the numbers run from 1 to " + std::to_string(n) +
                    ".");
            return -1;
        }
        return number - 1;
    }

    // True when name=value can be stored whole; otherwise explains. A NUL byte would end the
    // stored text early, so it is refused like a text that is too long.
    bool fits(const std::string& name, const std::string& value) {
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            say("A name or value cannot hold a NUL character.");
            return false;
        }
        size_t length = name.size() + 1 + value.size();
        if (length <= kMaxText) return true;
        say("Too long: name=value would be " + std::to_string(length) + " characters; at most " +
            std::to_string(kMaxText) + " fit.");
        return false;
    }

    // True when name may name a parameter other than the one at index skip; otherwise explains.
    bool acceptableName(const std::string& name, int skip) {
        if (name.empty()) {
            say("A name cannot be empty.");
            return false;
        }
        if (name.find('=') != std::string::npos) {
            say("A name cannot hold \"=\".");
            return false;
        }
        for (int i = 0; i < work_.getCount(); ++i) {
            if (i != skip && name == work_.getAt(i)->getName()) {
                say("Parameter " + std::to_string(i + 1) + " is named " + name + " already.");
                return false;
            }
        }
        return true;
    }

    void outOfMemory() { say("Out of memory; the list is unchanged."); }

    void edit(std::string rest) {
        int i = takeIndex(rest, "E n value");
        if (i < 0) return;
        WynParamData* p = work_.getAt(i);
        if (!fits(p->getName(), rest)) return;
        if (!p->setValue(rest.c_str())) return outOfMemory();
        redraw();
    }

    void rename(std::string rest) {
        int i = takeIndex(rest, "R n name");
        if (i < 0) return;
        WynParamData* p = work_.getAt(i);
        if (!acceptableName(rest, i) || !fits(rest, p->getValue())) return;
        if (!p->setName(rest.c_str())) return outOfMemory();
        redraw();
    }

    void add(const std::string& rest) {
        if (rest.empty()) return say("What to add? A name=value");
        size_t eq = rest.find('=');
        std::string name = trim(rest.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trim(rest.substr(eq + 1));
        if (!acceptableName(name, -1) || !fits(name, value)) return;
        if (!work_.insertParam(work_.getCount(), name.c_str(), value.c_str()))
            return outOfMemory();
        redraw();
    }

    void remove(std::string rest) {
        int i = takeIndex(rest, "D n");
        if (i < 0) return;
        if (!rest.empty()) return say("D takes one parameter number: D n");
        work_.deleteData(i);
        redraw();
    }

    void move(std::string rest) {
        int from = takeIndex(rest, "M n m");
        if (from < 0) return;
        int to = takeIndex(rest, "M n m");
        if (to < 0) return;
        if (!rest.empty()) return say("M takes two parameter numbers: M n m");
        work_.moveData(from, to);
        redraw();
    }

    WynParamList& work_;
    const Terminal& term_;
};

}  // namespace

int runPropertyDialog(WynParamList& list, const Terminal& terminal) {
    WynParamList work;
    for (int i = 0; i < list.getCount(); ++i) {
        const WynParamData* p = list.getAt(i);
        if (p == nullptr) continue;
        if (!work.insertParam(work.getCount(), p->getName(), p->getValue())) {
            terminal.print("\nThe property dialog cannot open: out of memory.");
            return -1;
        }
    }
    Dialog dialog(work, terminal);
    return dialog.run(list);
}

}  // namespace wyn
