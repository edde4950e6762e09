// The helpers the sheet's reader, export and import share, and the sheet's files.
#include "app/sheet_parts.h"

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

std::string hex(uint64_t h) {
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, h, 16);
    for (char* p = buf; p < r.ptr; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return std::string(buf, r.ptr);
}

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

bool ReplacingFile::open(std::string* why) {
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

bool ReplacingFile::write(std::string_view piece) {
    if (!why_.empty()) return false;
    if (std::fwrite(piece.data(), 1, piece.size(), f_) != piece.size()) why_ = std::strerror(errno);
    return why_.empty();
}

bool ReplacingFile::commit(std::string* why) {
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

void ReplacingFile::discard() {
    if (f_ != nullptr && f_ != stdout) std::fclose(f_);
    f_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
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
