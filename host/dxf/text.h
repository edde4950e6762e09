// Number forms of drawing files, and the text rules they use.
#ifndef KHOST_DXF_TEXT_H
#define KHOST_DXF_TEXT_H

#include "khost/text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace khost::dxf::detail {

// The text rules drawing files use, from the host's text part.
using ::khost::text::caretDecode;
using ::khost::text::caretEncode;
using ::khost::text::CodePageConverter;
using ::khost::text::isAscii;
using ::khost::text::isUtf8;
using ::khost::text::kBackslash;
using ::khost::text::kCaret;
using ::khost::text::kControl;
using ::khost::text::kHigh;
using ::khost::text::kTextBytes;
using ::khost::text::needsCarets;
using ::khost::text::putHandle;
using ::khost::text::spacesEveryCaret;
using ::khost::text::textBytes;

// Group::fileForm[0] of a text group: the file wrote every caret of it as a caret and a space,
// and a save writes it so again.
constexpr uint8_t kSpacedCarets = 1;

// Number forms written at out, which has room for kNumberRoom characters; each gives the end of
// what it wrote. Inline: the writer formats every number of a drawing through them.
constexpr size_t kNumberRoom = 32;
// The shortest text that reads back as the same double, always with a point or an exponent
// (".0" added), so that it reads back as a real.
inline char* putReal(char* out, double v) {
    char* end = std::to_chars(out, out + kNumberRoom - 2, v).ptr;
    for (const char* q = out; q != end; ++q) {
        if (*q == '.' || *q == 'e' || *q == 'E' || *q == 'n') return end;
    }
    end[0] = '.';
    end[1] = '0';
    return end + 2;
}
// Parsers of value lines: surrounding blanks allowed, nothing else.
std::optional<double> parseReal(std::string_view s);
std::optional<int64_t> parseInt(std::string_view s);

std::string_view trimBlanks(std::string_view s);
inline std::optional<uint64_t> parseHandle(std::string_view s) {
    return ::khost::text::parseHandle(trimBlanks(s));
}

}  // namespace khost::dxf::detail

#endif
