// The running half of the host, shared by its source files: loaded modules, the message being
// sent, LISP definitions and calls, the command stack and the registry.
#ifndef KHOST_RUNTIME_H
#define KHOST_RUNTIME_H

#include "internal.h"

#include <functional>
#include <memory>
#include <optional>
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

// A command of the command stack by its global or local name, as runCommand finds it.
struct StackCommand {
    AcEdFunctionPtr function = nullptr;
    LoadedModule* module = nullptr;
};
std::optional<StackCommand> findStackCommand(const std::string& name);
// The host's own commands (commands.cpp): runs one typed at the command line; false when the
// host has no command of that name.
bool runHostCommandTyped(const std::string& name, const std::string& rest = std::string());
// Replaces the source that readInput asks, handing back the one it replaces.
using InputSource = std::function<std::optional<std::string>(const std::string& prompt)>;
InputSource swapInputSource(InputSource source);

// Takes back what a module left behind when it goes: its definitions, registered functions and
// commands, whose addresses would otherwise outlive its library.
void forgetModule(const LoadedModule* m);
void forgetDefinitions(const LoadedModule* m);
void forgetCommands(const LoadedModule* m);

// Back to nothing, each for its own file.
void resetModules();       // libraries closed without messages (locked ones stay open)
void resetDefinitions();   // definitions, registered functions, the call in progress
void resetCommands();      // the command stack emptied
void resetRegistry();      // the registry with its three keys
void resetCommandLine();   // output captured, no input
void resetHostCommands();  // no command waiting, no variable access

}  // namespace khost::detail

#endif
