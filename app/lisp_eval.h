// The program's AutoLISP evaluator: symbols, special forms, builtin and user functions, and the
// call path to functions a loaded module defines.
#ifndef KESTAVOR_APP_LISP_EVAL_H
#define KESTAVOR_APP_LISP_EVAL_H

#include "khost/lisp.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvapp {
class Interp;
// A builtin: the evaluated arguments in, the value out; a LispError for a refusal.
using Builtin = khost::lisp::Value (*)(Interp&, std::vector<khost::lisp::Value>&);
}

namespace khost::lisp {

// A function value: a builtin, a user function (defun or lambda), or a function of a module.
struct Callable {
    enum class Kind { Builtin, User, External };
    Kind kind = Kind::Builtin;
    std::string name;  // upper case; empty for a lambda
    kvapp::Builtin builtin = nullptr;
    std::vector<int32_t> params;  // symbol numbers
    std::vector<int32_t> locals;
    std::vector<Value> body;
};

}  // namespace khost::lisp

namespace kvapp {

using khost::lisp::Callable;
using khost::lisp::Value;

// An error that abandons the current input; what prints after "; error: ".
struct LispError : std::runtime_error {
    explicit LispError(const std::string& message) : std::runtime_error(message) {}
};

// The functions of a loaded module, reached after the user's own definitions.
class ExternalFunctions {
public:
    virtual ~ExternalFunctions() = default;
    virtual bool isDefined(const std::string& name) = 0;
    // The value the function handed back; empty when it handed back none. A name that is not
    // defined (any more) throws LispError "no function definition: NAME".
    virtual std::optional<Value> call(const std::string& name, const std::vector<Value>& args) = 0;
};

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

    void setExternal(ExternalFunctions* external) { external_ = external; }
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

    void defineBuiltin(const std::string& name, Builtin fn);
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
    ExternalFunctions* external_ = nullptr;
    std::function<void(const std::string&)> print_;
    FileReader readFile_;
    int depth_ = 0;
};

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

}  // namespace kvapp

#endif
