// What the runtime part of the host (module loading and messages, the command stack, the
// registry, the command line) shares among its own files, beyond what internal.h gives the rest
// of the host.
#ifndef KHOST_RUNTIME_H
#define KHOST_RUNTIME_H

#include "internal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace khost::detail {

// Loaded modules in load order.
std::vector<std::unique_ptr<LoadedModule>>& modules();
// Delivers a message to one module once per open drawing, each drawing current while it is
// sent; the drawing that was current is current again afterwards.
void deliverPerDrawing(LoadedModule& m, int32_t msg);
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
void forgetCommands(const LoadedModule* m);

// Back to nothing, each for its own file.
void resetModules();       // libraries closed without messages (locked ones stay open)
void resetCommands();      // the command stack emptied
void resetRegistry();      // the registry with its three keys
void resetCommandLine();   // output captured, no input
void resetHostCommands();  // no command waiting, no variable access

}  // namespace khost::detail

#endif
