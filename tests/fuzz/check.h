// What the fuzz targets share: a failed check ends the run with a message (libFuzzer keeps the
// input that caused it), and texts are shown so that every byte of them can be seen.
#ifndef KESTAVOR_TESTS_FUZZ_CHECK_H
#define KESTAVOR_TESTS_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "\nfuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// A text in quotes, with bytes outside printable ASCII as \xNN.
inline std::string quoted(std::string_view s, size_t most = 200) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < most; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (s.size() > most) out += "...";
    return out + "\"";
}

// Where two texts first differ: the line number and both lines.
inline std::string firstDifference(std::string_view a, std::string_view b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    size_t start = a.rfind('\n', i == 0 ? 0 : i - 1);
    start = start == std::string_view::npos || i == 0 ? 0 : start + 1;
    size_t line = 1;
    for (size_t k = 0; k < start; ++k) line += a[k] == '\n';
    auto lineOf = [&](std::string_view t) {
        size_t end = t.find('\n', start);
        return start >= t.size() ? std::string_view() : t.substr(start, end == std::string_view::npos ? end : end - start);
    };
    return "line " + std::to_string(line) + ": " + quoted(lineOf(a)) + " then " + quoted(lineOf(b));
}

}  // namespace fuzz

#endif
