// What the host's runtime tests share: a fresh host per test and access to the probe modules.
#ifndef TESTS_HOSTRT_PROBE_H
#define TESTS_HOSTRT_PROBE_H

#include "khost/host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace hostrt {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { khost::host().reset(); }
    void TearDown() override { khost::host().reset(); }

    // Loads a module and fails the test when the host refuses it.
    void load(const char* path) {
        std::string error;
        ASSERT_TRUE(khost::host().loadModule(path, &error)) << error;
    }
};

// True while the library is loaded in the process.
inline bool isLoaded(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// A probe's own export, found in the loaded library; null when it is not loaded.
inline void* probeSymbol(const char* path, const char* name) {
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    void* sym = dlsym(h, name);
    dlclose(h);  // the host's own reference keeps it loaded
    return sym;
}

// What the probe logged since the host's handshake with it.
inline std::string probeLog(const char* path = PROBE_MODULE) {
    auto fn = reinterpret_cast<const char* (*)()>(probeSymbol(path, "probe_log"));
    return fn ? fn() : "<not loaded>";
}

inline std::string hex(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace hostrt

#endif
