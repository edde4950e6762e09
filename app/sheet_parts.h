// What the sheet's CSV reader, export and import share: the stored strings' application, handle
// and cell text, UTF-8 and code-page conversion of cells, and the sheet's files.
#ifndef KESTAVOR_APP_SHEET_PARTS_H
#define KESTAVOR_APP_SHEET_PARTS_H

#include "app/encoding.h"
#include "app/sheet.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kvapp::sheet::parts {

// The application's name compares without regard to case.
bool isApp(const std::string& name);
// ASCII letters compare without regard to case.
bool sameWord(std::string_view a, std::string_view b);
std::string hex(uint64_t h);  // a handle as the drawing writes it: upper-case hex
std::string quoted(std::string_view text);

// A cell that a spreadsheet takes for a formula: it begins with = + - @, a tab or a carriage
// return, and is no plain negative number.
bool looksLikeFormula(std::string_view s);

// A table a byte, where the library's find_first_of looks up every byte in the set.
struct ByteSet {
    explicit ByteSet(const char* bytes);
    // The first of the bytes from pos; the size when there is none.
    size_t findIn(std::string_view s, size_t pos) const {
        while (pos < s.size() && !in[static_cast<unsigned char>(s[pos])]) ++pos;
        return pos;
    }
    bool in[256] = {};
};
// A cell that holds one of these goes in quotes; a field not in quotes ends (or is malformed)
// at them.
extern const ByteSet kSpecial;

std::string codePoint(uint32_t cp);  // U+XXXX
// Conversion of one text, with the ASCII of both sides as itself taking no conversion.
std::optional<std::string> convert(Converter& c, std::string_view text);
// UTF-8 text of the sheet in the drawing's code page for a message: a character the code page
// lacks shows as its escape, a byte that is not UTF-8 as '?'.
std::string shown(Converter& toCodePage, std::string_view utf8);
// An entity's type as the sheet shows it, in UTF-8: bytes that are no text of the drawing's code
// page (a file's) as U+FFFD, so that the export writes what the import compares.
std::string shownType(Converter& toUtf8, std::string_view type);

// Files.
// The whole file, within the host's bound; /dev/stdin is the program's own standard input.
bool readFile(const std::string& path, std::string& text, std::string* why);

}  // namespace kvapp::sheet::parts

#endif
