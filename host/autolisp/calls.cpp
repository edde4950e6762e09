// LISP definitions of modules, per drawing, and the calls of them: the lent argument chain, the
// function code, the result operations and the ledger check after each call.
#include "internal.h"
#include "khost/text.h"
#include "autolisp/chain.h"

#include <map>

namespace khost::detail {

struct Definition {
    std::string name;  // upper case
    int code = 0;
    LoadedModule* module = nullptr;
};

namespace {

struct RegisteredFunction {
    LoadedModule* module = nullptr;
    int code = 0;
    AcEdFunctionPtr function = nullptr;
};

// The LISP call in progress, if any.
struct Call {
    bool active = false;
    int code = RTERROR;
    resbuf* args = nullptr;
    enum class Result { None, Value, Void } result = Result::None;
    lisp::Value value;
};

std::map<int32_t, std::vector<Definition>> definitionsByDrawing;
std::vector<RegisteredFunction> registered;
Call noCall;           // what the result operations see outside any call
Call* call = &noCall;  // the call in progress: a call's own record, on its caller's stack

// Puts a call in place for a scope; the one it replaced (a call that ran a command that called
// LISP again, say) is back afterwards.
class CallScope {
public:
    explicit CallScope(Call& next) : saved_(call) { call = &next; }
    ~CallScope() { call = saved_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Call* saved_;
};

// The last list a call handed back, made again in place by the next one when LISP has let go of
// it (a loop that calls a function on every entity drops each result before the next call).
// Never destroyed: values may outlive the statics.
lisp::Value* keptResult = new lisp::Value;

// Counts changes to the definitions: the last lookup is kept until the next change.
uint64_t definitionsChanged = 0;

struct LastLookup {
    uint64_t changes = ~uint64_t{0};
    int32_t drawing = 0;
    std::string codePage;
    std::string name;
    const Definition* found = nullptr;
};
LastLookup lastLookup;

}  // namespace

// The evaluator asks for a function's definition before it evaluates the arguments, and the
// program asks whether a name is defined: the answer for the last name asked is kept while
// neither the definitions, the drawing nor its code page change. The code page is compared as
// text: asking whether it is a double-byte one is dearer, and only needed when the answer is
// looked up again.
const Definition* findDefinition(const std::string& name) {
    const Drawing* open = currentDrawing;
    if (!open) return nullptr;
    const Drawing& current = *open;
    const int32_t drawing = current.id();
    LastLookup& last = lastLookup;
    if (last.changes == definitionsChanged && last.drawing == drawing && last.name == name &&
        last.codePage == current.codePage)
        return last.found;
    const bool dbcs = current.isDbcs();
    const Definition* found = nullptr;
    auto it = definitionsByDrawing.find(drawing);
    if (it != definitionsByDrawing.end()) {
        // Definitions hold their names folded: compare without a copy.
        for (const Definition& d : it->second)
            if (text::sameFoldedName(d.name, name, dbcs)) {
                found = &d;
                break;
            }
    }
    last.changes = definitionsChanged;
    last.drawing = drawing;
    last.codePage = current.codePage;
    last.name = name;
    last.found = found;
    return found;
}

const Definition* findDefinition(const std::string& name, KeptLookup& kept) {
    const Drawing* open = currentDrawing;
    if (!open) return nullptr;
    if (kept.changes == definitionsChanged && kept.drawing == open->id()) return kept.found;
    const Definition* found = findDefinition(name);
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (ascii) kept = KeptLookup{definitionsChanged, open->id(), found};
    return found;
}

namespace {

const RegisteredFunction* findRegistered(const LoadedModule* m, int code) {
    for (const RegisteredFunction& r : registered)
        if (r.module == m && r.code == code) return &r;
    return nullptr;
}

int setResult(lisp::Value v) {
    if (!call->active) return RTERROR;
    call->result = Call::Result::Value;
    call->value = std::move(v);
    return RTNORM;
}

// The records of a lent chain, taken before the call: the module may relink or (wrongly)
// release some of them, so the links are not trusted afterwards. Short argument lists, the usual
// ones, need no heap block.
class LentRecords {
public:
    explicit LentRecords(resbuf* chain) {
        for (resbuf* rb = chain; rb; rb = rb->rbnext) {
            if (count_ < kInline)
                inline_[count_] = rb;
            else
                more_.push_back(rb);
            ++count_;
        }
    }
    // Releases what is left of the chain, one record at a time.
    void release() const {
        releaseLentRecords(inline_, count_ < kInline ? count_ : kInline);
        if (!more_.empty()) releaseLentRecords(more_.data(), more_.size());
    }

private:
    static constexpr size_t kInline = 8;
    resbuf* inline_[kInline];  // the first count_ of them hold records
    std::vector<resbuf*> more_;
    size_t count_ = 0;
};

}  // namespace

void forgetDefinitions(const LoadedModule* m) {
    ++definitionsChanged;
    for (auto& [drawing, defs] : definitionsByDrawing) {
        std::vector<Definition> kept;
        for (Definition& d : defs)
            if (d.module != m) kept.push_back(std::move(d));
        defs = std::move(kept);
    }
    std::vector<RegisteredFunction> kept;
    for (RegisteredFunction& r : registered)
        if (r.module != m) kept.push_back(r);
    registered = std::move(kept);
}

void resetDefinitions() {
    ++definitionsChanged;
    *keptResult = lisp::Value::nil();
    definitionsByDrawing.clear();
    registered.clear();
    noCall = Call{};
    call = &noCall;
}

void runCommandFunction(AcEdFunctionPtr fn, LoadedModule* m) {
    ActiveScope active(m);
    Call none;
    CallScope scope(none);
    ModuleOutputScope command(ModuleOutput::Other);
    fn();
}

lisp::Value callDefinition(const Definition& def, const std::string& name, const std::vector<lisp::Value>& args) {
    // Copies: the call may change the definitions.
    LoadedModule* module = def.module;
    const int code = def.code;

    const RecordMark mark = recordMark();
    resbuf* chain = lisp::toChainOwnedBy(args, Owner::Lent);
    if (!args.empty() && !chain) {
        host().print("\n; error: no memory for the arguments of " + name + "\n");
        return lisp::noValue();
    }
    const LentRecords lent(chain);

    Call next;
    next.active = true;
    next.code = code;
    next.args = chain;
    Call::Result result;
    lisp::Value value;
    {
        CallScope scope(next);
        ModuleOutputScope notice(ModuleOutput::CallNotice, &name);
        if (const RegisteredFunction* r = findRegistered(module, code)) {
            AcEdFunctionPtr fn = r->function;
            ActiveScope active(module);
            fn();
        } else {
            deliver(*module, AcRx::kInvkSubrMsg, nullptr);
        }
        // Through the pointer: a reset during the call puts the empty call in place.
        result = call->result;
        value = std::move(call->value);
    }

    lent.release();
    for (const std::string& left : recordsLeftSince(mark))
        noteLedgerError("(" + name + ") left " + left + " alive after the call");

    if (result == Call::Result::Void) return lisp::noValue();
    return value;  // nil when the call set none
}

}  // namespace khost::detail

using namespace khost;
using khost::detail::call;

// ---------------------------------------------------------------------------------------------
// Operations of the module-facing interface.

extern "C" {

// Arguments and results of a LISP call. As the CAD program: acedGetArgs gives the arguments of
// the call in progress as a chain the host owns (null outside a call or with no argument);
// acedGetFunCode the code the function was defined with, RTERROR outside a call; the
// acedRet... functions set the call's value (the last one set counts), acedRetList a list from a
// chain that stays the caller's, acedRetVoid no value at all; a call that sets none gives nil.
// Ours: outside a call they answer RTERROR.
resbuf* acedGetArgs(void) {
    if (!call->active) return nullptr;
    detail::noteArgumentsTaken();
    return call->args;
}

int acedGetFunCode(void) { return call->active ? call->code : RTERROR; }

int acedRetStr(const char* s) {
    if (!s) return RTERROR;
    return detail::setResult(lisp::Value::ofStr(s));
}
int acedRetInt(int i) { return detail::setResult(lisp::Value::ofInt(i)); }
int acedRetReal(ads_real r) { return detail::setResult(lisp::Value::ofReal(r)); }
int acedRetPoint(const ads_point p) {
    if (!p) return RTERROR;
    return detail::setResult(lisp::Value::point(p[X], p[Y], p[Z]));
}
int acedRetName(const ads_name n, int type) {
    if (!n) return RTERROR;
    if (type == RTENAME) return detail::setResult(lisp::Value::ofEName(n));
    if (type == RTPICKS) return detail::setResult(lisp::Value::ofPickSet(n));
    return RTERROR;
}
// The chain is copied into the value; it stays the module's to release.
int acedRetList(const resbuf* rb) {
    if (!call->active) return RTERROR;
    call->result = detail::Call::Result::Value;
    call->value = lisp::fromChainReusing(rb, *detail::keptResult);
    return RTNORM;
}
int acedRetNil(void) { return detail::setResult(lisp::Value::nil()); }
int acedRetT(void) { return detail::setResult(lisp::Value::t()); }
int acedRetVoid(void) {
    if (!call->active) return RTERROR;
    call->result = detail::Call::Result::Void;
    call->value = lisp::Value::nil();
    return RTNORM;
}

// acedDefun, acedUndef. As the CAD program: definitions belong to the current drawing; names
// compare without regard to case; defining a name again redefines it; acedUndef takes back a
// name with its code. Ours: a definition made from outside any module's message would have no
// one to call and is refused.
int acedDefun(const char* name, short funcNumber) {
    detail::LoadedModule* m = detail::activeModule();
    if (!name || !*name || !m || !host().hasDrawing()) return RTERROR;
    if (detail::defunRefused(name)) return RTERROR;
    std::string key = khost::text::foldName(name, detail::currentIsDbcs());
    ++detail::definitionsChanged;
    auto& defs = detail::definitionsByDrawing[host().current().id()];
    for (detail::Definition& d : defs)
        if (d.name == key) {
            d.code = funcNumber;
            d.module = m;
            return RTNORM;
        }
    defs.push_back(detail::Definition{key, funcNumber, m});
    return RTNORM;
}

int acedUndef(const char* name, short funcNumber) {
    if (!name || !host().hasDrawing()) return RTERROR;
    auto it = detail::definitionsByDrawing.find(host().current().id());
    if (it == detail::definitionsByDrawing.end()) return RTERROR;
    std::string key = khost::text::foldName(name, detail::currentIsDbcs());
    auto& defs = it->second;
    for (auto d = defs.begin(); d != defs.end(); ++d)
        if (d->name == key && d->code == funcNumber) {
            ++detail::definitionsChanged;
            defs.erase(d);
            return RTNORM;
        }
    return RTERROR;
}

// acedRegFunc. As the CAD program: the function is called directly for its code instead of
// message 5. Ours: only while its module is being messaged, as acedDefun.
int acedRegFunc(AcEdFunctionPtr fhdl, int funcNumber) {
    detail::LoadedModule* m = detail::activeModule();
    if (!fhdl || !m) return RTERROR;
    if (detail::regFuncRefused(funcNumber)) return RTERROR;
    for (detail::RegisteredFunction& r : detail::registered)
        if (r.module == m && r.code == funcNumber) {
            r.function = fhdl;
            return RTNORM;
        }
    detail::registered.push_back(detail::RegisteredFunction{m, funcNumber, fhdl});
    return RTNORM;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The host's side of definitions and calls.

namespace khost {

bool Host::isDefined(const std::string& name) const { return detail::findDefinition(name) != nullptr; }

std::optional<int> Host::functionCode(const std::string& name) const {
    const detail::Definition* d = detail::findDefinition(name);
    if (!d) return std::nullopt;
    return d->code;
}

std::vector<std::pair<std::string, int>> Host::definitions() const {
    std::vector<std::pair<std::string, int>> out;
    if (!hasDrawing()) return out;
    auto it = detail::definitionsByDrawing.find(const_cast<Host*>(this)->current().id());
    if (it == detail::definitionsByDrawing.end()) return out;
    for (const detail::Definition& d : it->second) out.emplace_back(d.name, d.code);
    return out;
}

CallResult Host::callFunction(const std::string& name, const std::vector<lisp::Value>& args) {
    CallResult out;
    const detail::Definition* def = detail::findDefinition(name);
    if (!def) return out;
    out.defined = true;
    // The definition's name for the messages: the call may take the definition back.
    const std::string fname = def->name;
    lisp::Value v = detail::callDefinition(*def, fname, args);
    if (!lisp::isNoValue(v)) out.value = std::move(v);
    return out;
}

}  // namespace khost
