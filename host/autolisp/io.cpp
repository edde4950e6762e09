// The builtins that read and write: printing to the command line or a file, the files of open,
// loading LISP files, and the input functions that take their answer from the next input line.
#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/text.h"

#include "khost/host.h"

#include "khost/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace khost::lisp {

using Kind = Value::Kind;

namespace {


// A file name of LISP as the system opens it.
std::string systemPath(Interp& in, const Value& name) {
    auto path = in.fromCodePage(stringArg(name));
    if (!path) throw LispError("bad argument value: the file name " + print(name) + " holds a character that the terminal's encoding does not hold");
    return *path;
}

// What a file holds, or nothing with *why set when it cannot be read whole.
std::optional<std::string> readWhole(const std::string& path, std::string* why) {
    auto text = files::readFile(path, why);
    // A UTF-8 byte-order mark names the encoding and is no part of the first line.
    if (text && text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
    return text;
}

// Opens a file for writing (w) or appending (a), not waiting for a pipe's reader: a pipe that
// no one reads cannot be opened. Null when it cannot be.
std::FILE* openForWriting(const std::string& path, char mode) {
#if defined(_WIN32)
    return std::fopen(path.c_str(), mode == 'w' ? "w" : "a");
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (mode == 'w' ? O_TRUNC : O_APPEND), 0666);
    if (fd < 0) return nullptr;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, mode == 'w' ? "w" : "a");
    if (f == nullptr) ::close(fd);
    return f;
#endif
}

std::string cannotWrite(const std::string& name, int err) {
    return "cannot write to " + print(Value::ofStr(name)) + ": " + std::strerror(err != 0 ? err : EIO);
}

// What files dropped without close could not write when they were closed.
std::vector<std::string>& lostWrites() {
    static std::vector<std::string> lines;
    return lines;
}

// Prints a value as princ (0), prin1 (1) or print (2) does, to the command line or a file.
Value output(Interp& in, Args& a, int style) {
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

// Whether initget's bits refuse the number (2: zero, 4: a negative one), saying why.
bool refusedByInitget(const InputSettings& s, double value) {
    const char* why = (s.bits & 2) && value == 0 ? "\nValue must be nonzero.\n"
                      : (s.bits & 4) && value < 0 ? "\nValue must be positive.\n"
                                                   : nullptr;
    if (why != nullptr) host().print(why);
    return why != nullptr;
}

// getint and getreal: a number (in range, and as initget allows) or a keyword; an empty answer
// gives nil unless initget refused it. A wrong answer says why and asks again.
Value getNumber(Interp& in, Args& a, bool integer) {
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
        if (refusedByInitget(s, value)) continue;
        return result;
    }
}

// A point typed as the CAD program takes one: x,y or x,y,z; @dx,dy[,dz] from the base point
// (the origin without one); @distance<angle in degrees. Nothing for any other text.
std::optional<Point> typedPoint(const std::string& given, const Point* base) {
    std::string s = given;
    Point from;
    bool relative = false;
    if (!s.empty() && s[0] == '@') {
        relative = true;
        if (base) from = *base;
        s.erase(0, 1);
    }
    auto number = [](const std::string& t, double& out) {
        const std::string u = trimmed(t);
        if (u.empty()) return false;
        char* end = nullptr;
        errno = 0;
        out = std::strtod(u.c_str(), &end);
        return *end == '\0' && errno == 0 && std::isfinite(out);
    };
    Point p;
    p.is3d = true;
    const size_t lt = s.find('<');
    if (relative && lt != std::string::npos) {
        double dist, degrees;
        if (!number(s.substr(0, lt), dist) || !number(s.substr(lt + 1), degrees)) return std::nullopt;
        const double a = degrees * kPi / 180;
        p.x = from.x + dist * std::cos(a), p.y = from.y + dist * std::sin(a), p.z = from.z;
        return p;
    }
    double c[3] = {0, 0, 0};
    size_t n = 0, at = 0;
    for (;;) {
        const size_t comma = s.find(',', at);
        if (n == 3 || !number(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at), c[n]))
            return std::nullopt;
        ++n;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (n < 2) return std::nullopt;
    p.x = c[0] + from.x, p.y = c[1] + from.y, p.z = (n == 3 ? c[2] : 0) + (relative ? from.z : 0);
    return p;
}

// The base point and the prompt of getpoint, getcorner, getdist and getangle: a point and a text
// in either order, nil for either left out.
struct PointPrompt {
    std::optional<Point> base;
    std::string prompt;
};
PointPrompt pointPrompt(const Args& a) {
    PointPrompt r;
    for (const Value& v : a) {
        if (v.isNil()) continue;
        if (v.kind == Kind::Str)
            r.prompt = v.text();
        else
            r.base = pointArg(v);
    }
    return r;
}

// What getpoint and its kin read: the answer's value when it is nil (an empty answer, unless
// initget refuses one) or a keyword of initget; else nothing, with the text to read a value from
// in out.
std::optional<Value> readAnswer(const InputSettings& s, const std::string& prompt, std::string& out) {
    for (;;) {
        out = trimmed(answer(prompt));
        if (out.empty()) {
            if (!(s.bits & 1)) return Value::nil();
            host().print("\nRequires a value.\n");
            continue;
        }
        if (auto k = matchKeyword(s, out)) return Value::ofStr(*k);
        return std::nullopt;
    }
}

// getpoint, and getcorner (whose base point is needed): a point from the next input line.
Value getPoint(Interp& in, Args& a, bool corner) {
    PointPrompt pp = pointPrompt(a);
    if (corner && !pp.base) badType("2D/3D point:", a[0]);
    const InputSettings s = takeSettings(in);
    for (;;) {
        std::string given;
        if (auto v = readAnswer(s, pp.prompt, given)) return *v;
        if (auto p = typedPoint(given, pp.base ? &*pp.base : nullptr)) return Value::point(p->x, p->y, p->z);
        host().print("\nInvalid point.\n");
    }
}

// getdist (angle false) and getangle (true): a number (an angle in degrees), or a point whose
// distance or angle from the base point is the answer; without a base, a second point read next.
Value getMeasure(Interp& in, Args& a, bool angle) {
    PointPrompt pp = pointPrompt(a);
    const InputSettings s = takeSettings(in);
    const char* invalid = angle ? "\nRequires valid numeric angle or second point.\n" : "\nRequires numeric distance or two points.\n";
    for (;;) {
        std::string given;
        if (auto v = readAnswer(s, pp.prompt, given)) return *v;
        errno = 0;
        char* end = nullptr;
        double v = std::strtod(given.c_str(), &end);
        bool ok = *end == '\0' && errno == 0 && std::isfinite(v);
        if (ok && angle) v = v * kPi / 180;
        if (!ok) {
            std::optional<Point> p = typedPoint(given, pp.base ? &*pp.base : nullptr);
            std::optional<Point> from = pp.base;
            if (p && !from) {
                // The first of two points: the second comes on the next line.
                from = p;
                p = typedPoint(trimmed(answer("\nSpecify second point: ")), &*from);
            }
            if (p) {
                const double dx = p->x - from->x, dy = p->y - from->y, dz = p->z - from->z;
                ok = true;
                if (angle) {
                    v = std::atan2(dy, dx);
                    if (v < 0) v += 2 * kPi;
                } else {
                    v = std::sqrt(dx * dx + dy * dy + dz * dz);
                }
            }
        }
        if (!ok) {
            host().print(invalid);
            continue;
        }
        if (refusedByInitget(s, v)) continue;
        return Value::ofReal(v);
    }
}

// getfiled: the file name on the next input line (the CAD program's dialog is not here), the
// default extension added to a name that has none; nil for an empty answer, as for a cancelled
// dialog.
Value getFiled(Interp& in, Args& a) {
    const std::string& title = stringArg(a[0]);
    const std::string& fallback = stringArg(a[1]);
    const std::string& ext = stringArg(a[2]);
    intArg(a[3]);
    takeSettings(in);
    std::string given = trimmed(answer(title + (fallback.empty() ? "" : " <" + fallback + ">") + ": "));
    if (given.size() >= 2 && given.front() == '"' && given.back() == '"') given = given.substr(1, given.size() - 2);
    if (given.empty()) return Value::nil();
    const size_t slash = given.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? given : given.substr(slash + 1);
    if (!ext.empty() && ext != "*" && base.find('.') == std::string::npos) given += "." + ext;
    return Value::ofStr(given);
}

}  // namespace

File::~File() {
    if (out && std::fclose(out) != 0) lostWrites().push_back(cannotWrite(name, errno));
}

std::vector<std::string> Interp::closeFiles() {
    std::vector<std::string> failures = std::move(lostWrites());
    lostWrites().clear();
    for (const std::weak_ptr<File>& w : state_->writing) {
        std::shared_ptr<File> f = w.lock();
        if (!f || !f->out) continue;
        f->closed = true;
        const int failed = std::fclose(f->out);
        f->out = nullptr;
        if (failed) failures.push_back(cannotWrite(f->name, errno));
    }
    state_->writing.clear();
    return failures;
}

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

const Builtin kFileRows[] = {
    {"PRINC", 0, 2, [](Interp& in, Args& a) { return output(in, a, 0); }},
    {"PRIN1", 0, 2, [](Interp& in, Args& a) { return output(in, a, 1); }},
    {"PRINT", 0, 2, [](Interp& in, Args& a) { return output(in, a, 2); }},
    {"TERPRI", 0, 0, [](Interp& in, Args& a) {
        in.write("\n");
        return Value::nil();
    }},

    // Files: read whole when opened, in the drawing's code page from then on; written as each
    // text comes, converted back.
    {"OPEN", 2, 2, [](Interp& in, Args& a) {
        const std::string& name = stringArg(a[0]);
        std::string mode = stringArg(a[1]);
        if (mode != "r" && mode != "w" && mode != "a" && mode != "R" && mode != "W" && mode != "A") badValue(a[1]);
        const std::string path = systemPath(in, a[0]);
        auto f = std::make_shared<File>();
        f->name = name;
        f->mode = static_cast<char>(mode[0] | 0x20);
        if (f->mode == 'r') {
            // A file that is not there, or not to be read, gives nil; one that cannot be read
            // whole (too large for memory or for the bound) is said so, never cut.
            if (!files::isReadable(path)) return Value::nil();
            std::string why;
            auto text = readWhole(path, &why);
            if (!text) throw LispError("cannot read " + print(a[0]) + ": " + why);
            auto converted = in.toCodePage(*text);
            if (!converted)
                throw LispError(print(a[0]) + " holds a character that the drawing's code page does not hold");
            f->text = std::move(*converted);
        } else {
            struct stat st {};
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Value::nil();
            f->out = openForWriting(path, f->mode);
            if (!f->out) return Value::nil();
            auto& writing = in.builtinState().writing;
            if (writing.size() >= 64 && (writing.size() & (writing.size() - 1)) == 0)
                writing.erase(std::remove_if(writing.begin(), writing.end(), [](const std::weak_ptr<File>& w) { return w.expired(); }),
                              writing.end());
            writing.push_back(f);
        }
        return Value::ofFile(std::move(f));
    }},
    {"CLOSE", 1, 1, [](Interp&, Args& a) {
        File* f = a[0].file();
        if (!f) badType("streamp", a[0]);
        if (f->closed) return Value::nil();
        f->closed = true;
        f->text = std::string();
        if (f->out) {
            int failed = std::fclose(f->out);
            f->out = nullptr;
            if (failed) throw LispError(cannotWrite(f->name, errno));
        }
        return Value::nil();
    }},
    {"READ-LINE", 0, 1, [](Interp& in, Args& a) {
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
    }},
    {"READ-CHAR", 0, 1, [](Interp& in, Args& a) {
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
    }},
    {"WRITE-LINE", 1, 2, [](Interp& in, Args& a) {
        const std::string& s = stringArg(a[0]);
        if (a.size() == 2 && !a[1].isNil())
            writeToFile(in, fileArg(a[1], true), s + "\n");
        else
            in.write(s + "\n");
        return a[0];
    }},
    {"WRITE-CHAR", 1, 2, [](Interp& in, Args& a) {
        int32_t code = intArg(a[0]);
        if (code < 0 || code > 255) badValue(a[0]);
        std::string s(1, static_cast<char>(code));
        if (a.size() == 2 && !a[1].isNil())
            writeToFile(in, fileArg(a[1], true), s);
        else
            in.write(s);
        return a[0];
    }},
    // A file found: a name with a folder as it is, one without in the current folder, then in
    // the drawing's. The name found, in the form given.
    {"FINDFILE", 1, 1, [](Interp& in, Args& a) {
        const std::string& name = stringArg(a[0]);
        if (name.empty()) return Value::nil();
        const std::string path = systemPath(in, a[0]);
        if (files::isReadable(path)) return a[0];
        if (name.find_first_of("/\\") != std::string::npos || !host().hasDrawing()) return Value::nil();
        const std::string& drawing = host().current().path;
        size_t slash = drawing.find_last_of("/\\");
        if (slash == std::string::npos) return Value::nil();
        std::string inFolder = drawing.substr(0, slash + 1) + path;
        if (!files::isReadable(inFolder)) return Value::nil();
        auto shown = in.toCodePage(drawing.substr(0, slash + 1));
        return shown ? Value::ofStr(*shown + name) : Value::nil();
    }},

    // Loading LISP files: the value of the last expression; on failure the second argument when
    // given, else an error.
    {"LOAD", 1, 2, [](Interp& in, Args& a) {
        const std::string path = systemPath(in, a[0]);
        std::string error;
        auto text = in.readFile(path, &error);
        if (!text) text = in.readFile(path + ".lsp", &error);
        if (!text) {
            if (a.size() == 2) return a[1];
            throw LispError("LOAD failed: " + print(a[0]));
        }
        auto source = lispFileText(*text, host().hasDrawing() ? host().current().codePage : "ANSI_949", &error);
        if (!source) {
            if (a.size() == 2) return a[1];
            throw LispError("LOAD failed: " + print(a[0]) + ": " + error);
        }
        Value last;
        in.evalText(*source, [&last](const Value& v) { last = v; });
        return last;
    }},

    // Input functions: the answer is the next input line.
    {"INITGET", 0, 2, [](Interp& in, Args& a) {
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
    }},
    {"GETSTRING", 0, 2, [](Interp& in, Args& a) {
        // (getstring [cr] [prompt]): a first argument that is no text is the cr flag. The
        // answer is the whole line, spaces and all.
        size_t at = a.size() == 2 || (a.size() == 1 && a[0].kind != Kind::Str) ? 1 : 0;
        std::string prompt = promptArg(a, at);
        takeSettings(in);
        return Value::ofStr(answer(prompt));
    }},
    {"GETINT", 0, 1, [](Interp& in, Args& a) { return getNumber(in, a, true); }},
    {"GETREAL", 0, 1, [](Interp& in, Args& a) { return getNumber(in, a, false); }},
    {"GETKWORD", 0, 1, [](Interp& in, Args& a) {
        const std::string prompt = promptArg(a, 0);
        const InputSettings s = takeSettings(in);
        for (;;) {
            std::string given = trimmed(answer(prompt));
            if (given.empty() && !(s.bits & 1)) return Value::nil();
            if (auto k = matchKeyword(s, given)) return Value::ofStr(*k);
            host().print("\nInvalid option keyword.\n");
        }
    }},
    {"GETPOINT", 0, 2, [](Interp& in, Args& a) { return getPoint(in, a, false); }},
    {"GETCORNER", 1, 2, [](Interp& in, Args& a) { return getPoint(in, a, true); }},
    {"GETDIST", 0, 2, [](Interp& in, Args& a) { return getMeasure(in, a, false); }},
    {"GETANGLE", 0, 2, [](Interp& in, Args& a) { return getMeasure(in, a, true); }},
    {"GETORIENT", 0, 2, [](Interp& in, Args& a) { return getMeasure(in, a, true); }},
    {"GETFILED", 4, 4, getFiled},
};

BuiltinRows fileBuiltins() { return rowsOf(kFileRows); }

}  // namespace khost::lisp
