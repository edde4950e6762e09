// The host's AutoLISP: the values it holds, the reader and printer, the evaluator with its
// builtins, and how values cross into result-buffer chains and back when a LISP program calls a
// module's function.
#ifndef KHOST_AUTOLISP_H
#define KHOST_AUTOLISP_H

#include "khost/ads.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace khost::lisp {

struct Callable;  // a function value, defined with the evaluator below
class Interp;

// The process's symbols: each name (in upper case) has one number for the life of the process,
// so that an evaluator can keep a symbol's value in a slot found by number. The empty name, the
// symbol of no value, is number 0.
int32_t symbolNumber(std::string_view upperName);
const std::string& symbolName(int32_t number);
// How many symbols there are: numbers run from 0 to one less.
int32_t symbolCount();

// A LISP value: a small tagged value. Atoms hold their data in place; texts, lists and functions
// hold an immutable part on the heap that copies share (counted without atomics: LISP values
// belong to the thread that evaluates). Symbols hold their number in the process's symbol table.
struct Value {
    enum class Kind { Nil, T, Int, Real, Str, Sym, EName, PickSet, List, Func };
    Kind kind = Kind::Nil;
    int32_t integer = 0;                // Int; Sym: the symbol's number (symbolName gives the name)
    union {
        double real = 0.0;              // Real
        int32_t name[2];                // EName, PickSet
        uint64_t payload_;              // either, as copies move it: its bits as they are
    };

    Value() = default;
    Value(const Value& o) noexcept : kind(o.kind), integer(o.integer), payload_(o.payload_), shared_(o.shared_) {
        if (shared_) ++sharedRefs(shared_);
    }
    Value(Value&& o) noexcept : kind(o.kind), integer(o.integer), payload_(o.payload_), shared_(o.shared_) {
        o.shared_ = nullptr;
        o.kind = Kind::Nil;
    }
    Value& operator=(const Value& o) noexcept {
        Shared* old = shared_;
        assignFields(o);
        shared_ = o.shared_;
        if (shared_) ++sharedRefs(shared_);
        if (old) release(old);  // last: o may live inside what old holds
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this == &o) return *this;
        Shared* old = shared_;
        assignFields(o);
        shared_ = o.shared_;
        o.shared_ = nullptr;
        o.kind = Kind::Nil;
        if (old) release(old);
        return *this;
    }
    ~Value() {
        if (shared_) release(shared_);
    }

    static Value nil();
    static Value t();
    static Value ofInt(int32_t i);
    static Value ofReal(double r);
    static Value ofStr(std::string s);
    static Value ofStr(const char* s);      // a text the value copies, made in place
    static Value ofSym(std::string name);   // folded to upper case
    static Value symbol(int32_t number);    // the symbol of that number in the symbol table
    static Value ofEName(const ads_name n);
    static Value ofPickSet(const ads_name n);
    static Value ofList(std::vector<Value> items);  // an empty list is nil
    static Value dotted(std::vector<Value> items, Value tail);
    static Value point(double x, double y, double z);
    static Value ofFunc(std::shared_ptr<Callable> f);

    bool isNil() const { return kind == Kind::Nil; }
    bool isNumber() const { return kind == Kind::Int || kind == Kind::Real; }
    double number() const { return kind == Kind::Int ? integer : real; }

    // Str: the bytes; Sym: the name in upper case; empty for other kinds.
    const std::string& text() const;
    // List: the elements; empty for other kinds.
    const std::vector<Value>& items() const;
    // List: the cdr of the last cons of a dotted list; null for a proper list and other kinds.
    const Value* tail() const;
    // Func: the function; null for other kinds.
    Callable* func() const;

private:
    friend class ListBuilder;
    static Value ofNamePair(Kind kind, const ads_name n);  // EName, PickSet
    struct Shared;
    static uint32_t& sharedRefs(Shared* s);
    static void release(Shared* s) noexcept;
    static Shared* newShared();
    static void destroy(Shared* s) noexcept;
    void assignFields(const Value& o) {
        kind = o.kind;
        integer = o.integer;
        payload_ = o.payload_;
    }
    Shared* shared_ = nullptr;
};

// What a text, a list or a function keeps on the heap.
struct Value::Shared {
    uint32_t refs = 1;
    std::string text;              // Str
    std::vector<Value> items;      // List
    Value tail;                    // List: the cdr of the last cons; nil for a proper list
    std::shared_ptr<Callable> func;  // Func
    Shared* nextKept = nullptr;    // while kept for reuse: the next part kept
};

// Builds a list in place, in a heap part that may keep the element block of a list dropped
// before: lists made and dropped in turn need no allocation for their elements. One list each.
class ListBuilder {
public:
    ListBuilder();
    void reserve(size_t n) { list_.shared_->items.reserve(n); }
    void push(Value v) { list_.shared_->items.push_back(std::move(v)); }
    bool empty() const { return list_.shared_->items.empty(); }
    // The list built; nil when nothing was pushed.
    Value take();
    // As Value::dotted of the elements pushed and tail.
    Value takeDotted(Value tail);

private:
    Value list_;
};

inline uint32_t& Value::sharedRefs(Shared* s) { return s->refs; }
inline void Value::release(Shared* s) noexcept {
    if (--s->refs == 0) destroy(s);
}

inline const std::string& Value::text() const {
    static const std::string none;
    if (kind == Kind::Sym) return symbolName(integer);
    return kind == Kind::Str ? shared_->text : none;
}
// What items() gives for a value that is no list.
inline const std::vector<Value> noItems;

inline const std::vector<Value>& Value::items() const {
    return kind == Kind::List ? shared_->items : noItems;
}

inline Value Value::nil() { return Value{}; }
inline Value Value::t() {
    Value v;
    v.kind = Kind::T;
    return v;
}
inline Value Value::ofInt(int32_t i) {
    Value v;
    v.kind = Kind::Int;
    v.integer = i;
    return v;
}
inline Value Value::ofReal(double r) {
    Value v;
    v.kind = Kind::Real;
    v.real = r;
    return v;
}
inline Value Value::symbol(int32_t number) {
    Value v;
    v.kind = Kind::Sym;
    v.integer = number;
    return v;
}
inline Value Value::ofNamePair(Kind kind, const ads_name n) {
    Value v;
    v.kind = kind;
    v.name[0] = n[0];
    v.name[1] = n[1];
    return v;
}
inline Value Value::ofEName(const ads_name n) { return ofNamePair(Kind::EName, n); }
inline Value Value::ofPickSet(const ads_name n) { return ofNamePair(Kind::PickSet, n); }
inline const Value* Value::tail() const {
    return kind == Kind::List && !shared_->tail.isNil() ? &shared_->tail : nullptr;
}
inline Callable* Value::func() const { return kind == Kind::Func ? shared_->func.get() : nullptr; }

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

// ---------------------------------------------------------------------------------------------
// The evaluator

// A builtin: the evaluated arguments in, the value out; a LispError for a refusal.
using BuiltinFunction = Value (*)(Interp&, std::vector<Value>&);

// A function value: a builtin, a user function (defun or lambda), or a function of a module.
struct Callable {
    enum class Kind { Builtin, User, External };
    Kind kind = Kind::Builtin;
    std::string name;  // upper case; empty for a lambda
    BuiltinFunction builtin = nullptr;
    std::vector<int32_t> params;  // symbol numbers
    std::vector<int32_t> locals;
    std::vector<Value> body;
};

// An error that abandons the current input; what prints after "; error: ".
struct LispError : std::runtime_error {
    explicit LispError(const std::string& message) : std::runtime_error(message) {}
};

// Cancelling a running evaluation, as Escape does in the CAD program. requestCancel may be
// called from a signal handler; the evaluator checks at every call and loop step and abandons
// the input with LispError "Function cancelled". The command line clears the request before it
// runs the next input.
void requestCancel() noexcept;
bool cancelRequested() noexcept;
void clearCancel() noexcept;

// What (princ) and other functions hand back when they have no value: the symbol with the empty
// name, which the command line does not print.
Value noValue();
bool isNoValue(const Value& v);

class Interp {
public:
    Interp();
    // Not copied: a call keeps a reference into argLists_, which stays put only because the
    // constructor reserved room for every depth; a copy would not keep that room.
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    // Where princ, prin1, print and terpri write (bytes in the drawing's code page).
    void setOutput(std::function<void(const std::string&)> print) { print_ = std::move(print); }
    // Reads a LISP file for load: its text, or empty with *error set.
    using FileReader = std::function<std::optional<std::string>(const std::string& path, std::string* error)>;
    void setFileReader(FileReader reader) { readFile_ = std::move(reader); }

    // A bound symbol and an atom are read here, in the caller; calls and the rest out of line.
    Value eval(const Value& form) {
        switch (form.kind) {
        case Value::Kind::Sym:
            if (size_t(form.integer) < slots_.size() && form.integer != 0) {
                const Value& v = slots_[size_t(form.integer)].value;
                if (!v.isNil()) return v;
            }
            return evalSymbol(form);
        case Value::Kind::List:
            return evalCall(form);
        default:
            return form;
        }
    }
    Value call(const Value& function, std::vector<Value>& args);
    // Evaluates every expression of a text in order, handing each value to onValue. A read or
    // evaluation error throws LispError; the expressions before it have taken effect.
    void evalText(const std::string& text, const std::function<void(const Value&)>& onValue);

    void defineBuiltin(const std::string& name, BuiltinFunction fn);
    std::optional<Value> valueOf(const std::string& name) const;  // upper-case name
    void setValue(const std::string& name, Value v);
    // A user function (defun C:NAME) that the command line runs by NAME.
    std::optional<Value> commandFunction(const std::string& name) const;

    void write(const std::string& text) {
        if (print_) print_(text);
    }
    std::optional<std::string> readFile(const std::string& path, std::string* error) {
        if (!readFile_) {
            *error = "no file access";
            return std::nullopt;
        }
        return readFile_(path, error);
    }

    // The function a value stands for: a function value, a symbol naming one, or a lambda list.
    Value functionOf(const Value& v);

    // The value of a symbol by its number; nil when unbound. Binding nil unbinds.
    Value valueOf(int32_t symbol) const {
        return size_t(symbol) < slots_.size() ? slots_[size_t(symbol)].value : Value();
    }
    void setValue(int32_t symbol, Value v) { slot(symbol).value = std::move(v); }

private:
    // What the interpreter keeps for one symbol, found by the symbol's number.
    struct Slot {
        Value value;               // nil when unbound
        Value external;            // the module function of this name as a value, once asked for
        const std::string* name = nullptr;
        uint8_t special = 0;       // the special form the name stands for, if any
    };
    Slot& slot(int32_t symbol) {
        if (size_t(symbol) >= slots_.size()) addSlots(symbol);
        return slots_[size_t(symbol)];
    }
    void addSlots(int32_t symbol);
    Value evalSymbol(const Value& form);
    Value evalCall(const Value& form);
    Value callUser(const Callable& fn, std::vector<Value>& args);
    Value evalBody(const std::vector<Value>& body, size_t from);
    Value makeLambda(const std::string& name, const Value& params, const std::vector<Value>& body,
                     size_t from);
    Value special(int which, const Value& form);

    std::vector<Slot> slots_;
    // Argument lists of calls being evaluated, one per depth, kept to be used again.
    std::vector<std::vector<Value>> argLists_;
    std::function<void(const std::string&)> print_;
    FileReader readFile_;
    int depth_ = 0;
};

}  // namespace khost::lisp

#endif
