// Code pages: the CAD program's names and iconv's, what a code page holds, and conversion to
// and from UTF-8.
#include "khost/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace khost::text {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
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

// A run of non-ASCII characters starting at s[i]: its end.
size_t runEnd(std::string_view s, size_t i, bool dbcs) {
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) i += charLength(s, i, dbcs);
    return i;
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
    std::string cp = foldName(std::string(trimBlanks(codePage)), false);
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

std::string iconvName(const std::string& codePage) {
    if (trimBlanks(codePage).empty()) return "CP949";  // no $DWGCODEPAGE: the host's ANSI_949
    const KnownCodePage* k = knownCodePage(codePage);
    return k != nullptr ? k->iconv : "CP1252";
}

bool isKnownCodePage(const std::string& codePage) {
    return trimBlanks(codePage).empty() || knownCodePage(codePage) != nullptr;
}

std::string canonicalCodePage(const std::string& codePage) {
    const KnownCodePage* k = trimBlanks(codePage).empty() ? nullptr : knownCodePage(codePage);
    return k != nullptr ? k->name : std::string();
}

bool isDbcsCodePage(const std::string& codePage) {
    const std::string name = iconvName(codePage);
    for (const char* cp : {"CP932", "CP936", "CP949", "CP950", "CP1361"}) {
        if (name == cp) return true;
    }
    return false;
}

bool holdsAsciiByte(std::string_view bytes, bool dbcs) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) return true;
        if (isLeadByte(b, dbcs)) ++i;
    }
    return false;
}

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

bool codePageHolds(const std::string& codePage, std::string_view text) {
    if (isAscii(text)) return true;
    // One converter, for the code page asked last: entity operations ask for one drawing's.
    struct Cache {
        std::string codePage;
        iconv_t cd = kNoConverter;
        bool dbcs = false;
        ~Cache() {
            if (cd != kNoConverter) iconv_close(cd);
        }
    };
    thread_local Cache cache;
    if (cache.cd == kNoConverter || cache.codePage != codePage) {
        if (cache.cd != kNoConverter) iconv_close(cache.cd);
        cache.codePage = codePage;
        cache.cd = iconv_open("UTF-8", iconvName(codePage).c_str());
        cache.dbcs = isDbcsCodePage(codePage);
    }
    if (cache.cd == kNoConverter) return true;  // nothing to judge by; the bytes are kept
    thread_local std::string scratch;
    scratch.clear();
    return codePageToUtf8(cache.cd, text, cache.dbcs, scratch);
}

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
    dbcs_ = isDbcsCodePage(codePage);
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
        size_t n = decodeUtf8(run.data() + i, run.size() - i, cp);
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
        uint32_t cp = 0;
        const size_t len = readEscapedChar(utf, i, cp);
        if (len != 0 && !fits(cp)) {
            appendUtf8(out, cp);
            i += len;
            continue;
        }
        out += utf[i++];
    }
    return true;
}

}  // namespace khost::text
