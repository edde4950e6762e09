// UTF-8, the \U+XXXX escape, caret notation and handles as text.
#include "khost/text.h"

namespace khost::text {

size_t decodeUtf8(const char* text, size_t n, uint32_t& cp) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    if (n == 0) return 0;
    unsigned char c = s[0];
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = decodeUtf8(s.data() + i, s.size() - i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

void appendEscape(std::string& out, uint32_t cp) {
    static const char* hex = "0123456789ABCDEF";
    auto one = [&](uint32_t u) {
        out += "\\U+";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
    };
    if (cp >= 0x10000) {  // beyond 16 bits: as its UTF-16 surrogate pair
        cp -= 0x10000;
        one(0xD800 + (cp >> 10));
        one(0xDC00 + (cp & 0x3FF));
    } else {
        one(cp);
    }
}

bool readEscape(std::string_view s, size_t i, uint32_t& u) {
    if (i + kEscapeSize > s.size() || s[i] != '\\' || s[i + 1] != 'U' || s[i + 2] != '+') return false;
    u = 0;
    for (size_t k = i + 3; k < i + kEscapeSize; ++k) {
        char c = s[k];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        u = (u << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

size_t readEscapedChar(std::string_view s, size_t i, uint32_t& cp) {
    uint32_t u = 0, lo = 0;
    if (!readEscape(s, i, u)) return 0;
    if (u >= 0xDC00 && u <= 0xDFFF) return 0;
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (!readEscape(s, i + kEscapeSize, lo) || lo < 0xDC00 || lo > 0xDFFF) return 0;
        cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        return 2 * kEscapeSize;
    }
    cp = u;
    return kEscapeSize;
}

namespace {

// Whether a caret written before the byte c (the first byte of what the next character is
// written as) would read back as the start of a pair: before a space, before 0x40 to 0x5F (a
// caret included), and before a control character, which is written as a caret.
bool caretPairsWith(unsigned char c) { return c <= 0x20 || (c >= 0x40 && c <= 0x5F); }

}  // namespace

void caretEncode(std::string_view s, bool dbcs, std::string& out, bool spaceEveryCaret) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20) {
            out += '^';
            out += static_cast<char>(b + 0x40);
        } else if (b == '^') {
            // A caret stays a caret, and is a caret and a space only where it would otherwise
            // start a pair: a text that holds one as plain text comes back as it was.
            out += '^';
            if (spaceEveryCaret || (i + 1 < s.size() && caretPairsWith(static_cast<unsigned char>(s[i + 1]))))
                out += ' ';
        } else {
            out += static_cast<char>(b);
            if (isLeadByte(b, dbcs) && i + 1 < s.size()) out += s[++i];
        }
    }
}

bool spacesEveryCaret(std::string_view s, bool dbcs) {
    for (size_t i = 0; i + 1 < s.size(); i += charLength(s, i, dbcs)) {
        if (s[i] != '^') continue;
        if (s[i + 1] != ' ') {
            ++i;  // a pair, or a caret as it is
            continue;
        }
        if (i + 2 == s.size() || !caretPairsWith(static_cast<unsigned char>(s[i + 2]))) return true;
        ++i;
    }
    return false;
}

void caretDecode(std::string_view s, bool dbcs, std::string& out) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '^' && i + 1 < s.size()) {
            const auto c = static_cast<unsigned char>(s[i + 1]);
            if (c == ' ') {
                out += '^';
                ++i;
                continue;
            }
            if (c >= 0x40 && c <= 0x5F) {
                out += static_cast<char>(c - 0x40);
                ++i;
                continue;
            }
        }
        out += static_cast<char>(b);
        if (isLeadByte(b, dbcs) && i + 1 < s.size()) out += s[++i];
    }
}

std::string handleText(uint64_t h) {
    char buf[kHandleRoom];
    return std::string(buf, putHandle(buf, h));
}

}  // namespace khost::text
