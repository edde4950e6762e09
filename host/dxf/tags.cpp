// The tag stream of an ASCII DXF file.
#include "dxf/tags.h"

#include "dxf/text.h"

#include <cstdint>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace khost::dxf::detail {

std::string shown(std::string_view v) {
    std::string s = "\"";
    for (size_t i = 0; i < v.size() && i < 40; ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        s += c < 0x20 ? '?' : static_cast<char>(c);
    }
    if (v.size() > 40) s += "...";
    return s + "\"";
}

bool TagStream::fail(size_t line, const std::string& what) {
    if (!failed_) error_ = path_ + ":" + std::to_string(line) + ": " + what;
    failed_ = true;
    return false;
}

bool TagStream::readLine(std::string_view& line) {
    if (p_ >= end_) return false;
    line = lineAt(p_, end_, &p_);
    ++line_;
    giveBack();
    return true;
}

void TagStream::releaseBehind(size_t behind) {
#if !defined(_WIN32)
    size_t upTo = (static_cast<size_t>(p_ - mapBase) - behind) & ~static_cast<size_t>(0xFFFF);
    madvise(const_cast<char*>(mapBase) + released, upTo - released, MADV_DONTNEED);
    released = upTo;
#else
    (void)behind;
#endif
}

bool TagStream::next(Tag& t) {
    if (havePending_) {
        havePending_ = false;
        t = pending_;
        return true;
    }
    if (failed_) return false;
    // Group codes are small integers, mostly right-aligned in three places or written in four
    // digits: read those straight from the text, and anything else through the general parser.
    int code = 0;
    const char* q = p_;
    const auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
    const auto lineEnd = [&](const char* at) {  // the line ending at `at`, or null
        return at[0] == '\n' ? at + 1 : at[0] == '\r' && at[1] == '\n' ? at + 2 : nullptr;
    };
    const char* after = nullptr;
    if (end_ - q >= 6) {
        if (digit(q[2]) < 10 && (after = lineEnd(q + 3)) != nullptr) {
            // "ddd", " dd" or "  d"
            const unsigned a = digit(q[0]), b = digit(q[1]);
            if (q[0] == ' ' && q[1] == ' ') code = static_cast<int>(digit(q[2]));
            else if (q[0] == ' ' && b < 10) code = static_cast<int>(b * 10 + digit(q[2]));
            else if (a < 10 && b < 10) code = static_cast<int>(a * 100 + b * 10 + digit(q[2]));
            else after = nullptr;
        } else if (digit(q[0]) < 10 && digit(q[1]) < 10 && digit(q[2]) < 10 && digit(q[3]) < 10 &&
                   (after = lineEnd(q + 4)) != nullptr) {
            code = static_cast<int>(digit(q[0]) * 1000 + digit(q[1]) * 100 + digit(q[2]) * 10 + digit(q[3]));
        }
    }
    if (after != nullptr) {
        p_ = after;
        ++line_;
    } else {
        while (q < end_ && *q == ' ') ++q;
        const char* digits0 = q;
        while (q < end_ && q - digits0 < 5 && digit(*q) < 10) code = code * 10 + static_cast<int>(digit(*q++));
        if (q != digits0 && q < end_ && code <= 32767 &&
            (*q == '\n' || (*q == '\r' && q + 1 < end_ && q[1] == '\n'))) {
            p_ = q + (*q == '\r' ? 2 : 1);
            ++line_;
        } else if (!readCodeLine(&code)) {
            return false;
        }
    }
    t.code = code;
    t.line = line_;
    if (p_ >= end_) {
        atEnd_ = true;
        return failEnd("expected the value of group " + std::to_string(code));
    }
    t.value = lineAt(p_, end_, &p_);
    ++line_;
    giveBack();
    return true;
}

bool TagStream::readCodeLine(int* code) {
    std::string_view codeLine;
    if (!readLine(codeLine)) {
        atEnd_ = true;
        return false;
    }
    // The last line without its newline, a sign, tabs, trailing blanks, more digits.
    auto value = parseInt(codeLine);
    if (!value || *value < -32768 || *value > 32767)
        return fail(line_, "expected a group code, found " + shown(codeLine));
    *code = static_cast<int>(*value);
    return true;
}

}  // namespace khost::dxf::detail
