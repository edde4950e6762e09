// System variables: getvar and setvar over a table of the variables scripts read and set, each
// with its kind, its default or the drawing's header variable it starts from, and what setvar
// takes; the read-only ones the host answers itself; any other header variable of the file.
#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/text.h"
#include "khost/dxf.h"

#include "khost/host.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace khost::lisp {

namespace {

enum class VarKind : uint8_t { Int, Real, Str, Point2, Point3 };

// A variable the host knows. Settable ones keep what setvar gives them for the session; an
// integer within [min, max], a real at least min, a text that check accepts.
struct SystemVariable {
    const char* name;
    VarKind kind;
    bool settable;
    const char* header;  // the file's header variable it starts from, if any
    double number;       // the default of an Int or Real
    const char* text;    // the default of a Str
    double min = 0, max = 0;
};

constexpr double kAny = 1e300;

// The CAD program's defaults, as a new drawing has them.
const SystemVariable kVariables[] = {
    {"ATTDIA", VarKind::Int, true, nullptr, 0, nullptr, 0, 1},
    {"ATTREQ", VarKind::Int, true, nullptr, 1, nullptr, 0, 1},
    {"AUNITS", VarKind::Int, true, "AUNITS", 0, nullptr, 0, 4},
    {"AUPREC", VarKind::Int, true, "AUPREC", 0, nullptr, 0, 8},
    {"BLIPMODE", VarKind::Int, true, "BLIPMODE", 0, nullptr, 0, 1},
    {"CECOLOR", VarKind::Str, true, nullptr, 0, "BYLAYER"},
    {"CLAYER", VarKind::Str, true, "CLAYER", 0, "0"},
    {"CMDDIA", VarKind::Int, true, nullptr, 1, nullptr, 0, 1},
    {"CMDECHO", VarKind::Int, true, nullptr, 1, nullptr, 0, 1},
    {"CTAB", VarKind::Str, true, nullptr, 0, "Model"},
    {"DIMSCALE", VarKind::Real, true, "DIMSCALE", 1.0, nullptr, 0, kAny},
    {"ERRNO", VarKind::Int, true, nullptr, 0, nullptr, -32768, 32767},
    {"EXPERT", VarKind::Int, true, nullptr, 0, nullptr, 0, 5},
    {"FILEDIA", VarKind::Int, true, nullptr, 1, nullptr, 0, 1},
    {"HIGHLIGHT", VarKind::Int, true, nullptr, 1, nullptr, 0, 1},
    {"LUNITS", VarKind::Int, true, "LUNITS", 2, nullptr, 1, 5},
    {"LUPREC", VarKind::Int, true, "LUPREC", 4, nullptr, 0, 8},
    {"MENUECHO", VarKind::Int, true, nullptr, 0, nullptr, 0, 15},
    {"NOMUTT", VarKind::Int, true, nullptr, 0, nullptr, 0, 1},
    {"OSMODE", VarKind::Int, true, "OSMODE", 0, nullptr, 0, 32767},
    {"PICKBOX", VarKind::Int, true, nullptr, 3, nullptr, 0, 50},
    {"TEXTSIZE", VarKind::Real, true, "TEXTSIZE", 0.2, nullptr, 0, kAny},
    {"USERI1", VarKind::Int, true, "USERI1", 0, nullptr, -32768, 32767},
    {"USERI2", VarKind::Int, true, "USERI2", 0, nullptr, -32768, 32767},
    {"USERI3", VarKind::Int, true, "USERI3", 0, nullptr, -32768, 32767},
    {"USERI4", VarKind::Int, true, "USERI4", 0, nullptr, -32768, 32767},
    {"USERI5", VarKind::Int, true, "USERI5", 0, nullptr, -32768, 32767},
    {"USERR1", VarKind::Real, true, "USERR1", 0, nullptr, -kAny, kAny},
    {"USERR2", VarKind::Real, true, "USERR2", 0, nullptr, -kAny, kAny},
    {"USERR3", VarKind::Real, true, "USERR3", 0, nullptr, -kAny, kAny},
    {"USERR4", VarKind::Real, true, "USERR4", 0, nullptr, -kAny, kAny},
    {"USERR5", VarKind::Real, true, "USERR5", 0, nullptr, -kAny, kAny},
    {"USERS1", VarKind::Str, true, nullptr, 0, ""},
    {"USERS2", VarKind::Str, true, nullptr, 0, ""},
    {"USERS3", VarKind::Str, true, nullptr, 0, ""},
    {"USERS4", VarKind::Str, true, nullptr, 0, ""},
    {"USERS5", VarKind::Str, true, nullptr, 0, ""},
    // Read-only: the host keeps no undo log of its own here, runs no command while LISP asks,
    // and has no screen; the view is the drawing's, as its file gave it.
    {"CMDACTIVE", VarKind::Int, false, nullptr, 0, nullptr},
    {"SCREENSIZE", VarKind::Point2, false, nullptr, 0, nullptr},
    {"UNDOCTL", VarKind::Int, false, nullptr, 5, nullptr},
    {"VIEWCTR", VarKind::Point3, false, "VIEWCTR", 0, nullptr},
    {"VIEWSIZE", VarKind::Real, false, "VIEWSIZE", 9.0, nullptr},
};

const SystemVariable* findVariable(const std::string& name) {
    for (const SystemVariable& v : kVariables)
        if (name == v.name) return &v;
    return nullptr;
}

// The name a getvar or setvar argument gives, in upper case: a text or a symbol.
std::string variableName(const Value& v) {
    if (v.kind == Value::Kind::Sym && !isNoValue(v)) return v.text();
    return text::foldName(stringArg(v), false);
}

std::pair<int32_t, std::string> key(const std::string& name) {
    return {host().hasDrawing() ? host().current().id() : 0, name};
}

// A header variable of the file as a value: its one group's value, or the point of 10/20/30.
std::optional<Value> headerValue(const std::string& name) {
    if (!host().hasDrawing()) return std::nullopt;
    auto groups = dxf::headerVariable(host().current(), name);
    if (!groups || groups->empty()) return std::nullopt;
    Value pair = groupPair(groups->front());
    if (pair.isNil()) return std::nullopt;
    return pair.cdr();
}

Value point(double x, double y, double z, bool three) {
    if (three) return Value::point(x, y, z);
    return Value::ofList({Value::ofReal(x), Value::ofReal(y)});
}

// A value read from the file brought to the variable's kind: an integer of a real variable as a
// real, a 2D point of a 3D one with z 0.
std::optional<Value> asKind(const Value& v, VarKind kind) {
    switch (kind) {
    case VarKind::Int:
        if (v.kind == Value::Kind::Int) return v;
        break;
    case VarKind::Real:
        if (v.isNumber()) return Value::ofReal(v.number());
        break;
    case VarKind::Str:
        if (v.kind == Value::Kind::Str) return v;
        break;
    case VarKind::Point2:
    case VarKind::Point3:
        if (v.isCons()) {
            double c[3] = {0, 0, 0};
            size_t n = 0;
            for (const Value& x : v.elements()) {
                if (!x.isNumber() || n == 3) return std::nullopt;
                c[n++] = x.number();
            }
            if (n >= 2) return point(c[0], c[1], c[2], kind == VarKind::Point3);
        }
        break;
    }
    return std::nullopt;
}

Value defaultOf(const SystemVariable& v) {
    switch (v.kind) {
    case VarKind::Int: return Value::ofInt(int32_t(v.number));
    case VarKind::Real: return Value::ofReal(v.number);
    case VarKind::Str: return Value::ofStr(v.text);
    case VarKind::Point2: return point(1024, 768, 0, false);  // no screen: a size a script can divide by
    case VarKind::Point3: return point(0, 0, 0, true);
    }
    return Value::nil();
}

// The variables the host answers from the clock or the drawing; read-only.
std::optional<Value> computedVariable(Interp& in, const std::string& name) {
    using namespace std::chrono;
    if (name == "ACADVER") return Value::ofStr("16.0");
    if (name == "MILLISECS") {
        // Milliseconds since the system started, wrapping as the CAD program's 32-bit count does.
        const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        return Value::ofInt(int32_t(uint32_t(uint64_t(ms))));
    }
    if (name == "DATE") return Value::ofReal(localJulianDate());
    if (name == "CDATE") {
        const LocalTime now = localTimeNow();
        const std::tm& local = now.time;
        const double day = (local.tm_year + 1900) * 10000.0 + (local.tm_mon + 1) * 100.0 + local.tm_mday;
        const double time = local.tm_hour * 1e-2 + local.tm_min * 1e-4 + local.tm_sec * 1e-6 + double(now.milliseconds) * 1e-9;
        return Value::ofReal(day + time);
    }
    if (!host().hasDrawing()) return std::nullopt;
    Drawing& d = host().current();
    if (name == "DWGCODEPAGE") return Value::ofStr(d.codePage);
    if (name == "HANDSEED") return Value::ofStr(text::handleText(d.handseed()));
    if (name == "DWGTITLED") return Value::ofInt(d.path.empty() ? 0 : 1);
    if (name == "DWGNAME" || name == "DWGPREFIX") {
        namespace fs = std::filesystem;
        std::string shown;
        try {
            std::error_code ec;
            fs::path path = d.path.empty() ? fs::current_path(ec) / "Drawing1.dwg" : fs::absolute(fs::path(d.path), ec);
            shown = name == "DWGNAME" ? path.filename().string()
                                      : path.parent_path().string() + char(fs::path::preferred_separator);
        } catch (const std::exception&) {  // a name the system cannot spell in narrow text
            shown = d.path;
        }
        auto converted = in.toCodePage(shown);
        return Value::ofStr(converted ? *converted : shown);
    }
    return std::nullopt;
}

[[noreturn]] void rejected(const Value& name, const Value& value) {
    throw LispError("AutoCAD variable setting rejected: " + print(name) + " " + print(value));
}

// CECOLOR as the CAD program keeps it: BYLAYER, BYBLOCK, a color number 1 to 255, or a true
// color RGB:r,g,b; the names of the seven standard colors stand for their numbers.
std::optional<std::string> colorText(const std::string& given) {
    const std::string s = text::foldName(given, false);
    if (s == "BYLAYER" || s == "256") return std::string("BYLAYER");
    if (s == "BYBLOCK" || s == "0") return std::string("BYBLOCK");
    static const char* const names[] = {"RED", "YELLOW", "GREEN", "CYAN", "BLUE", "MAGENTA", "WHITE"};
    for (int i = 0; i < 7; ++i)
        if (s == names[i]) return std::to_string(i + 1);
    if (!s.empty() && s.size() <= 3 && s.find_first_not_of("0123456789") == std::string::npos) {
        int n = std::stoi(s);
        if (n >= 1 && n <= 255) return std::to_string(n);
        return std::nullopt;
    }
    if (s.compare(0, 4, "RGB:") == 0) {
        int r, g, b;
        char end;
        if (std::sscanf(s.c_str() + 4, "%d,%d,%d%c", &r, &g, &b, &end) == 3 && r >= 0 && r <= 255 && g >= 0 &&
            g <= 255 && b >= 0 && b <= 255)
            return "RGB:" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }
    return std::nullopt;
}

// A text setvar gives a variable of texts, as the variable keeps it; nothing for one it refuses.
std::optional<std::string> acceptedText(const std::string& name, const std::string& value) {
    if (name == "CECOLOR") return colorText(value);
    if (name == "CLAYER") {
        // A layer of the drawing, not frozen (flag 1), under the name the table holds.
        if (!host().hasDrawing()) return std::nullopt;
        const Drawing& d = host().current();
        const int16_t* flags = d.layerFlags(value);
        if (!flags || (*flags & 1)) return std::nullopt;
        for (const Drawing::Layer& l : d.layers())
            if (d.foldName(l.name) == d.foldName(value)) return l.name;
        return value;
    }
    if (name == "CTAB") {
        if (host().hasDrawing())
            for (const std::string& layout : layoutNames(host().current()))
                if (text::foldName(layout, false) == text::foldName(value, false)) return layout;
        if (text::foldName(value, false) == "MODEL") return std::string("Model");
        return std::nullopt;
    }
    return value;
}

Value getvar(Interp& in, Args& a) {
    const std::string name = variableName(a[0]);
    if (auto v = systemVariable(in, name)) return *v;
    return Value::nil();
}

Value setvar(Interp& in, Args& a) {
    const std::string name = variableName(a[0]);
    const Value& value = a[1];
    if (computedVariable(in, name)) rejected(a[0], value);
    const SystemVariable* known = findVariable(name);
    Value stored;
    if (known) {
        if (!known->settable) rejected(a[0], value);
        switch (known->kind) {
        case VarKind::Int:
            if (value.kind != Value::Kind::Int || value.integer < known->min || value.integer > known->max)
                rejected(a[0], value);
            stored = value;
            break;
        case VarKind::Real:
            if (!value.isNumber() || value.number() < known->min || value.number() > known->max) rejected(a[0], value);
            stored = Value::ofReal(value.number());
            break;
        case VarKind::Str: {
            if (value.kind != Value::Kind::Str) rejected(a[0], value);
            auto text = acceptedText(name, value.text());
            if (!text) rejected(a[0], value);
            stored = Value::ofStr(*text);
            break;
        }
        case VarKind::Point2:
        case VarKind::Point3: {
            Point p = pointArg(value);
            stored = point(p.x, p.y, p.z, known->kind == VarKind::Point3);
            break;
        }
        }
    } else {
        // Another header variable of the file: a value of the kind it holds now.
        std::optional<Value> now;
        auto& vars = in.builtinState().variables;
        if (auto set = vars.find(key(name)); set != vars.end())
            now = set->second;
        else
            now = headerValue(name);
        if (!now) rejected(a[0], value);
        switch (now->kind) {
        case Value::Kind::Int:
            if (value.kind != Value::Kind::Int || value.integer < INT16_MIN || value.integer > INT16_MAX)
                rejected(a[0], value);
            stored = value;
            break;
        case Value::Kind::Real:
            if (!value.isNumber()) rejected(a[0], value);
            stored = Value::ofReal(value.number());
            break;
        case Value::Kind::Str:
            if (value.kind != Value::Kind::Str) rejected(a[0], value);
            stored = value;
            break;
        default: {
            Point p = pointArg(value);
            stored = point(p.x, p.y, p.z, p.is3d);
            break;
        }
        }
    }
    in.builtinState().variables[key(name)] = stored;
    return stored;
}

const Builtin kVariableRows[] = {
    {"GETVAR", 1, 1, getvar},
    {"SETVAR", 2, 2, setvar},
};

}  // namespace

std::optional<Value> systemVariable(Interp& in, const std::string& name) {
    if (auto v = computedVariable(in, name)) return v;
    auto& vars = in.builtinState().variables;
    if (auto set = vars.find(key(name)); set != vars.end()) return set->second;
    const SystemVariable* known = findVariable(name);
    if (auto v = headerValue(known && known->header ? known->header : name)) {
        if (!known) return v;
        if (auto shown = asKind(*v, known->kind)) return shown;
    }
    if (!known) return std::nullopt;
    return defaultOf(*known);
}

BuiltinRows variableBuiltins() { return rowsOf(kVariableRows); }

}  // namespace khost::lisp
