// Code pages, numbers and handles as drawing files write them.
#include "dxf/text.h"

#include "db/db.h"
#include "khost/dxf.h"

#include <algorithm>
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

// Reads the 16-bit value of a \U+XXXX escape at s[i] in the form appendEscape writes, with
// upper-case digits; false when there is none. An escape in another form (\U+0ddd) came from
// the file as it is and stays so: made the character, it would read back as \U+0DDD.
bool readEscape(std::string_view s, size_t i, uint32_t& u) {
    if (i + 7 > s.size() || s[i] != '\\' || s[i + 1] != 'U' || s[i + 2] != '+') return false;
    u = 0;
    for (size_t k = i + 3; k < i + 7; ++k) {
        char c = s[k];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        u = (u << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

// Converts a run of text whole with iconv, appending to out; false when the run holds a
// character the converter cannot convert (or an incomplete one).
bool iconvRun(iconv_t cd, std::string_view in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[512];
    while (true) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) return false;
    }
    char* dst = buf;  // any shift state
    size_t room = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out.append(buf, static_cast<size_t>(dst - buf));
    return true;
}

// A run of non-ASCII characters starting at s[i]: its end. In a double-byte code page a lead
// byte takes the byte after it as its trail, whatever that byte is.
size_t runEnd(std::string_view s, size_t i, bool dbcs) {
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) {
        const auto b = static_cast<unsigned char>(s[i]);
        i += dbcs && b >= 0x81 && b <= 0xFE && i + 1 < s.size() ? 2 : 1;
    }
    return i;
}

// The code page's bytes hold a character that iconv made of bytes that are not the ASCII
// ones: a lone byte below 0x80 in a run converted from UTF-8.
bool holdsAsciiByte(std::string_view cp, bool dbcs) {
    for (size_t i = 0; i < cp.size(); ++i) {
        const auto b = static_cast<unsigned char>(cp[i]);
        if (b < 0x80) return true;
        if (dbcs && b >= 0x81 && b <= 0xFE) ++i;
    }
    return false;
}

// The CAD program's code page names, with the iconv names of the tables it uses for them (the
// Windows code pages).
struct KnownCodePage {
    const char* name;
    const char* iconv;
};
constexpr KnownCodePage kCodePages[] = {
    {"ASCII", "ASCII"},         {"ANSI_874", "CP874"},      {"ANSI_932", "CP932"},
    {"ANSI_936", "CP936"},      {"ANSI_949", "CP949"},      {"ANSI_950", "CP950"},
    {"ANSI_1250", "CP1250"},    {"ANSI_1251", "CP1251"},    {"ANSI_1252", "CP1252"},
    {"ANSI_1253", "CP1253"},    {"ANSI_1254", "CP1254"},    {"ANSI_1255", "CP1255"},
    {"ANSI_1256", "CP1256"},    {"ANSI_1257", "CP1257"},    {"ANSI_1258", "CP1258"},
    {"ANSI_1361", "CP1361"},    {"DOS437", "CP437"},        {"DOS850", "CP850"},
    {"DOS852", "CP852"},        {"DOS855", "CP855"},        {"DOS857", "CP857"},
    {"DOS860", "CP860"},        {"DOS861", "CP861"},        {"DOS863", "CP863"},
    {"DOS864", "CP864"},        {"DOS865", "CP865"},        {"DOS866", "CP866"},
    {"DOS869", "CP869"},        {"DOS932", "CP932"},        {"KSC5601", "CP949"},
    {"JOHAB", "CP1361"},        {"BIG5", "CP950"},          {"GB2312", "CP936"},
    {"MAC-ROMAN", "MACINTOSH"}, {"ISO8859-1", "ISO-8859-1"}, {"ISO8859-2", "ISO-8859-2"},
    {"ISO8859-3", "ISO-8859-3"}, {"ISO8859-4", "ISO-8859-4"}, {"ISO8859-5", "ISO-8859-5"},
    {"ISO8859-6", "ISO-8859-6"}, {"ISO8859-7", "ISO-8859-7"}, {"ISO8859-8", "ISO-8859-8"},
    {"ISO8859-9", "ISO-8859-9"}, {"ISO8859-10", "ISO-8859-10"}, {"ISO8859-11", "ISO-8859-11"},
    {"ISO8859-13", "ISO-8859-13"}, {"ISO8859-14", "ISO-8859-14"}, {"ISO8859-15", "ISO-8859-15"},
    {"ISO8859-16", "ISO-8859-16"}, {"UTF8", "UTF-8"},
};

// The table entry of a $DWGCODEPAGE name, also under the names other programs write (CP1252,
// WINDOWS-1252, ISO-8859-1, UTF-8, MACINTOSH); null when it is none of them.
const KnownCodePage* knownCodePage(const std::string& codePage) {
    std::string cp = khost::detail::foldName(std::string(trimBlanks(codePage)), false);
    auto digitsAfter = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        if (cp.size() <= n || cp.compare(0, n, prefix) != 0) return std::string();
        std::string d = cp.substr(n);
        return d.find_first_not_of("0123456789") == std::string::npos ? d : std::string();
    };
    std::string alias;
    if (!(alias = digitsAfter("CP")).empty() || !(alias = digitsAfter("WINDOWS-")).empty()) {
        const std::string ansi = "ANSI_" + alias;
        cp = std::any_of(std::begin(kCodePages), std::end(kCodePages),
                         [&](const KnownCodePage& k) { return ansi == k.name; })
                 ? ansi
                 : "DOS" + alias;
    } else if (startsWith(cp, "ISO-8859-")) {
        cp = "ISO8859-" + cp.substr(9);
    } else if (cp == "UTF-8") {
        cp = "UTF8";
    } else if (cp == "MACINTOSH" || cp == "MACROMAN") {
        cp = "MAC-ROMAN";
    }
    for (const KnownCodePage& k : kCodePages) {
        if (cp == k.name) return &k;
    }
    return nullptr;
}

}  // namespace

bool codePageToUtf8(void* toUtf, std::string_view s, bool dbcs, std::string& out) {
    for (size_t i = 0; i < s.size();) {
        size_t ascii = i;
        while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
        out.append(s.data() + i, ascii - i);
        if (ascii == s.size()) break;
        const size_t end = runEnd(s, ascii, dbcs);
        if (!iconvRun(static_cast<iconv_t>(toUtf), s.substr(ascii, end - ascii), out)) return false;
        i = end;
    }
    return true;
}

void caretEncode(std::string_view s, bool dbcs, std::string& out) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20) {
            out += '^';
            out += static_cast<char>(b + 0x40);
        } else if (b == '^') {
            out += "^ ";
        } else {
            out += static_cast<char>(b);
            if (dbcs && b >= 0x81 && b <= 0xFE && i + 1 < s.size()) out += s[++i];
        }
    }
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
        if (dbcs && b >= 0x81 && b <= 0xFE && i + 1 < s.size()) out += s[++i];
    }
}

}  // namespace khost::dxf::detail

namespace khost::dxf {

std::string iconvName(const std::string& codePage) {
    if (detail::trimBlanks(codePage).empty()) return "CP949";  // no $DWGCODEPAGE: the host's ANSI_949
    const detail::KnownCodePage* k = detail::knownCodePage(codePage);
    return k != nullptr ? k->iconv : "CP1252";
}

bool isKnownCodePage(const std::string& codePage) {
    return detail::trimBlanks(codePage).empty() || detail::knownCodePage(codePage) != nullptr;
}

bool codePageHolds(const std::string& codePage, std::string_view text) {
    if (detail::isAscii(text)) return true;
    // One converter, for the code page asked last: entity operations ask for one drawing's.
    struct Cache {
        std::string codePage;
        iconv_t cd = detail::kNoConverter;
        bool dbcs = false;
        ~Cache() {
            if (cd != detail::kNoConverter) iconv_close(cd);
        }
    };
    thread_local Cache cache;
    if (cache.cd == detail::kNoConverter || cache.codePage != codePage) {
        if (cache.cd != detail::kNoConverter) iconv_close(cache.cd);
        cache.codePage = codePage;
        cache.cd = iconv_open("UTF-8", iconvName(codePage).c_str());
        cache.dbcs = khost::detail::isDbcsCodePage(codePage);
    }
    if (cache.cd == detail::kNoConverter) return true;  // nothing to judge by; the bytes are kept
    thread_local std::string scratch;
    scratch.clear();
    return detail::codePageToUtf8(cache.cd, text, cache.dbcs, scratch);
}

}  // namespace khost::dxf

namespace khost::dxf::detail {

CodePageConverter::~CodePageConverter() { close(); }

void CodePageConverter::close() {
    if (toCp_) iconv_close(static_cast<iconv_t>(toCp_));
    if (toUtf_) iconv_close(static_cast<iconv_t>(toUtf_));
    toCp_ = toUtf_ = nullptr;
}

bool CodePageConverter::open(const std::string& codePage) {
    close();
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
    dbcs_ = khost::detail::isDbcsCodePage(codePage);
    return true;
}

bool CodePageConverter::fromUtf8(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        size_t ascii = i;
        while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
        out.append(in.data() + i, ascii - i);
        if (ascii == in.size()) break;
        size_t end = ascii;
        while (end < in.size() && static_cast<unsigned char>(in[end]) >= 0x80) ++end;
        const std::string_view run = in.substr(ascii, end - ascii);
        // Mostly the whole run converts, to no ASCII byte; else character by character.
        run_.clear();
        if (iconvRun(static_cast<iconv_t>(toCp_), run, run_) && !holdsAsciiByte(run_, dbcs_)) {
            out += run_;
        } else if (!fromUtf8Slowly(run, out)) {
            return false;
        }
        i = end;
    }
    return true;
}

bool CodePageConverter::fromUtf8Slowly(std::string_view run, std::string& out) {
    for (size_t i = 0; i < run.size();) {
        uint32_t cp = 0;
        size_t n = decodeUtf8(reinterpret_cast<const unsigned char*>(run.data() + i), run.size() - i, cp);
        if (n == 0) return false;
        run_.clear();
        if (iconvRun(static_cast<iconv_t>(toCp_), run.substr(i, n), run_) && !holdsAsciiByte(run_, dbcs_)) {
            out += run_;
        } else {
            appendEscape(out, cp);
        }
        i += n;
    }
    return true;
}

bool CodePageConverter::fits(uint32_t codePoint) {
    if (codePoint < 0x80) return true;
    std::string utf;
    appendUtf8(utf, codePoint);
    run_.clear();
    return iconvRun(static_cast<iconv_t>(toCp_), utf, run_) && !holdsAsciiByte(run_, dbcs_);
}

bool CodePageConverter::toUtf8(std::string_view in, std::string& out) {
    std::string utf;
    if (!codePageToUtf8(toUtf_, in, dbcs_, utf)) return false;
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

bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = decodeUtf8(reinterpret_cast<const unsigned char*>(s.data() + i), s.size() - i, cp);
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

namespace {

// The value of each hexadecimal digit, 16 for every other byte.
struct HexDigits {
    uint8_t value[256] = {};
    constexpr HexDigits() {
        for (int c = 0; c < 256; ++c) value[c] = 16;
        for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<uint8_t>(c);
        for (int c = 0; c < 6; ++c) value['a' + c] = value['A' + c] = static_cast<uint8_t>(10 + c);
    }
};
constexpr HexDigits kHexDigits;

}  // namespace

std::optional<uint64_t> parseHandle(std::string_view s) {
    s = trimBlanks(s);
    if (s.empty() || s.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        const unsigned d = kHexDigits.value[static_cast<unsigned char>(c)];
        if (d > 15) return std::nullopt;
        v = v << 4 | d;
    }
    return v;
}

}  // namespace khost::dxf::detail
