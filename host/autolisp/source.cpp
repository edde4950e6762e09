// A LISP file as load reads it, as the CAD program reads one: the text is in the host's code page,
// or in UTF-8 when what it holds outside its comments is valid UTF-8 (with or without a byte-order
// mark). Comments are never converted or checked, so that no file is refused for what a comment
// says; a UTF-8 file's code and strings are converted to the code page, and a character the code
// page does not hold travels as \U+XXXX, as drawing files carry it.
#include "autolisp/builtins.h"
#include "khost/host.h"
#include "khost/text.h"

namespace khost::lisp {

namespace {

// One stretch of a LISP text: code outside strings, the inside of a string literal (between its
// quotes), or a comment.
struct Piece {
    enum Kind { Code, String, Comment } kind;
    size_t begin, end;
};

// The pieces of a text, as the reader takes it: a string runs to the next quote that no
// backslash escapes, ; comments to the end of the line and ;| ... |; comments to their end.
std::vector<Piece> piecesOf(std::string_view s) {
    std::vector<Piece> out;
    size_t i = 0, code = 0;
    auto flushCode = [&](size_t at) {
        if (at > code) out.push_back({Piece::Code, code, at});
    };
    while (i < s.size()) {
        if (s[i] == '"') {
            flushCode(i + 1);  // the opening quote is code
            size_t b = ++i;
            while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
            if (i > s.size()) i = s.size();
            out.push_back({Piece::String, b, i});
            code = i;  // the closing quote, if any, is code
            if (i < s.size()) ++i;
        } else if (s[i] == ';') {
            flushCode(i);
            size_t b = i;
            if (i + 1 < s.size() && s[i + 1] == '|') {
                size_t e = s.find("|;", i + 2);
                i = e == std::string_view::npos ? s.size() : e + 2;
            } else {
                size_t e = s.find('\n', i);
                i = e == std::string_view::npos ? s.size() : e;  // the line end is code
            }
            out.push_back({Piece::Comment, b, i});
            code = i;
        } else {
            ++i;
        }
    }
    flushCode(s.size());
    return out;
}

// Appends a string literal's inside, converted from UTF-8: its ASCII bytes, escapes included,
// as they are; each run of other characters converted, and a backslash the conversion made
// (that of \U+XXXX) doubled, so that the reader gives it back as a backslash.
bool appendString(text::CodePageConverter& cp, bool dbcs, std::string_view in, std::string& out) {
    std::string run;
    for (size_t i = 0; i < in.size();) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {
            out += in[i++];
            continue;
        }
        size_t e = i;
        while (e < in.size() && static_cast<unsigned char>(in[e]) >= 0x80) ++e;
        if (!cp.fromUtf8(in.substr(i, e - i), run)) return false;
        for (size_t k = 0; k < run.size();) {
            if (text::startsPair(run, k, dbcs)) {
                out.append(run, k, 2);
                k += 2;
                continue;
            }
            if (run[k] == '\\') out += '\\';
            out += run[k++];
        }
        i = e;
    }
    return true;
}

}  // namespace

std::optional<std::string> lispFileText(std::string_view bytes, const std::string& codePage, std::string* error) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (text::isAscii(bytes)) return std::string(bytes);
    const std::vector<Piece> pieces = piecesOf(bytes);
    bool highBytes = false;
    for (const Piece& p : pieces) {
        if (p.kind == Piece::Comment) continue;
        std::string_view part = bytes.substr(p.begin, p.end - p.begin);
        if (text::isAscii(part)) continue;
        // Not UTF-8: the host's code page, every byte as it is.
        if (!text::isUtf8(part)) return std::string(bytes);
        highBytes = true;
    }
    // Only the comments hold other bytes: the reader passes over them as they are.
    if (!highBytes) return std::string(bytes);
    text::CodePageConverter cp;
    if (!cp.open(codePage)) {
        *error = "cannot convert UTF-8 to the code page " + codePage;
        return std::nullopt;
    }
    const bool dbcs = text::isDbcsCodePage(codePage);
    std::string out, run;
    out.reserve(bytes.size());
    for (const Piece& p : pieces) {
        std::string_view part = bytes.substr(p.begin, p.end - p.begin);
        switch (p.kind) {
        case Piece::Comment:
            out += part;  // as it is: the reader passes over it
            break;
        case Piece::String:
            if (!appendString(cp, dbcs, part, out)) {
                *error = "the file is not valid UTF-8";
                return std::nullopt;
            }
            break;
        case Piece::Code:
            if (!cp.fromUtf8(part, run)) {
                *error = "the file is not valid UTF-8";
                return std::nullopt;
            }
            out += run;
            break;
        }
    }
    return out;
}

}  // namespace khost::lisp
