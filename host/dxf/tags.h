// The tag stream of an ASCII DXF file: group code and value, line by line, with the line of
// each, one tag looked ahead, and the file's line named in the first error met.
#ifndef KHOST_DXF_TAGS_H
#define KHOST_DXF_TAGS_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace khost::dxf::detail {

struct Tag {
    int code = 0;
    std::string_view value;
    size_t line = 0;  // the line of its group code
};

// Shows a value in a message: quoted, cut short, control characters as '?'.
std::string shown(std::string_view v);

// The line starting at p (without its line ending) and where the next one starts.
inline std::string_view lineAt(const char* p, const char* end, const char** next) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    std::string_view line(p, static_cast<size_t>(stop - p));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    *next = nl ? nl + 1 : end;
    return line;
}

// Reads the tags of text, as the reader of a file or of one piece of its ENTITIES section.
class TagStream {
public:
    TagStream(const std::string& path, std::string_view text)
        : path_(path), p_(text.data()), end_(text.data() + text.size()) {}

    const std::string& error() const { return error_; }

    // A mapped file: pages well behind the reader are given back as it goes, so that reading a
    // large drawing does not hold the file and the drawing in memory at once.
    const char* mapBase = nullptr;
    size_t released = 0;

protected:
    bool readLine(std::string_view& line);
    // Releases the mapped pages more than behind bytes behind the reader, in steps of 1 MB.
    void giveBack(size_t behind = 1u << 20) {
        if (mapBase != nullptr && static_cast<size_t>(p_ - mapBase) > released + behind + (1u << 20))
            releaseBehind(behind);
    }
    void releaseBehind(size_t behind);
    // The next tag; false at the end of the file (atEnd_) or on an error.
    bool next(Tag& t);
    // next() for the common tag, in line: none pending, its code right-aligned in three places
    // and a line ending after its value; any other through next().
    [[gnu::always_inline]] bool quickNext(Tag& t) {
        const char* const q = p_;
        if (havePending_ || end_ - q < 8) return next(t);
        const auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
        const unsigned c2 = digit(q[2]);
        const char* value = q[3] == '\n' ? q + 4 : q[3] == '\r' && q[4] == '\n' ? q + 5 : nullptr;
        if (c2 >= 10 || value == nullptr) return next(t);
        unsigned code;
        if (q[0] == ' ') {
            if (q[1] == ' ') code = c2;
            else if (digit(q[1]) < 10) code = digit(q[1]) * 10 + c2;
            else return next(t);
        } else if (digit(q[0]) < 10 && digit(q[1]) < 10) {
            code = digit(q[0]) * 100 + digit(q[1]) * 10 + c2;
        } else {
            return next(t);
        }
        const char* nl = static_cast<const char*>(std::memchr(value, '\n', static_cast<size_t>(end_ - value)));
        if (nl == nullptr) return next(t);  // the file's last line
        const char* stop = nl != value && nl[-1] == '\r' ? nl - 1 : nl;
        t.code = static_cast<int>(code);
        t.value = std::string_view(value, static_cast<size_t>(stop - value));
        t.line = line_ + 1;
        line_ += 2;
        p_ = nl + 1;
        giveBack();
        return true;
    }
    // The code line when it is not plain digits (or the last line): false at the end of the
    // text or for a line that is no group code.
    bool readCodeLine(int* code);
    bool peek(Tag*& t) {
        if (!havePending_) {
            pendingAt_ = p_;
            pendingLine_ = line_;
            if (!quickNext(pending_)) return false;
            havePending_ = true;
        }
        t = &pending_;
        return true;
    }
    // The next tag into t unless it is a group 0, which is left pending; false then, at the end
    // of the file or on an error.
    [[gnu::always_inline]] bool nextGroup(Tag& t) {
        if (havePending_) {
            if (pending_.code == 0) return false;
            t = pending_;
            havePending_ = false;
            return true;
        }
        const char* const at = p_;
        const size_t atLine = line_;
        if (!quickNext(t)) return false;
        if (t.code != 0) return true;
        pending_ = t;
        pendingAt_ = at;
        pendingLine_ = atLine;
        havePending_ = true;
        return false;
    }
    // Keeps the first error met, as FILE:LINE: what; false.
    bool fail(size_t line, const std::string& what);
    bool failEnd(const std::string& what) { return fail(line_ + 1, what + ", the file ends here"); }
    bool expectedValue(const Tag& t, const char* what) {
        return fail(t.line + 1, std::string("expected ") + what + " for group " + std::to_string(t.code) +
                                    ", found " + shown(t.value));
    }

    const std::string& path_;
    const char* p_;
    const char* end_;
    size_t line_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    bool havePending_ = false;
    Tag pending_;
    const char* pendingAt_ = nullptr;  // where the pending tag starts, and the lines before it
    size_t pendingLine_ = 0;
    std::string error_;
};

}  // namespace khost::dxf::detail

#endif
