// The helpers the sheet's reader, export and import share, and the sheet's files.
#include "app/sheet_parts.h"

#include "khost/files.h"
#include "khost/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kvapp::sheet {

namespace parts {

// The application's characters are letters, so that setting the lower-case bit folds both cases
// of a letter, and only those, to one byte.
bool isApp(const std::string& name) {
    if (name.size() != sizeof khost::kPropertyApp - 1) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((name[i] | 0x20) != (khost::kPropertyApp[i] | 0x20)) return false;
    return true;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string hex(uint64_t h) { return khost::text::handleText(h); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

namespace {

// -?digits[.digits][e[+-]digits], or with the digits after the point alone: a number a
// spreadsheet reads as one, never as a formula.
bool isPlainNegativeNumber(std::string_view s) {
    size_t i = 0;
    if (i >= s.size() || s[i] != '-') return false;
    ++i;
    auto digits = [&] {
        size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    size_t whole = digits();
    size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole + fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

}  // namespace

bool looksLikeFormula(std::string_view s) {
    if (s.empty() || std::strchr("=+-@\t\r", s[0]) == nullptr || s[0] == '\0') return false;
    return !isPlainNegativeNumber(s);
}

ByteSet::ByteSet(const char* bytes) {
    for (const char* b = bytes; *b != '\0'; ++b) in[static_cast<unsigned char>(*b)] = true;
}

const ByteSet kSpecial(",\"\r\n");

// ---------------------------------------------------------------------------------------------
// UTF-8

std::string codePoint(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Conversion of one text, with the ASCII of both sides as itself taking no conversion.
std::optional<std::string> convert(Converter& c, std::string_view text) {
    if (c.passesThrough(text.data(), text.size())) return std::string(text);
    return c.convert(std::string(text));
}

// UTF-8 text of the sheet in the drawing's code page for a message: a character the code page
// lacks shows as its escape, a byte that is not UTF-8 as '?'.
std::string shown(Converter& toCodePage, std::string_view utf8) {
    if (auto whole = convert(toCodePage, utf8)) return *whole;
    std::string out;
    uint32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = khost::text::decodeUtf8(utf8.data() + i, utf8.size() - i, cp);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        auto one = convert(toCodePage, utf8.substr(i, n));
        out += one ? *one : "\\" + codePoint(cp);
        i += n;
    }
    return out;
}

std::string shownType(Converter& toUtf8, std::string_view type) {
    if (auto whole = convert(toUtf8, type)) return *whole;
    std::string out, rest(type);
    while (!rest.empty()) {
        size_t bad = 0;
        if (auto converted = toUtf8.convert(rest, &bad)) {
            out += *converted;
            break;
        }
        bad = std::min(bad, rest.size() - 1);
        auto head = toUtf8.convert(rest.substr(0, bad));
        if (head) out += *head;
        for (size_t i = 0; i < (head ? 1 : bad + 1); ++i) out += "\xEF\xBF\xBD";
        rest.erase(0, bad + 1);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files

bool readFile(const std::string& path, std::string& text, std::string* why) {
    auto whole = khost::files::readFile(path, why);
    if (!whole) return false;
    text = std::move(*whole);
    return true;
}

}  // namespace parts

// ---------------------------------------------------------------------------------------------
// Stored strings

std::vector<const std::string*> storedTexts(const khost::Entity& e) {
    std::vector<const std::string*> out;
    storedTexts(e, out);
    return out;
}

void storedTexts(const khost::Entity& e, std::vector<const std::string*>& out) {
    out.clear();
    for (const khost::XData& x : e.xdata) {
        if (!parts::isApp(x.app)) continue;
        for (const khost::Group& g : x.items)
            if (g.code == 1000)
                if (const auto* text = std::get_if<std::string>(&g.value)) out.push_back(text);
    }
}

}  // namespace kvapp::sheet
