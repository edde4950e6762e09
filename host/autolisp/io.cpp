// The builtins that read and write: printing to the command line or a file, the files of open,
// loading LISP files, and the input functions that take their answer from the next input line.
#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/text.h"

#include "khost/host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace khost::lisp {

using Kind = Value::Kind;

namespace {

using Args = std::vector<Value>;

// A file name of LISP as the system opens it.
std::string systemPath(Interp& in, const Value& name) {
    auto path = in.fromCodePage(stringArg(name));
    if (!path) throw LispError("bad argument value: the file name " + print(name) + " holds a character that the terminal's encoding does not hold");
    return *path;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isReadableFile(const std::string& path) {
    if (isFolder(path)) return false;
    std::ifstream f(path, std::ios::binary);
    return bool(f);
}

// What a file holds, or nothing when it cannot be read.
std::optional<std::string> readWhole(const std::string& path) {
    if (isFolder(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = ss.str();
    // A UTF-8 byte-order mark names the encoding and is no part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// Prints a value as princ (0), prin1 (1) or print (2) does, to the command line or a file.
Value output(Interp& in, Args& a, int style) {
    needArgs(a, 0, 2);
    File* file = a.size() == 2 && !a[1].isNil() ? &fileArg(a[1], true) : nullptr;
    if (a.empty()) return noValue();
    const Value& v = a[0];
    std::string text = style == 0 ? princ(v) : style == 1 ? print(v) : "\n" + print(v) + " ";
    if (file)
        writeToFile(in, *file, text);
    else
        in.write(text);
    return v;
}

// The next line of input after prompt; an end of input cancels the function, as Escape does.
std::string answer(const std::string& prompt) {
    std::optional<std::string> line = host().readInput(prompt);
    if (!line) throw LispError("Function cancelled");
    std::string s = *line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The prompt argument of an input function: a text, or none.
std::string promptArg(const Args& a, size_t index) {
    if (a.size() <= index || a[index].isNil()) return "";
    return stringArg(a[index]);
}

std::string upper(std::string s) { return khost::text::foldName(s, detail::currentIsDbcs()); }

// The keyword an answer gives: each keyword is a word whose capitals are its abbreviation
// (eXit: X or EXIT; LType: LT, LTY... LTYPE), or WORD,ABBREVIATION. Without regard to case.
std::optional<std::string> matchKeyword(const InputSettings& s, const std::string& given) {
    const std::string in = upper(given);
    if (in.empty()) return std::nullopt;
    for (const std::string& k : s.keywords) {
        std::string full = k, abbrev;
        size_t comma = k.find(',');
        if (comma != std::string::npos) {
            full = k.substr(0, comma);
            abbrev = k.substr(comma + 1);
        } else {
            for (char c : k)
                if (c >= 'A' && c <= 'Z') abbrev += c;
        }
        const std::string uFull = upper(full), uAbbrev = upper(abbrev);
        if (in == uFull || in == uAbbrev) return full;
        // A word the capitals lead may be given from them on: LT, LTY, LTYP.
        if (!uAbbrev.empty() && uFull.compare(0, uAbbrev.size(), uAbbrev) == 0 && in.size() >= uAbbrev.size() &&
            uFull.compare(0, in.size(), in) == 0)
            return full;
    }
    return std::nullopt;
}

// The settings of the last initget, which hold for this one input function only.
InputSettings takeSettings(Interp& in) {
    InputSettings s = std::move(in.builtinState().next);
    in.builtinState().next = InputSettings{};
    return s;
}

// getint and getreal: a number (in range, and as initget allows) or a keyword; an empty answer
// gives nil unless initget refused it. A wrong answer says why and asks again.
Value getNumber(Interp& in, Args& a, bool integer) {
    needArgs(a, 0, 1);
    const std::string prompt = promptArg(a, 0);
    const InputSettings s = takeSettings(in);
    for (;;) {
        std::string given = trimmed(answer(prompt));
        if (given.empty()) {
            if (!(s.bits & 1)) return Value::nil();
            host().print("\nRequires a value.\n");
            continue;
        }
        if (auto k = matchKeyword(s, given)) return Value::ofStr(*k);
        errno = 0;
        char* end = nullptr;
        double value;
        Value result;
        if (integer) {
            long long n = std::strtoll(given.c_str(), &end, 10);
            if (*end != '\0' || errno != 0) {
                host().print("\nRequires an integer value.\n");
                continue;
            }
            if (n < -32768 || n > 32767) {
                host().print("\nRequires an integer between -32768 and 32767.\n");
                continue;
            }
            value = double(n);
            result = Value::ofInt(int32_t(n));
        } else {
            value = std::strtod(given.c_str(), &end);
            if (*end != '\0' || errno != 0 || !std::isfinite(value)) {
                host().print("\nRequires numeric value.\n");
                continue;
            }
            result = Value::ofReal(value);
        }
        if ((s.bits & 2) && value == 0) {
            host().print("\nValue must be nonzero.\n");
            continue;
        }
        if ((s.bits & 4) && value < 0) {
            host().print("\nValue must be positive.\n");
            continue;
        }
        return result;
    }
}

}  // namespace

File& fileArg(const Value& v, bool forWriting) {
    File* f = v.file();
    if (!f) badType("streamp", v);
    if (f->closed) throw LispError("bad argument value: " + print(v) + " is closed");
    if (forWriting != (f->mode != 'r'))
        throw LispError("bad argument value: " + print(v) + " is open for " + (f->mode == 'r' ? "reading" : "writing"));
    return *f;
}

void writeToFile(Interp& in, File& f, const std::string& text) {
    auto converted = in.fromCodePage(text);
    if (!converted)
        throw LispError("cannot write to " + print(Value::ofStr(f.name)) +
                        ": the text holds a character that the terminal's encoding does not hold");
    if (std::fwrite(converted->data(), 1, converted->size(), f.out) != converted->size())
        throw LispError("cannot write to " + print(Value::ofStr(f.name)) + ": " + std::strerror(errno));
}

void installFileBuiltins(Interp& interp) {
    auto def = [&interp](const char* name, BuiltinFunction fn) { interp.defineBuiltin(name, fn); };

    def("PRINC", [](Interp& in, Args& a) { return output(in, a, 0); });
    def("PRIN1", [](Interp& in, Args& a) { return output(in, a, 1); });
    def("PRINT", [](Interp& in, Args& a) { return output(in, a, 2); });
    def("TERPRI", [](Interp& in, Args& a) {
        needArgs(a, 0, 0);
        in.write("\n");
        return Value::nil();
    });

    // Files: read whole when opened, in the drawing's code page from then on; written as each
    // text comes, converted back.
    def("OPEN", [](Interp& in, Args& a) {
        needArgs(a, 2, 2);
        const std::string& name = stringArg(a[0]);
        std::string mode = stringArg(a[1]);
        if (mode != "r" && mode != "w" && mode != "a" && mode != "R" && mode != "W" && mode != "A") badValue(a[1]);
        const std::string path = systemPath(in, a[0]);
        auto f = std::make_shared<File>();
        f->name = name;
        f->mode = static_cast<char>(mode[0] | 0x20);
        if (f->mode == 'r') {
            auto text = readWhole(path);
            if (!text) return Value::nil();
            auto converted = in.toCodePage(*text);
            if (!converted)
                throw LispError(print(a[0]) + " holds a character that the drawing's code page does not hold");
            f->text = std::move(*converted);
        } else {
            if (isFolder(path)) return Value::nil();
            f->out = std::fopen(path.c_str(), f->mode == 'w' ? "w" : "a");
            if (!f->out) return Value::nil();
        }
        return Value::ofFile(std::move(f));
    });
    def("CLOSE", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        File* f = a[0].file();
        if (!f) badType("streamp", a[0]);
        if (f->closed) return Value::nil();
        f->closed = true;
        f->text = std::string();
        if (f->out) {
            int failed = std::fclose(f->out);
            f->out = nullptr;
            if (failed) throw LispError("cannot write to " + print(Value::ofStr(f->name)) + ": " + std::strerror(errno));
        }
        return Value::nil();
    });
    def("READ-LINE", [](Interp& in, Args& a) {
        needArgs(a, 0, 1);
        if (a.empty() || a[0].isNil()) {
            std::string& pending = in.builtinState().keyboard;
            if (!pending.empty()) {
                std::string line = pending.substr(0, pending.find('\n'));
                pending.clear();
                return Value::ofStr(std::move(line));
            }
            return Value::ofStr(answer(""));
        }
        File& f = fileArg(a[0], false);
        if (f.pos >= f.text.size()) return Value::nil();
        size_t end = f.text.find('\n', f.pos);
        if (end == std::string::npos) end = f.text.size();
        std::string line = f.text.substr(f.pos, end - f.pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        f.pos = end + 1;
        return Value::ofStr(std::move(line));
    });
    def("READ-CHAR", [](Interp& in, Args& a) {
        needArgs(a, 0, 1);
        if (a.empty() || a[0].isNil()) {
            std::string& pending = in.builtinState().keyboard;
            if (pending.empty()) pending = answer("") + "\n";
            int c = static_cast<unsigned char>(pending[0]);
            pending.erase(0, 1);
            return Value::ofInt(c);
        }
        File& f = fileArg(a[0], false);
        if (f.pos >= f.text.size()) return Value::nil();
        // A line ends in one character, 10, however the file ends its lines.
        if (f.text.compare(f.pos, 2, "\r\n") == 0) ++f.pos;
        return Value::ofInt(static_cast<unsigned char>(f.text[f.pos++]));
    });
    def("WRITE-LINE", [](Interp& in, Args& a) {
        needArgs(a, 1, 2);
        const std::string& s = stringArg(a[0]);
        if (a.size() == 2 && !a[1].isNil())
            writeToFile(in, fileArg(a[1], true), s + "\n");
        else
            in.write(s + "\n");
        return a[0];
    });
    def("WRITE-CHAR", [](Interp& in, Args& a) {
        needArgs(a, 1, 2);
        int32_t code = intArg(a[0]);
        if (code < 0 || code > 255) badValue(a[0]);
        std::string s(1, static_cast<char>(code));
        if (a.size() == 2 && !a[1].isNil())
            writeToFile(in, fileArg(a[1], true), s);
        else
            in.write(s);
        return a[0];
    });
    // A file found: a name with a folder as it is, one without in the current folder, then in
    // the drawing's. The name found, in the form given.
    def("FINDFILE", [](Interp& in, Args& a) {
        needArgs(a, 1, 1);
        const std::string& name = stringArg(a[0]);
        if (name.empty()) return Value::nil();
        const std::string path = systemPath(in, a[0]);
        if (isReadableFile(path)) return a[0];
        if (name.find_first_of("/\\") != std::string::npos || !host().hasDrawing()) return Value::nil();
        const std::string& drawing = host().current().path;
        size_t slash = drawing.find_last_of("/\\");
        if (slash == std::string::npos) return Value::nil();
        std::string inFolder = drawing.substr(0, slash + 1) + path;
        if (!isReadableFile(inFolder)) return Value::nil();
        auto shown = in.toCodePage(drawing.substr(0, slash + 1));
        return shown ? Value::ofStr(*shown + name) : Value::nil();
    });

    // Loading LISP files: the value of the last expression; on failure the second argument when
    // given, else an error.
    def("LOAD", [](Interp& in, Args& a) {
        needArgs(a, 1, 2);
        const std::string path = systemPath(in, a[0]);
        std::string error;
        auto text = in.readFile(path, &error);
        if (!text) text = in.readFile(path + ".lsp", &error);
        if (!text) {
            if (a.size() == 2) return a[1];
            throw LispError("LOAD failed: " + print(a[0]));
        }
        Value last;
        in.evalText(*text, [&last](const Value& v) { last = v; });
        return last;
    });

    // Input functions: the answer is the next input line.
    def("INITGET", [](Interp& in, Args& a) {
        needArgs(a, 0, 2);
        InputSettings s;
        size_t i = 0;
        if (i < a.size() && a[i].kind == Kind::Int) s.bits = a[i++].integer;
        if (i < a.size() && !a[i].isNil()) {
            std::istringstream words(stringArg(a[i++]));
            for (std::string w; words >> w;) s.keywords.push_back(w);
        }
        if (i < a.size()) {
            if (a[i].isNil()) ++i;
            if (i < a.size()) badType("stringp", a[i]);
        }
        in.builtinState().next = std::move(s);
        return Value::nil();
    });
    def("GETSTRING", [](Interp& in, Args& a) {
        needArgs(a, 0, 2);
        // (getstring [cr] [prompt]): a first argument that is no text is the cr flag. The
        // answer is the whole line, spaces and all.
        size_t at = a.size() == 2 || (a.size() == 1 && a[0].kind != Kind::Str) ? 1 : 0;
        std::string prompt = promptArg(a, at);
        takeSettings(in);
        return Value::ofStr(answer(prompt));
    });
    def("GETINT", [](Interp& in, Args& a) { return getNumber(in, a, true); });
    def("GETREAL", [](Interp& in, Args& a) { return getNumber(in, a, false); });
    def("GETKWORD", [](Interp& in, Args& a) {
        needArgs(a, 0, 1);
        const std::string prompt = promptArg(a, 0);
        const InputSettings s = takeSettings(in);
        for (;;) {
            std::string given = trimmed(answer(prompt));
            if (given.empty() && !(s.bits & 1)) return Value::nil();
            if (auto k = matchKeyword(s, given)) return Value::ofStr(*k);
            host().print("\nInvalid option keyword.\n");
        }
    });
}

}  // namespace khost::lisp
