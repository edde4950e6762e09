// LISP values of the host: what AutoLISP holds, reads and prints, and how values cross into
// result-buffer chains and back when a LISP program calls a module's function.
#ifndef KHOST_LISP_H
#define KHOST_LISP_H

#include "khost/ads.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace khost::lisp {

struct Callable;  // a function value; the evaluator that makes it defines it

struct Value {
    enum class Kind { Nil, T, Int, Real, Str, Sym, EName, PickSet, List, Func };
    Kind kind = Kind::Nil;
    int32_t integer = 0;
    double real = 0.0;
    std::string text;                   // Str: the bytes; Sym: the name in upper case
    int32_t name[2] = {0, 0};           // EName, PickSet
    std::vector<Value> items;           // List: the elements
    std::shared_ptr<Value> tail;        // List: the cdr of the last cons of a dotted list, else null
    std::shared_ptr<Callable> func;     // Func

    static Value nil();
    static Value t();
    static Value ofInt(int32_t i);
    static Value ofReal(double r);
    static Value ofStr(std::string s);
    static Value ofSym(std::string name);   // folded to upper case
    static Value ofEName(const ads_name n);
    static Value ofPickSet(const ads_name n);
    static Value ofList(std::vector<Value> items);  // an empty list is nil
    static Value dotted(std::vector<Value> items, Value tail);
    static Value point(double x, double y, double z);

    bool isNil() const { return kind == Kind::Nil; }
    bool isNumber() const { return kind == Kind::Int || kind == Kind::Real; }
    double number() const { return kind == Kind::Int ? integer : real; }
};

// Structural equality, as AutoLISP's equal (reals compared exactly).
bool equal(const Value& a, const Value& b);

// Prints a value as AutoLISP's prin1 does: strings quoted with escapes, reals with a decimal
// point, (a . b) for dotted pairs, <Entity name: 1a2b3c>, <Selection set: 5>.
std::string print(const Value& v);
// As princ: strings without quotes or escapes.
std::string princ(const Value& v);

// Reads LISP text. One call reads one expression starting at pos and advances pos past it.
struct ReadError {
    std::string message;   // what was expected
    size_t offset = 0;     // where in the text
};
struct ReadResult {
    std::optional<Value> value;  // empty when the text held nothing more but white space and comments
    std::optional<ReadError> error;
};
ReadResult read(std::string_view text, size_t& pos);

// Depth of open parentheses left at the end of text, ignoring strings and comments; a caller
// collecting a multi-line expression reads on while this is positive.
int openDepth(std::string_view text);

// Value -> argument chain, as AutoLISP passes arguments: an integer that fits 16 bits as RTSHORT,
// else RTLONG; a list of two or three numbers as RTPOINT / RT3DPOINT; other lists between RTLB
// and RTLE (a dotted tail after RTDOTE); nil as RTNIL, T as RTT. The chain comes from the
// host's allocator, owned by whoever asks (the host lends it to a module for one call).
struct resbuf* toChain(const std::vector<Value>& args);
// A chain the module handed back with acedRetList -> one list value (its top-level elements).
Value fromChain(const struct resbuf* rb);
// One entity-data chain (group codes) -> the list of dotted pairs that entget shows, and back.
Value entityListFromChain(const struct resbuf* rb);
struct resbuf* chainFromEntityList(const Value& list, std::string* error);

}  // namespace khost::lisp

#endif
