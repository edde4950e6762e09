// Texts as they show: the special signs of TEXT, the formatting codes of MTEXT taken out, and
// the drawing's code page as UTF-8.
#include "plot/plot.h"

#include "khost/text.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace khost::plot::detail {

namespace {

bool lead(std::string_view s, size_t i, bool dbcs) {
    const auto c = static_cast<unsigned char>(s[i]);
    return dbcs && c >= 0x81 && c <= 0xFE && i + 1 < s.size();
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // half of a pair is no character
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isHex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return false;
    for (size_t k = at; k < at + 4; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
    return true;
}

}  // namespace

std::string plainText(std::string_view s, bool dbcs) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (lead(s, i, dbcs)) {
            out += s[i];
            out += s[++i];
            continue;
        }
        if (s[i] == '%' && i + 2 < s.size() && s[i + 1] == '%') {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 2])));
            // The signs stay escapes until the text is UTF-8: the code page may lack them.
            if (c == 'd') out += "\\U+00B0";
            else if (c == 'p') out += "\\U+00B1";
            else if (c == 'c') out += "\\U+2300";
            else if (c == '%') out += '%';
            else if (c != 'u' && c != 'o' && c != 'k') {
                out += s.substr(i, 3);
            }
            i += 2;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::vector<std::string> mtextLines(std::string_view s, bool dbcs) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < s.size(); ++i) {
        if (lead(s, i, dbcs)) {
            lines.back() += s[i];
            lines.back() += s[++i];
            continue;
        }
        const char c = s[i];
        if (c == '{' || c == '}') continue;
        if (c != '\\' || i + 1 >= s.size()) {
            lines.back() += c;
            continue;
        }
        const char code = s[++i];
        switch (code) {
        case 'P':
        case 'X':
            lines.emplace_back();
            break;
        case '~':
            lines.back() += ' ';
            break;
        case '\\':
        case '{':
        case '}':
            lines.back() += code;
            break;
        case 'U':
        case 'u':
            if (i + 1 < s.size() && s[i + 1] == '+' && isHex4(s, i + 2)) {
                lines.back() += "\\U+";
                lines.back() += s.substr(i + 2, 4);
                i += 5;
            }
            break;
        case 'M':
        case 'm':  // a character by its code page: \M+nXXXX, left out
            if (i + 6 < s.size() && s[i + 1] == '+') i += 6;
            break;
        case 'S': {
            // Stacked: numerator ^, / or # denominator, to the ;.
            size_t end = s.find(';', i + 1);
            if (end == std::string_view::npos) end = s.size();
            for (size_t k = i + 1; k < end; ++k) {
                const char x = s[k];
                lines.back() += x == '^' || x == '#' ? '/' : x;
            }
            i = end;
            break;
        }
        case 'A': case 'C': case 'c': case 'F': case 'f': case 'H': case 'h': case 'Q': case 'q':
        case 'T': case 't': case 'W': case 'w': case 'p': {
            // A setting up to its ;.
            size_t end = s.find(';', i + 1);
            i = end == std::string_view::npos ? s.size() : end;
            break;
        }
        case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': case 'N':
            break;
        default:
            lines.back() += '\\';
            lines.back() += code;
        }
    }
    for (std::string& l : lines) l = plainText(l, dbcs);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

Utf8Text::Utf8Text(const std::string& codePage) {
    iconv_t cd = iconv_open("UTF-8", khost::text::iconvName(codePage).c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

Utf8Text::~Utf8Text() {
    if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::string Utf8Text::operator()(std::string_view in) {
    std::string converted;
    bool ascii = true;
    for (char c : in) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii || !cd_) {
        for (char c : in) {
            if (static_cast<unsigned char>(c) < 0x80) converted += c;
            else converted += "\xEF\xBF\xBD";
        }
    } else {
        iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
        char buf[1024];
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        while (left > 0) {
            char* dst = buf;
            size_t room = sizeof buf;
            size_t r = iconv(static_cast<iconv_t>(cd_), &src, &left, &dst, &room);
            converted.append(buf, static_cast<size_t>(dst - buf));
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                converted += "\xEF\xBF\xBD";  // a byte the code page does not hold
                ++src;
                --left;
                iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
            }
        }
    }
    // \U+XXXX: a character the code page lacks.
    if (converted.find("\\U+") == std::string::npos) return converted;
    std::string out;
    for (size_t i = 0; i < converted.size(); ++i) {
        if (converted.compare(i, 3, "\\U+") == 0 && isHex4(converted, i + 3)) {
            appendUtf8(out, static_cast<uint32_t>(std::strtoul(converted.substr(i + 3, 4).c_str(), nullptr, 16)));
            i += 6;
        } else {
            out += converted[i];
        }
    }
    return out;
}

}  // namespace khost::plot::detail
