// The host session as a whole: reset, messages to every module, and the one Host object.
#include "runtime/runtime.h"

namespace khost {

Host& host() {
    static Host h;
    return h;
}

void Host::reset() {
    // Modules first: their libraries go before the drawings they were defined in.
    detail::resetSession();
    detail::resetDatabase();
}

int32_t Host::sendMessage(int32_t msg, void* pkt) {
    int32_t reply = AcRx::kRetOK;
    // By index: a module may load another while it handles the message.
    auto& mods = detail::modules();
    for (size_t i = 0; i < mods.size(); ++i) reply = detail::deliver(*mods[i], msg, pkt);
    return reply;
}

namespace detail {

void resetSession() {
    resetModules();
    resetDefinitions();
    resetCommands();
    resetRegistry();
    resetCommandLine();
    resetHostCommands();
}

void drawingOpened(Drawing& d) {
    auto& mods = modules();
    for (size_t i = 0; i < mods.size(); ++i) {
        // The drawing is current already; it stays current for each module in turn.
        makeCurrent(d);
        deliver(*mods[i], AcRx::kLoadDwgMsg, nullptr);
    }
}

}  // namespace detail
}  // namespace khost
