#include "lisp/call_support.h"

#include "framework/startup.h"
#include "props/properties.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace kestavor {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void printCallNotice() {
    TextBuffer text;
    unscrambleText(text, noticeText1());
    acutPrintf("\n%s", text);
    unscrambleText(text, noticeText2());
    acutPrintf("\n%s\n", text);
}

void printTooFewArguments() { acutPrintf("%s", "\nerror: to few arguments\n"); }

void printInvalidArgument() { acutPrintf("%s", "\nerror: invalid argument\n"); }

int getPropertyFromArgs(TextBuffer& value) {
    ResbufList args;
    args.attach(acedGetArgs());
    if (args.count() < 2) {
        printTooFewArguments();
        return RTERROR;
    }
    // A 32-bit integer read as a name fills only the first word: the second starts at 0.
    ads_name ent = {0, 0};
    if (args.getName(0, ent) != RTNORM) {
        printInvalidArgument();
        return RTERROR;
    }
    TextBuffer name;
    if (args.getText(1, name) != RTNORM) {
        printInvalidArgument();
        return RTERROR;
    }
    return getPropertyValue(ent, kAppName, name, value) == RTNORM ? RTNORM : RTERROR;
}

int32_t valueTextToInt(const char* text) {
    const char* p = text;
    while (isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Accumulated as a magnitude that stops growing just past the 32-bit range.
    constexpr int64_t kLimit = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;
    for (; isDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > kLimit) magnitude = kLimit;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double valueTextToReal(const char* text) {
    const char* p = text;
    while (isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* number = p;  // the number without its sign, as from_chars takes it
    // The decimal order of magnitude of the digits, to tell overflow from underflow.
    long magnitude = 0;
    bool anyDigit = false;
    bool significant = false;
    for (; isDigit(*p); ++p) {
        anyDigit = true;
        significant = significant || *p != '0';
        if (significant) ++magnitude;
    }
    if (*p == '.') {
        for (++p; isDigit(*p); ++p) {
            anyDigit = true;
            if (!significant && *p == '0') --magnitude;
            significant = significant || *p != '0';
        }
    }
    if (!anyDigit) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        bool exponentNegative = false;
        if (*e == '+' || *e == '-') exponentNegative = *e++ == '-';
        if (isDigit(*e)) {
            long exponent = 0;
            for (; isDigit(*e); ++e) {
                if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
            }
            magnitude += exponentNegative ? -exponent : exponent;
            p = e;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(number, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

}  // namespace kestavor
