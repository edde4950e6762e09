// Text and number forms of drawing files: code-page conversion for UTF-8 files, and the exact
// text forms of numbers and handles.
#ifndef KHOST_DXF_TEXT_H
#define KHOST_DXF_TEXT_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace khost::dxf::detail {

// The iconv name of a drawing code page ($DWGCODEPAGE: ANSI_949, DOS437, ISO8859-1...).

// Converts between UTF-8 (files from AC1021 on) and a drawing's code page (the host's texts).
// Characters the code page cannot hold become \U+XXXX on the way in, and such escapes become
// the character again on the way out, as the format does for older versions.
class CodePageConverter {
public:
    CodePageConverter() = default;
    ~CodePageConverter();
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;

    // False when iconv knows no such code page.
    bool open(const std::string& codePage);

    // UTF-8 to the code page; false when the text is not valid UTF-8.
    bool fromUtf8(std::string_view in, std::string& out);
    // The code page to UTF-8; false when the text is not valid in the code page.
    bool toUtf8(std::string_view in, std::string& out);

private:
    bool fits(uint32_t codePoint);  // the code page holds this character
    void* toCp_ = nullptr;           // iconv_t, UTF-8 -> code page
    void* toUtf_ = nullptr;          // iconv_t, code page -> UTF-8
};

bool isAscii(std::string_view s);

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
// Upper-case hexadecimal.
inline char* putHandle(char* out, uint64_t h) {
    char* end = std::to_chars(out, out + kNumberRoom, h, 16).ptr;
    for (char* q = out; q != end; ++q) {
        if (*q >= 'a' && *q <= 'f') *q = static_cast<char>(*q - 'a' + 'A');
    }
    return end;
}

// Parsers of value lines: surrounding blanks allowed, nothing else.
std::optional<double> parseReal(std::string_view s);
std::optional<int64_t> parseInt(std::string_view s);
std::optional<uint64_t> parseHandle(std::string_view s);

std::string_view trimBlanks(std::string_view s);

}  // namespace khost::dxf::detail

#endif
