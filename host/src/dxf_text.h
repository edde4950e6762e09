// Text and number forms of drawing files: code-page conversion for UTF-8 files, and the exact
// text forms of numbers and handles.
#ifndef KHOST_SRC_DXF_TEXT_H
#define KHOST_SRC_DXF_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace khost::dxf::detail {

// The iconv name of a drawing code page ($DWGCODEPAGE: ANSI_949, DOS437, ISO8859-1...).
std::string iconvName(const std::string& codePage);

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

// Shortest text that reads back as the same double; always with a point or an exponent.
void appendReal(std::string& out, double v);
void appendInt(std::string& out, int64_t v);
void appendHandle(std::string& out, uint64_t h);  // upper-case hexadecimal

// Parsers of value lines: surrounding blanks allowed, nothing else.
std::optional<double> parseReal(std::string_view s);
std::optional<int64_t> parseInt(std::string_view s);
std::optional<uint64_t> parseHandle(std::string_view s);

std::string_view trimBlanks(std::string_view s);

}  // namespace khost::dxf::detail

#endif
