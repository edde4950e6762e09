// Texts and messages of the group decoder.
#include "dxf/groups.h"

namespace khost::dxf::detail {

const char* expectedOf(Fault f) {
    switch (f) {
    case Fault::Real: return "a real number";
    case Fault::Int16: return "a 16-bit integer";
    case Fault::Int32: return "a 32-bit integer";
    case Fault::Int64: return "a 64-bit integer";
    case Fault::Utf8: return "UTF-8 text";
    case Fault::CodePage: return "a text of the drawing's code page";
    case Fault::None: break;
    }
    return "a value";
}

// No double-byte code page has a trail byte below 0x30, so a lead byte before a zero byte or a
// carriage return is no character; and caret notation takes the byte after a lead byte as its
// trail whatever it is, so it would be written back as it is: a zero byte that can make the file
// read as binary, a carriage return that can read as part of the line end.
bool leadBeforeUnwritable(std::string_view v) {
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        const auto b = static_cast<unsigned char>(v[i]);
        if (!khost::text::isLeadByte(b, true)) continue;
        const char next = v[++i];
        if (next == '\0' || next == '\r') return true;
    }
    return false;
}

// In caret notation, and UTF-8 from AC1021 on.
Fault GroupDecoder::text(std::string_view v, std::string& out) {
    const unsigned bytes = textBytes(v);
    const bool carets = (bytes & kCaret) != 0;
    if (!utf8_ || (bytes & kHigh) == 0) {
        if (dbcs_ && !utf8_ && (bytes & (kHigh | kControl)) == (kHigh | kControl) && leadBeforeUnwritable(v))
            return Fault::CodePage;
        if (!carets) {
            out.assign(v.data(), v.size());
        } else {
            out.clear();
            caretDecode(v, !utf8_ && dbcs_, out);
        }
        return Fault::None;
    }
    if (carets) {
        decoded_.clear();
        caretDecode(v, false, decoded_);
        v = decoded_;
    }
    return conv_.fromUtf8(v, out) ? Fault::None : Fault::Utf8;
}

}  // namespace khost::dxf::detail
