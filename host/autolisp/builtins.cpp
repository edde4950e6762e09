// The builtins that need no drawing: arithmetic, lists, predicates, strings, output, load.
#include "autolisp/builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace khost::lisp {

using Kind = Value::Kind;

void wrongArgCount(size_t given, size_t min) {
    throw LispError(given < min ? "too few arguments" : "too many arguments");
}

void badType(const char* predicate, const Value& v) {
    throw LispError(std::string("bad argument type: ") + predicate + " " + print(v));
}

void badValue(const Value& v) { throw LispError("bad argument value: " + print(v)); }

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

bool isList(const Value& v) { return v.isNil() || v.isCons(); }

const Value& listArg(const Value& v) {
    if (!isList(v)) badType("listp", v);
    return v;
}

const Value& properListArg(const Value& v) {
    listArg(v);
    for (const Value* at = &v;; at = &at->cdr()) {
        checkCancel();
        if (at->isNil()) return v;
        if (!at->isCons()) throw LispError("bad list: " + print(v));
    }
}

Point pointArg(const Value& v) {
    Point p;
    size_t n = 0;
    double* c[3] = {&p.x, &p.y, &p.z};
    const Value* at = &v;
    for (; at->isCons() && n < 3; at = &at->cdr(), ++n) {
        if (!at->car().isNumber()) badType("2D/3D point:", v);
        *c[n] = at->car().number();
    }
    if (n < 2 || !at->isNil()) badType("2D/3D point:", v);
    p.is3d = n == 3;
    return p;
}

Value boolValue(bool b) { return b ? Value::t() : Value::nil(); }

namespace {

constexpr size_t kMany = SIZE_MAX;
using Args = std::vector<Value>;

// car and cdr of a cons or nil; any other atom is refused.
const Value& carOf(const Value& v) {
    if (!isList(v)) badType("consp", v);
    return v.car();
}
const Value& cdrOf(const Value& v) {
    if (!isList(v)) badType("consp", v);
    return v.cdr();
}

// caar ... cddddr: Path holds the steps, the first taken in its lowest bit (1 car, 0 cdr).
template <unsigned Path, unsigned Steps>
Value cxr(Interp&, Args& a) {
    needArgs(a, 1, 1);
    const Value* v = &a[0];
    for (unsigned i = 0; i < Steps; ++i) v = (Path >> i) & 1 ? &carOf(*v) : &cdrOf(*v);
    return *v;
}

std::string cxrName(unsigned path, unsigned steps) {
    std::string name = "C";
    for (unsigned i = steps; i-- > 0;) name += (path >> i) & 1 ? 'A' : 'D';
    return name + "R";
}

template <unsigned Steps, unsigned... Paths>
void defineCxrs(Interp& in, std::integer_sequence<unsigned, Paths...>) {
    (in.defineBuiltin(cxrName(Paths, Steps), &cxr<Paths, Steps>), ...);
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

Value minmax(const Args& a, bool max) {
    if (a.empty()) return Value::ofInt(0);
    bool ints = allInts(a);
    double best = a[0].number();
    for (const auto& v : a) best = max ? std::fmax(best, v.number()) : std::fmin(best, v.number());
    return ints ? Value::ofInt(int32_t(best)) : Value::ofReal(best);
}

// A real result of a function of reals; a result that is no number says the argument is
// outside the function's domain.
Value realResult(double r, const Value& arg) {
    if (std::isnan(r)) throw LispError("function undefined for argument: " + print(arg));
    return Value::ofReal(r);
}

Value integerPower(int32_t base, int32_t power) {
    if (power < 0) {
        if (base == 0) throw LispError("divide by zero");
        if (base == 1) return Value::ofInt(1);
        if (base == -1) return Value::ofInt(power % 2 ? -1 : 1);
        return Value::ofInt(0);
    }
    // By squaring, wrapping as repeated multiplication does.
    int32_t acc = 1;
    int32_t b = base;
    for (uint32_t p = uint32_t(power); p != 0; p >>= 1) {
        if (p & 1) acc = wrap(int64_t(acc) * b);
        b = wrap(int64_t(b) * b);
    }
    return Value::ofInt(acc);
}

constexpr double kPi = 3.14159265358979323846;

// An angle brought into [0, 2 pi).
double normalAngle(double a) {
    a = std::fmod(a, 2 * kPi);
    if (a < 0) a += 2 * kPi;
    return a;
}

// AutoLISP's eq for the atoms it holds once: integers, symbols, names; and the same part.
bool sameObject(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Kind::Nil:
    case Kind::T: return true;
    case Kind::Int:
    case Kind::Sym: return a.integer == b.integer;
    case Kind::EName:
    case Kind::PickSet: return a.name[0] == b.name[0] && a.name[1] == b.name[1];
    default: return a.samePart(b);
    }
}

// A list of values as a vector, for a walk that needs to go back and forth.
std::vector<Value> toVector(const Value& list) {
    std::vector<Value> out;
    for (const Value& v : properListArg(list).elements()) {
        checkCancel();
        out.push_back(v);
    }
    return out;
}

// Merge sort with a LISP comparison: each step takes the next of the left run unless the
// comparison puts the next of the right one first, so that equal elements keep their order. It
// never leaves its runs, whatever the comparison answers.
void mergeSort(Interp& in, const Value& fn, std::vector<Value>& items) {
    std::vector<Value> work(items.size());
    Args pair(2);
    auto before = [&](const Value& a, const Value& b) {
        checkCancel();
        pair.resize(2);
        pair[0] = a;
        pair[1] = b;
        return !in.call(fn, pair).isNil();
    };
    for (size_t width = 1; width < items.size(); width *= 2) {
        for (size_t lo = 0; lo < items.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, items.size());
            size_t hi = std::min(lo + 2 * width, items.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) work[k++] = before(items[j], items[i]) ? items[j++] : items[i++];
            while (i < mid) work[k++] = items[i++];
            while (j < hi) work[k++] = items[j++];
        }
        items.swap(work);
    }
}

// vl-remove-if (remove true) and vl-remove-if-not: the elements the test keeps, in order.
Value filterList(Interp& in, Args& a, bool removeIfTrue) {
    needArgs(a, 2, 2);
    Value fn = in.functionOf(a[0]);
    ListBuilder out;
    Args callArgs;
    for (const Value& v : properListArg(a[1]).elements()) {
        checkCancel();
        callArgs.assign(1, v);
        if (in.call(fn, callArgs).isNil() == removeIfTrue) out.push(v);
    }
    return out.take();
}

// vl-some (the first value that is not nil) and vl-every (T when no call gives nil), over the
// lists in step, as far as the shortest.
Value someOrEvery(Interp& in, Args& a, bool some) {
    needArgs(a, 2, SIZE_MAX);
    Value fn = in.functionOf(a[0]);
    std::vector<const Value*> at;
    for (size_t i = 1; i < a.size(); ++i) at.push_back(&listArg(a[i]));
    Args callArgs;
    for (;;) {
        checkCancel();
        callArgs.clear();
        for (const Value*& p : at) {
            if (!p->isCons()) return some ? Value::nil() : Value::t();
            callArgs.push_back(p->car());
            p = &p->cdr();
        }
        Value r = in.call(fn, callArgs);
        if (some && !r.isNil()) return r;
        if (!some && r.isNil()) return Value::nil();
    }
}

}  // namespace

void installCoreBuiltins(Interp& interp) {
    auto def = [&interp](const char* name, BuiltinFunction fn) { interp.defineBuiltin(name, fn); };

    interp.setValue("PI", Value::ofReal(kPi));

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
        if (!(r >= INT32_MIN && r <= INT32_MAX)) badValue(a[0]);
        return Value::ofInt(int32_t(r));
    });
    def("FLOAT", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return Value::ofReal(numberArg(a[0]));
    });
    def("SQRT", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return realResult(std::sqrt(numberArg(a[0])), a[0]);
    });
    def("EXPT", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        double base = numberArg(a[0]), power = numberArg(a[1]);
        if (a[0].kind == Kind::Int && a[1].kind == Kind::Int) return integerPower(a[0].integer, a[1].integer);
        if (base == 0 && power < 0) throw LispError("divide by zero");
        return realResult(std::pow(base, power), a[0]);
    });
    def("EXP", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return realResult(std::exp(numberArg(a[0])), a[0]);
    });
    def("LOG", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        double x = numberArg(a[0]);
        if (x <= 0) throw LispError("function undefined for argument: " + print(a[0]));
        return Value::ofReal(std::log(x));
    });
    def("SIN", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return realResult(std::sin(numberArg(a[0])), a[0]);
    });
    def("COS", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return realResult(std::cos(numberArg(a[0])), a[0]);
    });
    def("ATAN", [](Interp&, Args& a) {
        needArgs(a, 1, 2);
        double y = numberArg(a[0]);
        if (a.size() == 1) return Value::ofReal(std::atan(y));
        return Value::ofReal(std::atan2(y, numberArg(a[1])));
    });
    def("DISTANCE", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        Point p = pointArg(a[0]), q = pointArg(a[1]);
        double dz = p.is3d && q.is3d ? q.z - p.z : 0.0;
        return Value::ofReal(std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + dz * dz));
    });
    def("ANGLE", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        Point p = pointArg(a[0]), q = pointArg(a[1]);
        return Value::ofReal(normalAngle(std::atan2(q.y - p.y, q.x - p.x)));
    });
    def("POLAR", [](Interp&, Args& a) {
        needArgs(a, 3, 3);
        Point p = pointArg(a[0]);
        double angle = numberArg(a[1]), dist = numberArg(a[2]);
        Value x = Value::ofReal(p.x + dist * std::cos(angle));
        Value y = Value::ofReal(p.y + dist * std::sin(angle));
        if (!p.is3d) return Value::ofList({x, y});
        return Value::ofList({x, y, Value::ofReal(p.z)});
    });
    def("=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c == 0; }, true); });
    def("/=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c != 0; }, true); });
    def("<", [](Interp&, Args& a) { return comparison(a, [](int c) { return c < 0; }); });
    def(">", [](Interp&, Args& a) { return comparison(a, [](int c) { return c > 0; }); });
    def("<=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c <= 0; }); });
    def(">=", [](Interp&, Args& a) { return comparison(a, [](int c) { return c >= 0; }); });

    // Lists.
    def("CAR", [](Interp&, Args& a) { needArgs(a, 1, 1); return carOf(a[0]); });
    def("CDR", [](Interp&, Args& a) { needArgs(a, 1, 1); return cdrOf(a[0]); });
    defineCxrs<2>(interp, std::make_integer_sequence<unsigned, 4>{});
    defineCxrs<3>(interp, std::make_integer_sequence<unsigned, 8>{});
    defineCxrs<4>(interp, std::make_integer_sequence<unsigned, 16>{});
    def("NTH", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        int32_t n = intArg(a[0]);
        const Value* at = &listArg(a[1]);
        if (n < 0) return Value::nil();
        for (int32_t i = 0; i < n && at->isCons(); ++i) {
            checkCancel();
            at = &at->cdr();
        }
        return at->car();
    });
    def("LAST", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        const Value* at = &listArg(a[0]);
        if (!at->isCons()) return Value::nil();
        while (at->cdr().isCons()) {
            checkCancel();
            at = &at->cdr();
        }
        return at->car();
    });
    def("LENGTH", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        properListArg(a[0]);
        return Value::ofInt(int32_t(listLength(a[0])));
    });
    // Loads the CAD program's ActiveX functions, which this host has none of; most scripts
    // begin with it, so it answers nil as the CAD program does, instead of stopping them.
    def("VL-LOAD-COM", [](Interp&, Args& a) {
        needArgs(a, 0, 0);
        return Value::nil();
    });
    def("VL-LIST-LENGTH", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        listArg(a[0]);
        size_t n = 0;
        const Value* at = &a[0];
        for (; at->isCons(); at = &at->cdr()) {
            checkCancel();
            ++n;
        }
        return at->isNil() ? Value::ofInt(int32_t(n)) : Value::nil();
    });
    def("LIST", [](Interp&, Args& a) {
        ListBuilder out;
        for (Value& v : a) out.push(std::move(v));
        return out.take();
    });
    def("VL-LIST*", [](Interp&, Args& a) {
        needArgs(a, 1, kMany);
        ListBuilder out;
        for (size_t i = 0; i + 1 < a.size(); ++i) out.push(std::move(a[i]));
        return out.takeDotted(std::move(a.back()));
    });
    def("CONS", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        return Value::cons(std::move(a[0]), std::move(a[1]));
    });
    def("APPEND", [](Interp&, Args& a) {
        for (const Value& l : a) properListArg(l);
        if (a.empty()) return Value::nil();
        // Every list but the last is copied; the last becomes the tail, shared.
        ListBuilder out;
        for (size_t i = 0; i + 1 < a.size(); ++i)
            for (const Value& v : a[i].elements()) {
                checkCancel();
                out.push(v);
            }
        return out.takeDotted(std::move(a.back()));
    });
    def("REVERSE", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        properListArg(a[0]);
        Value out;
        for (const Value& v : a[0].elements()) {
            checkCancel();
            out = Value::cons(v, std::move(out));
        }
        return out;
    });
    def("ASSOC", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        for (const Value& entry : listArg(a[1]).elements()) {
            checkCancel();
            if (entry.isCons() && equal(entry.car(), a[0])) return entry;
        }
        return Value::nil();
    });
    def("MEMBER", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        for (auto it = listArg(a[1]).elements().begin(); it != Value::End{}; ++it) {
            checkCancel();
            if (equal(*it, a[0])) return it.rest();
        }
        return Value::nil();
    });
    def("SUBST", [](Interp&, Args& a) {
        needArgs(a, 3, 3);
        ListBuilder out;
        for (const Value& v : listArg(a[2]).elements()) {
            checkCancel();
            out.push(equal(v, a[1]) ? a[0] : v);
        }
        return out.takeDotted(a[2].listEnd());
    });
    def("VL-REMOVE", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        ListBuilder out;
        for (const Value& v : properListArg(a[1]).elements()) {
            checkCancel();
            if (!equal(v, a[0])) out.push(v);
        }
        return out.take();
    });
    def("VL-POSITION", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        int32_t i = 0;
        for (const Value& v : listArg(a[1]).elements()) {
            checkCancel();
            if (equal(v, a[0])) return Value::ofInt(i);
            ++i;
        }
        return Value::nil();
    });
    def("VL-SORT", [](Interp& in, Args& a) {
        needArgs(a, 2, 2);
        std::vector<Value> items = toVector(a[0]);
        Value fn = in.functionOf(a[1]);
        mergeSort(in, fn, items);
        // As in the CAD program, an element that is the same object as the one before it (an
        // integer or symbol of the same value, the same list or text) appears once.
        ListBuilder out;
        for (size_t i = 0; i < items.size(); ++i)
            if (i == 0 || !sameObject(items[i], items[i - 1])) out.push(items[i]);
        return out.take();
    });
    def("MAPCAR", [](Interp& in, Args& a) {
        needArgs(a, 2, kMany);
        Value fn = in.functionOf(a[0]);
        // The lists stay in a while the calls run: the cursors point into them.
        std::vector<const Value*> at;
        for (size_t i = 1; i < a.size(); ++i) at.push_back(&listArg(a[i]));
        ListBuilder out;
        Args callArgs;
        for (;;) {
            checkCancel();
            callArgs.clear();
            for (const Value*& p : at) {
                if (!p->isCons()) return out.take();
                callArgs.push_back(p->car());
                p = &p->cdr();
            }
            out.push(in.call(fn, callArgs));
        }
    });
    def("APPLY", [](Interp& in, Args& a) {
        needArgs(a, 2, 2);
        Args callArgs = toVector(a[1]);
        return in.call(in.functionOf(a[0]), callArgs);
    });

    // Tests over lists, with a function.
    def("VL-REMOVE-IF", [](Interp& in, Args& a) { return filterList(in, a, true); });
    def("VL-REMOVE-IF-NOT", [](Interp& in, Args& a) { return filterList(in, a, false); });
    def("VL-MEMBER-IF", [](Interp& in, Args& a) {
        needArgs(a, 2, 2);
        Value fn = in.functionOf(a[0]);
        Args callArgs;
        for (auto it = listArg(a[1]).elements().begin(); it != Value::End{}; ++it) {
            checkCancel();
            callArgs.assign(1, *it);
            if (!in.call(fn, callArgs).isNil()) return it.rest();
        }
        return Value::nil();
    });
    def("VL-SOME", [](Interp& in, Args& a) { return someOrEvery(in, a, true); });
    def("VL-EVERY", [](Interp& in, Args& a) { return someOrEvery(in, a, false); });

    // Evaluation.
    def("EVAL", [](Interp& in, Args& a) {
        needArgs(a, 1, 1);
        return in.eval(a[0]);
    });
    def("READ", [](Interp&, Args& a) {
        needArgs(a, 0, 1);
        if (a.empty()) return Value::nil();
        size_t pos = 0;
        ReadResult r = read(stringArg(a[0]), pos);
        if (r.error) throw LispError(r.error->message);
        return r.value ? *r.value : Value::nil();
    });

    // Integers bit by bit.
    def("LOGAND", [](Interp&, Args& a) {
        int32_t acc = -1;
        for (const Value& v : a) acc &= intArg(v);
        return Value::ofInt(a.empty() ? 0 : acc);
    });
    def("LOGIOR", [](Interp&, Args& a) {
        int32_t acc = 0;
        for (const Value& v : a) acc |= intArg(v);
        return Value::ofInt(acc);
    });
    def("~", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return Value::ofInt(~intArg(a[0]));
    });
    def("LSH", [](Interp&, Args& a) {
        needArgs(a, 0, 2);
        const uint32_t n = a.empty() ? 0 : uint32_t(intArg(a[0]));
        const int32_t bits = a.size() < 2 ? 0 : intArg(a[1]);
        if (bits >= 32 || bits <= -32) return Value::ofInt(0);
        return Value::ofInt(int32_t(bits >= 0 ? n << bits : n >> -bits));
    });
    def("GCD", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        int64_t x = intArg(a[0]), y = intArg(a[1]);
        if (x <= 0) badValue(a[0]);
        if (y <= 0) badValue(a[1]);
        while (y != 0) x = std::exchange(y, x % y);
        return Value::ofInt(int32_t(x));
    });

    // Predicates.
    BuiltinFunction isNull = [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(a[0].isNil()); };
    def("NULL", isNull);
    def("NOT", isNull);
    def("VL-CONSP", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(a[0].isCons()); });
    def("VL-SYMBOLP", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return boolValue(a[0].kind == Kind::Sym || a[0].kind == Kind::T);
    });
    def("VL-SYMBOL-NAME", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        if (a[0].kind == Kind::T) return Value::ofStr("T");
        if (a[0].kind != Kind::Sym) badType("symbolp", a[0]);
        return Value::ofStr(a[0].text());
    });
    def("ATOM", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(!a[0].isCons()); });
    def("LISTP", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(isList(a[0])); });
    def("NUMBERP", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(a[0].isNumber()); });
    def("ZEROP", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(numberArg(a[0]) == 0); });
    def("MINUSP", [](Interp&, Args& a) { needArgs(a, 1, 1); return boolValue(numberArg(a[0]) < 0); });
    def("BOUNDP", [](Interp& in, Args& a) {
        needArgs(a, 1, 1);
        const Value& v = a[0];
        if (v.isNil() || v.kind == Kind::T) return boolValue(v.kind == Kind::T);
        if (v.kind != Kind::Sym) badType("symbolp", v);
        return boolValue(in.isBound(v.integer));
    });
    def("TYPE", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        const char* t = nullptr;
        switch (a[0].kind) {
        case Kind::Int: t = "INT"; break;
        case Kind::Real: t = "REAL"; break;
        case Kind::Str: t = "STR"; break;
        case Kind::Sym:
        case Kind::T: t = "SYM"; break;
        case Kind::EName: t = "ENAME"; break;
        case Kind::PickSet: t = "PICKSET"; break;
        case Kind::List: t = "LIST"; break;
        case Kind::File: t = "FILE"; break;
        case Kind::Func:
            switch (a[0].func()->kind) {
            case Callable::Kind::Builtin: t = "SUBR"; break;
            case Callable::Kind::User: t = "USUBR"; break;
            case Callable::Kind::External: t = "EXRXSUBR"; break;
            }
            break;
        case Kind::Nil: break;
        }
        return t ? Value::ofSym(t) : Value::nil();
    });
    def("EQ", [](Interp&, Args& a) { needArgs(a, 2, 2); return boolValue(eq(a[0], a[1])); });
    def("EQUAL", [](Interp&, Args& a) {
        needArgs(a, 2, 3);
        if (a.size() == 3) return boolValue(equal(a[0], a[1], numberArg(a[2])));
        return boolValue(equal(a[0], a[1]));
    });
}

}  // namespace khost::lisp
