// The library's three exports: the entry point the host sends its messages to, the API-version
// handshake, and an empty hook. Everything else of the module stays hidden.
#include "framework/arx_module.h"

#if defined(_WIN32)
#define KESTAVOR_EXPORT __declspec(dllexport)
#else
#define KESTAVOR_EXPORT __attribute__((visibility("default")))
#endif

namespace {
// The host's version word from the last handshake.
int32_t gHostApiVersion = 0;
}  // namespace

extern "C" {

KESTAVOR_EXPORT int32_t acrxEntryPoint(int32_t msg, void* pkt) {
    // Nothing the module does may unwind into the host.
    try {
        return kestavor::theModule().dispatch(msg, pkt);
    } catch (...) {
        return AcRx::kRetOK;
    }
}

KESTAVOR_EXPORT int32_t acrxGetApiVersion(int32_t hostVersion) {
    gHostApiVersion = hostVersion;
    return ACRX_API_VERSION;
}

KESTAVOR_EXPORT void _SetacrxPtp(void) {}

}  // extern "C"
