// One group of a drawing file decoded into a host group: its value by the kind its code gives
// (reals with the form the file wrote them in, integers in their code's range, handles), its
// texts out of caret notation and, in a UTF-8 file, into the drawing's code page (a character
// the code page lacks as \U+XXXX). The reader of a file and the views of its kept groups both
// decode through it.
#ifndef KHOST_DXF_GROUPS_H
#define KHOST_DXF_GROUPS_H

#include "dxf/reals.h"
#include "dxf/text.h"
#include "internal.h"

#include <new>
#include <string>
#include <string_view>
#include <variant>

namespace khost::dxf::detail {

using ::khost::detail::GroupKind;

// What a value line failed to be.
enum class Fault : uint8_t { None, Real, Int16, Int32, Int64, Utf8, CodePage };
// The value a fault expected, as messages name it: "a real number" for Fault::Real.
const char* expectedOf(Fault f);

// In a double-byte code page, a lead byte followed by a zero byte or a carriage return, which
// no code page has as a character and which caret notation would write back as it stands.
bool leadBeforeUnwritable(std::string_view v);

class GroupDecoder {
public:
    // The file's texts: UTF-8 (from AC1021 on), converted into codePage; else in the code page,
    // double-byte when dbcs. False when a UTF-8 file's code page cannot be converted to.
    bool open(bool utf8, bool dbcs, const std::string& codePage) {
        utf8_ = utf8;
        dbcs_ = dbcs;
        return !utf8 || conv_.open(codePage);
    }
    // Caret notation walks the texts by double-byte characters.
    bool dbcsCarets() const { return !utf8_ && dbcs_; }

    // A real or a coordinate; *form: the form the file wrote it in.
    static std::optional<double> real(std::string_view v, unsigned* form) { return readReal(v, form); }
    // A text of the file into out.
    Fault text(std::string_view v, std::string& out);
    // The value of one line into g, whose value holds nothing yet, by its code's kind: each
    // kind on its own for a reader that has the kind at hand, value() for any. KeepFileForms:
    // the group keeps the forms the file wrote its real or carets in, for a save that writes
    // them back so.
    template <bool KeepFileForms>
    static Fault realValue(std::string_view v, Group& g) {
        unsigned form = 0;
        auto x = real(v, &form);
        if (!x) return Fault::Real;
        g.value = *x;
        if (form != 0 && KeepFileForms) {
            RealForms forms;
            forms.of[0] = static_cast<uint8_t>(form);
            keepForms(g, forms);
        }
        return Fault::None;
    }
    static Fault int16Value(std::string_view v, Group& g) {
        auto n = parseInt(v);
        if (!n || *n < -32768 || *n > 32767) return Fault::Int16;
        g.value = static_cast<int16_t>(*n);
        return Fault::None;
    }
    static Fault int32Value(std::string_view v, Group& g) {
        auto n = parseInt(v);
        if (!n || *n < INT32_MIN || *n > INT32_MAX) return Fault::Int32;
        g.value = static_cast<int32_t>(*n);
        return Fault::None;
    }
    static Fault int64Value(std::string_view v, Group& g) {
        auto n = parseInt(v);
        if (!n) return Fault::Int64;
        g.value = static_cast<int64_t>(*n);
        return Fault::None;
    }
    // A reference that is no handle (a style's name where its handle belongs, as some programs
    // write, or an empty one) is kept as the file's text: it reads as a null reference and is
    // written back as it was.
    Fault handleValue(std::string_view v, Group& g) {
        if (auto h = parseHandle(v)) {
            g.value = HandleRef{*h};
            return Fault::None;
        }
        return text(v, g.value.emplace<std::string>());
    }
    template <bool KeepFileForms>
    Fault textValue(std::string_view v, Group& g) {
        // A text without carets and bytes from 0x80 is the line as it stands: made in the
        // group's value itself, which holds nothing yet (emplace would make it aside and move it
        // in, to keep the old value should the text's allocation fail).
        const unsigned bytes = textBytes(v);
        if ((bytes & (kCaret | kHigh)) == 0) {
            using Value = Group::Value;
            g.value.~Value();
            try {
                ::new (&g.value) Value(std::in_place_type<std::string>, v.data(), v.size());
            } catch (...) {
                ::new (&g.value) Value();
                throw;
            }
            return Fault::None;
        }
        const Fault f = text(v, g.value.emplace<std::string>());
        if (f == Fault::None && KeepFileForms && (bytes & kCaret) != 0 && spacesEveryCaret(v, dbcsCarets()))
            g.fileForm[0] = kSpacedCarets;
        return f;
    }
    // Any kind but a point's coordinates, which the caller gathers with real(): a point's x
    // alone reads as a real.
    template <bool KeepFileForms>
    Fault value(GroupKind kind, std::string_view v, Group& g) {
        switch (kind) {
        case GroupKind::Point:
        case GroupKind::Real: return realValue<KeepFileForms>(v, g);
        case GroupKind::Int16: return int16Value(v, g);
        case GroupKind::Int32: return int32Value(v, g);
        case GroupKind::Int64: return int64Value(v, g);
        case GroupKind::Handle: return handleValue(v, g);
        case GroupKind::Text:
        case GroupKind::None: break;
        }
        return textValue<KeepFileForms>(v, g);
    }

private:
    CodePageConverter conv_;
    std::string decoded_;  // a UTF-8 text out of caret notation, before its conversion
    bool utf8_ = false;
    bool dbcs_ = false;
};

}  // namespace khost::dxf::detail

#endif
