// What the module's LISP functions share: the notice lines every call prints, the argument
// reader of the getters, the argument messages, and the conversions of stored value texts.
#ifndef KESTAVOR_LISP_CALL_SUPPORT_H
#define KESTAVOR_LISP_CALL_SUPPORT_H

#include "framework/arxhost.h"
#include "rblist/resbuf_list.h"

#include <cstdint>

namespace kestavor {

// The two notice lines, printed first by every LISP function.
void printCallNotice();

// Reads the entity (argument 0) and the property name (argument 1) of the current call and
// copies the property's value text into value. Prints the argument messages; a missing property
// or an unreadable entity fails silently.
int getPropertyFromArgs(TextBuffer& value);

// The two argument messages; each call prints at most one.
void printTooFewArguments();
void printInvalidArgument();

// Leading white space, an optional sign, then decimal digits up to the first other character;
// 0 for a text that does not begin so. A number outside the 32-bit range saturates at
// INT32_MIN or INT32_MAX.
int32_t valueTextToInt(const char* text);

// Leading white space, then the longest leading decimal number (sign, digits with an optional
// point and fraction, optional exponent); 0.0 for a text without one. A number too large for a
// double gives plus or minus HUGE_VAL, one too small 0.0. Independent of the C locale.
double valueTextToReal(const char* text);

}  // namespace kestavor

#endif
