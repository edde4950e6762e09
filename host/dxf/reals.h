// Real numbers of drawing files, read and written in the form the file gave them.
//
// A plain decimal (an optional minus, the integer digits without a needless leading zero, a
// point and 1 to 19 fraction digits, at most 19 digits in all) is read with its form: its number
// of fraction digits, when the value rounded to that many fraction digits gives the same digits
// back. Writing the value with that many fraction digits is then the text that was read, and it
// costs an integer multiplication where the shortest form costs a search for the shortest digits.
// Every text this writes reads back as the same double: the rounding is checked exactly, in
// integers, so that no form is kept or used that would not.
#ifndef KHOST_DXF_REALS_H
#define KHOST_DXF_REALS_H

#include "khost/host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace khost::dxf::detail {

constexpr unsigned kMaxFractionDigits = 19;

// The value of a value line: surrounding blanks and a plus sign allowed, nothing else (as
// parseReal). *form gets the text's form, 0 when it is no plain decimal or the value does not
// give it back.
std::optional<double> readReal(std::string_view s, unsigned* form);

// The digits of |v| rounded to `fraction` fraction digits (|v| times 10^fraction, rounded), when
// they read back as v: false when they do not, or v is no finite number below 2^52 in magnitude.
bool fractionDigits(double v, unsigned fraction, uint64_t* digits);
// The same in the arithmetic of targets without 128-bit integers, which the tests hold to it.
bool fractionDigitsWithout128(double v, unsigned fraction, uint64_t* digits);

// v with `fraction` fraction digits at out, when that text reads back as v; null when it would
// not. fraction: 1 to kMaxFractionDigits. out has room for kRealWithFractionRoom bytes, which it
// may overwrite beyond the end it gives.
constexpr size_t kRealWithFractionRoom = 48;
char* putRealWithFraction(char* out, double v, unsigned fraction);

// The forms of a group's reals kept in the group itself (Group::fileForm): each coordinate's
// form in five bits, and 25 bits of a check of the value they were read for, so that a value
// changed since is not taken for the one read.
struct RealForms {
    uint8_t of[3] = {0, 0, 0};  // x (a lone real), y, z
    bool any() const { return (of[0] | of[1] | of[2]) != 0; }
};
// Keeps the forms for the group's value as it is now (a real or a point).
void keepForms(Group& g, const RealForms& forms);
// The forms kept for the group's value; none when nothing was kept or the value has changed.
RealForms formsOf(const Group& g);

}  // namespace khost::dxf::detail

#endif
