// The builtins around a program's run: catching errors (vl-catch-all-apply and its error
// object), exit and quit, set and atoms-family, the process environment, messages (prompt,
// alert), menucmd with its DIESEL expressions, and the host's modules (arxload, arx).
#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/text.h"

#include "khost/host.h"

#include <cstdlib>
#include <filesystem>

namespace khost::lisp {

namespace {

Value catchError(const std::string& message) {
    auto c = std::make_shared<Callable>();
    c->kind = Callable::Kind::CatchError;
    c->name = message;
    return Value::ofFunc(std::move(c));
}

const Callable* caughtError(const Value& v) {
    const Callable* c = v.func();
    return c && c->kind == Callable::Kind::CatchError ? c : nullptr;
}

// (vl-catch-all-apply fn args): the value of the call, or an error object that holds its message;
// no *error* runs for an error caught here.
Value catchAllApply(Interp& in, Args& a) {
    Value fn = in.functionOf(a[0]);
    Args callArgs;
    for (const Value& v : properListArg(a[1]).elements()) callArgs.push_back(v);
    Interp::Catching catching(in);
    try {
        return in.call(fn, callArgs);
    } catch (const LispError& e) {
        // A cancel still stops the input: a loop of caught calls could not be stopped else.
        if (cancelRequested()) throw;
        return catchError(e.what());
    }
}

// The symbols that have a value, newest first, as names (format 1) or symbols (0); with a list
// of names, each one's symbol or name when it has a value, else nil.
Value atomsFamily(Interp& in, Args& a) {
    const int32_t format = intArg(a[0]);
    if (format != 0 && format != 1) badValue(a[0]);
    auto shown = [format](int32_t sym) { return format == 1 ? Value::ofStr(symbolName(sym)) : Value::symbol(sym); };
    ListBuilder out;
    if (a.size() == 2 && !a[1].isNil()) {
        for (const Value& name : properListArg(a[1]).elements()) {
            const int32_t sym = symbolNumber(text::foldName(stringArg(name), text::isDbcsCodePage(host().hasDrawing() ? host().current().codePage : "ANSI_949")));
            out.push(sym != 0 && in.isBound(sym) ? shown(sym) : Value::nil());
        }
        return out.take();
    }
    for (int32_t sym = symbolCount() - 1; sym > 0; --sym) {
        checkCancel();
        if (!in.valueOf(sym).isNil()) out.push(shown(sym));
    }
    return out.take();
}

// An environment variable's name: no empty name, none with "=" in it.
std::string envName(const Value& v) {
    const std::string& name = stringArg(v);
    if (name.empty() || name.find('=') != std::string::npos) badValue(v);
    return name;
}

// arxload: a module of this host, loaded from the file named (with .arx added when the name has
// no extension and no such file is there); the name when it is loaded, or already was.
Value arxLoad(Interp& in, Args& a) {
    const std::string& given = stringArg(a[0]);
    auto path = in.fromCodePage(given);
    if (!path) badValue(a[0]);
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string file = *path;
    if (!fs::exists(file, ec) && fs::path(file).extension().empty()) file += ".arx";
    for (const ModuleInfo& m : host().loadedModules())
        if (fs::equivalent(m.path, file, ec)) return a[0];
    std::string error;
    if (host().loadModule(file, &error)) return a[0];
    if (a.size() == 2) return a[1];
    throw LispError("ARXLOAD failed: " + print(a[0]) + (error.empty() ? "" : ": " + error));
}

Value arxList(Interp& in, Args&) {
    ListBuilder out;
    for (const ModuleInfo& m : host().loadedModules()) {
        std::string name = std::filesystem::path(m.path).filename().string();
        auto shown = in.toCodePage(name);
        out.push(Value::ofStr(shown ? *shown : name));
    }
    return out.take();
}

const Builtin kControlRows[] = {
    {"VL-CATCH-ALL-APPLY", 2, 2, catchAllApply},
    {"VL-CATCH-ALL-ERROR-P", 1, 1, [](Interp&, Args& a) { return boolValue(caughtError(a[0]) != nullptr); }},
    {"VL-CATCH-ALL-ERROR-MESSAGE", 1, 1, [](Interp&, Args& a) {
        const Callable* c = caughtError(a[0]);
        if (!c) badType("vl-catch-all-apply-error", a[0]);
        return Value::ofStr(c->name);
    }},
    // Both end the running program as an error does, *error* called with their message.
    {"EXIT", 0, 0, [](Interp&, Args&) -> Value { throw LispError("quit / exit abort"); }},
    {"QUIT", 0, 0, [](Interp&, Args&) -> Value { throw LispError("quit / exit abort"); }},
    {"SET", 2, 2, [](Interp& in, Args& a) {
        if (a[0].kind != Value::Kind::Sym || isNoValue(a[0])) badType("symbolp", a[0]);
        in.setValue(a[0].integer, a[1]);
        return a[1];
    }},
    {"ATOMS-FAMILY", 1, 2, atomsFamily},
    {"GETENV", 1, 1, [](Interp& in, Args& a) {
        auto name = in.fromCodePage(envName(a[0]));
        if (!name) badValue(a[0]);
        const char* value = std::getenv(name->c_str());
        if (!value) return Value::nil();
        auto shown = in.toCodePage(value);
        return shown ? Value::ofStr(*shown) : Value::nil();
    }},
    {"SETENV", 2, 2, [](Interp& in, Args& a) {
        auto name = in.fromCodePage(envName(a[0]));
        auto value = in.fromCodePage(stringArg(a[1]));
        if (!name) badValue(a[0]);
        if (!value) badValue(a[1]);
#if defined(_WIN32)
        if (_putenv_s(name->c_str(), value->c_str()) != 0) badValue(a[0]);
#else
        if (::setenv(name->c_str(), value->c_str(), 1) != 0) badValue(a[0]);
#endif
        return a[1];
    }},
    {"PROMPT", 1, 1, [](Interp& in, Args& a) {
        in.write(stringArg(a[0]));
        return Value::nil();
    }},
    // The CAD program shows the text in a message box; here it is a line of the command line.
    {"ALERT", 1, 1, [](Interp& in, Args& a) {
        in.write(stringArg(a[0]) + "\n");
        return Value::nil();
    }},
    // "M=" evaluates a DIESEL expression and gives its text; the menus the other forms change
    // are not here, and they give nil.
    {"MENUCMD", 1, 1, [](Interp& in, Args& a) {
        const std::string& s = stringArg(a[0]);
        if (s.size() >= 2 && (s[0] == 'M' || s[0] == 'm') && s[1] == '=') return Value::ofStr(diesel(in, s.substr(2)));
        return Value::nil();
    }},
    {"ARXLOAD", 1, 2, arxLoad},
    {"ARX", 0, 0, arxList},
};

}  // namespace

BuiltinRows controlBuiltins() { return rowsOf(kControlRows); }

}  // namespace khost::lisp
