// The builtins that reach the current drawing through the host's C interface: entity data,
// stepping, handles, selection sets and registered applications.
#include "autolisp/builtins.h"

#include "khost/ads.h"

#include <memory>

namespace khost::lisp {

using Kind = Value::Kind;

namespace {

using Args = std::vector<Value>;

// A chain the program asked the host for, released once on every path.
struct Chain {
    resbuf* rb = nullptr;
    explicit Chain(resbuf* r) : rb(r) {}
    ~Chain() {
        if (rb) acutRelRb(rb);
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
};

void nameArg(const Value& v, ads_name out) {
    if (v.kind != Kind::EName) badType("lentityp", v);
    out[0] = v.name[0];
    out[1] = v.name[1];
}

void setArg(const Value& v, ads_name out) {
    if (v.kind != Kind::PickSet) badType("lselsetp", v);
    out[0] = v.name[0];
    out[1] = v.name[1];
}

// An entity list the user wrote, as the chain the host takes.
resbuf* entityChain(const Value& list, const char* what) {
    if (list.kind != Kind::List) badType("listp", list);
    std::string error;
    resbuf* rb = chainFromEntityList(list, &error);
    if (!rb) throw LispError(std::string("bad ") + what + ": " + (error.empty() ? print(list) : error));
    return rb;
}

Value entityOrNil(int status, const ads_name n) {
    return status == RTNORM ? Value::ofEName(n) : Value::nil();
}

}  // namespace

void installEntityBuiltins(Interp& in) {
    in.defineBuiltin("ENTLAST", [](Interp&, Args& a) {
        needArgs(a, 0, 0);
        ads_name n = {0, 0};
        int st = acdbEntLast(n);
        return entityOrNil(st, n);
    });
    in.defineBuiltin("ENTNEXT", [](Interp&, Args& a) {
        needArgs(a, 0, 1);
        ads_name n = {0, 0}, out = {0, 0};
        int st;
        if (a.empty() || a[0].isNil()) {
            st = acdbEntNext(nullptr, out);
        } else {
            nameArg(a[0], n);
            st = acdbEntNext(n, out);
        }
        return entityOrNil(st, out);
    });
    in.defineBuiltin("ENTGET", [](Interp&, Args& a) {
        needArgs(a, 1, 2);
        ads_name n;
        nameArg(a[0], n);
        resbuf* rb = nullptr;
        if (a.size() == 2 && !a[1].isNil()) {
            std::vector<Value> apps;
            for (const auto& app : a[1].kind == Kind::List ? a[1].items() : std::vector<Value>{a[1]})
                apps.push_back(Value::ofStr(stringArg(app)));
            Chain appChain(toChain(apps));
            rb = acdbEntGetX(n, appChain.rb);
        } else {
            rb = acdbEntGet(n);
        }
        if (!rb) return Value::nil();
        Chain data(rb);
        return entityListFromChain(data.rb);
    });
    in.defineBuiltin("ENTMAKE", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        Chain c(entityChain(a[0], "entmake list"));
        return acdbEntMake(c.rb) == RTNORM ? a[0] : Value::nil();
    });
    in.defineBuiltin("ENTMOD", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        Chain c(entityChain(a[0], "entmod list"));
        return acdbEntMod(c.rb) == RTNORM ? a[0] : Value::nil();
    });
    in.defineBuiltin("ENTDEL", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        ads_name n;
        nameArg(a[0], n);
        return acdbEntDel(n) == RTNORM ? a[0] : Value::nil();
    });
    in.defineBuiltin("HANDENT", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        ads_name out = {0, 0};
        int st = acdbHandEnt(stringArg(a[0]).c_str(), out);
        return entityOrNil(st, out);
    });
    in.defineBuiltin("REGAPP", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        return acdbRegApp(stringArg(a[0]).c_str()) == RTNORM ? a[0] : Value::nil();
    });

    in.defineBuiltin("SSGET", [](Interp&, Args& a) {
        needArgs(a, 0, 2);
        if (a.empty()) throw LispError("ssget needs a mode here: only \"X\" (the whole drawing) is supported");
        const std::string& mode = stringArg(a[0]);
        if (mode != "X" && mode != "x" && mode != "_X" && mode != "_x")
            throw LispError("bad argument value: ssget mode " + print(a[0]) + " (only \"X\" is supported)");
        std::unique_ptr<Chain> filter;
        if (a.size() == 2 && !a[1].isNil()) filter = std::make_unique<Chain>(entityChain(a[1], "ssget filter"));
        ads_name ss = {0, 0};
        int st = acedSSGet("X", nullptr, nullptr, filter ? filter->rb : nullptr, ss);
        return st == RTNORM ? Value::ofPickSet(ss) : Value::nil();
    });
    in.defineBuiltin("SSLENGTH", [](Interp&, Args& a) {
        needArgs(a, 1, 1);
        ads_name ss;
        setArg(a[0], ss);
        int32_t len = 0;
        if (acedSSLength(ss, &len) != RTNORM) return Value::nil();
        return Value::ofInt(len);
    });
    in.defineBuiltin("SSNAME", [](Interp&, Args& a) {
        needArgs(a, 2, 2);
        ads_name ss, out = {0, 0};
        setArg(a[0], ss);
        int st = acedSSName(ss, intArg(a[1]), out);
        return entityOrNil(st, out);
    });
    in.defineBuiltin("SSADD", [](Interp&, Args& a) {
        needArgs(a, 0, 2);
        ads_name e = {0, 0}, ss = {0, 0}, out = {0, 0};
        bool hasEnt = !a.empty() && !a[0].isNil();
        bool hasSet = a.size() == 2 && !a[1].isNil();
        if (hasEnt) nameArg(a[0], e);
        if (hasSet) setArg(a[1], ss);
        int st = acedSSAdd(hasEnt ? e : nullptr, hasSet ? ss : nullptr, out);
        return st == RTNORM ? Value::ofPickSet(out) : Value::nil();
    });
}

}  // namespace khost::lisp
