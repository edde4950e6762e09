// Text conversion between the terminal's encoding and the drawing's code page.
#ifndef KESTAVOR_APP_ENCODING_H
#define KESTAVOR_APP_ENCODING_H

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kvapp {

// One direction of conversion. Without an iconv descriptor (raw, or the same encoding on both
// sides) text passes through unchanged.
class Converter {
public:
    Converter() = default;
    // As iconv converts; false when iconv knows one of the two encodings not.
    bool open(const std::string& from, const std::string& to);
    // The two directions between the terminal's encoding and a drawing's code page (its iconv
    // name; dbcs: a double-byte one, where a lead byte 0x81-0xFE takes the byte after it as its
    // trail, whatever that byte is). Every byte below 0x80 of a code page is ASCII, as the host
    // reads it, also where iconv's table has another character there (DOS864's Arabic percent
    // sign at 0x25, JOHAB's won sign at 0x5C): ASCII stays itself both ways, and from UTF-8 a
    // character that the table would put on an ASCII byte is not in the code page. Only the
    // characters beyond ASCII are converted, and a double-byte character is never cut.
    bool openToCodePage(const std::string& from, const std::string& codePage, bool dbcs);
    // to must give ASCII as itself (every terminal's encoding does); false otherwise.
    bool openFromCodePage(const std::string& codePage, bool dbcs, const std::string& to);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Whole text. To a code page, a character the code page lacks becomes the escape \U+XXXX
    // (its code point in four upper-case hexadecimal digits, beyond 16 bits as a UTF-16 pair), as
    // the CAD program holds it in its 8-bit texts; from a code page, such an escape becomes the
    // character where the target encoding has it and the code page lacks it (an escape of one
    // it holds is text that was typed as such, and stays). Empty when bytes are no character of the
    // source encoding, or a character has no counterpart in a target that is no code page: then
    // *badOffset, when given, is where it starts.
    std::optional<std::string> convert(const std::string& text, size_t* badOffset = nullptr);
    // A stream of pieces: a character split between two pieces waits for the rest, and a byte
    // that starts no character of the source encoding shows as '?'.
    std::string convertStream(const std::string& piece);
    // True when convertStream(piece) would give piece itself: no conversion, or ASCII text
    // where both encodings give ASCII as itself and no character is pending.
    bool passesThrough(const std::string& piece) const { return passesThrough(piece.data(), piece.size()); }
    bool passesThrough(const char* piece, size_t size) const;

private:
    enum class Mode { Plain, ToCodePage, FromCodePage };
    void close();
    bool openMode(const std::string& from, const std::string& to, Mode mode, bool dbcs);
    // The end of the run of characters beyond ASCII that starts at i, in the source's code page.
    size_t codePageRunEnd(const std::string& text, size_t i) const;
    std::optional<std::string> fromUtf8ToCodePage(const std::string& text, size_t* badOffset);
    std::optional<std::string> fromCodePage(const std::string& text, size_t* badOffset);
    std::string streamFromCodePage(const std::string& text);
    // The character of the source's encoding at text[at] (its code point in cp) and its length;
    // 0 when the bytes there start none.
    size_t sourceCharacter(const std::string& text, size_t at, uint32_t& cp);
    // Turns each \U+XXXX escape of converted text into its character where the target encoding
    // has it and the code page lacks it.
    void showEscapes(std::string& text);
    // The code page holds the character (UTF-8) as a character of its own, not on an ASCII byte.
    bool codePageHolds(const std::string& utf8);

    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    // To a code page: the source to UTF-8, for the code points of characters the code page lacks
    // (none when the source is UTF-8). From one: UTF-8 to the target, for the characters of
    // escapes (none when the target is UTF-8: otherUtf8_).
    iconv_t otherCd_ = reinterpret_cast<iconv_t>(-1);
    bool otherUtf8_ = false;
    iconv_t holdsCd_ = reinterpret_cast<iconv_t>(-1);  // from a code page: UTF-8 to it
    std::string pending_;
    Mode mode_ = Mode::Plain;
    bool dbcs_ = false;       // the code page is a double-byte one
    bool tableAscii_ = false;  // iconv's table of the source gives every ASCII byte as itself
    bool asciiSame_ = false;   // every ASCII byte but NUL converts to itself
    bool fromUtf8_ = false;   // from UTF-8, whose characters beyond ASCII have no byte below 0x80
};

// Why text, in the terminal's encoding, cannot be converted to the drawing's code page, whose
// converter stopped at offset: "\"ü\" (U+00FC) is not in the drawing's code page ANSI_949", or,
// where the bytes there start no character of the terminal's encoding, "the byte 0xFF is not
// UTF-8, the terminal's encoding". The character is shown as it was given.
std::string unconvertibleReason(const std::string& terminal, const std::string& codePage,
                                const std::string& text, size_t offset);

}  // namespace kvapp

#endif
