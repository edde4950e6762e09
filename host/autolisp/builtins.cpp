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


// car and cdr of a cons or nil; any other atom is refused.
const Value& carOf(const Value& v) {
    if (!isList(v)) badType("consp", v);
    return v.car();
}
const Value& cdrOf(const Value& v) {
    if (!isList(v)) badType("consp", v);
    return v.cdr();
}

// caar ... cddddr: the letters of the name between C and R, the last taken first (cadr is the
// car of the cdr).
template <char... Letters>
Value cxr(Interp&, Args& a) {
    static constexpr char letters[] = {Letters...};
    const Value* v = &a[0];
    for (size_t i = sizeof...(Letters); i-- > 0;) v = letters[i] == 'A' ? &carOf(*v) : &cdrOf(*v);
    return *v;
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

Value isNull(Interp&, Args& a) { return boolValue(a[0].isNil()); }

const Builtin kCoreRows[] = {
    // Arithmetic and comparison.
    {"+", 0, kMany, [](Interp&, Args& a) { return arithmetic(a, '+'); }},
    {"-", 0, kMany, [](Interp&, Args& a) { return arithmetic(a, '-'); }},
    {"*", 0, kMany, [](Interp&, Args& a) { return arithmetic(a, '*'); }},
    {"/", 0, kMany, [](Interp&, Args& a) { return arithmetic(a, '/'); }},
    {"REM", 1, kMany, [](Interp&, Args& a) { return arithmetic(a, '%'); }},
    {"1+", 1, 1, [](Interp&, Args& a) { return arithmetic({a[0], Value::ofInt(1)}, '+'); }},
    {"1-", 1, 1, [](Interp&, Args& a) { return arithmetic({a[0], Value::ofInt(1)}, '-'); }},
    {"ABS", 1, 1, [](Interp&, Args& a) {
        numberArg(a[0]);
        if (a[0].kind == Kind::Int) return Value::ofInt(a[0].integer < 0 ? wrap(-int64_t(a[0].integer)) : a[0].integer);
        return Value::ofReal(std::fabs(a[0].real));
    }},
    {"MIN", 0, kMany, [](Interp&, Args& a) { return minmax(a, false); }},
    {"MAX", 0, kMany, [](Interp&, Args& a) { return minmax(a, true); }},
    {"FIX", 1, 1, [](Interp&, Args& a) {
        double r = std::trunc(numberArg(a[0]));
        if (!(r >= INT32_MIN && r <= INT32_MAX)) badValue(a[0]);
        return Value::ofInt(int32_t(r));
    }},
    {"FLOAT", 1, 1, [](Interp&, Args& a) { return Value::ofReal(numberArg(a[0])); }},
    {"SQRT", 1, 1, [](Interp&, Args& a) { return realResult(std::sqrt(numberArg(a[0])), a[0]); }},
    {"EXPT", 2, 2, [](Interp&, Args& a) {
        double base = numberArg(a[0]), power = numberArg(a[1]);
        if (a[0].kind == Kind::Int && a[1].kind == Kind::Int) return integerPower(a[0].integer, a[1].integer);
        if (base == 0 && power < 0) throw LispError("divide by zero");
        return realResult(std::pow(base, power), a[0]);
    }},
    {"EXP", 1, 1, [](Interp&, Args& a) { return realResult(std::exp(numberArg(a[0])), a[0]); }},
    {"LOG", 1, 1, [](Interp&, Args& a) {
        double x = numberArg(a[0]);
        if (x <= 0) throw LispError("function undefined for argument: " + print(a[0]));
        return Value::ofReal(std::log(x));
    }},
    {"SIN", 1, 1, [](Interp&, Args& a) { return realResult(std::sin(numberArg(a[0])), a[0]); }},
    {"COS", 1, 1, [](Interp&, Args& a) { return realResult(std::cos(numberArg(a[0])), a[0]); }},
    {"ATAN", 1, 2, [](Interp&, Args& a) {
        double y = numberArg(a[0]);
        if (a.size() == 1) return Value::ofReal(std::atan(y));
        return Value::ofReal(std::atan2(y, numberArg(a[1])));
    }},
    {"DISTANCE", 2, 2, [](Interp&, Args& a) {
        Point p = pointArg(a[0]), q = pointArg(a[1]);
        double dz = p.is3d && q.is3d ? q.z - p.z : 0.0;
        return Value::ofReal(std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + dz * dz));
    }},
    {"ANGLE", 2, 2, [](Interp&, Args& a) {
        Point p = pointArg(a[0]), q = pointArg(a[1]);
        return Value::ofReal(normalAngle(std::atan2(q.y - p.y, q.x - p.x)));
    }},
    {"POLAR", 3, 3, [](Interp&, Args& a) {
        Point p = pointArg(a[0]);
        double angle = numberArg(a[1]), dist = numberArg(a[2]);
        Value x = Value::ofReal(p.x + dist * std::cos(angle));
        Value y = Value::ofReal(p.y + dist * std::sin(angle));
        if (!p.is3d) return Value::ofList({x, y});
        return Value::ofList({x, y, Value::ofReal(p.z)});
    }},
    {"=", 1, kMany, [](Interp&, Args& a) { return comparison(a, [](int c) { return c == 0; }, true); }},
    {"/=", 1, kMany, [](Interp&, Args& a) { return comparison(a, [](int c) { return c != 0; }, true); }},
    {"<", 1, kMany, [](Interp&, Args& a) { return comparison(a, [](int c) { return c < 0; }); }},
    {">", 1, kMany, [](Interp&, Args& a) { return comparison(a, [](int c) { return c > 0; }); }},
    {"<=", 1, kMany, [](Interp&, Args& a) { return comparison(a, [](int c) { return c <= 0; }); }},
    {">=", 1, kMany, [](Interp&, Args& a) { return comparison(a, [](int c) { return c >= 0; }); }},

    // Lists.
    {"CAR", 1, 1, [](Interp&, Args& a) { return carOf(a[0]); }},
    {"CDR", 1, 1, [](Interp&, Args& a) { return cdrOf(a[0]); }},
    {"CAAR", 1, 1, cxr<'A', 'A'>}, {"CADR", 1, 1, cxr<'A', 'D'>},
    {"CDAR", 1, 1, cxr<'D', 'A'>}, {"CDDR", 1, 1, cxr<'D', 'D'>},
    {"CAAAR", 1, 1, cxr<'A', 'A', 'A'>}, {"CAADR", 1, 1, cxr<'A', 'A', 'D'>},
    {"CADAR", 1, 1, cxr<'A', 'D', 'A'>}, {"CADDR", 1, 1, cxr<'A', 'D', 'D'>},
    {"CDAAR", 1, 1, cxr<'D', 'A', 'A'>}, {"CDADR", 1, 1, cxr<'D', 'A', 'D'>},
    {"CDDAR", 1, 1, cxr<'D', 'D', 'A'>}, {"CDDDR", 1, 1, cxr<'D', 'D', 'D'>},
    {"CAAAAR", 1, 1, cxr<'A', 'A', 'A', 'A'>}, {"CAAADR", 1, 1, cxr<'A', 'A', 'A', 'D'>},
    {"CAADAR", 1, 1, cxr<'A', 'A', 'D', 'A'>}, {"CAADDR", 1, 1, cxr<'A', 'A', 'D', 'D'>},
    {"CADAAR", 1, 1, cxr<'A', 'D', 'A', 'A'>}, {"CADADR", 1, 1, cxr<'A', 'D', 'A', 'D'>},
    {"CADDAR", 1, 1, cxr<'A', 'D', 'D', 'A'>}, {"CADDDR", 1, 1, cxr<'A', 'D', 'D', 'D'>},
    {"CDAAAR", 1, 1, cxr<'D', 'A', 'A', 'A'>}, {"CDAADR", 1, 1, cxr<'D', 'A', 'A', 'D'>},
    {"CDADAR", 1, 1, cxr<'D', 'A', 'D', 'A'>}, {"CDADDR", 1, 1, cxr<'D', 'A', 'D', 'D'>},
    {"CDDAAR", 1, 1, cxr<'D', 'D', 'A', 'A'>}, {"CDDADR", 1, 1, cxr<'D', 'D', 'A', 'D'>},
    {"CDDDAR", 1, 1, cxr<'D', 'D', 'D', 'A'>}, {"CDDDDR", 1, 1, cxr<'D', 'D', 'D', 'D'>},
    {"NTH", 2, 2, [](Interp&, Args& a) {
        int32_t n = intArg(a[0]);
        const Value* at = &listArg(a[1]);
        if (n < 0) return Value::nil();
        for (int32_t i = 0; i < n && at->isCons(); ++i) {
            checkCancel();
            at = &at->cdr();
        }
        return at->car();
    }},
    {"LAST", 1, 1, [](Interp&, Args& a) {
        const Value* at = &listArg(a[0]);
        if (!at->isCons()) return Value::nil();
        while (at->cdr().isCons()) {
            checkCancel();
            at = &at->cdr();
        }
        return at->car();
    }},
    {"LENGTH", 1, 1, [](Interp&, Args& a) {
        properListArg(a[0]);
        return Value::ofInt(int32_t(listLength(a[0])));
    }},
    // Loads the CAD program's ActiveX functions, which this host has none of; most scripts
    // begin with it, so it answers nil as the CAD program does, instead of stopping them.
    {"VL-LOAD-COM", 0, 0, [](Interp&, Args& a) { return Value::nil(); }},
    {"VL-LIST-LENGTH", 1, 1, [](Interp&, Args& a) {
        listArg(a[0]);
        size_t n = 0;
        const Value* at = &a[0];
        for (; at->isCons(); at = &at->cdr()) {
            checkCancel();
            ++n;
        }
        return at->isNil() ? Value::ofInt(int32_t(n)) : Value::nil();
    }},
    {"LIST", 0, kMany, [](Interp&, Args& a) {
        ListBuilder out;
        for (Value& v : a) out.push(std::move(v));
        return out.take();
    }},
    {"VL-LIST*", 1, kMany, [](Interp&, Args& a) {
        ListBuilder out;
        for (size_t i = 0; i + 1 < a.size(); ++i) out.push(std::move(a[i]));
        return out.takeDotted(std::move(a.back()));
    }},
    {"CONS", 2, 2, [](Interp&, Args& a) { return Value::cons(std::move(a[0]), std::move(a[1])); }},
    {"APPEND", 0, kMany, [](Interp&, Args& a) {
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
    }},
    {"REVERSE", 1, 1, [](Interp&, Args& a) {
        properListArg(a[0]);
        Value out;
        for (const Value& v : a[0].elements()) {
            checkCancel();
            out = Value::cons(v, std::move(out));
        }
        return out;
    }},
    {"ASSOC", 2, 2, [](Interp&, Args& a) {
        for (const Value& entry : listArg(a[1]).elements()) {
            checkCancel();
            if (entry.isCons() && equal(entry.car(), a[0])) return entry;
        }
        return Value::nil();
    }},
    {"MEMBER", 2, 2, [](Interp&, Args& a) {
        for (auto it = listArg(a[1]).elements().begin(); it != Value::End{}; ++it) {
            checkCancel();
            if (equal(*it, a[0])) return it.rest();
        }
        return Value::nil();
    }},
    {"SUBST", 3, 3, [](Interp&, Args& a) {
        ListBuilder out;
        for (const Value& v : listArg(a[2]).elements()) {
            checkCancel();
            out.push(equal(v, a[1]) ? a[0] : v);
        }
        return out.takeDotted(a[2].listEnd());
    }},
    {"VL-REMOVE", 2, 2, [](Interp&, Args& a) {
        ListBuilder out;
        for (const Value& v : properListArg(a[1]).elements()) {
            checkCancel();
            if (!equal(v, a[0])) out.push(v);
        }
        return out.take();
    }},
    {"VL-POSITION", 2, 2, [](Interp&, Args& a) {
        int32_t i = 0;
        for (const Value& v : listArg(a[1]).elements()) {
            checkCancel();
            if (equal(v, a[0])) return Value::ofInt(i);
            ++i;
        }
        return Value::nil();
    }},
    {"VL-SORT", 2, 2, [](Interp& in, Args& a) {
        std::vector<Value> items = toVector(a[0]);
        Value fn = in.functionOf(a[1]);
        mergeSort(in, fn, items);
        // As in the CAD program, an element that is the same object as the one before it (an
        // integer or symbol of the same value, the same list or text) appears once.
        ListBuilder out;
        for (size_t i = 0; i < items.size(); ++i)
            if (i == 0 || !sameObject(items[i], items[i - 1])) out.push(items[i]);
        return out.take();
    }},
    {"MAPCAR", 2, kMany, [](Interp& in, Args& a) {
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
    }},
    {"APPLY", 2, 2, [](Interp& in, Args& a) {
        Args callArgs = toVector(a[1]);
        return in.call(in.functionOf(a[0]), callArgs);
    }},

    // Tests over lists, with a function.
    {"VL-REMOVE-IF", 2, 2, [](Interp& in, Args& a) { return filterList(in, a, true); }},
    {"VL-REMOVE-IF-NOT", 2, 2, [](Interp& in, Args& a) { return filterList(in, a, false); }},
    {"VL-MEMBER-IF", 2, 2, [](Interp& in, Args& a) {
        Value fn = in.functionOf(a[0]);
        Args callArgs;
        for (auto it = listArg(a[1]).elements().begin(); it != Value::End{}; ++it) {
            checkCancel();
            callArgs.assign(1, *it);
            if (!in.call(fn, callArgs).isNil()) return it.rest();
        }
        return Value::nil();
    }},
    {"VL-SOME", 2, kMany, [](Interp& in, Args& a) { return someOrEvery(in, a, true); }},
    {"VL-EVERY", 2, kMany, [](Interp& in, Args& a) { return someOrEvery(in, a, false); }},

    // Evaluation.
    {"EVAL", 1, 1, [](Interp& in, Args& a) { return in.eval(a[0]); }},
    {"READ", 0, 1, [](Interp&, Args& a) {
        if (a.empty()) return Value::nil();
        size_t pos = 0;
        ReadResult r = read(stringArg(a[0]), pos);
        if (r.error) throw LispError(r.error->message);
        return r.value ? *r.value : Value::nil();
    }},

    // Integers bit by bit.
    {"LOGAND", 0, kMany, [](Interp&, Args& a) {
        int32_t acc = -1;
        for (const Value& v : a) acc &= intArg(v);
        return Value::ofInt(a.empty() ? 0 : acc);
    }},
    {"LOGIOR", 0, kMany, [](Interp&, Args& a) {
        int32_t acc = 0;
        for (const Value& v : a) acc |= intArg(v);
        return Value::ofInt(acc);
    }},
    {"~", 1, 1, [](Interp&, Args& a) { return Value::ofInt(~intArg(a[0])); }},
    {"LSH", 0, 2, [](Interp&, Args& a) {
        const uint32_t n = a.empty() ? 0 : uint32_t(intArg(a[0]));
        const int32_t bits = a.size() < 2 ? 0 : intArg(a[1]);
        if (bits >= 32 || bits <= -32) return Value::ofInt(0);
        return Value::ofInt(int32_t(bits >= 0 ? n << bits : n >> -bits));
    }},
    {"GCD", 2, 2, [](Interp&, Args& a) {
        int64_t x = intArg(a[0]), y = intArg(a[1]);
        if (x <= 0) badValue(a[0]);
        if (y <= 0) badValue(a[1]);
        while (y != 0) x = std::exchange(y, x % y);
        return Value::ofInt(int32_t(x));
    }},

    // Predicates.
    {"NULL", 1, 1, isNull},
    {"NOT", 1, 1, isNull},
    {"VL-CONSP", 1, 1, [](Interp&, Args& a) { return boolValue(a[0].isCons()); }},
    {"VL-SYMBOLP", 1, 1, [](Interp&, Args& a) {
        return boolValue(a[0].kind == Kind::Sym || a[0].kind == Kind::T);
    }},
    {"VL-SYMBOL-NAME", 1, 1, [](Interp&, Args& a) {
        if (a[0].kind == Kind::T) return Value::ofStr("T");
        if (a[0].kind != Kind::Sym) badType("symbolp", a[0]);
        return Value::ofStr(a[0].text());
    }},
    {"ATOM", 1, 1, [](Interp&, Args& a) { return boolValue(!a[0].isCons()); }},
    {"LISTP", 1, 1, [](Interp&, Args& a) { return boolValue(isList(a[0])); }},
    {"NUMBERP", 1, 1, [](Interp&, Args& a) { return boolValue(a[0].isNumber()); }},
    {"ZEROP", 1, 1, [](Interp&, Args& a) { return boolValue(numberArg(a[0]) == 0); }},
    {"MINUSP", 1, 1, [](Interp&, Args& a) { return boolValue(numberArg(a[0]) < 0); }},
    {"BOUNDP", 1, 1, [](Interp& in, Args& a) {
        const Value& v = a[0];
        if (v.isNil() || v.kind == Kind::T) return boolValue(v.kind == Kind::T);
        if (v.kind != Kind::Sym) badType("symbolp", v);
        return boolValue(in.isBound(v.integer));
    }},
    {"TYPE", 1, 1, [](Interp&, Args& a) {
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
        case Kind::Object: t = a[0].object()->typeName(); break;
        case Kind::Func:
            switch (a[0].func()->kind) {
            case Callable::Kind::Builtin: t = "SUBR"; break;
            case Callable::Kind::User: t = "USUBR"; break;
            case Callable::Kind::External: t = "EXRXSUBR"; break;
            case Callable::Kind::CatchError: t = "VL-CATCH-ALL-APPLY-ERROR"; break;
            }
            break;
        case Kind::Nil: break;
        }
        return t ? Value::ofSym(t) : Value::nil();
    }},
    {"EQ", 2, 2, [](Interp&, Args& a) { return boolValue(eq(a[0], a[1])); }},
    {"EQUAL", 2, 3, [](Interp&, Args& a) {
        if (a.size() == 3) return boolValue(equal(a[0], a[1], numberArg(a[2])));
        return boolValue(equal(a[0], a[1]));
    }},
};

BuiltinRows coreBuiltins() { return rowsOf(kCoreRows); }

const std::vector<BuiltinRows>& builtinTables() {
    static const std::vector<BuiltinRows> tables = {coreBuiltins(), stringBuiltins(), fileBuiltins(), entityBuiltins(),
                                                    variableBuiltins(), spaceBuiltins(), controlBuiltins(),
                                                    geometryBuiltins(), objectBuiltins(), commandBuiltins(),
                                                    activexBuiltins()};
    return tables;
}

}  // namespace khost::lisp
