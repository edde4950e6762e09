// Entity properties to and from a CSV sheet.
#include "app/sheet.h"

#include "app/encoding.h"
#include "app/files.h"
#include "khost/dxf.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <new>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kvapp::sheet {

const char kRowsColumn[] = "name=value";

namespace {

constexpr const char kApp[] = "Kestavor";
constexpr size_t kMaxText = 255;         // bytes of one stored string
constexpr size_t kMaxXData = 16383;      // bytes of extended data on one entity
constexpr size_t kPiece = 1 << 20;       // the sheet goes to its file in pieces of this size
constexpr const char kBom[] = "\xEF\xBB\xBF";
constexpr const char kUseRows[] = "; one row per property (--sheet rows, or PROPOUT Rows) carries everything";

// The application's name compares without regard to case. Its characters are letters, so that
// setting the lower-case bit folds both cases of a letter, and only those, to one byte.
bool isApp(const std::string& name) {
    if (name.size() != sizeof kApp - 1) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((name[i] | 0x20) != (kApp[i] | 0x20)) return false;
    return true;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string hex(uint64_t h) {
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, h, 16);
    for (char* p = buf; p < r.ptr; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return std::string(buf, r.ptr);
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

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

bool looksLikeFormula(std::string_view s) {
    if (s.empty() || std::strchr("=+-@\t\r", s[0]) == nullptr || s[0] == '\0') return false;
    return !isPlainNegativeNumber(s);
}

// A handle such as 1E5 or 2E10 reads in a spreadsheet as a number in exponent form and comes
// back as 100000: it is written as text.
bool looksLikeExponent(std::string_view h) {
    size_t e = h.find('E');
    if (e == 0 || e == std::string_view::npos || e + 1 == h.size()) return false;
    for (size_t i = 0; i < h.size(); ++i)
        if (i != e && (h[i] < '0' || h[i] > '9')) return false;
    return true;
}

// The first of the bytes a field ends or is quoted at, from pos; the size when there is none.
// A table a byte, where the library's find_first_of looks up every byte in the set.
struct ByteSet {
    explicit ByteSet(const char* bytes) {
        for (const char* b = bytes; *b != '\0'; ++b) in[static_cast<unsigned char>(*b)] = true;
    }
    size_t findIn(std::string_view s, size_t pos) const {
        while (pos < s.size() && !in[static_cast<unsigned char>(s[pos])]) ++pos;
        return pos;
    }
    bool in[256] = {};
};
// A cell that holds one of these goes in quotes; a field not in quotes ends (or is malformed) at
// them.
const ByteSet kSpecial(",\"\r\n");
const ByteSet kInQuotes("\"\r\n");  // inside quotes: the closing quote, or a line to count

// ---------------------------------------------------------------------------------------------
// UTF-8

// The length of the valid UTF-8 character at s[i] (its code point in *cp), or 0.
size_t utf8Char(std::string_view s, size_t i, uint32_t* cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return *cp = c, 1;
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    uint32_t v = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(k) & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

bool validUtf8(std::string_view s) {
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8Char(s, i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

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
// lacks shows as its code point.
std::string shown(Converter& toCodePage, std::string_view utf8) {
    if (auto whole = convert(toCodePage, utf8)) return *whole;
    std::string out;
    uint32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = utf8Char(utf8, i, &cp);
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

// The first character of valid UTF-8 text that the converter cannot take.
uint32_t firstUnconvertible(Converter& c, std::string_view utf8) {
    uint32_t cp = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = utf8Char(utf8, i, &cp);
        if (n == 0) break;
        if (!convert(c, utf8.substr(i, n))) return cp;
        i += n;
    }
    return cp;
}

// ---------------------------------------------------------------------------------------------
// Files

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readFile(const std::string& path, std::string& text, std::string* why) {
    if (isFolder(path)) return *why = "it is a directory", false;
    // The program's own standard input (which is in binary mode on Windows too).
    const bool standardInput = path == "/dev/stdin";
    std::FILE* f = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) return *why = std::strerror(errno), false;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool failed = std::ferror(f) != 0;
    int err = errno;
    if (!standardInput) std::fclose(f);
    if (failed) return *why = std::strerror(err), false;
    return true;
}

// A file written whole or not at all: a temporary file in the target's folder, synced to the
// disk and renamed over the target. A replaced file keeps its permissions; a link is followed.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path) : path_(path) {}
    ~ReplacingFile() { discard(); }

    bool open(std::string* why) {
        if (path_.empty()) return *why = "no file name", false;
        target_ = path_;
        if (path_ == "/dev/stdout") {
            // The program's own standard output, in order with what it prints.
            f_ = stdout;
            direct_ = true;
            return true;
        }
#if defined(_WIN32)
        size_t sep = path_.find_last_of("/\\:");
        std::string folder = sep == std::string::npos ? "" : path_.substr(0, sep + 1);
        std::string base = sep == std::string::npos ? path_ : path_.substr(sep + 1);
        if (base.empty() || isFolder(path_)) return *why = "it is a directory", false;
        temp_ = folder + "." + base + ".XXXXXX";
        int fd = mkstemp(temp_.data());
        if (fd < 0) return temp_.clear(), *why = std::strerror(errno), false;
        f_ = _fdopen(fd, "wb");
        if (f_ == nullptr) _close(fd);
#else
        struct stat st {};
        bool exists = lstat(path_.c_str(), &st) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
            char real[PATH_MAX];
            if (realpath(path_.c_str(), real) != nullptr) target_ = real;
            exists = stat(target_.c_str(), &st) == 0;
        }
        if (exists && S_ISDIR(st.st_mode)) return *why = "it is a directory", false;
        // A file its owner made read-only stays as it is: a file renamed over it would take its
        // place, where writing into it is refused.
        if (exists && S_ISREG(st.st_mode) && access(target_.c_str(), W_OK) != 0)
            return *why = std::strerror(errno), false;
        if ((exists && !S_ISREG(st.st_mode)) || path_.rfind("/dev/", 0) == 0 || path_.rfind("/proc/", 0) == 0) {
            // A device or a pipe, or a file descriptor named as /dev/stdout, is written as it is: a
            // file renamed over it would take its place.
            f_ = std::fopen(target_.c_str(), "wb");
            if (f_ == nullptr) return *why = std::strerror(errno), false;
            direct_ = true;
            return true;
        }
        size_t slash = target_.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
        temp_ = folder + "/." + target_.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        int fd = mkstemp(temp_.data());
        if (fd < 0) return temp_.clear(), *why = "cannot make a file in " + folder + ": " + std::strerror(errno), false;
        mode_t mode;
        if (exists) {
            mode = st.st_mode & 07777;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        fchmod(fd, mode);
        f_ = fdopen(fd, "wb");
        if (f_ == nullptr) close(fd);
#endif
        if (f_ == nullptr) return *why = std::strerror(errno), false;
        return true;
    }

    bool write(std::string_view piece) {
        if (!why_.empty()) return false;
        if (std::fwrite(piece.data(), 1, piece.size(), f_) != piece.size()) why_ = std::strerror(errno);
        return why_.empty();
    }
    const std::string& writeError() const { return why_; }

    bool commit(std::string* why) {
        bool ok = why_.empty();
        if (ok && std::fflush(f_) != 0) ok = false, why_ = std::strerror(errno);
        if (direct_) {
            if (f_ != stdout && std::fclose(f_) != 0 && ok) ok = false, why_ = std::strerror(errno);
            f_ = nullptr;
            if (!ok) *why = why_;
            return ok;
        }
#if defined(_WIN32)
        if (ok && _commit(_fileno(f_)) != 0) ok = false, why_ = std::strerror(errno);
#else
        if (ok && fsync(fileno(f_)) != 0) ok = false, why_ = std::strerror(errno);
#endif
        if (std::fclose(f_) != 0 && ok) ok = false, why_ = std::strerror(errno);
        f_ = nullptr;
#if defined(_WIN32)
        if (ok && !MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            ok = false, why_ = "cannot replace the file (system error " + std::to_string(GetLastError()) + ")";
#else
        if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) ok = false, why_ = std::strerror(errno);
#endif
        if (!ok) {
            *why = why_;
            return false;
        }
        temp_.clear();
        return true;
    }

private:
    void discard() {
        if (f_ != nullptr && f_ != stdout) std::fclose(f_);
        f_ = nullptr;
        if (!temp_.empty()) std::remove(temp_.c_str());
        temp_.clear();
    }

    std::string path_;
    std::string target_;
    std::string temp_;
    std::FILE* f_ = nullptr;
    bool direct_ = false;  // written in place, not through a temporary file
    std::string why_;
};

}  // namespace

}  // namespace kvapp::sheet

namespace kvapp {

bool writeWholeFile(const std::string& path, std::string_view data, std::string* why) {
    sheet::ReplacingFile file(path);
    if (!file.open(why)) return false;
    if (!file.write(data)) return *why = file.writeError(), false;
    return file.commit(why);
}

}  // namespace kvapp

namespace kvapp::sheet {

// ---------------------------------------------------------------------------------------------
// Cells

std::string guard(std::string_view text) {
    if (looksLikeFormula(text) || (!text.empty() && text[0] == '\'')) return "'" + std::string(text);
    return std::string(text);
}

std::string unguard(std::string_view cell) {
    if (cell.size() >= 2 && cell[0] == '\'' && (cell[1] == '\'' || looksLikeFormula(cell.substr(1))))
        return std::string(cell.substr(1));
    return std::string(cell);
}

void appendField(std::string& record, std::string_view cell) {
    if (kSpecial.findIn(cell, 0) == cell.size()) {
        record.append(cell);
        return;
    }
    record += '"';
    for (char c : cell) {
        if (c == '"') record += '"';
        record += c;
    }
    record += '"';
}

// ---------------------------------------------------------------------------------------------
// Reading CSV

CsvReader::CsvReader(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == kBom) pos_ = 3;
}

bool CsvReader::fail(size_t line, std::string what) {
    errorLine_ = line;
    error_ = std::move(what);
    pos_ = text_.size();
    return false;
}

bool CsvReader::next(std::vector<std::string>& fields) {
    error_.clear();
    const std::string_view s = text_;
    const size_t n = s.size();
    size_t count = 0;
    if (pos_ >= n) {
        fields.clear();
        return false;
    }
    recordLine_ = line_;
    for (;;) {
        if (count == fields.size()) fields.emplace_back();
        std::string& field = fields[count++];
        field.clear();
        if (pos_ < n && s[pos_] == '"') {
            const size_t opened = line_;
            ++pos_;
            for (;;) {
                if (pos_ >= n)
                    return fail(opened, "field " + std::to_string(count) + " opens a quote that the file never closes");
                // The run up to the next quote or line break goes at once.
                const size_t stop = kInQuotes.findIn(s, pos_);
                field.append(s.data() + pos_, stop - pos_);
                pos_ = stop;
                if (pos_ >= n) continue;
                const char c = s[pos_];
                if (c == '"') {
                    if (pos_ + 1 < n && s[pos_ + 1] == '"') {
                        field += '"';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                // A line break inside the quotes is part of the field, and a line of the file.
                field += c;
                ++pos_;
                if (c == '\r' && pos_ < n && s[pos_] == '\n') {
                    field += '\n';
                    ++pos_;
                }
                ++line_;
            }
            if (pos_ < n && s[pos_] != ',' && s[pos_] != '\r' && s[pos_] != '\n')
                return fail(line_, "field " + std::to_string(count) + " goes on after its closing quote");
        } else {
            const size_t stop = kSpecial.findIn(s, pos_);
            if (stop < n && s[stop] == '"')
                return fail(line_, "field " + std::to_string(count) +
                                       " holds a quote but does not begin with one (a field with quotes is quoted whole)");
            field.assign(s.data() + pos_, stop - pos_);
            pos_ = stop;
        }
        if (pos_ >= n) break;
        const char c = s[pos_++];
        if (c == ',') continue;
        if (c == '\r' && pos_ < n && s[pos_] == '\n') ++pos_;
        ++line_;
        break;
    }
    fields.resize(count);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Export

std::vector<const std::string*> storedTexts(const khost::Entity& e) {
    std::vector<const std::string*> out;
    storedTexts(e, out);
    return out;
}

void storedTexts(const khost::Entity& e, std::vector<const std::string*>& out) {
    out.clear();
    for (const khost::XData& x : e.xdata) {
        if (!isApp(x.app)) continue;
        for (const khost::Group& g : x.items)
            if (g.code == 1000)
                if (const auto* text = std::get_if<std::string>(&g.value)) out.push_back(text);
    }
}

namespace {

// The columns that carry every entity's properties in order, or why there are none.
struct Columns {
    std::vector<std::string_view> names;  // in column order
    std::unordered_map<std::string_view, uint32_t> column;
    std::string whyNot;
};

Columns findColumns(khost::Drawing& d, const Filter& only) {
    Columns out;
    std::unordered_map<std::string_view, uint32_t> ids;  // name -> id, in order of first use
    std::vector<std::string_view> names;
    std::vector<size_t> seenBy;                          // id -> the last entity that used it
    std::unordered_map<uint64_t, uint64_t> edges;        // (id before, id after) -> first handle
    std::vector<uint32_t> order;
    std::vector<const std::string*> texts;
    size_t entity = 0;
    for (const auto& e : d.entities()) {
        if (e->erased || (only && !only(*e))) continue;
        storedTexts(*e, texts);
        if (texts.empty()) continue;
        ++entity;
        order.clear();
        auto where = [&] { return "entity " + hex(e->handle); };
        for (const std::string* t : texts) {
            const size_t eq = t->find('=');
            if (eq == std::string::npos)
                return out.whyNot = where() + " holds the text " + quoted(*t) + " without \"=\"", out;
            if (eq == 0) return out.whyNot = where() + " holds a property without a name (" + quoted(*t) + ")", out;
            const std::string_view name(t->data(), eq);
            if (eq + 1 == t->size())
                return out.whyNot = where() + " holds the property " + quoted(name) +
                                    " with an empty value, which an empty cell cannot tell from no property",
                       out;
            auto [it, added] = ids.try_emplace(name, static_cast<uint32_t>(names.size()));
            if (added) {
                names.push_back(name);
                seenBy.push_back(0);
            }
            if (seenBy[it->second] == entity)
                return out.whyNot = where() + " holds two properties named " + quoted(name), out;
            seenBy[it->second] = entity;
            order.push_back(it->second);
        }
        for (size_t i = 1; i < order.size(); ++i)
            edges.try_emplace(uint64_t(order[i - 1]) << 32 | order[i], e->handle);
    }

    // Names in an order that keeps every entity's, the first used first where there is a choice.
    const uint32_t n = static_cast<uint32_t>(names.size());
    std::vector<std::vector<uint32_t>> after(n);
    std::vector<uint32_t> before(n, 0);
    for (const auto& edge : edges) {
        after[edge.first >> 32].push_back(static_cast<uint32_t>(edge.first));
        ++before[static_cast<uint32_t>(edge.first)];
    }
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ready;
    for (uint32_t i = 0; i < n; ++i)
        if (before[i] == 0) ready.push(i);
    while (!ready.empty()) {
        uint32_t id = ready.top();
        ready.pop();
        out.column.emplace(names[id], static_cast<uint32_t>(out.names.size()));
        out.names.push_back(names[id]);
        for (uint32_t next : after[id])
            if (--before[next] == 0) ready.push(next);
    }
    if (out.names.size() < n) {
        // The names left each follow another one left: going back from one of them comes round
        // to a cycle, one of whose steps is named in the message.
        std::vector<uint32_t> back(n, UINT32_MAX);
        for (const auto& edge : edges) {
            uint32_t a = static_cast<uint32_t>(edge.first >> 32), b = static_cast<uint32_t>(edge.first);
            if (before[a] != 0 && before[b] != 0 && (back[b] == UINT32_MAX || a < back[b])) back[b] = a;
        }
        uint32_t at = 0;
        while (before[at] == 0) ++at;
        std::vector<bool> seen(n, false);
        while (!seen[at]) {
            seen[at] = true;
            at = back[at];
        }
        const uint32_t a = back[at], b = at;  // a step of the cycle: a before b
        out.whyNot = "entity " + hex(edges.at(uint64_t(a) << 32 | b)) + " has the property " + quoted(names[a]) +
                     " before " + quoted(names[b]) + ", other entities the other way round";
        out.names.clear();
        out.column.clear();
    }
    return out;
}

class SheetWriter {
public:
    SheetWriter(const std::function<bool(std::string_view)>& sink, Converter& toUtf8, std::string codePage)
        : sink_(sink), toUtf8_(toUtf8), codePage_(std::move(codePage)) {
        buf_.reserve(kPiece + 4096);
        buf_ = kBom;
    }

    // A cell of the drawing's text; false when it is no text of the code page.
    bool cell(std::string_view text) {
        if (!first_) buf_ += ',';
        first_ = false;
        if (toUtf8_.passesThrough(text.data(), text.size())) {
            put(text);
            return true;
        }
        auto utf8 = toUtf8_.convert(std::string(text));
        if (!utf8) return false;
        put(*utf8);
        return true;
    }
    void asciiCell(std::string_view text) {
        if (!first_) buf_ += ',';
        first_ = false;
        put(text);
    }
    void handleCell(uint64_t h) {
        if (!first_) buf_ += ',';
        first_ = false;
        std::string text = hex(h);
        if (looksLikeExponent(text)) buf_ += '\'';
        buf_ += text;
    }
    bool endRecord() {
        buf_ += "\r\n";
        first_ = true;
        if (buf_.size() < kPiece) return true;
        return flush();
    }
    bool flush() {
        bool ok = buf_.empty() || sink_(buf_);
        buf_.clear();
        return ok;
    }
    std::string badText(const khost::Entity& e, const std::string& what) const {
        return "entity " + hex(e.handle) + ": " + what + " holds bytes that are no text of code page " + codePage_;
    }

private:
    void put(std::string_view utf8) {
        const bool guarded = looksLikeFormula(utf8) || (!utf8.empty() && utf8[0] == '\'');
        appendField(buf_, guarded ? std::string_view(guard(utf8)) : utf8);
    }

    const std::function<bool(std::string_view)>& sink_;
    Converter& toUtf8_;
    std::string codePage_;
    std::string buf_;
    bool first_ = true;
};

}  // namespace

bool writeSheet(khost::Drawing& d, Form form, const std::function<bool(std::string_view)>& sink,
                Exported& done, std::string* error, const Filter& only) {
    done = Exported{};
    Converter toUtf8;
    const std::string codePage = khost::dxf::iconvName(d.codePage);
    if (!toUtf8.openFromCodePage(codePage, d.isDbcs(), "UTF-8")) {
        *error = "iconv cannot convert code page " + d.codePage + " to UTF-8";
        return false;
    }
    Columns columns;
    if (form != Form::Rows) {
        columns = findColumns(d, only);
        if (!columns.whyNot.empty()) {
            if (form == Form::Columns) {
                *error = "columns cannot carry the drawing's properties: " + columns.whyNot + kUseRows;
                return false;
            }
            done.whyRows = columns.whyNot;
            form = Form::Rows;
        }
    }
    done.form = form == Form::Auto ? Form::Columns : form;

    SheetWriter w(sink, toUtf8, d.codePage);
    bool sinkOk = true;
    w.asciiCell("handle"), w.asciiCell("type"), w.asciiCell("layer");
    if (done.form == Form::Rows) {
        w.asciiCell(kRowsColumn);
    } else {
        for (std::string_view name : columns.names)
            if (!w.cell(name)) {
                *error = "the property name " + quoted(name) + " holds bytes that are no text of code page " + d.codePage;
                return false;
            }
    }
    sinkOk = w.endRecord();

    std::vector<std::string_view> cells(columns.names.size());
    std::vector<const std::string*> texts;
    for (const auto& e : d.entities()) {
        if (!sinkOk) break;
        if (e->erased || (only && !only(*e))) continue;
        storedTexts(*e, texts);
        if (texts.empty()) continue;
        ++done.entities;
        const std::string layer = e->layer();
        auto start = [&]() -> bool {
            w.handleCell(e->handle);
            w.cell(e->type);
            if (!w.cell(layer)) return *error = w.badText(*e, "its layer name"), false;
            return true;
        };
        if (done.form == Form::Rows) {
            for (size_t i = 0; i < texts.size(); ++i) {
                if (!start()) return false;
                if (!w.cell(*texts[i])) return *error = w.badText(*e, "property " + std::to_string(i + 1)), false;
                if (!(sinkOk = w.endRecord())) break;
            }
            continue;
        }
        if (!start()) return false;
        std::fill(cells.begin(), cells.end(), std::string_view());
        for (const std::string* t : texts) {
            const size_t eq = t->find('=');
            cells[columns.column.at(std::string_view(t->data(), eq))] = std::string_view(*t).substr(eq + 1);
        }
        for (size_t c = 0; c < cells.size(); ++c)
            if (!w.cell(cells[c]))
                return *error = w.badText(*e, "the value of " + quoted(columns.names[c])), false;
        sinkOk = w.endRecord();
    }
    if (sinkOk) sinkOk = w.flush();
    if (!sinkOk) {
        *error = "the sheet could not be written";
        return false;
    }
    return true;
}

bool exportFile(khost::Drawing& d, Form form, const std::string& path, const std::string& shownFile,
                Exported& done, std::string* error, const Filter& only) try {
    std::string why;
    ReplacingFile file(path);
    if (!file.open(&why)) {
        *error = "cannot write " + shownFile + ": " + why;
        return false;
    }
    std::string sheetError;
    if (!writeSheet(d, form, [&file](std::string_view piece) { return file.write(piece); }, done, &sheetError, only)) {
        *error = "cannot write " + shownFile + ": " +
                 (file.writeError().empty() ? sheetError : file.writeError());
        return false;
    }
    if (!file.commit(&why)) {
        *error = "cannot write " + shownFile + ": " + why;
        return false;
    }
    return true;
} catch (const std::bad_alloc&) {
    *error = "cannot write " + shownFile + ": not enough memory";
    return false;
}

// ---------------------------------------------------------------------------------------------
// Import

namespace {

class Planner {
public:
    Planner(khost::Drawing& d, const std::string& file, Plan& plan) : d_(d), file_(file), plan_(plan) {}

    bool run(std::string_view text, std::string* error) {
        error_ = error;
        const std::string codePage = khost::dxf::iconvName(d_.codePage);
        if (!toCodePage_.openToCodePage("UTF-8", codePage, d_.isDbcs())) {
            *error = file_ + ": iconv cannot convert UTF-8 to code page " + d_.codePage;
            return false;
        }
        CsvReader reader(text);
        std::vector<std::string> fields;
        if (!reader.next(fields)) {
            if (!reader.error().empty()) return fail(reader.errorLine(), reader.error());
            return fail(0, "the file is empty; a sheet begins with the header handle,type,layer");
        }
        if (!header(reader.line(), fields)) return false;

        changeOf_.assign(d_.entities().size(), 0);
        while (reader.next(fields)) {
            if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
            if (!record(reader.line(), fields)) return false;
        }
        if (!reader.error().empty()) return fail(reader.errorLine(), reader.error());
        group();
        return compare();
    }

private:
    bool fail(size_t line, const std::string& what) {
        *error_ = file_ + (line ? ":" + std::to_string(line) : std::string()) + ": " + what;
        return false;
    }

    std::string columnName(size_t i) const {
        return "column " + std::to_string(i + 1) + " (" + quoted(headerShown_[i]) + ")";
    }

    // A cell's text in the drawing's code page, checked: UTF-8, no NUL, every character in the
    // code page.
    bool toCodePage(size_t line, size_t column, const std::string& utf8, std::string& out) {
        if (!validUtf8(utf8))
            return fail(line, columnName(column) + " is not UTF-8 text (save the sheet as CSV UTF-8)");
        if (utf8.find('\0') != std::string::npos)
            return fail(line, columnName(column) + " holds a NUL character, which no property can hold");
        auto converted = convert(toCodePage_, utf8);
        if (!converted)
            return fail(line, columnName(column) + " holds the character " +
                                  codePoint(firstUnconvertible(toCodePage_, utf8)) +
                                  ", which the drawing's code page " + d_.codePage + " does not hold");
        out = std::move(*converted);
        return true;
    }

    bool header(size_t line, const std::vector<std::string>& fields) {
        static const char* const kFirst[] = {"handle", "type", "layer"};
        for (const std::string& f : fields) headerShown_.push_back(shown(toCodePage_, f));
        for (size_t i = 0; i < 3; ++i) {
            if (i < fields.size() && sameWord(fields[i], kFirst[i])) continue;
            // What a spreadsheet saves where its list separator is not the comma, or as
            // "Unicode": said so, since the header is there, only written otherwise.
            const std::string& first = fields.empty() ? std::string() : fields[0];
            for (const char* sep : {";", "\t"})
                if (first.size() > 6 && sameWord(first.substr(0, 6), "handle") && first.substr(6, 1) == sep)
                    return fail(line, std::string("the fields are separated by ") + (*sep == ';' ? "\";\"" : "tabs") +
                                          "; save the sheet as CSV with the comma as the separator");
            if (first.compare(0, 2, "\xFF\xFE") == 0 || first.compare(0, 2, "\xFE\xFF") == 0)
                return fail(line, "the sheet is UTF-16 text; save it as CSV UTF-8");
            return fail(line, "expected the header handle,type,layer followed by the property "
                              "columns (or by " + std::string(kRowsColumn) + ")");
        }
        if (fields.size() == 4 && sameWord(fields[3], kRowsColumn)) {
            plan_.form = Form::Rows;
            return true;
        }
        plan_.form = Form::Columns;
        std::unordered_map<std::string, size_t> seen;
        for (size_t i = 3; i < fields.size(); ++i) {
            std::string name = unguard(fields[i]);
            if (name.empty()) return fail(line, "column " + std::to_string(i + 1) + " has no property name");
            if (name.find('=') != std::string::npos)
                return fail(line, columnName(i) + " cannot name a property: a name holds no \"=\"");
            auto [it, added] = seen.emplace(name, i);
            if (!added)
                return fail(line, columnName(i) + " repeats the property name of column " +
                                      std::to_string(it->second + 1));
            std::string inCodePage;
            if (!toCodePage(line, i, name, inCodePage)) return false;
            names_.push_back(inCodePage + "=");
        }
        return true;
    }

    bool record(size_t line, std::vector<std::string>& fields) {
        if (fields.size() != headerShown_.size())
            return fail(line, std::to_string(fields.size()) + " fields where the header has " +
                                  std::to_string(headerShown_.size()));
        // The handle, without the apostrophe that keeps a spreadsheet from reading it as a number.
        std::string_view h = fields[0];
        if (!h.empty() && h[0] == '\'') h.remove_prefix(1);
        uint64_t handle = 0;
        auto parsed = std::from_chars(h.data(), h.data() + h.size(), handle, 16);
        if (h.empty() || h.size() > 16 || parsed.ec != std::errc() || parsed.ptr != h.data() + h.size() ||
            handle == 0)
            return fail(line, quoted(shown(toCodePage_, fields[0])) + " is no entity handle");
        khost::Entity* e = d_.entityByHandle(handle);
        if (e == nullptr || e->erased) return fail(line, "no entity has the handle " + hex(handle));
        const std::string type = unguard(fields[1]);
        if (!sameWord(type, e->type))
            return fail(line, "entity " + hex(handle) + " is a " + e->type + ", the sheet says " +
                                  quoted(shown(toCodePage_, type)));

        uint32_t& slot = changeOf_[e->id - 1];
        if (slot != 0 && plan_.form == Form::Columns)
            return fail(line, "entity " + hex(handle) + " is listed again (first on line " +
                                  std::to_string(plan_.changes[slot - 1].line) + ")");
        if (slot == 0) {
            plan_.changes.push_back(Plan::Change{});
            plan_.changes.back().entity = e;
            plan_.changes.back().line = line;
            slot = static_cast<uint32_t>(plan_.changes.size());
        }
        const uint32_t change = slot - 1;

        if (plan_.form == Form::Rows) return addText(line, change, std::string(), 3, unguard(fields[3]));
        for (size_t i = 3; i < fields.size(); ++i) {
            if (fields[i].empty()) continue;  // no such property
            if (!addText(line, change, names_[i - 3], i, unguard(fields[i]))) return false;
        }
        return true;
    }

    bool addText(size_t line, uint32_t change, const std::string& prefix, size_t column, const std::string& utf8) {
        if (!toCodePage(line, column, utf8, converted_)) return false;
        const size_t length = prefix.size() + converted_.size();
        if (length > kMaxText) {
            std::string text = prefix + converted_;
            std::string name = text.substr(0, std::min(text.find('='), text.size()));
            return fail(line, "the property " + quoted(name) + " takes " + std::to_string(length) +
                                  " bytes in code page " + d_.codePage + "; a property holds at most " +
                                  std::to_string(kMaxText));
        }
        pending_.push_back({change, plan_.arena.size(), static_cast<uint32_t>(length)});
        plan_.arena += prefix;
        plan_.arena += converted_;
        return true;
    }

    // The texts of each entity together, in the order the sheet gives them.
    void group() {
        std::vector<size_t> start(plan_.changes.size() + 1, 0);
        for (const Pending& p : pending_) ++start[p.change + 1];
        for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        for (size_t i = 0; i < plan_.changes.size(); ++i) plan_.changes[i].first = start[i];
        plan_.texts.resize(pending_.size());
        for (const Pending& p : pending_) {
            Plan::Change& c = plan_.changes[p.change];
            plan_.texts[c.first + c.count++] = {p.offset, p.length};
        }
        pending_.clear();
        pending_.shrink_to_fit();
    }

    // What changes, and whether the host can store it.
    bool compare() {
        for (Plan::Change& c : plan_.changes) {
            const auto current = storedTexts(*c.entity);
            bool same = current.size() == c.count;
            for (uint32_t i = 0; same && i < c.count; ++i) same = *current[i] == plan_.text(c, i);
            if (same) continue;
            c.write = true;
            ++plan_.writes;
            const std::string where = "entity " + hex(c.entity->handle);
            const std::string layer = c.entity->layer();
            if (d_.isLayerLocked(layer))
                return fail(c.line, where + " is on the locked layer " + quoted(layer) +
                                        "; unlock the layer to change its properties");
            c.viaModule = c.count > 0;
            size_t mine = c.count > 0 ? 2 + sizeof kApp - 1 : 0;
            for (uint32_t i = 0; i < c.count; ++i) {
                std::string_view t = plan_.text(c, i);
                mine += 2 + t.size();
                if (t.find('=') == std::string_view::npos) c.viaModule = false;
            }
            size_t total = c.entity->xdataSize() + mine;
            if (total > kMaxXData) {
                // Exactly: the entity's extended data without its present properties.
                khost::Entity held;
                for (const khost::XData& x : c.entity->xdata)
                    if (isApp(x.app)) held.xdata.push_back(x);
                total = c.entity->xdataSize() - held.xdataSize() + mine;
            }
            if (total > kMaxXData)
                return fail(c.line, where + " would hold " + std::to_string(total) +
                                        " bytes of extended data; an entity holds at most " + std::to_string(kMaxXData));
        }
        return true;
    }

    struct Pending {
        uint32_t change;
        size_t offset;
        uint32_t length;
    };

    khost::Drawing& d_;
    std::string file_;
    Plan& plan_;
    std::string* error_ = nullptr;
    Converter toCodePage_;
    std::vector<std::string> headerShown_;  // the header's cells, for messages
    std::vector<std::string> names_;        // columns form: "name=" of each property column
    std::vector<uint32_t> changeOf_;        // entity id - 1 -> its change + 1, 0 when not listed
    std::vector<Pending> pending_;
    std::string converted_;
};

bool holds(const khost::Entity& e, const Plan& plan, const Plan::Change& c) {
    const auto now = storedTexts(e);
    if (now.size() != c.count) return false;
    for (uint32_t i = 0; i < c.count; ++i)
        if (*now[i] != plan.text(c, i)) return false;
    return true;
}

// The entity's properties replaced by the texts through the host's entity modification, as the
// module writes them: -3, the application, one group-1000 string per text.
bool modifyDirectly(khost::Drawing& d, const ads_name name, const Plan& plan, const Plan::Change& c) {
    if (acdbRegApp(kApp) != RTNORM && !d.isAppRegistered(kApp)) return false;
    resbuf* head = acutBuildList(-1, name, -3, 1001, kApp, 0);
    if (head == nullptr) return false;
    resbuf* tail = head;
    while (tail->rbnext != nullptr) tail = tail->rbnext;
    for (uint32_t i = 0; i < c.count; ++i) {
        const std::string text(plan.text(c, i));
        tail->rbnext = acutBuildList(1000, text.c_str(), 0);
        if (tail->rbnext == nullptr) {
            acutRelRb(head);
            return false;
        }
        tail = tail->rbnext;
    }
    const int status = acdbEntMod(head);
    acutRelRb(head);
    return status == RTNORM;
}

// The error lines among what a module function printed: its notice lines say nothing of why.
std::string errorLines(const std::string& printed) {
    std::string out;
    size_t from = 0;
    while (from < printed.size()) {
        size_t end = printed.find('\n', from);
        if (end == std::string::npos) end = printed.size();
        std::string_view line(printed.data() + from, end - from);
        if (line.rfind("error", 0) == 0 || line.rfind("; error", 0) == 0) {
            if (!out.empty()) out += "; ";
            out += line;
        }
        from = end + 1;
    }
    return out;
}

}  // namespace

bool planImport(khost::Drawing& d, std::string_view text, const std::string& shownFile, Plan& plan,
                std::string* error) {
    plan = Plan{};
    return Planner(d, shownFile, plan).run(text, error);
}

bool applyImport(khost::Drawing& d, const Plan& plan, const std::string& shownFile, std::string* error) {
    if (plan.writes == 0) return true;
    khost::Host& host = khost::host();
    if (!host.isDefined("PROP-SETLIST")) {
        *error = shownFile + ": the property module is not loaded (PROP-SETLIST is not defined); nothing was changed";
        return false;
    }
    // Each entity's extended data before its write, so that a failure puts back all written.
    std::vector<std::pair<khost::Entity*, std::vector<khost::XData>>> before;
    auto undo = [&before] {
        for (auto it = before.rbegin(); it != before.rend(); ++it) it->first->xdata = std::move(it->second);
    };
    khost::HeldOutput held;  // the module's notice lines of each call, shown only for a failure
    try {
        before.reserve(plan.writes);
        for (const Plan::Change& c : plan.changes) {
            if (!c.write) continue;
            khost::Entity* e = c.entity;
            before.emplace_back(e, e->xdata);
            ads_name name;
            d.nameOf(*e, name);
            bool ok;
            if (c.viaModule) {
                std::vector<khost::lisp::Value> pairs;
                pairs.reserve(c.count);
                for (uint32_t i = 0; i < c.count; ++i) {
                    std::string_view t = plan.text(c, i);
                    const size_t eq = t.find('=');
                    pairs.push_back(khost::lisp::Value::ofList(
                        {khost::lisp::Value::ofStr(std::string(t.substr(0, eq))),
                         khost::lisp::Value::ofStr(std::string(t.substr(eq + 1)))}));
                }
                khost::CallResult r = host.callFunction(
                    "PROP-SETLIST", {khost::lisp::Value::ofEName(name), khost::lisp::Value::ofList(std::move(pairs))});
                ok = r.defined && r.value && !r.value->isNil();
            } else {
                ok = modifyDirectly(d, name, plan, c);
            }
            std::string printed = held.take();
            if (ok && holds(*e, plan, c)) continue;

            undo();
            const std::string why = errorLines(printed);
            *error = shownFile + ":" + std::to_string(c.line) + ": " +
                     (c.viaModule ? "PROP-SETLIST" : "the host") + " did not store the properties of entity " +
                     hex(e->handle) + (ok ? " as given" : "") + (why.empty() ? std::string() : " (" + why + ")") +
                     "; nothing was changed";
            return false;
        }
    } catch (const std::bad_alloc&) {
        undo();
        *error = shownFile + ": not enough memory to set the properties; nothing was changed";
        return false;
    }
    return true;
}

bool importFile(khost::Drawing& d, const std::string& path, const std::string& shownFile, Imported& done,
                std::string* error) try {
    done = Imported{};
    std::string text, why;
    if (!readFile(path, text, &why)) {
        *error = "cannot read " + shownFile + ": " + why;
        return false;
    }
    Plan plan;
    if (!planImport(d, text, shownFile, plan, error)) return false;
    text.clear();
    text.shrink_to_fit();
    if (!applyImport(d, plan, shownFile, error)) return false;
    done.listed = plan.changes.size();
    done.changed = plan.writes;
    done.form = plan.form;
    return true;
} catch (const std::bad_alloc&) {
    // Before the writes: the drawing is as it was (applyImport puts back what it wrote).
    *error = shownFile + ": not enough memory to read the sheet; nothing was changed";
    return false;
}

}  // namespace kvapp::sheet
