// Code pages, numbers and handles as drawing files write them.
#include "dxf/text.h"

#include "db/db.h"
#include "khost/dxf.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iconv.h>

namespace khost::dxf::detail {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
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

// Decodes one UTF-8 character at s; gives its length, 0 when the bytes are not UTF-8.
size_t decodeUtf8(const unsigned char* s, size_t n, uint32_t& cp) {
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

// Reads the 16-bit value of a \U+XXXX escape at s[i]; false when there is none.
bool readEscape(std::string_view s, size_t i, uint32_t& u) {
    if (i + 7 > s.size() || s[i] != '\\' || s[i + 1] != 'U' || s[i + 2] != '+') return false;
    u = 0;
    for (size_t k = i + 3; k < i + 7; ++k) {
        char c = s[k];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        if (d < 0) return false;
        u = (u << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

// Runs iconv over the whole input; on a character it cannot convert, calls onBad with the
// position, which consumes it (giving the bytes taken) or refuses (0).
template <typename OnBad>
bool convert(iconv_t cd, std::string_view in, std::string& out, OnBad onBad) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    std::string buf(in.size() * 2 + 16, '\0');
    while (true) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) return false;
        size_t taken = onBad(src, left, out);
        if (taken == 0) return false;
        src += taken;
        left -= taken;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state.
    char* dst = buf.data();
    size_t room = buf.size();
    if (iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1))
        out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
    return true;
}

}  // namespace

}  // namespace khost::dxf::detail

namespace khost::dxf {

std::string iconvName(const std::string& codePage) {
    std::string cp = khost::detail::foldName(codePage, false);
    if (cp.empty()) return "CP949";  // a drawing without $DWGCODEPAGE is in the host's ANSI_949
    if (detail::startsWith(cp, "ANSI_")) return "CP" + cp.substr(5);
    if (detail::startsWith(cp, "DOS")) return "CP" + cp.substr(3);
    if (detail::startsWith(cp, "ISO8859-")) return "ISO-8859-" + cp.substr(8);
    if (cp == "KSC5601") return "CP949";
    if (cp == "UTF8") return "UTF-8";
    return cp;  // BIG5, GB2312, JOHAB, MACINTOSH and whatever iconv itself knows
}

}  // namespace khost::dxf

namespace khost::dxf::detail {

CodePageConverter::~CodePageConverter() {
    if (toCp_) iconv_close(static_cast<iconv_t>(toCp_));
    if (toUtf_) iconv_close(static_cast<iconv_t>(toUtf_));
}

bool CodePageConverter::open(const std::string& codePage) {
    std::string name = iconvName(codePage);
    iconv_t a = iconv_open(name.c_str(), "UTF-8");
    if (a == kNoConverter) return false;
    iconv_t b = iconv_open("UTF-8", name.c_str());
    if (b == kNoConverter) {
        iconv_close(a);
        return false;
    }
    toCp_ = a;
    toUtf_ = b;
    return true;
}

bool CodePageConverter::fromUtf8(std::string_view in, std::string& out) {
    return convert(static_cast<iconv_t>(toCp_), in, out,
                   [](char* at, size_t left, std::string& o) -> size_t {
                       uint32_t cp = 0;
                       size_t n = decodeUtf8(reinterpret_cast<unsigned char*>(at), left, cp);
                       if (n != 0) appendEscape(o, cp);
                       return n;
                   });
}

bool CodePageConverter::fits(uint32_t codePoint) {
    std::string utf;
    appendUtf8(utf, codePoint);
    std::string out;
    return convert(static_cast<iconv_t>(toCp_), utf, out,
                   [](char*, size_t, std::string&) -> size_t { return 0; });
}

bool CodePageConverter::toUtf8(std::string_view in, std::string& out) {
    std::string utf;
    if (!convert(static_cast<iconv_t>(toUtf_), in, utf,
                 [](char*, size_t, std::string&) -> size_t { return 0; }))
        return false;
    if (utf.find("\\U+") == std::string::npos) {
        out = std::move(utf);
        return true;
    }
    // Escapes of characters the code page cannot hold were made on reading: make them the
    // character again. Escapes of characters it can hold were in the file as escapes.
    out.clear();
    for (size_t i = 0; i < utf.size();) {
        uint32_t u = 0, lo = 0;
        if (readEscape(utf, i, u)) {
            uint32_t cp = u;
            size_t len = 7;
            bool ok = true;
            if (u >= 0xD800 && u <= 0xDBFF) {
                ok = readEscape(utf, i + 7, lo) && lo >= 0xDC00 && lo <= 0xDFFF;
                if (ok) cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), len = 14;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                ok = false;
            }
            if (ok && !fits(cp)) {
                appendUtf8(out, cp);
                i += len;
                continue;
            }
        }
        out += utf[i++];
    }
    return true;
}

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::optional<double> parseReal(std::string_view s) {
    s = trimBlanks(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<int64_t> parseInt(std::string_view s) {
    s = trimBlanks(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint64_t> parseHandle(std::string_view s) {
    s = trimBlanks(s);
    if (s.empty() || s.size() > 16) return std::nullopt;
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace khost::dxf::detail
