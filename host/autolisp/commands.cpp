// LISP's way into the command line: command, vl-cmdf and command-s pass their arguments as the
// answers of the host's commands (and the module's), and the host's commands read and set the
// system variables through getvar and setvar.
#include "autolisp/builtins.h"

#include "khost/host.h"

namespace khost::lisp {

namespace {

using Kind = Value::Kind;

// What a command takes as an answer: a text, a number, a point, an entity name, a selection set;
// nil and T as the CAD program passes them.
void checkAnswers(const Args& a) {
    for (const Value& v : a) {
        switch (v.kind) {
        case Kind::Str:
        case Kind::Int:
        case Kind::Real:
        case Kind::EName:
        case Kind::PickSet:
        case Kind::Nil:
        case Kind::T:
            break;
        case Kind::List: {
            const size_t n = listLength(v);
            bool numbers = n >= 2 && n <= 3 && v.listEnd().isNil();
            for (const Value& x : v.elements()) numbers = numbers && x.isNumber();
            if (!numbers) badType("point", v);
            break;
        }
        default:
            badType("stringp", v);
        }
    }
}

Value callBuiltin(Interp& in, const char* name, Args args) {
    std::optional<Value> fn = in.valueOf(name);
    if (!fn || fn->kind != Kind::Func) return Value::nil();
    return in.call(*fn, args);
}

// Prompts and answers show as CMDECHO 1 shows them, where the command line shows prompts.
bool echoes(Interp& in) {
    if (!host().promptsShown()) return false;
    try {
        const std::optional<Value> v = systemVariable(in, "CMDECHO");
        return !(v && v->kind == Kind::Int && v->integer == 0);
    } catch (const LispError&) {
        return true;
    }
}

Value runCommands(Interp& in, Args& a, bool mayWait) {
    checkAnswers(a);
    if (a.empty()) {
        host().commandFromLisp(a, false, mayWait);  // cancels a command left waiting
        return Value::nil();
    }
    const Host::CommandOutcome r = host().commandFromLisp(a, echoes(in), mayWait);
    // An unknown command, or one cancelled for a refused answer, abandons the expression.
    if (r == Host::CommandOutcome::Unknown || r == Host::CommandOutcome::Cancelled) throw LispError("Function cancelled");
    return Value::t();
}

const Builtin kCommandRows[] = {
    {"COMMAND", 0, kMany, [](Interp& in, Args& a) {
        runCommands(in, a, true);
        return Value::nil();
    }},
    {"VL-CMDF", 0, kMany, [](Interp& in, Args& a) { return runCommands(in, a, true); }},
    // command-s: the command runs to its end within the call; running out of answers cancels it.
    {"COMMAND-S", 0, kMany, [](Interp& in, Args& a) {
        runCommands(in, a, false);
        return Value::nil();
    }},
};

// The interpreter whose getvar and setvar the host's commands use: the one made last.
Interp* variableInterp = nullptr;

}  // namespace

BuiltinRows commandBuiltins() { return rowsOf(kCommandRows); }

void installVariableAccess(Interp& in) {
    variableInterp = &in;
    Host::VariableAccess access;
    access.get = [](const std::string& name) -> std::optional<Value> {
        if (!variableInterp) return std::nullopt;
        try {
            return systemVariable(*variableInterp, name);
        } catch (const LispError&) {
            return std::nullopt;
        }
    };
    access.set = [](const std::string& name, const Value& v) {
        if (!variableInterp) return false;
        try {
            return !callBuiltin(*variableInterp, "SETVAR", {Value::ofStr(name), v}).isNil();
        } catch (const LispError&) {
            return false;
        }
    };
    host().setVariableAccess(std::move(access));
}

void removeVariableAccess(Interp& in) {
    if (variableInterp != &in) return;
    variableInterp = nullptr;
    host().setVariableAccess(Host::VariableAccess{});
}

}  // namespace khost::lisp
