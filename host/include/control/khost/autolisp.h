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

namespace khost::detail {

struct Definition;  // a LISP function a module defined, as the host's call path keeps it

// A module's definition of one name as found last, kept by whoever asks for it again and again
// (the evaluator keeps one a symbol): it stands while no definition changes and the same drawing
// is current. Only a name of ASCII characters is kept, which folds alike in every code page.
struct KeptLookup {
    uint64_t changes = ~uint64_t{0};
    int32_t drawing = 0;
    const Definition* found = nullptr;
};

}  // namespace khost::detail

namespace khost::lisp {

struct Callable;  // a function value, defined with the evaluator below
struct File;      // a file that open opened, defined with the builtins

// An object of the object model: an ActiveX object of the CAD program (the application, a
// document, a collection, an entity, a layer...), a variant or a safe array. Each kind of
// object says how it prints, what type names it, and when two values are the same object.
struct Object {
    virtual ~Object() = default;
    virtual std::string printed() const = 0;   // #<VLA-OBJECT IAcadLine 0ab12c>
    virtual const char* typeName() const = 0;  // VLA-OBJECT, VARIANT, SAFEARRAY
    virtual bool same(const Object& o) const { return this == &o; }
};
class Interp;

// The process's symbols: each name (in upper case) has one number for the life of the process,
// so that an evaluator can keep a symbol's value in a slot found by number. The empty name, the
// symbol of no value, is number 0.
int32_t symbolNumber(std::string_view upperName);
const std::string& symbolName(int32_t number);
// How many symbols there are: numbers run from 0 to one less.
int32_t symbolCount();

// A LISP value: 16 bytes. Atoms (nil, T, integers, reals, symbols, entity names, selection sets)
// hold their data in place; texts, conses, functions and files hold a part on the heap that
// copies share, counted without atomics (LISP values belong to the thread that evaluates).
// Symbols hold their number in the process's symbol table.
//
// Lists are chains of conses, as in AutoLISP: a cons holds a car and a cdr, the cdr of the last
// cons of a proper list is nil, and a dotted list ends in another atom. Parts never change once
// made, so that lists share their tails: cons, car and cdr take constant time. Releasing, copying
// (a copy shares), comparing and printing do not recurse on the depth of the data.
struct Value {
    // The kinds from Str on hold a heap part.
    enum class Kind : uint8_t { Nil, T, Int, Real, Sym, EName, PickSet, Str, List, Func, File, Object };
    // The heap parts: every one begins with a Part; a cons, a text, a function, a file.
    struct Part;
    struct Cons;
    struct Text;
    struct Function;
    struct FilePart;
    struct ObjectPart;

    Kind kind = Kind::Nil;              // read it; values are made by the functions below
    int32_t integer = 0;                // Int; Sym: the symbol's number (symbolName gives the name)
    union {
        double real = 0.0;              // Real
        int32_t name[2];                // EName, PickSet
        Part* part_;                    // Str, List, Func, File
        uint64_t payload_;              // any of them, as copies move it: its bits as they are
    };

    Value() = default;
    Value(const Value& o) noexcept : kind(o.kind), integer(o.integer), payload_(o.payload_) {
        if (holdsPart()) retain();
    }
    Value(Value&& o) noexcept : kind(o.kind), integer(o.integer), payload_(o.payload_) {
        o.kind = Kind::Nil;
    }
    Value& operator=(const Value& o) noexcept {
        if (this == &o) return *this;
        Value old(std::move(*this));  // released last: o may live inside what this held
        assignFields(o);
        if (holdsPart()) retain();
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this == &o) return *this;
        Value old(std::move(*this));
        assignFields(o);
        o.kind = Kind::Nil;
        return *this;
    }
    ~Value() {
        if (holdsPart()) release();
    }

    static Value nil();
    static Value t();
    static Value ofInt(int32_t i);
    static Value ofReal(double r);
    static Value ofStr(std::string s);
    static Value ofStr(const char* s);      // a text the value copies, made in place
    static Value ofStr(const char* s, size_t n);  // the same for the n bytes from s
    static Value ofSym(std::string name);   // folded to upper case
    static Value symbol(int32_t number);    // the symbol of that number in the symbol table
    static Value ofEName(const ads_name n);
    static Value ofPickSet(const ads_name n);
    static Value cons(Value car, Value cdr);
    static Value ofList(std::vector<Value> items);  // an empty list is nil
    // The items, then tail after the last of them: (a b . c); a list tail continues the list.
    static Value dotted(std::vector<Value> items, Value tail);
    static Value point(double x, double y, double z);
    static Value ofFunc(std::shared_ptr<Callable> f);
    static Value ofFile(std::shared_ptr<File> f);
    static Value ofObject(std::shared_ptr<Object> o);

    bool isNil() const { return kind == Kind::Nil; }
    bool isCons() const { return kind == Kind::List; }
    bool isNumber() const { return kind == Kind::Int || kind == Kind::Real; }
    double number() const { return kind == Kind::Int ? integer : real; }
    bool holdsPart() const { return kind >= Kind::Str; }

    // Str: the bytes; Sym: the name in upper case; empty for other kinds.
    const std::string& text() const;
    // A cons: its car and its cdr; nil for other kinds.
    const Value& car() const;
    const Value& cdr() const;
    // Func: the function; File: the file; null for other kinds.
    Callable* func() const;
    File* file() const;
    Object* object() const;  // Object: the object; null for other kinds
    // The same heap part (the same cons, text, function or file): what eq means for them.
    bool samePart(const Value& o) const { return holdsPart() && o.kind == kind && o.part_ == part_; }

    // The elements of a list, walked in place: for (const Value& x : list.elements()). The walk
    // ends at the first cdr that is no cons: nil, or the atom of a dotted list (listEnd). An
    // atom has no elements.
    struct End {};
    class Iterator {
    public:
        explicit Iterator(const Value* at) : at_(at) {}
        const Value& operator*() const;
        const Value* operator->() const;
        Iterator& operator++();
        bool operator!=(End) const { return at_->kind == Kind::List; }
        bool operator==(End) const { return at_->kind != Kind::List; }
        const Value& rest() const { return *at_; }  // the list from here on
    private:
        const Value* at_;
    };
    struct Elements {
        const Value* list;
        Iterator begin() const { return Iterator(list); }
        End end() const { return {}; }
    };
    Elements elements() const { return Elements{this}; }
    // What follows the last cons: nil for a proper list and for nil, the atom after the dot of a
    // dotted list, the value itself for any other atom.
    const Value& listEnd() const;

private:
    friend class ListBuilder;
    friend class ListLinker;
    const Cons& cell() const;  // a cons's part, unchecked
    // Takes o's data into this value, which holds nothing (nil); o is left nil.
    void adopt(Value&& o) noexcept {
        assignFields(o);
        o.kind = Kind::Nil;
    }
    static Value ofNamePair(Kind kind, const ads_name n);  // EName, PickSet
    static Value ofPart(Kind kind, Part* p);
    static Cons* newCons();
    static void destroy(Kind kind, Part* p) noexcept;
    inline void retain() const noexcept;
    inline void release() noexcept;
    void assignFields(const Value& o) {
        kind = o.kind;
        integer = o.integer;
        payload_ = o.payload_;
    }
};
static_assert(sizeof(Value) == 16, "a value is 16 bytes");

// What every heap part begins with: its count of holders while it lives; while it waits to be
// released or is kept for reuse, the next part waiting.
struct Value::Part {
    union {
        uint32_t refs = 1;
        Part* link;
    };
};

struct Value::Cons : Value::Part {
    Value car;
    Value cdr;
};

struct Value::Text : Value::Part {
    std::string text;
};

struct Value::Function : Value::Part {
    std::shared_ptr<Callable> func;
};

struct Value::FilePart : Value::Part {
    std::shared_ptr<File> file;
};

struct Value::ObjectPart : Value::Part {
    std::shared_ptr<Object> object;
};

inline void Value::retain() const noexcept { ++part_->refs; }
inline void Value::release() noexcept {
    if (--part_->refs == 0) destroy(kind, part_);
}

inline Value Value::ofPart(Kind kind, Part* p) {
    Value v;
    v.kind = kind;
    v.part_ = p;
    return v;
}

// Builds a list from its first element on, each element a new cons linked after the last.
class ListBuilder {
public:
    void push(Value v) {
        // The new cons and the cdr it goes into are nil: nothing to release.
        Value::Cons* c = Value::newCons();
        c->car.adopt(std::move(v));
        Value& link = last_ ? last_->cdr : head_;
        link.kind = Value::Kind::List;
        link.part_ = c;
        last_ = c;
    }
    bool empty() const { return last_ == nullptr; }
    // The list built; nil when nothing was pushed.
    Value take() {
        last_ = nullptr;
        return std::move(head_);
    }
    // The list built with tail after its last element: a list tail continues it, an atom makes
    // it a dotted list; the tail itself when nothing was pushed.
    Value takeDotted(Value tail) {
        if (!last_) return tail;
        last_->cdr.adopt(std::move(tail));
        return take();
    }

private:
    Value head_;
    Value::Cons* last_ = nullptr;  // the last cons, held by head_'s chain
};

// Builds a list of lists in place, from the first element on, as a chain of records lays one
// out: each value is linked where the last one left off, and a list opened as an element is
// filled in that element's own place, so that nothing is moved when it closes.
class ListLinker {
public:
    // Links into at, which holds nothing (nil) and stays put.
    explicit ListLinker(Value& at) : at_(&at) {}
    void push(Value v) {
        Value::Cons* c = link();
        c->car.adopt(std::move(v));
        at_ = &c->cdr;
    }
    // Opens a list as the next element: what is pushed next goes into it. The answer is where
    // the elements after it go, for close.
    Value* open() {
        Value::Cons* c = link();
        at_ = &c->car;
        return &c->cdr;
    }
    void close(Value* after) { at_ = after; }
    // Ends the list being filled with v after its dot; a list with no element yet becomes v
    // itself. Nothing may be pushed into that list afterwards.
    void setTail(Value v) { at_->adopt(std::move(v)); }

private:
    // A new cons linked at the place, car and cdr nil.
    Value::Cons* link() {
        Value::Cons* c = Value::newCons();
        at_->kind = Value::Kind::List;
        at_->part_ = c;
        return c;
    }
    Value* at_;
};

inline const std::string& Value::text() const {
    static const std::string none;
    if (kind == Kind::Sym) return symbolName(integer);
    return kind == Kind::Str ? static_cast<const Text*>(part_)->text : none;
}

// What car and cdr give for a value that is no cons.
inline const Value kNilValue{};

inline const Value::Cons& Value::cell() const { return *static_cast<const Cons*>(part_); }
inline const Value& Value::Iterator::operator*() const { return at_->cell().car; }
inline const Value* Value::Iterator::operator->() const { return &at_->cell().car; }
inline Value::Iterator& Value::Iterator::operator++() {
    at_ = &at_->cell().cdr;
    return *this;
}
inline const Value& Value::car() const {
    return kind == Kind::List ? static_cast<const Cons*>(part_)->car : kNilValue;
}
inline const Value& Value::cdr() const {
    return kind == Kind::List ? static_cast<const Cons*>(part_)->cdr : kNilValue;
}
inline const Value& Value::listEnd() const {
    const Value* at = this;
    while (at->kind == Kind::List) at = &static_cast<const Cons*>(at->part_)->cdr;
    return *at;
}
inline Callable* Value::func() const {
    return kind == Kind::Func ? static_cast<const Function*>(part_)->func.get() : nullptr;
}
inline File* Value::file() const {
    return kind == Kind::File ? static_cast<const FilePart*>(part_)->file.get() : nullptr;
}
inline Object* Value::object() const {
    return kind == Kind::Object ? static_cast<const ObjectPart*>(part_)->object.get() : nullptr;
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
inline Value Value::cons(Value car, Value cdr) {
    Cons* c = newCons();
    c->car.adopt(std::move(car));
    c->cdr.adopt(std::move(cdr));
    return ofPart(Kind::List, c);
}

// The number of elements of a list (a dotted list's atom not counted); 0 for an atom.
size_t listLength(const Value& list);

// Structural equality, as AutoLISP's equal (reals compared exactly); with a fuzz, numbers
// anywhere in the two values are equal when they differ by no more than it.
bool equal(const Value& a, const Value& b);
bool equal(const Value& a, const Value& b, double fuzz);
// AutoLISP's eq: whether two values are the same object. A list is eq only to itself, the same
// conses (setq shares them; the same list written twice is two lists); atoms that equal finds
// the same are eq, as AutoLISP documents it: numbers of one value, the same text, symbol or name.
bool eq(const Value& a, const Value& b);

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
// Where a look at a growing text stopped, so that the next look starts there: the caller keeps
// one for a text it only appends to, and each line added costs its own length alone.
struct DepthScan {
    size_t pos = 0;  // the text before it is accounted for
    int depth = 0;
    enum class In : uint8_t { Code, String, LineComment, BlockComment } in = In::Code;
};
// openDepth(text), looking only at what lies past scan.pos and advancing scan.
int openDepth(std::string_view text, DepthScan& scan);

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

// The most arguments of a builtin that takes any number.
constexpr uint16_t kManyArgs = UINT16_MAX;

// One row of the builtins' table: the name (upper case), the fewest and the most arguments, and
// the function. The evaluator checks the count before the function runs, so that a function
// may index its arguments up to the fewest and test the size only beyond.
struct Builtin {
    const char* name;
    uint16_t minArgs;
    uint16_t maxArgs;
    BuiltinFunction fn;
};

// A function value: a builtin, a user function (defun or lambda), or a function of a module.
struct Callable {
    // CatchError is no function: the error object vl-catch-all-apply gives, its message in name.
    enum class Kind { Builtin, User, External, CatchError };
    Kind kind = Kind::Builtin;
    std::string name;  // upper case; empty for a lambda
    BuiltinFunction builtin = nullptr;
    uint16_t minArgs = 0;  // a builtin's count of arguments
    uint16_t maxArgs = kManyArgs;
    std::vector<int32_t> params;  // symbol numbers
    std::vector<int32_t> locals;
    std::vector<Value> body;
};

// An error that abandons the current input; what prints after "; error: ".
// When a user's *error* function took the error (see Interp::callErrorHandler), handled is set:
// the command line then prints no "; error:" line of its own, and the input still failed.
struct LispError : std::runtime_error {
    explicit LispError(const std::string& message) : std::runtime_error(message) {}
    bool handled = false;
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

// What the builtins keep between calls: initget's settings, tblnext's places, setvar's values.
struct BuiltinState;

class Interp {
public:
    Interp();
    ~Interp();
    // Not copied: a call keeps a reference into argLists_, which stays put only because the
    // constructor reserved room for every depth; a copy would not keep that room.
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    // Where princ, prin1, print and terpri write (bytes in the drawing's code page).
    void setOutput(std::function<void(const std::string&)> print) { print_ = std::move(print); }
    // Reads a LISP file for load: its bytes as they are (load takes them in the drawing's code
    // page, or as UTF-8), or empty with *error set. The path is the one the system opens
    // (fromCodePage of the name LISP gave).
    using FileReader = std::function<std::optional<std::string>(const std::string& path, std::string* error)>;
    void setFileReader(FileReader reader) { readFile_ = std::move(reader); }
    // How the files of open and their names are converted: toCodePage turns what a file holds
    // (in the terminal's encoding) into the drawing's code page, fromCodePage turns LISP's texts
    // back for a file and a file name. Either gives nothing for a text it cannot convert. Without
    // them, bytes pass as they are.
    using TextConverter = std::function<std::optional<std::string>(const std::string& text)>;
    void setFileEncoding(TextConverter toCodePage, TextConverter fromCodePage) {
        toCodePage_ = std::move(toCodePage);
        fromCodePage_ = std::move(fromCodePage);
    }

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

    // Binds the row's name to its builtin.
    void defineBuiltin(const Builtin& row);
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
    // A text of a file in the drawing's code page, and back; nothing when it does not convert.
    std::optional<std::string> toCodePage(const std::string& text) const {
        return toCodePage_ ? toCodePage_(text) : std::optional<std::string>(text);
    }
    std::optional<std::string> fromCodePage(const std::string& text) const {
        return fromCodePage_ ? fromCodePage_(text) : std::optional<std::string>(text);
    }

    // The function a value stands for: a function value, a symbol naming one, or a lambda list.
    Value functionOf(const Value& v);

    // The value of a symbol by its number; nil when unbound. Binding nil unbinds.
    Value valueOf(int32_t symbol) const {
        return size_t(symbol) < slots_.size() ? slots_[size_t(symbol)].value : Value();
    }
    void setValue(int32_t symbol, Value v) { slot(symbol).value = std::move(v); }
    // Whether a symbol has a value: a value, or a module's function of its name.
    bool isBound(int32_t symbol);

    BuiltinState& builtinState() { return *state_; }

    // An error abandons the input as the CAD program abandons it: the value of *error*, when it
    // is a function, is called with the message where the error happened, with the bindings of
    // the functions it left still in place, once for the error; then the error goes on. Not
    // while vl-catch-all-apply catches errors (catching), nor for an error of *error* itself.
    void callErrorHandler(LispError& e);
    struct Catching {
        Interp& in;
        explicit Catching(Interp& i) : in(i) { ++in.catching_; }
        ~Catching() { --in.catching_; }
        Catching(const Catching&) = delete;
        Catching& operator=(const Catching&) = delete;
    };

    // Closes every file that open opened for writing and that is still open, as close does, so
    // that what it holds is written out before the program ends. One line for each file whose
    // text could not all be written, now or when a file dropped without close was closed
    // ("cannot write to "out.txt": No space left on device"); empty when every one was.
    std::vector<std::string> closeFiles();

private:
    // What the interpreter keeps for one symbol, found by the symbol's number.
    struct Slot {
        Value value;               // nil when unbound
        Value external;            // the module function of this name as a value, once asked for
        detail::KeptLookup module;  // the module's definition of the name, when last asked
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
    // A call whose head is a user function, a lambda, or no function at all.
    Value callFunctionValue(const Value& head, const Value& form);
    // A call of a symbol bound to nothing: a module's function, or no function at all.
    Value callModuleFunction(int32_t symbol, const Value& form);
    // The argument list of the call at the current depth, and the arguments of a call form
    // evaluated into it; true when one of them was a call or a special form, not an atom.
    std::vector<Value>& argList();
    bool evalArgs(const Value& form, std::vector<Value>& args);
    Value callUser(const Callable& fn, std::vector<Value>& args);
    Value callBuiltin(const Builtin& row, std::vector<Value>& args);
    Value evalBody(const std::vector<Value>& body);
    Value evalForms(const Value& forms);  // each form of a list in turn; the last one's value
    Value makeLambda(const std::string& name, const Value& params, const Value& body);
    Value special(int which, const Value& form);
    Value setq(const Value& form);

    std::vector<Slot> slots_;
    // Argument lists of calls being evaluated, one per depth, kept to be used again.
    std::vector<std::vector<Value>> argLists_;
    std::function<void(const std::string&)> print_;
    FileReader readFile_;
    TextConverter toCodePage_;
    TextConverter fromCodePage_;
    std::unique_ptr<BuiltinState> state_;
    int depth_ = 0;
    int catching_ = 0;          // vl-catch-all-apply calls under way
    bool inErrorHandler_ = false;
};

}  // namespace khost::lisp

#endif
