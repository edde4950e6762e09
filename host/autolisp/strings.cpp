// The builtins on texts: joining, cutting, case, searching and trimming, numbers as texts and
// back, wildcard matching, character codes and file names. Texts are bytes of the drawing's code
// page; in a double-byte code page a lead byte and its trail byte are one character, so that a
// search or a trim never stops between them.
#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/text.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace khost::lisp {

using Kind = Value::Kind;

namespace {


// 32-bit integers wrap as AutoLISP's do.
int32_t wrap(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))); }

// The length in bytes of the character at i: two for a lead byte and a trail byte, as the
// reader and printer take them; a lead byte before any other byte stands alone.
size_t charLength(const std::string& s, size_t i, bool dbcs) { return khost::text::startsPair(s, i, dbcs) ? 2 : 1; }

// Where each character of s starts, and s.size() last.
std::vector<size_t> charStarts(const std::string& s, bool dbcs) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); i += charLength(s, i, dbcs)) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

// The first place at or after from, a character's start, where pattern begins; npos if none.
size_t findAtCharacter(const std::string& s, const std::string& pattern, size_t from, bool dbcs) {
    for (size_t i = 0; i <= s.size(); i += i < s.size() ? charLength(s, i, dbcs) : 1) {
        if (i < from) continue;
        if (s.compare(i, pattern.size(), pattern) == 0) return i;
    }
    return std::string::npos;
}

// The characters of a set given as a text.
std::vector<std::string> characters(const std::string& s, bool dbcs) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i += charLength(s, i, dbcs)) out.push_back(s.substr(i, charLength(s, i, dbcs)));
    return out;
}

std::string trim(const std::string& chars, const std::string& s, bool left, bool right) {
    const bool dbcs = detail::currentIsDbcs();
    std::vector<std::string> set = characters(chars, dbcs);
    auto inSet = [&](size_t at, size_t len) {
        for (const std::string& c : set)
            if (c.size() == len && s.compare(at, len, c) == 0) return true;
        return false;
    };
    std::vector<size_t> starts = charStarts(s, dbcs);
    size_t first = 0, last = starts.size() - 1;  // characters [first, last)
    while (left && first < last && inSet(starts[first], starts[first + 1] - starts[first])) ++first;
    while (right && last > first && inSet(starts[last - 1], starts[last] - starts[last - 1])) --last;
    return s.substr(starts[first], starts[last] - starts[first]);
}

// A start position argument (0-based); a negative one is refused.
size_t startArg(const Args& a, size_t index) {
    if (a.size() <= index || a[index].isNil()) return 0;
    int32_t n = intArg(a[index]);
    if (n < 0) badValue(a[index]);
    return size_t(n);
}

std::string formatReal(double r, int mode, int precision) {
    precision = std::clamp(precision, 0, 15);
    char buf[512];
    std::snprintf(buf, sizeof buf, mode == 1 ? "%.*E" : "%.*f", precision, r);
    return buf;
}

std::string fixed(double v, int precision) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

// Degrees as degrees, minutes and seconds: precision 0 whole degrees, 1 and 2 with minutes, 3
// and 4 with seconds, from 5 on with seconds to precision - 4 decimals. Rounded once, in the
// smallest unit shown, so that no part reads 60.
std::string degreesMinutesSeconds(double degrees, int precision) {
    if (precision <= 0) return fixed(std::round(degrees), 0) + "d";
    if (precision <= 2) {
        long long minutes = std::llround(degrees * 60);
        return std::to_string(minutes / 60) + "d" + std::to_string(minutes % 60) + "'";
    }
    int decimals = precision <= 4 ? 0 : std::min(precision - 4, 8);
    double scale = std::pow(10.0, decimals);
    long long units = std::llround(degrees * 3600 * scale);  // seconds * scale
    long long perMinute = static_cast<long long>(60 * scale);
    long long whole = units / (60 * perMinute);
    long long minutes = units / perMinute % 60;
    double seconds = double(units % perMinute) / scale;
    return std::to_string(whole) + "d" + std::to_string(minutes) + "'" + fixed(seconds, decimals) + "\"";
}

// An angle in radians as angtos shows it in a mode: 0 degrees, 1 degrees/minutes/seconds,
// 2 grads, 3 radians, 4 surveyor's units.
std::string formatAngle(double radians, int mode, int precision) {
    double a = std::fmod(radians, 2 * kPi);
    if (a < 0) a += 2 * kPi;
    const double degrees = a * 180 / kPi;
    switch (mode) {
    case 0: return fixed(degrees, precision);
    case 1: return degreesMinutesSeconds(degrees, precision);
    case 2: return fixed(a * 200 / kPi, precision) + "g";
    case 3: return fixed(a, precision) + "r";
    default: break;
    }
    // Surveyor's: a bearing from north or south toward east or west.
    const double eps = 1e-10;
    if (std::fabs(degrees - 90) < eps) return "N";
    if (std::fabs(degrees - 270) < eps) return "S";
    if (degrees < eps || std::fabs(degrees - 360) < eps) return "E";
    if (std::fabs(degrees - 180) < eps) return "W";
    double bearing;
    const char* from;
    const char* toward;
    if (degrees < 90) {
        bearing = 90 - degrees, from = "N", toward = "E";
    } else if (degrees < 180) {
        bearing = degrees - 90, from = "N", toward = "W";
    } else if (degrees < 270) {
        bearing = 270 - degrees, from = "S", toward = "W";
    } else {
        bearing = degrees - 270, from = "S", toward = "E";
    }
    return std::string(from) + " " + degreesMinutesSeconds(bearing, precision) + " " + toward;
}

// The part of a file name after its folder: both / and \ end a folder.
std::string baseOfPath(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const Builtin kStringRows[] = {
    {"STRCAT", 0, kMany, [](Interp&, Args& a) {
        std::string s;
        for (const auto& v : a) s += stringArg(v);
        return Value::ofStr(std::move(s));
    }},
    {"STRLEN", 0, kMany, [](Interp&, Args& a) {
        size_t n = 0;
        for (const auto& v : a) n += stringArg(v).size();
        // A length is a 32-bit integer: one beyond it is refused rather than shown wrapped.
        if (n > size_t(INT32_MAX)) throw LispError("strlen: the length " + std::to_string(n) + " is larger than an integer holds");
        return Value::ofInt(int32_t(n));
    }},
    {"SUBSTR", 2, 3, [](Interp&, Args& a) {
        const std::string& s = stringArg(a[0]);
        int32_t start = intArg(a[1]);
        if (start < 1) badValue(a[1]);
        if (a.size() == 3 && intArg(a[2]) < 0) badValue(a[2]);
        size_t from = size_t(start) - 1;
        if (from >= s.size()) return Value::ofStr("");
        size_t len = a.size() == 3 ? size_t(a[2].integer) : std::string::npos;
        return Value::ofStr(s.substr(from, len));
    }},
    {"STRCASE", 1, 2, [](Interp&, Args& a) {
        std::string s = stringArg(a[0]);
        const bool lower = a.size() == 2 && !a[1].isNil();
        const bool dbcs = detail::currentIsDbcs();
        for (size_t i = 0; i < s.size(); i += charLength(s, i, dbcs)) {
            char& c = s[i];
            if (lower && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (!lower && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        return Value::ofStr(std::move(s));
    }},
    {"WCMATCH", 2, 2, [](Interp&, Args& a) {
        return boolValue(khost::text::wcMatch(stringArg(a[0]), stringArg(a[1]), detail::currentIsDbcs(), false));
    }},
    {"VL-STRING-SEARCH", 2, 3, [](Interp&, Args& a) {
        const std::string& pattern = stringArg(a[0]);
        const std::string& s = stringArg(a[1]);
        size_t at = findAtCharacter(s, pattern, startArg(a, 2), detail::currentIsDbcs());
        return at == std::string::npos ? Value::nil() : Value::ofInt(int32_t(at));
    }},
    {"VL-STRING-SUBST", 3, 4, [](Interp&, Args& a) {
        const std::string& replacement = stringArg(a[0]);
        const std::string& pattern = stringArg(a[1]);
        std::string s = stringArg(a[2]);
        size_t at = findAtCharacter(s, pattern, startArg(a, 3), detail::currentIsDbcs());
        if (at != std::string::npos) s.replace(at, pattern.size(), replacement);
        return Value::ofStr(std::move(s));
    }},
    {"VL-STRING-TRIM", 2, 2, [](Interp&, Args& a) {
        return Value::ofStr(trim(stringArg(a[0]), stringArg(a[1]), true, true));
    }},
    {"VL-STRING-LEFT-TRIM", 2, 2, [](Interp&, Args& a) {
        return Value::ofStr(trim(stringArg(a[0]), stringArg(a[1]), true, false));
    }},
    {"VL-STRING-RIGHT-TRIM", 2, 2, [](Interp&, Args& a) {
        return Value::ofStr(trim(stringArg(a[0]), stringArg(a[1]), false, true));
    }},
    {"VL-PRINC-TO-STRING", 1, 1, [](Interp&, Args& a) { return Value::ofStr(princ(a[0])); }},
    {"VL-PRIN1-TO-STRING", 1, 1, [](Interp&, Args& a) { return Value::ofStr(print(a[0])); }},
    {"VL-STRING->LIST", 1, 1, [](Interp&, Args& a) {
        ListBuilder out;
        for (char c : stringArg(a[0])) out.push(Value::ofInt(static_cast<unsigned char>(c)));
        return out.take();
    }},
    {"VL-LIST->STRING", 1, 1, [](Interp&, Args& a) {
        std::string s;
        for (const Value& v : properListArg(a[0]).elements()) {
            checkCancel();
            int32_t code = intArg(v);
            if (code < 0 || code > 255) badValue(v);
            s += static_cast<char>(code);
        }
        return Value::ofStr(std::move(s));
    }},
    {"VL-STRING-POSITION", 2, 4, [](Interp&, Args& a) {
        const int32_t code = intArg(a[0]);
        const std::string& s = stringArg(a[1]);
        const size_t from = startArg(a, 2);
        const bool fromEnd = a.size() == 4 && !a[3].isNil();
        if (code < 0 || code > 255) badValue(a[0]);
        // At the start of a character only: a trail byte is no character of its own.
        const char c = static_cast<char>(code);
        std::vector<size_t> starts = charStarts(s, detail::currentIsDbcs());
        starts.pop_back();
        size_t at = std::string::npos;
        for (size_t i : starts)
            if (i >= from && s[i] == c) {
                at = i;
                if (!fromEnd) break;
            }
        return at == std::string::npos ? Value::nil() : Value::ofInt(int32_t(at));
    }},
    {"ACAD_STRLSORT", 1, 1, [](Interp&, Args& a) {
        std::vector<std::string> texts;
        for (const Value& v : properListArg(a[0]).elements()) {
            checkCancel();
            texts.push_back(stringArg(v));
        }
        std::stable_sort(texts.begin(), texts.end());
        ListBuilder out;
        for (std::string& t : texts) out.push(Value::ofStr(std::move(t)));
        return out.take();
    }},
    {"ASCII", 1, 1, [](Interp&, Args& a) {
        const std::string& s = stringArg(a[0]);
        return Value::ofInt(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
    }},
    {"CHR", 1, 1, [](Interp&, Args& a) {
        int32_t code = intArg(a[0]);
        if (code < 0 || code > 255) badValue(a[0]);
        return Value::ofStr(code == 0 ? std::string() : std::string(1, static_cast<char>(code)));
    }},
    {"VL-FILENAME-BASE", 1, 1, [](Interp&, Args& a) {
        std::string base = baseOfPath(stringArg(a[0]));
        size_t dot = base.rfind('.');
        return Value::ofStr(dot == std::string::npos || dot == 0 ? base : base.substr(0, dot));
    }},
    // The folder of a file name without its last separator; "" for a name without a folder.
    {"VL-FILENAME-DIRECTORY", 1, 1, [](Interp&, Args& a) {
        const std::string& path = stringArg(a[0]);
        const size_t slash = path.find_last_of("/\\");
        return Value::ofStr(slash == std::string::npos ? std::string() : path.substr(0, slash));
    }},
    {"VL-FILENAME-EXTENSION", 1, 1, [](Interp&, Args& a) {
        std::string base = baseOfPath(stringArg(a[0]));
        size_t dot = base.rfind('.');
        if (dot == std::string::npos || dot == 0) return Value::nil();
        return Value::ofStr(base.substr(dot));
    }},

    // Numbers and texts.
    {"ITOA", 1, 1, [](Interp&, Args& a) { return Value::ofStr(std::to_string(intArg(a[0]))); }},
    {"ATOI", 1, 1, [](Interp&, Args& a) {
        return Value::ofInt(wrap(std::strtoll(stringArg(a[0]).c_str(), nullptr, 10)));
    }},
    {"ATOF", 1, 1, [](Interp&, Args& a) {
        return Value::ofReal(std::strtod(stringArg(a[0]).c_str(), nullptr));
    }},
    {"RTOS", 1, 3, [](Interp&, Args& a) {
        double r = numberArg(a[0]);
        int mode = a.size() >= 2 && !a[1].isNil() ? intArg(a[1]) : 2;
        int precision = a.size() == 3 && !a[2].isNil() ? intArg(a[2]) : 4;
        if (mode != 1 && mode != 2)
            throw LispError("bad argument value: rtos mode " + std::to_string(mode) +
                            " (1 scientific and 2 decimal are supported)");
        return Value::ofStr(formatReal(r, mode, precision));
    }},
    {"ANGTOS", 1, 3, [](Interp&, Args& a) {
        double r = numberArg(a[0]);
        int mode = a.size() >= 2 && !a[1].isNil() ? intArg(a[1]) : 0;
        int precision = a.size() == 3 && !a[2].isNil() ? intArg(a[2]) : 0;
        if (mode < 0 || mode > 4) badValue(a[1]);
        if (precision < 0) badValue(a[2]);
        return Value::ofStr(formatAngle(r, mode, std::min(precision, 8)));
    }},
};

BuiltinRows stringBuiltins() { return rowsOf(kStringRows); }

}  // namespace khost::lisp
