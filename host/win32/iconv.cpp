// iconv on top of the Windows code-page tables: one character at a time, so that the errors
// stop exactly where iconv's do.
#include "iconv.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Unmappable { Fail, Translit, Ignore };

struct Converter {
    UINT from;
    UINT to;
    Unmappable unmappable;
    bool fromDoubleByte;  // a lead byte and its trail byte make one character
    bool asciiBoth;       // bytes below 0x80 are the same characters on both sides
};

std::string upper(const char* s) {
    std::string u;
    for (; *s; ++s) u += char(std::toupper(static_cast<unsigned char>(*s)));
    return u;
}

bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The code page of an iconv name without its //suffix, or 0.
UINT codePageOf(const std::string& name) {
    struct Alias {
        const char* name;
        UINT cp;
    };
    static const Alias aliases[] = {
        {"UTF-8", CP_UTF8},        {"UTF8", CP_UTF8},          {"ASCII", 20127},
        {"US-ASCII", 20127},       {"ANSI_X3.4-1968", 20127},  {"BIG5", 950},
        {"BIG-5", 950},            {"GB2312", 936},            {"GBK", 936},
        {"EUC-KR", 51949},         {"UHC", 949},               {"JOHAB", 1361},
        {"SHIFT_JIS", 932},        {"SJIS", 932},              {"MACINTOSH", 10000},
        {"MAC", 10000},            {"LATIN1", 28591},
    };
    for (const Alias& a : aliases)
        if (name == a.name) return a.cp;
    std::string digits;
    if (name.rfind("CP", 0) == 0) digits = name.substr(2);
    else if (name.rfind("WINDOWS-", 0) == 0) digits = name.substr(8);
    else if (name.rfind("ISO-8859-", 0) == 0 || name.rfind("ISO8859-", 0) == 0) {
        std::string n = name.substr(name.find('9') + 2);
        if (allDigits(n) && std::atoi(n.c_str()) >= 1 && std::atoi(n.c_str()) <= 16)
            return 28590 + UINT(std::atoi(n.c_str()));
        return 0;
    }
    if (!allDigits(digits)) return 0;
    return UINT(std::atoi(digits.c_str()));
}

bool asciiCompatible(UINT cp) {
    return cp == CP_UTF8 || cp == 20127 || cp == 874 || cp == 932 || cp == 936 || cp == 949 ||
           cp == 950 || (cp >= 1250 && cp <= 1258) || (cp >= 28591 && cp <= 28606);
}

// Length of the character that starts at in (left bytes): 0 when the bytes start no character,
// more than left when it is incomplete.
size_t characterLength(const Converter& c, const unsigned char* in, size_t left) {
    unsigned char b = in[0];
    if (c.from == CP_UTF8) {
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        for (size_t i = 1; i < n && i < left; ++i)
            if ((in[i] & 0xC0) != 0x80) return 0;
        return n;
    }
    if (c.fromDoubleByte && IsDBCSLeadByteEx(c.from, b)) return 2;
    return 1;
}

}  // namespace

extern "C" iconv_t iconv_open(const char* tocode, const char* fromcode) {
    std::string to = upper(tocode), from = upper(fromcode);
    Unmappable mode = Unmappable::Fail;
    size_t slash = to.find("//");
    if (slash != std::string::npos) {
        std::string suffix = to.substr(slash);
        to.resize(slash);
        if (suffix == "//TRANSLIT") mode = Unmappable::Translit;
        else if (suffix == "//IGNORE") mode = Unmappable::Ignore;
        else if (suffix != "//") {
            errno = EINVAL;
            return reinterpret_cast<iconv_t>(-1);
        }
    }
    slash = from.find("//");
    if (slash != std::string::npos) from.resize(slash);
    UINT toCp = codePageOf(to), fromCp = codePageOf(from);
    if (toCp == 0 || fromCp == 0 || !IsValidCodePage(toCp) || !IsValidCodePage(fromCp)) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    CPINFO info{};
    bool doubleByte = fromCp != CP_UTF8 && GetCPInfo(fromCp, &info) && info.MaxCharSize == 2;
    auto* c = new (std::nothrow) Converter{fromCp, toCp, mode, doubleByte,
                                           asciiCompatible(fromCp) && asciiCompatible(toCp)};
    if (!c) {
        errno = ENOMEM;
        return reinterpret_cast<iconv_t>(-1);
    }
    return c;
}

extern "C" size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    if (cd == nullptr || cd == reinterpret_cast<iconv_t>(-1)) {
        errno = EBADF;
        return size_t(-1);
    }
    const Converter& c = *static_cast<Converter*>(cd);
    if (inbuf == nullptr || *inbuf == nullptr) return 0;  // no shift state to reset or flush
    size_t irreversible = 0;
    while (*inbytesleft > 0) {
        const unsigned char* in = reinterpret_cast<unsigned char*>(*inbuf);
        if (c.asciiBoth && in[0] < 0x80) {
            if (*outbytesleft == 0) {
                errno = E2BIG;
                return size_t(-1);
            }
            *(*outbuf)++ = char(in[0]);
            --*outbytesleft;
            ++*inbuf;
            --*inbytesleft;
            continue;
        }
        size_t n = characterLength(c, in, *inbytesleft);
        if (n == 0) {
            errno = EILSEQ;
            return size_t(-1);
        }
        if (n > *inbytesleft) {
            errno = EINVAL;
            return size_t(-1);
        }
        WCHAR wide[4];
        int wn = MultiByteToWideChar(c.from, MB_ERR_INVALID_CHARS, *inbuf, int(n), wide, 4);
        if (wn <= 0) {
            errno = EILSEQ;
            return size_t(-1);
        }
        char bytes[16];
        int bn;
        bool lost = false;
        if (c.to == CP_UTF8) {
            bn = WideCharToMultiByte(CP_UTF8, 0, wide, wn, bytes, sizeof bytes, nullptr, nullptr);
        } else {
            BOOL usedDefault = FALSE;
            bn = WideCharToMultiByte(c.to, WC_NO_BEST_FIT_CHARS, wide, wn, bytes, sizeof bytes,
                                     nullptr, &usedDefault);
            lost = usedDefault != FALSE;
        }
        if (bn <= 0) {
            errno = EILSEQ;
            return size_t(-1);
        }
        if (lost) {
            if (c.unmappable == Unmappable::Fail) {
                errno = EILSEQ;
                return size_t(-1);
            }
            ++irreversible;
            if (c.unmappable == Unmappable::Ignore) bn = 0;
            else bytes[0] = '?', bn = 1;
        }
        if (size_t(bn) > *outbytesleft) {
            errno = E2BIG;
            return size_t(-1);
        }
        std::memcpy(*outbuf, bytes, size_t(bn));
        *outbuf += bn;
        *outbytesleft -= size_t(bn);
        *inbuf += n;
        *inbytesleft -= n;
    }
    return irreversible;
}

extern "C" int iconv_close(iconv_t cd) {
    if (cd == nullptr || cd == reinterpret_cast<iconv_t>(-1)) {
        errno = EBADF;
        return -1;
    }
    delete static_cast<Converter*>(cd);
    return 0;
}
