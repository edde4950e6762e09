// Conversion through iconv.
#include "app/encoding.h"

#include "khost/text.h"

#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvapp {

namespace {

bool isUtf8Name(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "UTF-8" || name == "UTF8";
}

// Converts as much of in as iconv takes; returns the errno that stopped it, 0 when all went.
// When all went, what the converter still holds is written too: a stateful one (CP1255, CP1258)
// keeps the last character back to see whether a combining mark follows.
int run(iconv_t cd, const char*& in, size_t& inLeft, std::string& out) {
    char buf[1024];
    while (inLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &dst, &dstLeft);
        out.append(buf, size_t(dst - buf));
        if (r == size_t(-1) && errno != E2BIG) return errno;
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == size_t(-1)) return errno;
    out.append(buf, size_t(dst - buf));
    return 0;
}

std::string asciiBytes() {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += char(c);
    return ascii;
}


}  // namespace

void Converter::close() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
    if (otherCd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(otherCd_);
    otherCd_ = reinterpret_cast<iconv_t>(-1);
    if (holdsCd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(holdsCd_);
    holdsCd_ = reinterpret_cast<iconv_t>(-1);
    otherUtf8_ = false;
    pending_.clear();
    mode_ = Mode::Plain;
    dbcs_ = false;
    tableAscii_ = false;
    asciiSame_ = false;
    fromUtf8_ = false;
}

bool Converter::openMode(const std::string& from, const std::string& to, Mode mode, bool dbcs) {
    close();
    if (from == to) return true;
    cd_ = iconv_open(to.c_str(), from.c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    mode_ = mode;
    dbcs_ = dbcs;
    fromUtf8_ = isUtf8Name(from.substr(0, from.find('/')));
    // A character outside the code page is the escape \U+XXXX there: its code point is read
    // from, or written to, the other side through UTF-8.
    if (mode == Mode::ToCodePage && !fromUtf8_) otherCd_ = iconv_open("UTF-8", from.c_str());
    if (mode == Mode::FromCodePage) {
        const std::string target = to.substr(0, to.find('/'));
        otherUtf8_ = isUtf8Name(target);
        if (!otherUtf8_) otherCd_ = iconv_open(target.c_str(), "UTF-8");
        holdsCd_ = iconv_open(from.c_str(), "UTF-8");
    }
    // Most output is ASCII: when both encodings give every ASCII byte as itself, such a piece
    // needs no conversion. Tried once here, from the initial state, which the test leaves.
    const std::string ascii = asciiBytes();
    {
        // Whether iconv's own table gives the ASCII bytes as ASCII: then a code page's text
        // converts whole, with no need to split it at them (most code pages).
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const char* in = ascii.data();
        size_t left = ascii.size();
        std::string out;
        tableAscii_ = run(cd_, in, left, out) == 0 && out == ascii;
    }
    if (mode == Mode::Plain) {
        asciiSame_ = tableAscii_;
    } else {
        // A code page's ASCII is ASCII; what counts is the other side's.
        iconv_t probe = mode == Mode::FromCodePage ? iconv_open(to.c_str(), "UTF-8") : iconv_open("UTF-8", from.c_str());
        if (probe != reinterpret_cast<iconv_t>(-1)) {
            const char* in = ascii.data();
            size_t left = ascii.size();
            std::string out;
            asciiSame_ = run(probe, in, left, out) == 0 && out == ascii;
            iconv_close(probe);
        }
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return true;
}

bool Converter::open(const std::string& from, const std::string& to) { return openMode(from, to, Mode::Plain, false); }

bool Converter::openToCodePage(const std::string& from, const std::string& codePage, bool dbcs) {
    return openMode(from, codePage, Mode::ToCodePage, dbcs);
}

bool Converter::openFromCodePage(const std::string& codePage, bool dbcs, const std::string& to) {
    if (!openMode(codePage, to, Mode::FromCodePage, dbcs)) return false;
    if (cd_ != reinterpret_cast<iconv_t>(-1) && !asciiSame_) {
        close();
        return false;
    }
    return true;
}

Converter::~Converter() { close(); }

size_t Converter::codePageRunEnd(const std::string& text, size_t i) const {
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80)
        i += khost::text::isLeadByte(static_cast<unsigned char>(text[i]), dbcs_) ? 2 : 1;
    return i;
}

std::optional<std::string> Converter::convert(const std::string& text, size_t* badOffset) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return text;
    if (mode_ == Mode::FromCodePage) {
        std::optional<std::string> out;
        if (!tableAscii_) {
            out = fromCodePage(text, badOffset);
        } else {
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            const char* in = text.data();
            size_t left = text.size();
            out.emplace();
            if (run(cd_, in, left, *out) != 0) {
                if (badOffset) *badOffset = static_cast<size_t>(in - text.data());
                return std::nullopt;
            }
        }
        if (out) showEscapes(*out);
        return out;
    }
    if (mode_ == Mode::ToCodePage && fromUtf8_) return fromUtf8ToCodePage(text, badOffset);
    std::string out;
    const char* in = text.data();
    size_t left = text.size();
    while (true) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (run(cd_, in, left, out) == 0) return out;
        // A character of the source that the code page lacks becomes its escape; bytes that
        // are no character of the source stop the conversion.
        const size_t at = static_cast<size_t>(in - text.data());
        uint32_t cp = 0;
        const size_t n = mode_ == Mode::ToCodePage ? sourceCharacter(text, at, cp) : 0;
        if (n == 0) {
            if (badOffset) *badOffset = at;
            return std::nullopt;
        }
        khost::text::appendEscape(out, cp);
        in += n;
        left -= n;
    }
}

bool Converter::codePageHolds(const std::string& utf8) {
    if (holdsCd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(holdsCd_, nullptr, nullptr, nullptr, nullptr);
    const char* in = utf8.data();
    size_t left = utf8.size();
    std::string bytes;
    return run(holdsCd_, in, left, bytes) == 0 && !khost::text::holdsAsciiByte(bytes, dbcs_);
}

size_t Converter::sourceCharacter(const std::string& text, size_t at, uint32_t& cp) {
    if (otherCd_ == reinterpret_cast<iconv_t>(-1)) return 0;
    for (size_t n = 1; n <= 4 && at + n <= text.size(); ++n) {
        iconv(otherCd_, nullptr, nullptr, nullptr, nullptr);
        const char* in = text.data() + at;
        size_t left = n;
        std::string utf8;
        if (run(otherCd_, in, left, utf8) == 0 && !utf8.empty() &&
            khost::text::decodeUtf8(utf8.data(), utf8.size(), cp) == utf8.size())
            return n;
    }
    return 0;
}

void Converter::showEscapes(std::string& text) {
    if (text.find("\\U+") == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = text[i] == '\\' ? khost::text::readEscapedChar(text, i, cp) : 0;
        if (n == 0) {
            out += text[i++];
            continue;
        }
        std::string utf8;
        khost::text::appendUtf8(utf8, cp);
        if (codePageHolds(utf8)) {
            // An escape the text holds as such: the character would be typed back as the code
            // page's own, another text.
            out.append(text, i, n);
        } else if (otherUtf8_) {
            out += utf8;
        } else {
            // In another encoding where it has the character; else the escape stays.
            std::string shown;
            const char* in = utf8.data();
            size_t left = utf8.size();
            if (otherCd_ != reinterpret_cast<iconv_t>(-1)) iconv(otherCd_, nullptr, nullptr, nullptr, nullptr);
            if (otherCd_ != reinterpret_cast<iconv_t>(-1) && run(otherCd_, in, left, shown) == 0)
                out += shown;
            else
                out.append(text, i, n);
        }
        i += n;
    }
    text = std::move(out);
}

// From UTF-8 only the runs beyond ASCII are converted: UTF-8 has no byte below 0x80 in them.
std::optional<std::string> Converter::fromUtf8ToCodePage(const std::string& text, size_t* badOffset) {
    std::string out;
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
        out.append(text, i, j - i);
        if (j == text.size()) break;
        i = j;
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) ++j;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const char* in = text.data() + i;
        size_t left = j - i;
        piece.clear();
        if (run(cd_, in, left, piece) != 0 || khost::text::holdsAsciiByte(piece, dbcs_)) {
            // One character at a time: one that the code page lacks, or that its table puts on
            // an ASCII byte, becomes its escape; bytes that are not UTF-8 stop the conversion.
            piece.clear();
            for (size_t k = i; k < j;) {
                uint32_t cp = 0;
                const size_t n = khost::text::decodeUtf8(text.data() + k, j - k, cp);
                if (n == 0) {
                    if (badOffset) *badOffset = k;
                    return std::nullopt;
                }
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                const char* one = text.data() + k;
                size_t oneLeft = n;
                std::string c;
                if (run(cd_, one, oneLeft, c) != 0 || khost::text::holdsAsciiByte(c, dbcs_))
                    khost::text::appendEscape(piece, cp);
                else
                    piece += c;
                k += n;
            }
        }
        out += piece;
        i = j;
    }
    return out;
}

// The characters beyond ASCII are converted, each run on its own; bytes below 0x80 outside them
// are ASCII.
std::optional<std::string> Converter::fromCodePage(const std::string& text, size_t* badOffset) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
        out.append(text, i, j - i);
        if (j == text.size()) break;
        i = j;
        j = codePageRunEnd(text, i);
        const bool cut = j > text.size();  // a lead byte without its trail ends the text
        if (cut) j -= 2;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const char* in = text.data() + i;
        size_t left = j - i;
        if (run(cd_, in, left, out) != 0 || cut) {
            if (badOffset) *badOffset = left > 0 || !cut ? static_cast<size_t>(in - text.data()) : j;
            return std::nullopt;
        }
        i = j;
    }
    return out;
}

std::string Converter::streamFromCodePage(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
        out.append(text, i, j - i);
        if (j == text.size()) break;
        i = j;
        j = codePageRunEnd(text, i);
        if (j > text.size()) {  // a lead byte at the end: its trail is in the next piece
            pending_.assign(text, j - 2, std::string::npos);
            j -= 2;
            if (j == i) break;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const char* in = text.data() + i;
        size_t left = j - i;
        const int err = run(cd_, in, left, out);
        if (err == 0) {
            i = j;
            continue;
        }
        if (err == EINVAL && in + left == text.data() + text.size() && pending_.empty()) {
            // A character of a multibyte code page (UTF-8) that the next piece completes.
            pending_.assign(in, left);
            break;
        }
        // A byte that starts no character: '?', and what follows it is read afresh, so that
        // a byte below 0x80 after it shows as the ASCII it is.
        out += '?';
        i = static_cast<size_t>(in - text.data()) + 1;
    }
    return out;
}

std::string unconvertibleReason(const std::string& terminal, const std::string& codePage,
                                const std::string& text, size_t offset) {
    if (offset >= text.size()) return "the text ends within a character of " + terminal + ", the terminal's encoding";
    uint32_t cp = 0;
    size_t len = 0;
    if (isUtf8Name(terminal)) {
        len = khost::text::decodeUtf8(text.data() + offset, text.size() - offset, cp);
    } else {
        // Through UTF-8: the shortest run of bytes from offset that makes one character.
        Converter toUtf8;
        if (toUtf8.open(terminal, "UTF-8")) {
            for (size_t n = 1; n <= 4 && offset + n <= text.size() && len == 0; ++n) {
                auto utf8 = toUtf8.convert(text.substr(offset, n));
                uint32_t v = 0;
                if (utf8 && !utf8->empty() && khost::text::decodeUtf8(utf8->data(), utf8->size(), v) == utf8->size()) len = n, cp = v;
            }
        }
    }
    char hex[16];
    if (len == 0) {
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[offset])));
        return std::string("the byte ") + hex + " is not " + terminal + ", the terminal's encoding";
    }
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
    return "\"" + text.substr(offset, len) + "\" (" + hex + ") is not in the drawing's code page " + codePage;
}

bool Converter::passesThrough(const char* piece, size_t size) const {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return true;
    if (!asciiSame_ || !pending_.empty()) return false;
    // From a code page a backslash may start the escape of a character the code page lacks,
    // which shows as the character: such a piece is converted.
    const unsigned char stop = mode_ == Mode::FromCodePage ? '\\' : 0;
    const char* p = piece;
    size_t left = size;
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, ASCII but NUL is exactly what is above zero.
    // The last sixteen overlap those already seen rather than going byte by byte.
    if (left >= 16) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i stops = _mm_set1_epi8(static_cast<char>(stop));
        auto plain = [&](const char* at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(bytes, stops), _mm_cmpgt_epi8(bytes, zero))) ==
                   0xFFFF;
        };
        for (; left > 16; p += 16, left -= 16) {
            if (!plain(p)) return false;
        }
        return plain(p + left - 16);
    }
#endif
    // Eight bytes at a time: no byte with its high bit set, none zero, none the stop.
    constexpr uint64_t kLow = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    const uint64_t stops = kLow * stop;
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t other = word ^ stops;
        if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0 || ((other - kLow) & ~other & kHigh) != 0)
            return false;
    }
    for (; left > 0; ++p, --left) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80 || c == 0 || c == stop) return false;
    }
    return true;
}

std::string Converter::convertStream(const std::string& piece) {
    if (passesThrough(piece)) return piece;
    std::string text = pending_ + piece;
    pending_.clear();
    std::string out;
    if (mode_ == Mode::FromCodePage && !tableAscii_) {
        out = streamFromCodePage(text);
    } else {
        const char* in = text.data();
        size_t left = text.size();
        for (;;) {
            int err = run(cd_, in, left, out);
            if (err == 0) break;
            if (err == EINVAL) {  // an incomplete character at the end: wait for the rest
                pending_.assign(in, left);
                break;
            }
            out += '?';  // a byte that starts no character
            ++in;
            --left;
        }
    }
    // An escape is ASCII, in one piece as it was printed.
    if (mode_ == Mode::FromCodePage) showEscapes(out);
    return out;
}

}  // namespace kvapp
