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

// Converts between UTF-8 (files from AC1021 on) and a drawing's code page (the host's texts).
// Bytes below 0x80 are ASCII on both sides whatever iconv's table says (DOS864 has an Arabic
// percent sign at 0x25, JOHAB a won sign at 0x5C): the drawing's structure, numbers and control
// codes are ASCII. A character the code page cannot hold, or holds only as an ASCII byte,
// becomes \U+XXXX on the way in, and such escapes become the character again on the way out,
// as the format does for older versions.
class CodePageConverter {
public:
    CodePageConverter() = default;
    ~CodePageConverter();
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;

    // False when iconv cannot convert the code page (iconvName's); opening again first closes
    // what was open.
    bool open(const std::string& codePage);

    // UTF-8 to the code page; false when the text is not valid UTF-8.
    bool fromUtf8(std::string_view in, std::string& out);
    // The code page to UTF-8; false when the text is not valid in the code page.
    bool toUtf8(std::string_view in, std::string& out);

private:
    void close();
    bool fits(uint32_t codePoint);  // the code page holds this character, not as an ASCII byte
    bool fromUtf8Slowly(std::string_view run, std::string& out);
    void* toCp_ = nullptr;           // iconv_t, UTF-8 -> code page
    void* toUtf_ = nullptr;          // iconv_t, code page -> UTF-8
    bool dbcs_ = false;
    std::string run_;                // scratch
};

// The code page's bytes of s (dbcs: a double-byte code page) as UTF-8, through the converter
// toUtf (an iconv_t from the code page to UTF-8), ASCII passed as it is; false when s is not
// valid in the code page.
bool codePageToUtf8(void* toUtf, std::string_view s, bool dbcs, std::string& out);

// Caret notation, as the CAD program writes texts into DXF: a control character (below 0x20)
// is a caret and the character 0x40 above it (^J line feed, ^M carriage return, ^I tab, ^@
// NUL), a caret is a caret and a space. dbcs: in a double-byte code page a lead byte and its
// trail byte are one character, so a trail byte that is a caret is not one.
// What a byte of a text asks of the reader and the writer, as bits: a control character or a
// caret (caret notation), a byte from 0x80 or a backslash (the conversion of a UTF-8 file).
enum TextByte : uint8_t { kControl = 1, kCaret = 2, kHigh = 4, kBackslash = 8 };
struct TextBytes {
    uint8_t kind[256] = {};
    constexpr TextBytes() {
        for (int c = 0; c < 0x20; ++c) kind[c] = kControl;
        kind[static_cast<unsigned char>('^')] = kCaret;
        kind[static_cast<unsigned char>('\\')] = kBackslash;
        for (int c = 0x80; c < 0x100; ++c) kind[c] = kHigh;
    }
};
inline constexpr TextBytes kTextBytes;
// The bits of every byte of s together.
inline unsigned textBytes(std::string_view s) {
    unsigned all = 0;
    for (char c : s) all |= kTextBytes.kind[static_cast<unsigned char>(c)];
    return all;
}
// True when encoding would change s: it holds a control character or a caret.
inline bool needsCarets(std::string_view s) { return (textBytes(s) & (kControl | kCaret)) != 0; }
// Appends s in caret notation to out.
void caretEncode(std::string_view s, bool dbcs, std::string& out);
// Appends s read from caret notation to out: "^ " a caret, ^@ to ^_ control characters; a caret
// before anything else, or at the end, stays a caret.
void caretDecode(std::string_view s, bool dbcs, std::string& out);

bool isAscii(std::string_view s);
// s is well-formed UTF-8.
bool isUtf8(std::string_view s);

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
