// The host's text rules, one place for every part and the program: code pages (their names,
// what each holds, conversion to and from UTF-8), lead and trail bytes of the double-byte code
// pages, names folded for comparison, the CAD program's wildcard patterns, UTF-8, the \U+XXXX
// escape of a character a code page lacks, caret notation, and handles as text. It depends on
// nothing else of the host.
#ifndef KHOST_TEXT_H
#define KHOST_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace khost::text {

// ---------------------------------------------------------------------------------------------
// Code pages

// The iconv name of a drawing code page ($DWGCODEPAGE, without regard to case): ANSI_1252 ->
// CP1252, DOS850 -> CP850, MAC-ROMAN -> MACINTOSH; an empty one is the host's default, CP949.
// A code page that isKnownCodePage does not know (UNDEFINED, or one whose bytes below 0x80 are
// not ASCII) is read as ANSI_1252: CP1252.
std::string iconvName(const std::string& codePage);
// One of the CAD program's code pages (ANSI_*, DOS*, ISO8859-*, MAC-ROMAN, KSC5601, BIG5,
// GB2312, JOHAB, ASCII), also under the names other programs write (CP1252, ISO-8859-1,
// UTF-8), or empty.
bool isKnownCodePage(const std::string& codePage);
// The CAD program's own name of a known code page ("cp1252" -> "ANSI_1252"); empty for one it
// does not know, and for the empty name.
std::string canonicalCodePage(const std::string& codePage);
// True for the double-byte code pages (932, 936, 949, 950, 1361).
bool isDbcsCodePage(const std::string& codePage);
// The text is valid in the code page: a save can write it. Texts of ASCII only always are.
bool codePageHolds(const std::string& codePage, std::string_view text);

// In a double-byte code page, a byte that starts a character of two (its trail byte may look
// like an ASCII letter, a backslash or a quote, and is none of them).
inline bool isLeadByte(unsigned char c, bool dbcs) { return dbcs && c >= 0x81 && c <= 0xFE; }
// A byte that can end such a character in any of the double-byte code pages: never a control
// character, a blank or a quote, but a backslash may be one.
inline bool isTrailByte(unsigned char c) { return c >= 0x40 && c != 0x7F && c != 0xFF; }
// Whether the bytes at i start a character of two.
inline bool startsPair(std::string_view s, size_t i, bool dbcs) {
    return isLeadByte(static_cast<unsigned char>(s[i]), dbcs) && i + 1 < s.size() &&
           isTrailByte(static_cast<unsigned char>(s[i + 1]));
}
// The bytes of the character at i as the code page's texts are walked: a lead byte takes the
// byte after it as its trail, whatever that byte is; every other byte is one character.
inline size_t charLength(std::string_view s, size_t i, bool dbcs) {
    return isLeadByte(static_cast<unsigned char>(s[i]), dbcs) && i + 1 < s.size() ? 2 : 1;
}
// The code page's bytes hold a byte below 0x80 that is no trail byte: a character that iconv's
// table put on an ASCII byte (DOS864's percent sign, JOHAB's won sign), which the host does not
// take as that character.
bool holdsAsciiByte(std::string_view bytes, bool dbcs);

// Converts between UTF-8 and a drawing's code page. Bytes below 0x80 are ASCII on both sides
// whatever iconv's table says: the drawing's structure, numbers and control codes are ASCII. A
// character the code page cannot hold, or holds only as an ASCII byte, becomes \U+XXXX on the
// way in, and such escapes become the character again on the way out.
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

// ---------------------------------------------------------------------------------------------
// Names and patterns

// A name folded to upper case for comparison, as the drawing's tables, the command stack, LISP
// symbols and definitions compare names: ASCII letters only, and in a double-byte code page a
// lead byte and its trail byte are one character, never folded. The one fold of the host.
std::string foldName(const std::string& name, bool dbcs);
// foldName(a, dbcs) == foldName(b, dbcs), without making either.
bool sameFoldedName(const std::string& a, const std::string& b, bool dbcs);
bool sameFoldedName(const char* a, size_t na, const char* b, size_t nb, bool dbcs);
// A hash of foldName(name, dbcs), made as the name is folded, without making the folded name:
// names that sameFoldedName finds alike hash alike. For the tables found by name.
uint32_t foldedNameHash(const char* name, size_t n, bool dbcs);

// Wildcard match as acutWcMatch does it, without regard to case unless ignoreCase is false
// (LISP's wcmatch); dbcs: the text is in a double-byte code page, so a lead byte and its trail
// byte are one character.
bool wcMatch(const std::string& text, const std::string& pattern, bool dbcs, bool ignoreCase = true);
// The characters that make a pattern more than a plain name: wildcards, escape, sets and
// alternatives. A pattern without any of them matches its own text only.
constexpr const char kWildcardChars[] = "`*?#@.[]~,";

// ---------------------------------------------------------------------------------------------
// UTF-8 and the \U+XXXX escape

// The UTF-8 character at s (n bytes available): its length, with its code point in cp; 0 when
// the bytes start no well-formed character (overlong forms and surrogates included).
size_t decodeUtf8(const char* s, size_t n, uint32_t& cp);
void appendUtf8(std::string& out, uint32_t cp);
// s is well-formed UTF-8.
bool isUtf8(std::string_view s);
bool isAscii(std::string_view s);

// The escape a text of a code page holds for a character it lacks: \U+XXXX with four
// upper-case hexadecimal digits; a character beyond 16 bits as its UTF-16 surrogate pair.
constexpr size_t kEscapeSize = 7;
void appendEscape(std::string& out, uint32_t cp);
// The 16-bit value of an escape at s[i] in the form appendEscape writes; false when there is
// none. An escape in another form (\U+0ddd) is text as it is.
bool readEscape(std::string_view s, size_t i, uint32_t& u);
// The character of one escape or a surrogate pair of two at s[i], and its length in bytes; 0
// when there is none there, or a lone surrogate.
size_t readEscapedChar(std::string_view s, size_t i, uint32_t& cp);

// ---------------------------------------------------------------------------------------------
// Caret notation, as the CAD program writes texts into DXF: a control character (below 0x20)
// is a caret and the character 0x40 above it (^J line feed, ^M carriage return, ^I tab, ^@
// NUL), a caret that would start such a pair when read back is a caret and a space. dbcs: in a
// double-byte code page a lead byte and its trail byte are one character, so a trail byte that
// is a caret is not one.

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
// True when encoding might change s: it holds a control character or a caret.
inline bool needsCarets(std::string_view s) { return (textBytes(s) & (kControl | kCaret)) != 0; }
// Appends s in caret notation to out; spaceEveryCaret: every caret as a caret and a space, as
// the CAD program and ezdxf write them, for a text that a file held in that form.
void caretEncode(std::string_view s, bool dbcs, std::string& out, bool spaceEveryCaret = false);
// Whether a text in caret notation writes a caret as a caret and a space where no pair would
// follow: the form that spaces every caret.
bool spacesEveryCaret(std::string_view encoded, bool dbcs);
// Appends s read from caret notation to out: "^ " a caret, ^@ to ^_ control characters; a caret
// before anything else, or at the end, stays a caret.
void caretDecode(std::string_view s, bool dbcs, std::string& out);

// ---------------------------------------------------------------------------------------------
// Handles: 1 to 16 hexadecimal digits, written in upper case without leading zeros.

constexpr size_t kHandleRoom = 16;
// Writes h at out, which has room for kHandleRoom characters; gives the end of what it wrote.
inline char* putHandle(char* out, uint64_t h) {
    // A digit for each four significant bits, rounded up; one for 0.
    const size_t n = (64 - static_cast<size_t>(__builtin_clzll(h | 1)) + 3) / 4;
    char* const end = out + n;
    for (char* p = end; p != out; h >>= 4) *--p = "0123456789ABCDEF"[h & 0xF];
    return end;
}
std::string handleText(uint64_t h);

namespace detail {
// The value of each hexadecimal digit, 16 for every other byte.
struct HexDigits {
    uint8_t value[256] = {};
    constexpr HexDigits() {
        for (int c = 0; c < 256; ++c) value[c] = 16;
        for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<uint8_t>(c);
        for (int c = 0; c < 6; ++c) value['a' + c] = value['A' + c] = static_cast<uint8_t>(10 + c);
    }
};
inline constexpr HexDigits kHexDigits;
}  // namespace detail

// A handle of 1 to 16 digits of either case and nothing else; empty otherwise.
inline std::optional<uint64_t> parseHandle(std::string_view s) {
    if (s.empty() || s.size() > kHandleRoom) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        const unsigned d = detail::kHexDigits.value[static_cast<unsigned char>(c)];
        if (d > 15) return std::nullopt;
        v = v << 4 | d;
    }
    return v;
}

}  // namespace khost::text

#endif
