// Text conversion between the terminal's encoding and the drawing's code page.
#ifndef KESTAVOR_APP_ENCODING_H
#define KESTAVOR_APP_ENCODING_H

#include <iconv.h>

#include <optional>
#include <string>

namespace kvapp {

// One direction of conversion. Without an iconv descriptor (raw, or the same encoding on both
// sides) text passes through unchanged.
class Converter {
public:
    Converter() = default;
    // False when iconv knows one of the two encodings not.
    bool open(const std::string& from, const std::string& to);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Whole text; empty when a character has no counterpart in the target encoding.
    std::optional<std::string> convert(const std::string& text);
    // A stream of pieces: a character split between two pieces waits for the rest, and a byte
    // that starts no character of the source encoding shows as '?'.
    std::string convertStream(const std::string& piece);
    // True when convertStream(piece) would give piece itself: no conversion, or ASCII text
    // where both encodings give ASCII as itself and no character is pending.
    bool passesThrough(const std::string& piece) const { return passesThrough(piece.data(), piece.size()); }
    bool passesThrough(const char* piece, size_t size) const;

private:
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    std::string pending_;
    bool asciiSame_ = false;  // every ASCII byte but NUL converts to itself
    bool fromUtf8_ = false;   // from UTF-8, whose characters beyond ASCII have no byte below 0x80
};

}  // namespace kvapp

#endif
