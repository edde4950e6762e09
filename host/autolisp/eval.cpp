// Evaluation: symbols with dynamic binding as AutoLISP has it, the special forms, and calls of
// builtin, user and module functions.
#include "autolisp/builtins.h"
#include "autolisp/chain.h"

#include "khost/host.h"

#include <algorithm>
#include <csignal>
#include <utility>

namespace khost::lisp {

namespace {

// Nested evaluations allowed before an input is abandoned, well inside the native stack.
constexpr int kMaxDepth = 2000;

struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) {
        if (++depth > kMaxDepth) {
            --depth;
            throw LispError("stack limit reached");
        }
    }
    ~DepthGuard() { --depth; }
};

bool truthy(const Value& v) { return !v.isNil(); }

// A proper list (or nil); anything else is refused with the predicate's name.
const Value& properList(const Value& v, const char* predicate) {
    if (!v.listEnd().isNil()) badType(predicate, v);
    return v;
}

enum Special : uint8_t { None, Quote, Setq, Defun, Lambda, If, Cond, While, Repeat, Foreach, Progn, And, Or, VlaxFor };

// The special form a name stands for; asked once for each symbol, when its slot is made.
Special specialOf(const std::string& n) {
    static const std::pair<const char*, Special> forms[] = {
        {"QUOTE", Special::Quote},   {"FUNCTION", Special::Quote}, {"SETQ", Special::Setq},
        {"DEFUN", Special::Defun},   {"LAMBDA", Special::Lambda},  {"IF", Special::If},
        {"COND", Special::Cond},     {"WHILE", Special::While},    {"REPEAT", Special::Repeat},
        {"FOREACH", Special::Foreach}, {"PROGN", Special::Progn},  {"AND", Special::And},
        {"OR", Special::Or},         {"VLAX-FOR", Special::VlaxFor}};
    for (const auto& [name, form] : forms)
        if (n == name) return form;
    return Special::None;
}

const int32_t kLambda = symbolNumber("LAMBDA");
const int32_t kSlash = symbolNumber("/");

// The number of a symbol that may be bound; nil, T, other atoms and the empty name are refused.
int32_t symbolOf(const Value& v) {
    if (v.kind != Value::Kind::Sym || v.integer == 0) badType("symbolp", v);
    return v.integer;
}

bool isLambdaForm(const Value& v) {
    return v.isCons() && v.car().kind == Value::Kind::Sym && v.car().integer == kLambda;
}

// Binds names for the length of a call or a loop and puts the old values back on every exit.
class Bindings {
public:
    explicit Bindings(Interp& in) : in_(in) {}
    ~Bindings() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) in_.setValue(it->first, std::move(it->second));
    }
    void bind(int32_t symbol, Value v) {
        saved_.emplace_back(symbol, in_.valueOf(symbol));
        in_.setValue(symbol, std::move(v));
    }

private:
    Interp& in_;
    std::vector<std::pair<int32_t, Value>> saved_;
};

// Empties an argument list when its call is done, so that it holds no values in between.
struct ArgsInUse {
    std::vector<Value>& args;
    ~ArgsInUse() { args.clear(); }
};

}  // namespace

volatile std::sig_atomic_t cancelFlag = 0;

// A call of a builtin that is no call form (apply, mapcar...): the count of arguments checked
// against its row, as evalCall checks a call form's.
Value Interp::callBuiltin(const Builtin& row, std::vector<Value>& args) {
    checkArgCount(args.size(), row.minArgs, row.maxArgs);
    return row.fn(*this, args);
}

Value noValue() { return Value::symbol(0); }
bool isNoValue(const Value& v) { return v.kind == Value::Kind::Sym && v.integer == 0; }

void requestCancel() noexcept { cancelFlag = 1; }
bool cancelRequested() noexcept { return cancelFlag != 0; }
void clearCancel() noexcept { cancelFlag = 0; }

Interp::Interp() : state_(std::make_unique<BuiltinState>()) {
    argLists_.reserve(kMaxDepth);
    for (const BuiltinRows& table : builtinTables())
        for (const Builtin& row : table) defineBuiltin(row);
    setValue("PI", Value::ofReal(kPi));
    addSlots(symbolCount() - 1);
    installVariableAccess(*this);
    installObjectConstants(*this);
}

Interp::~Interp() { removeVariableAccess(*this); }

bool Interp::isBound(int32_t symbol) {
    if (symbol == 0) return false;
    return !valueOf(symbol).isNil() || !evalSymbol(Value::symbol(symbol)).isNil();
}

void Interp::addSlots(int32_t symbol) {
    size_t from = slots_.size();
    size_t to = std::max(size_t(symbol) + 1, size_t(symbolCount()));
    slots_.resize(to);
    for (size_t i = from; i < to; ++i) {
        slots_[i].name = &symbolName(int32_t(i));
        slots_[i].special = specialOf(*slots_[i].name);
    }
}

void Interp::defineBuiltin(const Builtin& row) {
    auto c = std::make_shared<Callable>();
    c->kind = Callable::Kind::Builtin;
    c->name = row.name;
    c->builtin = row.fn;
    c->minArgs = row.minArgs;
    c->maxArgs = row.maxArgs;
    setValue(symbolNumber(row.name), Value::ofFunc(std::move(c)));
}

std::optional<Value> Interp::valueOf(const std::string& name) const {
    Value v = valueOf(symbolNumber(name));
    if (v.isNil()) return std::nullopt;
    return v;
}

void Interp::setValue(const std::string& name, Value v) {
    // An unbound symbol and one bound to nil read the same.
    setValue(symbolNumber(name), std::move(v));
}

std::optional<Value> Interp::commandFunction(const std::string& name) const {
    auto v = valueOf("C:" + name);
    if (v && v->kind == Value::Kind::Func) return v;
    return std::nullopt;
}

Value Interp::evalSymbol(const Value& form) {
    if (form.integer == 0) return form;
    Slot& s = slot(form.integer);
    if (!s.value.isNil()) return s.value;
    if (detail::findDefinition(*s.name, s.module)) {
        // One function value per name, made the first time it is asked for.
        if (s.external.isNil()) {
            auto c = std::make_shared<Callable>();
            c->kind = Callable::Kind::External;
            c->name = *s.name;
            s.external = Value::ofFunc(std::move(c));
        }
        return s.external;
    }
    return Value::nil();
}

Value Interp::functionOf(const Value& v) {
    if (v.kind == Value::Kind::Func) return v;
    if (v.kind == Value::Kind::Sym) {
        Value f = eval(v);
        if (f.kind == Value::Kind::Func) return f;
        if (f.isNil()) throw LispError("no function definition: " + v.text());
        throw LispError("bad function: " + print(f));
    }
    if (isLambdaForm(v)) {
        if (!v.cdr().isCons()) throw LispError("too few arguments");
        return makeLambda("", v.cdr().car(), v.cdr().cdr());
    }
    throw LispError("bad function: " + print(v));
}

inline std::vector<Value>& Interp::argList() {
    // Each depth has its list: the arguments' own calls are one deeper. The lists never move:
    // room for the deepest is reserved when the interpreter is made.
    if (argLists_.size() < size_t(depth_)) argLists_.resize(size_t(depth_));
    return argLists_[size_t(depth_) - 1];  // empty: every call empties it on its way out
}

inline bool Interp::evalArgs(const Value& form, std::vector<Value>& args) {
    bool ranCode = false;
    auto at = form.cdr().elements().begin();
    for (; at != Value::End{}; ++at) {
        // As eval, each value copied into the list where it is: a bound symbol's and an atom's
        // with no value made between.
        const Value& arg = *at;
        switch (arg.kind) {
        case Value::Kind::Sym:
            if (size_t(arg.integer) < slots_.size() && arg.integer != 0 && !slots_[size_t(arg.integer)].value.isNil())
                args.push_back(slots_[size_t(arg.integer)].value);
            else
                args.push_back(evalSymbol(arg));
            break;
        case Value::Kind::List:
            ranCode = true;
            args.push_back(evalCall(arg));
            break;
        default:
            args.push_back(arg);
        }
    }
    // A form whose arguments end in a dotted atom is no call.
    if (!at.rest().isNil()) throw LispError("bad function: " + print(form));
    return ranCode;
}

Value Interp::evalCall(const Value& form) {
    checkCancel();
    DepthGuard guard(depth_);
    const Value& head = form.car();
    if (head.kind == Value::Kind::Sym) {
        const Slot& s = slot(head.integer);
        if (s.special) return s.special == Special::Setq ? setq(form) : special(s.special, form);
        if (s.value.kind == Value::Kind::Func && s.value.func()->kind == Callable::Kind::Builtin) {
            // The usual case: a name bound to a builtin. Its row is taken first: an argument may
            // bind the name to something else.
            const Callable& c = *s.value.func();
            const BuiltinFunction builtin = c.builtin;
            const size_t minArgs = c.minArgs, maxArgs = c.maxArgs;
            std::vector<Value>& args = argList();
            ArgsInUse inUse{args};
            evalArgs(form, args);
            checkArgCount(args.size(), minArgs, maxArgs);
            return builtin(*this, args);
        }
        if (s.value.isNil()) return callModuleFunction(head.integer, form);
    }
    return callFunctionValue(head, form);
}

Value Interp::callFunctionValue(const Value& head, const Value& form) {
    Value fn;
    if (head.kind == Value::Kind::Sym) {
        const Value& bound = slot(head.integer).value;
        fn = bound.kind == Value::Kind::Func ? bound : functionOf(head);  // functionOf says why it is none
    } else if (head.isCons()) {
        fn = functionOf(isLambdaForm(head) ? head : eval(head));
    } else {
        throw LispError("bad function: " + print(head));
    }
    // Held for the call, whatever the arguments bind.
    std::vector<Value>& args = argList();
    ArgsInUse inUse{args};
    evalArgs(form, args);
    return call(fn, args);
}

Value Interp::callModuleFunction(int32_t symbol, const Value& form) {
    Slot& s = slot(symbol);
    const std::string& name = *s.name;  // the symbol table's: stays put when the slots move
    const detail::Definition* def = detail::findDefinition(name, s.module);
    if (!def) throw LispError("no function definition: " + name);
    std::vector<Value>& args = argList();
    ArgsInUse inUse{args};
    // Arguments that are all atoms run no code, so the definition found stands; others may
    // change the definitions or the drawing.
    if (evalArgs(form, args) && !(def = detail::findDefinition(name, slot(symbol).module)))
        throw LispError("no function definition: " + name);
    return detail::callDefinition(*def, name, args);
}

Value Interp::call(const Value& function, std::vector<Value>& args) {
    if (function.kind != Value::Kind::Func) {
        Value fnValue = functionOf(function);
        return call(fnValue, args);
    }
    const Callable& fn = *function.func();
    switch (fn.kind) {
    case Callable::Kind::Builtin:
        return callBuiltin(Builtin{nullptr, fn.minArgs, fn.maxArgs, fn.builtin}, args);
    case Callable::Kind::User:
        return callUser(fn, args);
    case Callable::Kind::CatchError:
        throw LispError("bad function: " + print(function));
    case Callable::Kind::External: {
        // A name the module no longer defines is refused as any undefined function is.
        CallResult r = host().callFunction(fn.name, args);
        if (!r.defined) throw LispError("no function definition: " + fn.name);
        return r.value ? std::move(*r.value) : noValue();
    }
    }
    return Value::nil();
}

Value Interp::callUser(const Callable& fn, std::vector<Value>& args) {
    DepthGuard guard(depth_);
    if (args.size() < fn.params.size()) throw LispError("too few arguments");
    if (args.size() > fn.params.size()) throw LispError("too many arguments");
    Bindings b(*this);
    for (size_t i = 0; i < fn.params.size(); ++i) b.bind(fn.params[i], std::move(args[i]));
    for (int32_t local : fn.locals) b.bind(local, Value::nil());
    try {
        return evalBody(fn.body);
    } catch (LispError& e) {
        // Here, before this call's bindings go back: *error* sees the locals of the functions
        // the error leaves, as a handler that a function binds as a local expects.
        callErrorHandler(e);
        throw;
    }
}

void Interp::callErrorHandler(LispError& e) {
    if (e.handled || catching_ > 0 || inErrorHandler_) return;
    static const int32_t errorSymbol = symbolNumber("*ERROR*");
    Value handler = valueOf(errorSymbol);
    if (handler.kind != Value::Kind::Func || handler.func()->kind == Callable::Kind::CatchError) return;
    e.handled = true;
    inErrorHandler_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{inErrorHandler_};
    // The handler runs after the cancel that stopped the input, as the CAD program runs it.
    const bool cancelled = cancelRequested();
    clearCancel();
    std::vector<Value> args{Value::ofStr(e.what())};
    try {
        call(handler, args);
    } catch (LispError& inner) {
        if (cancelled) requestCancel();
        // An error of the handler itself stands in place of the one it took.
        inner.handled = false;
        throw;
    }
    if (cancelled) requestCancel();
}

Value Interp::evalBody(const std::vector<Value>& body) {
    Value result;
    for (const Value& form : body) result = eval(form);
    return result;
}

Value Interp::evalForms(const Value& forms) {
    // The value of each form but the last is dropped at once, so that nothing holds it while
    // the next one runs (a list a module handed back is then made again in place).
    if (!forms.isCons()) return Value::nil();
    const Value* at = &forms;
    for (; at->cdr().isCons(); at = &at->cdr()) eval(at->car());
    return eval(at->car());
}

Value Interp::makeLambda(const std::string& name, const Value& params, const Value& body) {
    auto c = std::make_shared<Callable>();
    c->kind = Callable::Kind::User;
    c->name = name;
    bool afterSlash = false;
    for (const Value& p : properList(params, "listp").elements()) {
        if (p.kind != Value::Kind::Sym || p.integer == 0 || (p.integer == kSlash && afterSlash))
            throw LispError("bad argument list: " + print(params));
        if (p.integer == kSlash) {
            afterSlash = true;
            continue;
        }
        (afterSlash ? c->locals : c->params).push_back(p.integer);
    }
    for (const Value& form : body.elements()) c->body.push_back(form);
    return Value::ofFunc(std::move(c));
}

// setq, the most frequent form, in a function of its own: pairs of a symbol and a form.
Value Interp::setq(const Value& form) {
    size_t argc = 0;
    const Value* at = &form.cdr();
    for (; at->isCons(); at = &at->cdr()) ++argc;
    if (!at->isNil()) throw LispError("bad function: " + print(form));
    if (argc < 2 || argc % 2) throw LispError("too few arguments");
    const Value* last = nullptr;
    for (const Value* p = &form.cdr(); p->isCons(); p = &p->cdr().cdr()) {
        const int32_t sym = symbolOf(p->car());
        Value v = eval(p->cdr().car());
        Value& bound = slot(sym).value;  // found after the evaluation, which may add slots
        bound = std::move(v);
        last = &bound;
    }
    return *last;
}

// The special forms: their arguments are not evaluated before the form sees them.
Value Interp::special(int which, const Value& form) {
    size_t argc = 0;
    const Value* at = &form.cdr();
    for (; at->isCons(); at = &at->cdr()) ++argc;
    if (!at->isNil()) throw LispError("bad function: " + print(form));
    auto need = [&](size_t min) {
        if (argc < min) throw LispError("too few arguments");
    };
    const Value& args = form.cdr();
    const Value& first = args.car();
    const Value& rest = args.cdr();  // the arguments after the first
    switch (which) {
    case Special::Quote:
        need(1);
        if (argc > 1) throw LispError("too many arguments");
        return first;
    case Special::Setq:
        return setq(form);
    case Special::Defun: {
        need(2);
        const int32_t sym = symbolOf(first);
        setValue(sym, makeLambda(first.text(), rest.car(), rest.cdr()));
        return Value::symbol(sym);
    }
    case Special::Lambda:
        need(1);
        return makeLambda("", first, rest);
    case Special::If:
        need(2);
        if (argc > 3) throw LispError("too many arguments");
        if (truthy(eval(first))) return eval(rest.car());
        return argc == 3 ? eval(rest.cdr().car()) : Value::nil();
    case Special::Cond:
        for (const Value& clause : args.elements()) {
            if (!clause.isCons()) badType("listp", clause);
            properList(clause, "listp");
            Value test = eval(clause.car());
            if (truthy(test)) return clause.cdr().isNil() ? test : evalForms(clause.cdr());
        }
        return Value::nil();
    case Special::While: {
        need(1);
        Value result;
        while (truthy(eval(first))) {
            checkCancel();
            result = Value::nil();  // the last step's value goes before the next one runs
            result = evalForms(rest);
        }
        return result;
    }
    case Special::Repeat: {
        need(1);
        int32_t n = intArg(eval(first));
        Value result;
        for (int32_t i = 0; i < n; ++i) {
            checkCancel();
            result = Value::nil();  // the last step's value goes before the next one runs
            result = evalForms(rest);
        }
        return result;
    }
    case Special::Foreach: {
        need(2);
        const int32_t sym = symbolOf(first);
        Value list = eval(rest.car());  // held here: the body may bind the name to anything
        properList(list, "listp");
        Value result;
        Bindings b(*this);
        b.bind(sym, Value::nil());
        for (const Value& item : list.elements()) {
            checkCancel();
            setValue(sym, item);
            result = Value::nil();
            result = evalForms(rest.cdr());
        }
        return result;
    }
    case Special::VlaxFor: {
        // (vlax-for name collection expr...): foreach over the items of a collection of the
        // object model.
        need(2);
        const int32_t sym = symbolOf(first);
        const std::vector<Value> items = collectionItems(eval(rest.car()));
        Value result;
        Bindings b(*this);
        b.bind(sym, Value::nil());
        for (const Value& item : items) {
            checkCancel();
            setValue(sym, item);
            result = Value::nil();
            result = evalForms(rest.cdr());
        }
        return result;
    }
    case Special::Progn:
        return evalForms(args);
    case Special::And:
        for (const Value& f : args.elements())
            if (!truthy(eval(f))) return Value::nil();
        return Value::t();
    case Special::Or:
        for (const Value& f : args.elements())
            if (truthy(eval(f))) return Value::t();
        return Value::nil();
    default:
        return Value::nil();
    }
}

void Interp::evalText(const std::string& text, const std::function<void(const Value&)>& onValue) {
    size_t pos = 0;
    for (;;) {
        auto r = read(text, pos);
        if (r.error) throw LispError(r.error->message);
        if (!r.value) return;
        Value v;
        try {
            v = eval(*r.value);
        } catch (LispError& e) {
            callErrorHandler(e);  // an error outside every user function
            throw;
        }
        if (onValue) onValue(v);
    }
}

}  // namespace khost::lisp
