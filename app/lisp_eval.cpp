// Evaluation: symbols with dynamic binding as AutoLISP has it, the special forms, and calls of
// builtin, user and module functions.
#include "app/lisp_eval.h"

namespace kvapp {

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

// The elements of a proper list; an atom other than nil is refused with the predicate's name.
const std::vector<Value>& listItems(const Value& v, const char* predicate) {
    static const std::vector<Value> none;
    if (v.isNil()) return none;
    if (v.kind != Value::Kind::List || v.tail) badType(predicate, v);
    return v.items;
}

enum class Special { None, Quote, Setq, Defun, Lambda, If, Cond, While, Repeat, Foreach, Progn, And, Or };

// The special form a name stands for, by its length first: most calls are of no special form.
Special specialOf(const std::string& n) {
    switch (n.size()) {
    case 2:
        if (n == "IF") return Special::If;
        if (n == "OR") return Special::Or;
        break;
    case 3:
        if (n == "AND") return Special::And;
        break;
    case 4:
        if (n == "SETQ") return Special::Setq;
        if (n == "COND") return Special::Cond;
        break;
    case 5:
        if (n == "QUOTE") return Special::Quote;
        if (n == "DEFUN") return Special::Defun;
        if (n == "WHILE") return Special::While;
        if (n == "PROGN") return Special::Progn;
        break;
    case 6:
        if (n == "LAMBDA") return Special::Lambda;
        if (n == "REPEAT") return Special::Repeat;
        break;
    case 7:
        if (n == "FOREACH") return Special::Foreach;
        break;
    case 8:
        if (n == "FUNCTION") return Special::Quote;
        break;
    default:
        break;
    }
    return Special::None;
}

const std::string& symbolName(const Value& v) {
    if (v.kind != Value::Kind::Sym || v.text.empty()) badType("symbolp", v);
    return v.text;
}

// Binds names for the length of a call or a loop and puts the old values back on every exit.
class Bindings {
public:
    explicit Bindings(Interp& in) : in_(in) {}
    ~Bindings() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            in_.setValue(it->first, it->second ? *it->second : Value::nil());
    }
    void bind(const std::string& name, Value v) {
        saved_.emplace_back(name, in_.valueOf(name));
        in_.setValue(name, std::move(v));
    }

private:
    Interp& in_;
    std::vector<std::pair<std::string, std::optional<Value>>> saved_;
};

}  // namespace

Value noValue() { return Value::ofSym(""); }
bool isNoValue(const Value& v) { return v.kind == Value::Kind::Sym && v.text.empty(); }

Interp::Interp() { installCoreBuiltins(*this); }

void Interp::defineBuiltin(const std::string& name,
                           std::function<Value(Interp&, std::vector<Value>&)> fn) {
    auto c = std::make_shared<Callable>();
    c->kind = Callable::Kind::Builtin;
    c->name = name;
    c->builtin = std::move(fn);
    Value v;
    v.kind = Value::Kind::Func;
    v.func = std::move(c);
    globals_[name] = std::move(v);
}

std::optional<Value> Interp::valueOf(const std::string& name) const {
    auto it = globals_.find(name);
    if (it == globals_.end()) return std::nullopt;
    return it->second;
}

void Interp::setValue(const std::string& name, Value v) {
    // An unbound symbol and one bound to nil read the same; nil frees the slot.
    if (v.isNil())
        globals_.erase(name);
    else
        globals_[name] = std::move(v);
}

std::optional<Value> Interp::commandFunction(const std::string& name) const {
    auto v = valueOf("C:" + name);
    if (v && v->kind == Value::Kind::Func) return v;
    return std::nullopt;
}

Value Interp::eval(const Value& form) {
    switch (form.kind) {
    case Value::Kind::Sym: {
        if (form.text.empty()) return form;
        auto it = globals_.find(form.text);
        if (it != globals_.end()) return it->second;
        if (external_ && external_->isDefined(form.text)) {
            // One function value per name, made the first time it is asked for.
            Value& v = externalValues_[form.text];
            if (!v.func) {
                auto c = std::make_shared<Callable>();
                c->kind = Callable::Kind::External;
                c->name = form.text;
                v.kind = Value::Kind::Func;
                v.func = std::move(c);
            }
            return v;
        }
        return Value::nil();
    }
    case Value::Kind::List:
        return evalCall(form);
    default:
        return form;
    }
}

Value Interp::functionOf(const Value& v) {
    if (v.kind == Value::Kind::Func) return v;
    if (v.kind == Value::Kind::Sym) {
        Value f = eval(v);
        if (f.kind == Value::Kind::Func) return f;
        if (f.isNil()) throw LispError("no function definition: " + v.text);
        throw LispError("bad function: " + khost::lisp::print(f));
    }
    if (v.kind == Value::Kind::List && v.items[0].kind == Value::Kind::Sym &&
        v.items[0].text == "LAMBDA") {
        if (v.items.size() < 2) throw LispError("too few arguments");
        return makeLambda("", v.items[1], v.items, 2);
    }
    throw LispError("bad function: " + khost::lisp::print(v));
}

Value Interp::evalCall(const Value& form) {
    DepthGuard guard(depth_);
    if (form.tail) throw LispError("bad function: " + khost::lisp::print(form));
    const Value& head = form.items[0];
    Value fn;
    if (head.kind == Value::Kind::Sym) {
        bool handled = false;
        Value result = special(head.text, form, &handled);
        if (handled) return result;
        fn = functionOf(head);
    } else if (head.kind == Value::Kind::List) {
        bool lambda = head.items[0].kind == Value::Kind::Sym && head.items[0].text == "LAMBDA";
        fn = functionOf(lambda ? head : eval(head));
    } else {
        throw LispError("bad function: " + khost::lisp::print(head));
    }
    std::vector<Value> args;
    args.reserve(form.items.size() - 1);
    for (size_t i = 1; i < form.items.size(); ++i) args.push_back(eval(form.items[i]));
    return call(fn, args);
}

Value Interp::call(const Value& function, std::vector<Value>& args) {
    Value fnValue;
    if (function.kind != Value::Kind::Func) fnValue = functionOf(function);
    const Callable& fn = function.kind == Value::Kind::Func ? *function.func : *fnValue.func;
    switch (fn.kind) {
    case Callable::Kind::Builtin:
        return fn.builtin(*this, args);
    case Callable::Kind::User:
        return callUser(fn, args);
    case Callable::Kind::External: {
        if (!external_ || !external_->isDefined(fn.name))
            throw LispError("no function definition: " + fn.name);
        auto result = external_->call(fn.name, args);
        return result ? std::move(*result) : noValue();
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
    for (const auto& local : fn.locals) b.bind(local, Value::nil());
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
        if (p.kind != Value::Kind::Sym || p.text.empty() || (p.text == "/" && afterSlash))
            throw LispError("bad argument list: " + khost::lisp::print(params));
        if (p.text == "/") {
            afterSlash = true;
            continue;
        }
        (afterSlash ? c->locals : c->params).push_back(p.text);
    }
    c->body.assign(body.begin() + long(from), body.end());
    Value v;
    v.kind = Value::Kind::Func;
    v.func = std::move(c);
    return v;
}

// The special forms: their arguments are not evaluated before the form sees them.
Value Interp::special(const std::string& name, const Value& form, bool* handled) {
    const auto& f = form.items;
    auto need = [&](size_t min) {
        if (f.size() - 1 < min) throw LispError("too few arguments");
    };
    const Special which = specialOf(name);
    if (which == Special::None) {
        *handled = false;
        return Value::nil();
    }
    *handled = true;
    if (which == Special::Quote) {
        need(1);
        if (f.size() > 2) throw LispError("too many arguments");
        return f[1];
    }
    if (which == Special::Setq) {
        need(2);
        if ((f.size() - 1) % 2) throw LispError("too few arguments");
        Value v;
        for (size_t i = 1; i < f.size(); i += 2) {
            const std::string& sym = symbolName(f[i]);
            v = eval(f[i + 1]);
            setValue(sym, v);
        }
        return v;
    }
    if (which == Special::Defun) {
        need(2);
        const std::string& sym = symbolName(f[1]);
        setValue(sym, makeLambda(sym, f[2], f, 3));
        return Value::ofSym(sym);
    }
    if (which == Special::Lambda) {
        need(1);
        return makeLambda("", f[1], f, 2);
    }
    if (which == Special::If) {
        need(2);
        if (f.size() > 4) throw LispError("too many arguments");
        if (truthy(eval(f[1]))) return eval(f[2]);
        return f.size() == 4 ? eval(f[3]) : Value::nil();
    }
    if (which == Special::Cond) {
        for (size_t i = 1; i < f.size(); ++i) {
            const auto& clause = listItems(f[i], "listp");
            if (clause.empty()) badType("listp", f[i]);
            Value test = eval(clause[0]);
            if (truthy(test)) return clause.size() == 1 ? test : evalBody(clause, 1);
        }
        return Value::nil();
    }
    if (which == Special::While) {
        need(1);
        Value result;
        while (truthy(eval(f[1]))) result = evalBody(f, 2);
        return result;
    }
    if (which == Special::Repeat) {
        need(1);
        int32_t n = intArg(eval(f[1]));
        Value result;
        for (int32_t i = 0; i < n; ++i) result = evalBody(f, 2);
        return result;
    }
    if (which == Special::Foreach) {
        need(2);
        const std::string& sym = symbolName(f[1]);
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
    if (which == Special::Progn) return evalBody(f, 1);
    if (which == Special::And) {
        for (size_t i = 1; i < f.size(); ++i)
            if (!truthy(eval(f[i]))) return Value::nil();
        return Value::t();
    }
    if (which == Special::Or) {
        for (size_t i = 1; i < f.size(); ++i)
            if (truthy(eval(f[i]))) return Value::t();
        return Value::nil();
    }
    *handled = false;
    return Value::nil();
}

void Interp::evalText(const std::string& text, const std::function<void(const Value&)>& onValue) {
    size_t pos = 0;
    for (;;) {
        auto r = khost::lisp::read(text, pos);
        if (r.error) throw LispError(r.error->message);
        if (!r.value) return;
        Value v = eval(*r.value);
        if (onValue) onValue(v);
    }
}

}  // namespace kvapp
