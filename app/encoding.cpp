// Conversion through iconv.
#include "app/encoding.h"

#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvapp {

bool Converter::open(const std::string& from, const std::string& to) {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
    pending_.clear();
    asciiSame_ = false;
    fromUtf8_ = false;
    if (from == to) return true;
    cd_ = iconv_open(to.c_str(), from.c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    // Most output is ASCII: when both encodings give every ASCII byte as itself, such a piece
    // needs no conversion. Tried once here, from the initial state, which the test leaves.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += char(c);
    auto same = convert(ascii);
    asciiSame_ = same && *same == ascii;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string name;
    for (char c : from.substr(0, from.find('/'))) name += char(std::toupper(static_cast<unsigned char>(c)));
    fromUtf8_ = name == "UTF-8" || name == "UTF8";
    return true;
}

Converter::~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

namespace {

// Converts as much of in as iconv takes; returns the errno that stopped it, 0 when all went.
int run(iconv_t cd, const char*& in, size_t& inLeft, std::string& out) {
    char buf[1024];
    while (inLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &dst, &dstLeft);
        out.append(buf, size_t(dst - buf));
        if (r == size_t(-1) && errno != E2BIG) return errno;
    }
    return 0;
}

}  // namespace

std::optional<std::string> Converter::convert(const std::string& text) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return text;
    if (!fromUtf8_) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const char* in = text.data();
        size_t left = text.size();
        std::string out;
        if (run(cd_, in, left, out) != 0) return std::nullopt;
        return out;
    }
    // From UTF-8, ASCII stays itself: a drawing's code page holds ASCII below 0x80 whatever
    // iconv's table says (DOS864 has an Arabic percent sign at 0x25, JOHAB a won sign at 0x5C),
    // so only the runs beyond ASCII are converted.
    std::string out;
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
        if (run(cd_, in, left, out) != 0) return std::nullopt;
        i = j;
    }
    return out;
}

bool Converter::passesThrough(const char* piece, size_t size) const {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return true;
    if (!asciiSame_ || !pending_.empty()) return false;
    const char* p = piece;
    size_t left = size;
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, ASCII but NUL is exactly what is above zero.
    // The last sixteen overlap those already seen rather than going byte by byte.
    if (left >= 16) {
        const __m128i zero = _mm_setzero_si128();
        for (; left > 16; p += 16, left -= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, zero)) != 0xFFFF) return false;
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + left - 16));
        return _mm_movemask_epi8(_mm_cmpgt_epi8(bytes, zero)) == 0xFFFF;
    }
#endif
    // Eight bytes at a time: no byte with its high bit set, none zero.
    constexpr uint64_t kLow = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0) return false;
    }
    for (; left > 0; ++p, --left) {
        if (static_cast<unsigned char>(*p) >= 0x80 || *p == '\0') return false;
    }
    return true;
}

std::string Converter::convertStream(const std::string& piece) {
    if (passesThrough(piece)) return piece;
    std::string text = pending_ + piece;
    pending_.clear();
    const char* in = text.data();
    size_t left = text.size();
    std::string out;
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
    return out;
}

}  // namespace kvapp
