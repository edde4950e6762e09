// The builtins that need no drawing: arithmetic, lists, predicates, strings, output, load.
#include "autolisp/builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace khost::lisp {

using Kind = Value::Kind;

void wrongArgCount(size_t given, size_t min) {
    throw LispError(given < min ? "too few arguments" : "too many arguments");
}

void badType(const char* predicate, const Value& v) {
    throw LispError(std::string("bad argument type: ") + predicate + " " + print(v));
}

double numberArg(const Value& v) {
    if (!v.isNumber()) badType("numberp:", v);
    return v.number();
}

int32_t intArg(const Value& v) {
    if (v.kind != Kind::Int) badType("fixnump:", v);
    return v.integer;
}

const std::string& stringArg(const Value& v) {
    if (v.kind != Kind::Str) badType("stringp", v);
    return v.text();
}

bool isList(const Value& v) { return v.isNil() || v.kind == Kind::List; }

namespace {

constexpr size_t kMany = SIZE_MAX;
using Args = std::vector<Value>;

Value boolValue(bool b) { return b ? Value::t() : Value::nil(); }

const std::vector<Value>& items(const Value& v) {
    if (!v.isNil() && v.kind != Kind::List) badType("listp", v);
    return v.items();  // none for nil
}

// A proper list's elements; a dotted list is refused.
const std::vector<Value>& properItems(const Value& v) {
    if (v.kind == Kind::List && v.tail()) throw LispError("bad list: " + print(v));
    return items(v);
}

Value car(const Value& v) {
    if (v.isNil()) return v;
    if (v.kind != Kind::List) badType("consp", v);
    return v.items()[0];
}

Value cdr(const Value& v) {
    if (v.isNil()) return v;
    if (v.kind != Kind::List) badType("consp", v);
    std::vector<Value> rest(v.items().begin() + 1, v.items().end());
    if (v.tail()) return Value::dotted(std::move(rest), *v.tail());
    return Value::ofList(std::move(rest));
}

// 32-bit integers wrap as AutoLISP's do.
int32_t wrap(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))); }

bool allInts(const Args& args) {
    bool ints = true;
    for (const auto& a : args) {
        numberArg(a);
        if (a.kind != Kind::Int) ints = false;
    }
    return ints;
}

Value arithmetic(const Args& args, char op) {
    if (args.empty()) return Value::ofInt(0);
    bool ints = allInts(args);
    if (ints) {
        int32_t acc = args[0].integer;
        if (args.size() == 1 && op == '-') return Value::ofInt(wrap(-int64_t(acc)));
        for (size_t i = 1; i < args.size(); ++i) {
            int64_t b = args[i].integer;
            switch (op) {
            case '+': acc = wrap(int64_t(acc) + b); break;
            case '-': acc = wrap(int64_t(acc) - b); break;
            case '*': acc = wrap(int64_t(acc) * b); break;
            default:
                if (b == 0) throw LispError("divide by zero");
                if (acc == INT32_MIN && b == -1)
                    acc = op == '/' ? INT32_MIN : 0;
                else
                    acc = op == '/' ? int32_t(acc / b) : int32_t(acc % b);
            }
        }
        return Value::ofInt(acc);
    }
    double acc = args[0].number();
    if (args.size() == 1 && op == '-') return Value::ofReal(-acc);
    for (size_t i = 1; i < args.size(); ++i) {
        double b = args[i].number();
        switch (op) {
        case '+': acc += b; break;
        case '-': acc -= b; break;
        case '*': acc *= b; break;
        default:
            if (b == 0) throw LispError("divide by zero");
            acc = op == '/' ? acc / b : std::fmod(acc, b);
        }
    }
    return Value::ofReal(acc);
}

// -1, 0 or 1; numbers with numbers, strings with strings.
int compare(const Value& a, const Value& b) {
    if (a.kind == Kind::Str && b.kind == Kind::Str) {
        int c = std::strcmp(a.text().c_str(), b.text().c_str());
        return (c > 0) - (c < 0);
    }
    if (a.kind == Kind::Str) badType("numberp:", b);
    double x = numberArg(a), y = numberArg(b);
    return (x > y) - (x < y);
}

Value comparison(const Args& args, bool (*test)(int), bool equality = false) {
    needArgs(args, 1, kMany);
    for (size_t i = 1; i < args.size(); ++i) {
        const Value& a = args[i - 1];
        const Value& b = args[i];
        // = and /= also compare other atoms (symbols, names) by identity.
        int c = equality && !(a.isNumber() && b.isNumber()) &&
                        !(a.kind == Kind::Str && b.kind == Kind::Str)
                    ? (equal(a, b) ? 0 : 1)
                    : compare(a, b);
        if (!test(c)) return Value::nil();
    }
    return Value::t();
}

std::string formatReal(double r, int mode, int precision) {
    precision = std::clamp(precision, 0, 15);
    char buf[512];
    std::snprintf(buf, sizeof buf, mode == 1 ? "%.*E" : "%.*f", precision, r);
    return buf;
}

std::string typeName(const Value& v) {
    switch (v.kind) {
    case Kind::Int: return "INT";
    case Kind::Real: return "REAL";
    case Kind::Str: return "STR";
    case Kind::Sym:
    case Kind::T: return "SYM";
    case Kind::EName: return "ENAME";
    case Kind::PickSet: return "PICKSET";
    case Kind::List: return "LIST";
    case Kind::Func:
        switch (v.func()->kind) {
        case Callable::Kind::Builtin: return "SUBR";
        case Callable::Kind::User: return "USUBR";
        case Callable::Kind::External: return "EXRXSUBR";
        }
        return "SUBR";
    default: return "";
    }
}

Value output(Interp& in, Args& args, int style) {
    needArgs(args, 0, 2);
    if (args.size() == 2 && !args[1].isNil()) badType("filep", args[1]);
    if (args.empty()) return noValue();
    const Value& v = args[0];
    switch (style) {
    case 0: in.write(princ(v)); break;
    case 1: in.write(print(v)); break;
    default: in.write("\n" + print(v) + " "); break;
    }
    return v;
}

Value minmax(const Args& a, bool max) {
    needArgs(a, 1, kMany);
    bool ints = allInts(a);
    double best = a[0].number();
    for (const auto& v : a) best = max ? std::fmax(best, v.number()) : std::fmin(best, v.number());
    return ints ? Value::ofInt(int32_t(best)) : Value::ofReal(best);
}

}  // namespace

void installCoreBuiltins(Interp& interp) {
    auto def = [&interp](const char* name, BuiltinFunction fn) { interp.defineBuiltin(name, fn); };

    // Arithmetic and comparison.
    def("+", [](Interp&, Args& a) { return arithmetic(a, '+'); });
    def("-", [](Interp&, Args& a) { return arithmetic(a, '-'); });
    def("*", [](Interp&, Args& a) { return arithmetic(a, '*'); });
    def("/", [](Interp&, Args& a) { return arithmetic(a, '/'); });
    def("REM", [](Interp&, Args& a) {
        needArgs(a, 1, kMany);
        return arithmetic(a, '%');
    });
    def("1+", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return arithmetic({a[0], Value::ofInt(1)}, '+');
    });
    def("1-", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return arithmetic({a[0], Value::ofInt(1)}, '-');
    });
    def("ABS", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        numberArg(a[0]);
        if (a[0].kind == Kind::Int) return Value::ofInt(a[0].integer < 0 ? wrap(-int64_t(a[0].integer)) : a[0].integer);
        return Value::ofReal(std::fabs(a[0].real));
    });
    def("MIN", [](Interp&, Args& a) { return minmax(a, false); });
    def("MAX", [](Interp&, Args& a) { return minmax(a, true); });
    def("FIX", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        double r = std::trunc(numberArg(a[0]));
        if (!(r >= INT32_MIN && r <= INT32_MAX)) throw LispError("bad argument value: " + print(a[0]));
        return Value::ofInt(int32_t(r));
    });
    def("FLOAT", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return Value::ofReal(numberArg(a[0]));
    });
    def("=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c == 0; }, true); });
    def("/=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c != 0; }, true); });
    def("<", [](Interp&, Args& a) { return comparison(a, [](int c) { return c < 0; }); });
    def(">", [](Interp&, Args& a) { return comparison(a, [](int c) { return c > 0; }); });
    def("<=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c <= 0; }); });
    def(">=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c >= 0; }); });

    // Lists.
    def("CAR", [](Interp&, Args& a) { needArgs(a, 1, 1); return car(a[0]); });
    def("CDR", [](Interp&, Args& a) { needArgs(a, 1, 1); return cdr(a[0]); });
    def("CADR", [](Interp&, Args& a) { needArgs(a, 1, 1); return car(cdr(a[0])); });
    def("CDDR", [](Interp&, Args& a) { needArgs(a, 1, 1); return cdr(cdr(a[0])); });
    def("CADDR", [](Interp&, Args& a) { needArgs(a, 1, 1); return car(cdr(cdr(a[0]))); });
    def("NTH", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        int32_t n = intArg(a[0]);
        const auto& l = items(a[1]);
        if (n < 0 || size_t(n) >= l.size()) return Value::nil();
        return l[size_t(n)];
    });
    def("LAST", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        const auto& l = items(a[0]);
        return l.empty() ? Value::nil() : l.back();
    });
    def("LENGTH", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return Value::ofInt(int32_t(properItems(a[0]).size()));
    });
    def("LIST", [](Interp&, Args& a) { return Value::ofList(a); });
    def("CONS", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        return Value::dotted({a[0]}, a[1]);
    });
    def("APPEND", [](Interp&, Args& a) {
        std::vector<Value> out;
        for (const auto& l : a)
            for (const auto& v : properItems(l)) out.push_back(v);
        return Value::ofList(std::move(out));
    });
    def("REVERSE", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        const auto& l = properItems(a[0]);
        return Value::ofList(std::vector<Value>(l.rbegin(), l.rend()));
    });
    def("ASSOC", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        for (const auto& entry : items(a[1]))
            if (entry.kind == Kind::List && equal(entry.items()[0], a[0])) return entry;
        return Value::nil();
    });
    def("MEMBER", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        const auto& l = items(a[1]);
        for (size_t i = 0; i < l.size(); ++i)
            if (equal(l[i], a[0])) {
                std::vector<Value> rest(l.begin() + long(i), l.end());
                return a[1].tail() ? Value::dotted(std::move(rest), *a[1].tail()) : Value::ofList(std::move(rest));
            }
        return Value::nil();
    });
    def("MAPCAR", [](Interp& in, Args& a) {
        needArgs(a, 2, kMany);
        Value fn = in.functionOf(a[0]);
        size_t n = SIZE_MAX;
        for (size_t i = 1; i < a.size(); ++i) n = std::min(n, items(a[i]).size());
        std::vector<Value> out;
        for (size_t k = 0; k < n; ++k) {
            Args callArgs;
            for (size_t i = 1; i < a.size(); ++i) callArgs.push_back(items(a[i])[k]);
            out.push_back(in.call(fn, callArgs));
        }
        return Value::ofList(std::move(out));
    });
    def("APPLY", [](Interp& in, Args& a) {
        needArgs(a, 2, 2);
        Args callArgs = properItems(a[1]);
        return in.call(in.functionOf(a[0]), callArgs);
    });

    // Predicates.
    BuiltinFunction isNull = [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(a[0].isNil()); };
    def("NULL", isNull);
    def("NOT", isNull);
    def("ATOM", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(a[0].kind != Kind::List); });
    def("LISTP", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(isList(a[0])); });
    def("NUMBERP", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(a[0].isNumber()); });
    def("TYPE", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        std::string t = typeName(a[0]);
        return t.empty() ? Value::nil() : Value::ofSym(t);
    });
    // Values here have no identity of their own, so eq compares them as equal does.
    def("EQ", [](Interp&, Args& a) { needArgs(a, 2, 2); return boolValue(equal(a[0], a[1])); });
    def("EQUAL", [](Interp&, Args& a) {
        needArgs(a, 2, 3);
        if (a.size() == 3 && a[0].isNumber() && a[1].isNumber())
            return boolValue(std::fabs(a[0].number() - a[1].number()) <= numberArg(a[2]));
        return boolValue(equal(a[0], a[1]));
    });

    // Strings.
    def("STRCAT", [](Interp&, Args& a) {
        std::string s;
        for (const auto& v : a) s += stringArg(v);
        return Value::ofStr(std::move(s));
    });
    def("STRLEN", [](Interp&, Args& a) {
        size_t n = 0;
        for (const auto& v : a) n += stringArg(v).size();
        return Value::ofInt(int32_t(n));
    });
    def("SUBSTR", [](Interp&, Args& a) {
        needArgs(a, 2, 3);
        const std::string& s = stringArg(a[0]);
        int32_t start = intArg(a[1]);
        if (start < 1) throw LispError("bad argument value: " + print(a[1]));
        if (a.size() == 3 && intArg(a[2]) < 0) throw LispError("bad argument value: " + print(a[2]));
        size_t from = size_t(start) - 1;
        if (from >= s.size()) return Value::ofStr("");
        size_t len = a.size() == 3 ? size_t(a[2].integer) : std::string::npos;
        return Value::ofStr(s.substr(from, len));
    });
    def("ITOA", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return Value::ofStr(std::to_string(intArg(a[0])));
    });
    def("ATOI", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return Value::ofInt(wrap(std::strtoll(stringArg(a[0]).c_str(), nullptr, 10)));
    });
    def("ATOF", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return Value::ofReal(std::strtod(stringArg(a[0]).c_str(), nullptr));
    });
    def("RTOS", [](Interp&, Args& a) {
        needArgs(a, 1, 3);
        double r = numberArg(a[0]);
        int mode = a.size() >= 2 && !a[1].isNil() ? intArg(a[1]) : 2;
        int precision = a.size() == 3 && !a[2].isNil() ? intArg(a[2]) : 4;
        if (mode != 1 && mode != 2)
            throw LispError("bad argument value: rtos mode " + std::to_string(mode) +
                            " (1 scientific and 2 decimal are supported)");
        return Value::ofStr(formatReal(r, mode, precision));
    });

    // Output.
    def("PRINC", [](Interp& in, Args& a) { return output(in, a, 0); });
    def("PRIN1", [](Interp& in, Args& a) { return output(in, a, 1); });
    def("PRINT", [](Interp& in, Args& a) { return output(in, a, 2); });
    def("TERPRI", [](Interp& in, Args& a) {
        needArgs(a, 0, 0);
        in.write("\n");
        return Value::nil();
    });

    // Loading LISP files: the value of the last expression; on failure the second argument when
    // given, else an error.
    def("LOAD", [](Interp& in, Args& a) {
        needArgs(a, 1, 2);
        const std::string& path = stringArg(a[0]);
        std::string error;
        auto text = in.readFile(path, &error);
        if (!text) text = in.readFile(path + ".lsp", &error);
        if (!text) {
            if (a.size() == 2) return a[1];
            throw LispError("LOAD failed: " + print(a[0]));
        }
        Value last;
        in.evalText(*text, [&last](const Value& v) { last = v; });
        return last;
    });
}

}  // namespace khost::lisp
