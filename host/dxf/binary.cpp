// Binary DXF to and from the ASCII text of its groups.
#include "dxf/binary.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace khost::dxf::detail {

namespace {

// How a value of a group code is held in a binary file.
enum class Form { Text, Real, Int8, Int16, Int32, Int64, Chunk };

Form formOf(int code) {
    auto in = [code](int lo, int hi) { return code >= lo && code <= hi; };
    if (in(310, 319) || code == 1004) return Form::Chunk;
    if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059)) return Form::Real;
    if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070))
        return Form::Int16;
    if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071) return Form::Int32;
    if (in(160, 169)) return Form::Int64;
    if (in(290, 299)) return Form::Int8;
    return Form::Text;
}

// Little-endian integers of n bytes.
uint64_t readLE(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void appendLE(std::string& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Whether the file's group codes take two bytes, from its first group, which is "0 SECTION" or
// a 999 comment in any file that reads: 00 'S' or FF E7 03 with one-byte codes, 00 00 'S' or E7
// 03 with two; else from how $ACADVER's value follows its group code.
bool twoByteCodesIn(std::string_view file) {
    const size_t body = binarySentinel(file);
    auto byte = [&](size_t at) { return at < file.size() ? static_cast<unsigned char>(file[at]) : 0x100u; };
    if (byte(body) == 0) return byte(body + 1) == 0;
    if (byte(body) == 0xFF) return false;
    if (byte(body) == 0xE7 && byte(body + 1) == 0x03) return true;
    const std::string_view head = file.substr(0, std::min<size_t>(file.size(), 1024));
    for (size_t var = head.find(std::string_view("$ACADVER\0", 9), body); var != std::string_view::npos;
         var = head.find(std::string_view("$ACADVER\0", 9), var + 1)) {
        const size_t code = var + 9;
        auto text = [&](size_t at) { return at <= head.size() ? head.substr(at, 3) : std::string_view(); };
        if (byte(code) == 1 && text(code + 1) == "AC1") return false;
        if (byte(code) == 1 && byte(code + 1) == 0 && text(code + 2) == "AC1") return true;
    }
    return false;
}

const char kHex[] = "0123456789ABCDEF";

// A group code's line as a save writes it: right-aligned in three places.
void appendCode(std::string& text, int code) {
    char digits[8];
    size_t n = 0;
    for (unsigned v = static_cast<unsigned>(code); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    if (n < 3) text.append(3 - n, ' ');
    while (n > 0) text.push_back(digits[--n]);
    text.push_back('\n');
}

}  // namespace

bool binaryToText(const std::string& path, std::string_view file, std::string& text, BinaryLayout& layout,
                  std::string* error) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    size_t at = binarySentinel(file);
    layout.twoByteCodes = twoByteCodesIn(file);
    layout.offsets.clear();
    text.clear();
    text.reserve(size * 2);
    auto fail = [&](size_t where, const std::string& what) {
        if (error) *error = path + ": byte " + std::to_string(where) + ": " + what;
        return false;
    };
    auto ends = [&](size_t where, const std::string& what) { return fail(where, what + ", the file ends here"); };
    char buf[64];
    while (true) {
        const size_t start = at;
        if (at >= size) return ends(at, "expected \"0 EOF\"");
        int code;
        if (layout.twoByteCodes) {
            if (size - at < 2) return ends(at, "expected a group code");
            code = static_cast<int>(readLE(p + at, 2));
            at += 2;
        } else if (p[at] == 255) {
            if (size - at < 3) return ends(at, "expected a group code");
            code = static_cast<int>(readLE(p + at + 1, 2));
            at += 3;
        } else {
            code = p[at++];
        }
        if (code > 1071) return fail(start, "expected a group code, found " + std::to_string(code));
        layout.offsets.push_back(start);
        appendCode(text, code);
        const Form form = formOf(code);
        const size_t valueAt = at;
        auto need = [&](size_t bytes) { return size - at >= bytes; };
        auto noValue = [&] { return ends(valueAt, "expected the value of group " + std::to_string(code)); };
        switch (form) {
        case Form::Text: {
            const void* zero = std::memchr(p + at, 0, size - at);
            if (zero == nullptr) return noValue();
            const size_t end = static_cast<size_t>(static_cast<const unsigned char*>(zero) - p);
            const std::string_view value(file.data() + at, end - at);
            if (value.find_first_of("\r\n") != std::string_view::npos)
                return fail(valueAt, "expected a text without a line break for group " + std::to_string(code));
            text.append(value);
            at = end + 1;
            if (code == 0 && value == "EOF") {
                text.push_back('\n');
                return true;  // what follows the file's end is not the drawing's
            }
            break;
        }
        case Form::Real: {
            if (!need(8)) return noValue();
            const uint64_t bits = readLE(p + at, 8);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            text.append(buf, static_cast<size_t>(r.ptr - buf));
            at += 8;
            break;
        }
        case Form::Int8:
        case Form::Int16:
        case Form::Int32:
        case Form::Int64: {
            const size_t bytes = form == Form::Int8 ? 1 : form == Form::Int16 ? 2 : form == Form::Int32 ? 4 : 8;
            if (!need(bytes)) return noValue();
            const uint64_t raw = readLE(p + at, bytes);
            int64_t v;
            switch (bytes) {
            case 1: v = static_cast<int64_t>(raw); break;  // a flag, 0 to 255
            case 2: v = static_cast<int16_t>(raw); break;
            case 4: v = static_cast<int32_t>(raw); break;
            default: v = static_cast<int64_t>(raw); break;
            }
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            text.append(buf, static_cast<size_t>(r.ptr - buf));
            at += bytes;
            break;
        }
        case Form::Chunk: {
            if (!need(1)) return noValue();
            const size_t length = p[at++];
            if (!need(length)) return noValue();
            for (size_t i = 0; i < length; ++i) {
                text.push_back(kHex[p[at + i] >> 4]);
                text.push_back(kHex[p[at + i] & 15]);
            }
            at += length;
            break;
        }
        }
        text.push_back('\n');
    }
}

bool textToBinary(std::string_view text, bool twoByteCodes, std::FILE* out, std::string* why) {
    std::string bin(kBinarySentinel);
    bin.reserve(text.size());
    size_t at = 0;
    auto line = [&](std::string_view& l) {
        if (at >= text.size()) return false;
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        l = text.substr(at, nl - at);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        at = nl + 1;
        return true;
    };
    auto trimmed = [](std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return v;
    };
    auto cannot = [&](int code, std::string_view value, const char* what) {
        *why = "group " + std::to_string(code) + " cannot be written as binary DXF: " + what + " (" +
               std::string(value.substr(0, 40)) + ")";
        return false;
    };
    std::string_view codeLine, value;
    while (line(codeLine)) {
        if (!line(value)) {
            *why = "the drawing's text ends inside a group";
            return false;
        }
        const std::string_view c = trimmed(codeLine);
        int code = -1;
        const auto r = std::from_chars(c.data(), c.data() + c.size(), code);
        if (r.ec != std::errc() || r.ptr != c.data() + c.size() || code < 0 || code > 1071) {
            *why = "the drawing's text holds no group code at \"" + std::string(codeLine.substr(0, 20)) + "\"";
            return false;
        }
        if (twoByteCodes) {
            appendLE(bin, static_cast<uint64_t>(code), 2);
        } else if (code >= 255) {
            bin.push_back(static_cast<char>(255));
            appendLE(bin, static_cast<uint64_t>(code), 2);
        } else {
            bin.push_back(static_cast<char>(code));
        }
        const Form form = formOf(code);
        switch (form) {
        case Form::Text:
            if (value.find('\0') != std::string_view::npos) return cannot(code, value, "a text holding a zero byte");
            bin.append(value);
            bin.push_back('\0');
            break;
        case Form::Real: {
            const std::string_view v = trimmed(value);
            double d = 0;
            const auto rr = std::from_chars(v.data(), v.data() + v.size(), d);
            if (rr.ec != std::errc() || rr.ptr != v.data() + v.size()) return cannot(code, value, "not a real number");
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            appendLE(bin, bits, 8);
            break;
        }
        case Form::Int8:
        case Form::Int16:
        case Form::Int32:
        case Form::Int64: {
            const std::string_view v = trimmed(value);
            int64_t n = 0;
            const auto rr = std::from_chars(v.data(), v.data() + v.size(), n);
            if (rr.ec != std::errc() || rr.ptr != v.data() + v.size()) return cannot(code, value, "not an integer");
            const size_t bytes = form == Form::Int8 ? 1 : form == Form::Int16 ? 2 : form == Form::Int32 ? 4 : 8;
            const bool fits = form == Form::Int8    ? n >= 0 && n <= 255
                              : form == Form::Int16 ? n >= INT16_MIN && n <= INT16_MAX
                              : form == Form::Int32 ? n >= INT32_MIN && n <= INT32_MAX
                                                    : true;
            if (!fits) return cannot(code, value, "out of the range of its integer");
            appendLE(bin, static_cast<uint64_t>(n), bytes);
            break;
        }
        case Form::Chunk: {
            const std::string_view v = trimmed(value);
            if (v.size() % 2 != 0 || v.size() > 2 * 255) return cannot(code, value, "not a chunk of at most 255 bytes in hex");
            bin.push_back(static_cast<char>(v.size() / 2));
            auto digit = [](char ch) {
                return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                         : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
            };
            for (size_t i = 0; i < v.size(); i += 2) {
                const int hi = digit(v[i]), lo = digit(v[i + 1]);
                if (hi < 0 || lo < 0) return cannot(code, value, "not hexadecimal");
                bin.push_back(static_cast<char>(hi * 16 + lo));
            }
            break;
        }
        }
    }
    if (std::fwrite(bin.data(), 1, bin.size(), out) != bin.size()) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

std::string atBytes(const std::string& message, const std::string& path, const BinaryLayout& layout) {
    std::string out;
    const std::string prefix = path + ":";
    for (size_t at = 0; at < message.size();) {
        size_t end = message.find('\n', at);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) {
            size_t digits = prefix.size();
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
            if (digits > prefix.size() && digits < line.size() && line[digits] == ':') {
                // Line L of the text is the code (odd) or value (even) line of group (L - 1) / 2.
                size_t number = 0;
                std::from_chars(line.data() + prefix.size(), line.data() + digits, number);
                const size_t group = number == 0 ? 0 : (number - 1) / 2;
                if (group < layout.offsets.size())
                    line = path + ": byte " + std::to_string(layout.offsets[group]) + line.substr(digits);
                else
                    line = path + ": at its end" + line.substr(digits);
            }
        }
        if (!out.empty()) out += '\n';
        out += line;
        at = end + 1;
    }
    return out;
}

}  // namespace khost::dxf::detail
