// What the builtins of the host's AutoLISP share: installing them, and the argument checks.
#ifndef KHOST_AUTOLISP_BUILTINS_H
#define KHOST_AUTOLISP_BUILTINS_H

#include "khost/autolisp.h"

#include <string>
#include <vector>

namespace khost::lisp {

// The builtins that need no drawing, and those that reach the host's entities and selections.
void installCoreBuiltins(Interp& in);
void installEntityBuiltins(Interp& in);

// Argument checks shared by the builtins; each throws LispError as AutoLISP words it.
[[noreturn]] void wrongArgCount(size_t given, size_t min);
inline void needArgs(const std::vector<Value>& args, size_t min, size_t max) {
    if (args.size() < min || args.size() > max) wrongArgCount(args.size(), min);
}
[[noreturn]] void badType(const char* predicate, const Value& v);
double numberArg(const Value& v);
int32_t intArg(const Value& v);
const std::string& stringArg(const Value& v);
bool isList(const Value& v);  // nil or a list

}  // namespace khost::lisp

#endif
