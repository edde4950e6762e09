// DIESEL, the CAD program's string expression language, as menucmd "M=" evaluates it: text with
// $(function,argument,...) calls, the arguments evaluated first. The functions scripts use are
// here: arithmetic and comparison, if, eq, and, or, xor, upper, strlen, substr, index, nth, fix,
// getvar, getenv, eval, strfill, linelen and edtime. An unknown function reads $(name)?? and a
// wrong argument $(name,??), as the CAD program shows them.
#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/text.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace khost::lisp {

namespace {

// Nesting of $( calls and of eval taken before the text is given up as it is.
constexpr int kMaxDieselDepth = 100;

struct BadArgument {};

std::string trimmedText(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

double numberOf(const std::string& s) {
    const std::string t = trimmedText(s);
    if (t.empty()) return 0;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) throw BadArgument{};
    return v;
}

std::string numberText(double v) {
    if (std::fabs(v) < 1e15 && v == std::floor(v)) return std::to_string(static_cast<long long>(v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// edtime: the date and time of a Julian date (0: now) as its picture spells it.
std::string edtime(double julian, const std::string& picture) {
    if (julian == 0) julian = localJulianDate();
    const double sinceEpoch = (julian - 2440587.5) * 86400.0;
    if (!std::isfinite(sinceEpoch) || std::fabs(sinceEpoch) > 1e13) throw BadArgument{};
    const long long ms = std::llround(sinceEpoch * 1000.0);
    long long days = ms / 86400000, rest = ms % 86400000;
    if (rest < 0) rest += 86400000, --days;
    long long year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    const int hour = int(rest / 3600000), minute = int(rest / 60000 % 60), second = int(rest / 1000 % 60),
              milli = int(rest % 1000);
    const int weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday: 0 is Sunday
    static const char* const dayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
    auto two = [](long long v) {
        char b[24];
        std::snprintf(b, sizeof b, "%02lld", v);
        return std::string(b);
    };
    std::string out;
    const std::string up = text::foldName(picture, false);
    for (size_t i = 0; i < picture.size();) {
        auto at = [&](const char* token) { return up.compare(i, std::char_traits<char>::length(token), token) == 0; };
        if (at("AM/PM")) {
            const bool lower = picture[i] == 'a';
            out += hour < 12 ? (lower ? "am" : "AM") : (lower ? "pm" : "PM");
            i += 5;
        } else if (at("A/P")) {
            const bool lower = picture[i] == 'a';
            out += hour < 12 ? (lower ? "a" : "A") : (lower ? "p" : "P");
            i += 3;
        } else if (at("DDDD")) {
            out += dayNames[weekday], i += 4;
        } else if (at("DDD")) {
            out += std::string(dayNames[weekday], 3), i += 3;
        } else if (at("DD")) {
            out += two(day), i += 2;
        } else if (at("D")) {
            out += std::to_string(day), i += 1;
        } else if (at("MONTH")) {
            out += monthNames[month - 1], i += 5;
        } else if (at("MON")) {
            out += std::string(monthNames[month - 1], 3), i += 3;
        } else if (at("MO")) {
            out += two(month), i += 2;
        } else if (at("MSEC")) {
            char b[8];
            std::snprintf(b, sizeof b, "%03d", milli);
            out += b, i += 4;
        } else if (at("MM")) {
            out += two(minute), i += 2;
        } else if (at("M")) {
            out += std::to_string(month), i += 1;
        } else if (at("YYYY")) {
            out += std::to_string(year), i += 4;
        } else if (at("YY")) {
            out += two(((year % 100) + 100) % 100), i += 2;
        } else if (at("HH")) {
            out += two(hour), i += 2;
        } else if (at("H")) {
            out += std::to_string(hour), i += 1;
        } else if (at("SS")) {
            out += two(second), i += 2;
        } else {
            out += picture[i++];
        }
    }
    return out;
}

// A system variable as DIESEL shows it: a number as text, a point as x,y,z.
std::string variableText(Interp& in, const std::string& name) {
    auto v = systemVariable(in, text::foldName(trimmedText(name), false));
    if (!v) return "";
    switch (v->kind) {
    case Value::Kind::Str: return v->text();
    case Value::Kind::Int: return std::to_string(v->integer);
    case Value::Kind::Real: return numberText(v->real);
    case Value::Kind::List: {
        std::string s;
        for (const Value& c : v->elements()) s += (s.empty() ? "" : ",") + numberText(c.number());
        return s;
    }
    default: return "";
    }
}

class Diesel {
public:
    explicit Diesel(Interp& in) : in_(in) {}

    // The text with each $(...) replaced by its value.
    std::string evaluate(const std::string& s, int depth) {
        std::string out;
        size_t i = 0;
        while (i < s.size()) {
            if (s.compare(i, 2, "$(") == 0 && depth < kMaxDieselDepth) {
                out += call(s, i, depth);
            } else {
                out += s[i++];
            }
        }
        return out;
    }

private:
    // The call at s[i] ("$("), i moved past its ")"; an unclosed call stays text.
    std::string call(const std::string& s, size_t& i, int depth) {
        const size_t start = i;
        size_t p = i + 2;
        std::vector<std::string> args(1);
        bool quoted = false;
        int nesting = 0;
        for (; p < s.size(); ++p) {
            const char c = s[p];
            if (quoted) {
                if (c == '"' && p + 1 < s.size() && s[p + 1] == '"') {
                    args.back() += '"';
                    ++p;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    args.back() += c;
                }
                continue;
            }
            if (c == '"' && nesting == 0) {
                quoted = true;
            } else if (s.compare(p, 2, "$(") == 0) {
                ++nesting;
                args.back() += "$(";
                ++p;
            } else if (c == ')' && nesting > 0) {
                --nesting;
                args.back() += c;
            } else if (c == ')') {
                break;
            } else if (c == ',' && nesting == 0) {
                args.emplace_back();
            } else {
                args.back() += c;
            }
        }
        if (p >= s.size()) {
            i = s.size();
            return s.substr(start);
        }
        i = p + 1;
        for (std::string& a : args) a = evaluate(a, depth + 1);
        const std::string name = text::foldName(trimmedText(args[0]), false);
        args.erase(args.begin());
        try {
            return apply(name, args, depth);
        } catch (const BadArgument&) {
            return "$(" + name + ",?\?)";
        } catch (const std::out_of_range&) {
            return "$(" + name + ",?\?)";
        }
    }

    std::string apply(const std::string& name, const std::vector<std::string>& a, int depth) {
        auto need = [&](size_t min, size_t max) {
            if (a.size() < min || a.size() > max) throw BadArgument{};
        };
        auto truth = [](bool b) { return std::string(b ? "1" : "0"); };
        if (name == "+" || name == "-" || name == "*" || name == "/") {
            need(1, 9);
            double acc = numberOf(a[0]);
            for (size_t k = 1; k < a.size(); ++k) {
                const double b = numberOf(a[k]);
                if (name == "+") acc += b;
                if (name == "-") acc -= b;
                if (name == "*") acc *= b;
                if (name == "/") {
                    if (b == 0) throw BadArgument{};
                    acc /= b;
                }
            }
            return numberText(acc);
        }
        if (name == "=" || name == "<" || name == ">" || name == "!=" || name == "<=" || name == ">=") {
            need(2, 2);
            const double x = numberOf(a[0]), y = numberOf(a[1]);
            if (name == "=") return truth(x == y);
            if (name == "<") return truth(x < y);
            if (name == ">") return truth(x > y);
            if (name == "!=") return truth(x != y);
            if (name == "<=") return truth(x <= y);
            return truth(x >= y);
        }
        if (name == "EQ") {
            need(2, 2);
            return truth(a[0] == a[1]);
        }
        if (name == "IF") {
            need(2, 3);
            if (numberOf(a[0]) != 0) return a[1];
            return a.size() == 3 ? a[2] : "";
        }
        if (name == "AND" || name == "OR" || name == "XOR") {
            need(1, 9);
            long long acc = std::llround(numberOf(a[0]));
            for (size_t k = 1; k < a.size(); ++k) {
                const long long b = std::llround(numberOf(a[k]));
                acc = name == "AND" ? acc & b : name == "OR" ? acc | b : acc ^ b;
            }
            return std::to_string(acc);
        }
        if (name == "FIX") {
            need(1, 1);
            return numberText(std::trunc(numberOf(a[0])));
        }
        if (name == "UPPER") {
            need(1, 1);
            return text::foldName(a[0], text::isDbcsCodePage(host().hasDrawing() ? host().current().codePage : "ANSI_949"));
        }
        if (name == "STRLEN") {
            need(1, 1);
            return std::to_string(a[0].size());
        }
        if (name == "SUBSTR") {
            need(2, 3);
            const long long from = std::llround(numberOf(a[1]));
            if (from < 1) throw BadArgument{};
            if (size_t(from) > a[0].size()) return "";
            const long long len = a.size() == 3 ? std::llround(numberOf(a[2])) : -1;
            if (a.size() == 3 && len < 0) throw BadArgument{};
            return a[0].substr(size_t(from) - 1, len < 0 ? std::string::npos : size_t(len));
        }
        if (name == "INDEX") {
            need(2, 2);
            long long which = std::llround(numberOf(a[0]));
            size_t from = 0;
            for (; which > 0; --which) {
                from = a[1].find(',', from);
                if (from == std::string::npos) return "";
                ++from;
            }
            if (which < 0) return "";
            return a[1].substr(from, a[1].find(',', from) == std::string::npos ? std::string::npos : a[1].find(',', from) - from);
        }
        if (name == "NTH") {
            need(1, 10);
            const long long which = std::llround(numberOf(a[0]));
            if (which < 0 || size_t(which) + 1 >= a.size()) return "";
            return a[size_t(which) + 1];
        }
        if (name == "STRFILL") {
            need(2, 2);
            const long long n = std::llround(numberOf(a[1]));
            if (n < 0 || n * double(a[0].size()) > 4096) throw BadArgument{};
            std::string out;
            for (long long k = 0; k < n; ++k) out += a[0];
            return out;
        }
        if (name == "LINELEN") return "80";  // the command line's width in characters
        if (name == "GETVAR") {
            need(1, 1);
            return variableText(in_, a[0]);
        }
        if (name == "GETENV") {
            need(1, 1);
            const char* v = std::getenv(trimmedText(a[0]).c_str());
            return v ? v : "";
        }
        if (name == "EVAL") {
            need(1, 1);
            return evaluate(a[0], depth + 1);
        }
        if (name == "EDTIME") {
            need(2, 2);
            return edtime(numberOf(a[0]), a[1]);
        }
        return "$(" + name + ")?\?";
    }

    Interp& in_;
};

}  // namespace

LocalTime localTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    LocalTime local;
#if defined(_WIN32)
    localtime_s(&local.time, &t);
#else
    localtime_r(&t, &local.time);
#endif
    local.milliseconds = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return local;
}

double localJulianDate() {
    const LocalTime now = localTimeNow();
    const std::tm& local = now.time;
    const long long days = daysFromCivil(local.tm_year + 1900LL, unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + double(now.milliseconds) / 1000.0;
    return 2440587.5 + double(days) + seconds / 86400.0;
}

std::string diesel(Interp& in, const std::string& expression) { return Diesel(in).evaluate(expression, 0); }

}  // namespace khost::lisp
