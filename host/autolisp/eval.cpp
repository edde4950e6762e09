// Evaluation: symbols with dynamic binding as AutoLISP has it, the special forms, and calls of
// builtin, user and module functions.
#include "autolisp/builtins.h"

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

// Set by requestCancel, possibly from a signal handler.
volatile std::sig_atomic_t cancelFlag = 0;

// Abandons the input when a cancel was requested: asked at every call and loop step.
inline void checkCancel() {
    if (cancelFlag) throw LispError("Function cancelled");
}


// The elements of a proper list; an atom other than nil is refused with the predicate's name.
const std::vector<Value>& listItems(const Value& v, const char* predicate) {
    if (!v.isNil() && (v.kind != Value::Kind::List || v.tail())) badType(predicate, v);
    return v.items();  // none for nil
}

enum Special : uint8_t { None, Quote, Setq, Defun, Lambda, If, Cond, While, Repeat, Foreach, Progn, And, Or };

// The special form a name stands for; asked once for each symbol, when its slot is made.
Special specialOf(const std::string& n) {
    static const std::pair<const char*, Special> forms[] = {
        {"QUOTE", Special::Quote},   {"FUNCTION", Special::Quote}, {"SETQ", Special::Setq},
        {"DEFUN", Special::Defun},   {"LAMBDA", Special::Lambda},  {"IF", Special::If},
        {"COND", Special::Cond},     {"WHILE", Special::While},    {"REPEAT", Special::Repeat},
        {"FOREACH", Special::Foreach}, {"PROGN", Special::Progn},  {"AND", Special::And},
        {"OR", Special::Or}};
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
    return v.kind == Value::Kind::List && v.items()[0].kind == Value::Kind::Sym &&
           v.items()[0].integer == kLambda;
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

Value noValue() { return Value::symbol(0); }
bool isNoValue(const Value& v) { return v.kind == Value::Kind::Sym && v.integer == 0; }

void requestCancel() noexcept { cancelFlag = 1; }
bool cancelRequested() noexcept { return cancelFlag != 0; }
void clearCancel() noexcept { cancelFlag = 0; }

Interp::Interp() {
    argLists_.reserve(kMaxDepth);
    installCoreBuiltins(*this);
    installEntityBuiltins(*this);
    addSlots(symbolCount() - 1);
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

void Interp::defineBuiltin(const std::string& name, BuiltinFunction fn) {
    auto c = std::make_shared<Callable>();
    c->kind = Callable::Kind::Builtin;
    c->name = name;
    c->builtin = fn;
    setValue(symbolNumber(name), Value::ofFunc(std::move(c)));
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
    if (host().isDefined(*s.name)) {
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
        if (v.items().size() < 2) throw LispError("too few arguments");
        return makeLambda("", v.items()[1], v.items(), 2);
    }
    throw LispError("bad function: " + print(v));
}

Value Interp::evalCall(const Value& form) {
    checkCancel();
    DepthGuard guard(depth_);
    if (form.tail()) throw LispError("bad function: " + print(form));
    const std::vector<Value>& f = form.items();
    const Value& head = f[0];
    Value fn;
    if (head.kind == Value::Kind::Sym) {
        const Slot& s = slot(head.integer);
        if (s.special) return special(s.special, form);
        if (s.value.kind == Value::Kind::Func)
            fn = s.value;  // the usual case: a name bound to a function
        else if (s.value.isNil())
            fn = evalSymbol(head);  // a module's function, or nothing
        if (fn.kind != Value::Kind::Func) fn = functionOf(head);  // says why it is none
    } else if (head.kind == Value::Kind::List) {
        fn = functionOf(isLambdaForm(head) ? head : eval(head));
    } else {
        throw LispError("bad function: " + print(head));
    }
    // Each depth has its list: the arguments' own calls are one deeper. The lists never move:
    // room for the deepest is reserved when the interpreter is made.
    if (argLists_.size() < size_t(depth_)) argLists_.resize(size_t(depth_));
    std::vector<Value>& args = argLists_[size_t(depth_) - 1];
    ArgsInUse inUse{args};  // empty here: every call empties it on its way out
    for (size_t i = 1; i < f.size(); ++i) args.push_back(eval(f[i]));
    const Callable& c = *fn.func();
    if (c.kind == Callable::Kind::Builtin) return c.builtin(*this, args);
    return call(fn, args);
}

Value Interp::call(const Value& function, std::vector<Value>& args) {
    if (function.kind != Value::Kind::Func) {
        Value fnValue = functionOf(function);
        return call(fnValue, args);
    }
    const Callable& fn = *function.func();
    switch (fn.kind) {
    case Callable::Kind::Builtin:
        return fn.builtin(*this, args);
    case Callable::Kind::User:
        return callUser(fn, args);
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
    return evalBody(fn.body, 0);
}

Value Interp::evalBody(const std::vector<Value>& body, size_t from) {
    Value result;
    for (size_t i = from; i < body.size(); ++i) result = eval(body[i]);
    return result;
}

Value Interp::makeLambda(const std::string& name, const Value& params,
                         const std::vector<Value>& body, size_t from) {
    auto c = std::make_shared<Callable>();
    c->kind = Callable::Kind::User;
    c->name = name;
    bool afterSlash = false;
    for (const auto& p : listItems(params, "listp")) {
        if (p.kind != Value::Kind::Sym || p.integer == 0 || (p.integer == kSlash && afterSlash))
            throw LispError("bad argument list: " + print(params));
        if (p.integer == kSlash) {
            afterSlash = true;
            continue;
        }
        (afterSlash ? c->locals : c->params).push_back(p.integer);
    }
    c->body.assign(body.begin() + long(from), body.end());
    return Value::ofFunc(std::move(c));
}

// The special forms: their arguments are not evaluated before the form sees them.
Value Interp::special(int which, const Value& form) {
    const auto& f = form.items();
    auto need = [&](size_t min) {
        if (f.size() - 1 < min) throw LispError("too few arguments");
    };
    switch (which) {
    case Special::Quote:
        need(1);
        if (f.size() > 2) throw LispError("too many arguments");
        return f[1];
    case Special::Setq: {
        need(2);
        if ((f.size() - 1) % 2) throw LispError("too few arguments");
        const Value* last = nullptr;
        for (size_t i = 1; i < f.size(); i += 2) {
            const int32_t sym = symbolOf(f[i]);
            Value v = eval(f[i + 1]);
            Value& bound = slot(sym).value;  // found after the evaluation, which may add slots
            bound = std::move(v);
            last = &bound;
        }
        return *last;
    }
    case Special::Defun: {
        need(2);
        const int32_t sym = symbolOf(f[1]);
        setValue(sym, makeLambda(f[1].text(), f[2], f, 3));
        return Value::symbol(sym);
    }
    case Special::Lambda:
        need(1);
        return makeLambda("", f[1], f, 2);
    case Special::If:
        need(2);
        if (f.size() > 4) throw LispError("too many arguments");
        if (truthy(eval(f[1]))) return eval(f[2]);
        return f.size() == 4 ? eval(f[3]) : Value::nil();
    case Special::Cond:
        for (size_t i = 1; i < f.size(); ++i) {
            const auto& clause = listItems(f[i], "listp");
            if (clause.empty()) badType("listp", f[i]);
            Value test = eval(clause[0]);
            if (truthy(test)) return clause.size() == 1 ? test : evalBody(clause, 1);
        }
        return Value::nil();
    case Special::While: {
        need(1);
        Value result;
        while (truthy(eval(f[1]))) {
            checkCancel();
            result = evalBody(f, 2);
        }
        return result;
    }
    case Special::Repeat: {
        need(1);
        int32_t n = intArg(eval(f[1]));
        Value result;
        for (int32_t i = 0; i < n; ++i) {
            checkCancel();
            result = evalBody(f, 2);
        }
        return result;
    }
    case Special::Foreach: {
        need(2);
        const int32_t sym = symbolOf(f[1]);
        Value list = eval(f[2]);
        Value result;
        Bindings b(*this);
        b.bind(sym, Value::nil());
        for (const auto& item : listItems(list, "listp")) {
            setValue(sym, item);
            result = evalBody(f, 3);
        }
        return result;
    }
    case Special::Progn:
        return evalBody(f, 1);
    case Special::And:
        for (size_t i = 1; i < f.size(); ++i)
            if (!truthy(eval(f[i]))) return Value::nil();
        return Value::t();
    case Special::Or:
        for (size_t i = 1; i < f.size(); ++i)
            if (truthy(eval(f[i]))) return Value::t();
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
        Value v = eval(*r.value);
        if (onValue) onValue(v);
    }
}

}  // namespace khost::lisp
