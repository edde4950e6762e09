// The running half of the host, shared by its source files: loaded modules, the message being
// sent, LISP definitions and calls, the command stack and the registry.
#ifndef KHOST_RUNTIME_H
#define KHOST_RUNTIME_H

#include "internal.h"

#include <memory>
#include <string>
#include <vector>

namespace khost::detail {

// One module the host loaded (or attached, when it is linked into the process).
struct LoadedModule {
    std::string path;                // empty for an attached module
    void* library = nullptr;         // the library handle; null for an attached module
    AcrxEntryPointFunc entry = nullptr;
    AcrxGetApiVersionFunc version = nullptr;
    SetAcrxPtpFunc ptp = nullptr;
    int32_t apiVersion = 0;          // the module's answer to the handshake
    ModuleInfo info;                 // its file and what it asked of the dynamic linker

    // The packet of message 1 and 2: the module's application id. The address of this object,
    // which does not move while the module is loaded.
    void* appId() { return this; }
};

// Loaded modules in load order.
std::vector<std::unique_ptr<LoadedModule>>& modules();
// The module a message is being delivered to, or null outside a message.
LoadedModule* activeModule();
// Delivers one message to one module, with it marked active for the call.
int32_t deliver(LoadedModule& m, int32_t msg, void* pkt);
// Delivers a message to one module once per open drawing, each drawing current while it is
// sent; the drawing that was current is current again afterwards.
void deliverPerDrawing(LoadedModule& m, int32_t msg);
// Marks a module active (the one being messaged or running a command) for a scope.
class ActiveScope {
public:
    explicit ActiveScope(LoadedModule* m);
    ~ActiveScope();
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    LoadedModule* previous_;
};
// Runs a command's function: its module active, no LISP call in progress.
void runCommandFunction(AcEdFunctionPtr fn, LoadedModule* m);
// The loaded module with this application id, or null.
LoadedModule* moduleByAppId(const void* appId);

// Takes back what a module left behind when it goes: its definitions, registered functions and
// commands, whose addresses would otherwise outlive its library.
void forgetModule(const LoadedModule* m);
void forgetDefinitions(const LoadedModule* m);
void forgetCommands(const LoadedModule* m);

// What a module's output is at the moment (Host::setNoticesHidden, Host::callMessages).
enum class ModuleOutput {
    Other,
    Notice,       // its sign-on, while it initialises
    CallNotice,   // a LISP call of it, before it took its arguments
    CallMessage,  // a LISP call of it, after it took them
};
// The module took its call's arguments: what it prints from now on is no notice.
void noteArgumentsTaken();
struct ModuleOutputAccess;

// Puts what the module's output is in place for a scope; the one it replaced is back
// afterwards. A call scope (name: the function) counts the call when it printed a message, and
// prints what its notice held back when it never took its arguments.
class ModuleOutputScope {
public:
    explicit ModuleOutputScope(ModuleOutput what, const std::string* function = nullptr);
    ~ModuleOutputScope();
    ModuleOutputScope(const ModuleOutputScope&) = delete;
    ModuleOutputScope& operator=(const ModuleOutputScope&) = delete;

private:
    ModuleOutput saved_;
    const std::string* function_;
    std::string held_;     // what the call's notice printed while notices are hidden
    std::string message_;  // what the call printed after taking its arguments
    ModuleOutputScope* outer_;
    friend struct ModuleOutputAccess;
    friend void noteArgumentsTaken();
};

// Back to nothing, each for its own file.
void resetModules();       // libraries closed without messages (locked ones stay open)
void resetDefinitions();   // definitions, registered functions, the call in progress
void resetCommands();      // the command stack emptied
void resetRegistry();      // the registry with its three keys
void resetCommandLine();   // output captured, no input

}  // namespace khost::detail

#endif
