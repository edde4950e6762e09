// Module loading: the library from its file, the three exports, the API-version handshake, and
// the messages of a module's life.
#include "runtime/runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace khost::detail {
namespace {

// --- The platform's library loader.

void* openLibrary(const std::string& path, std::string* why) {
    // The module is the file named: a bare name is a file of the current folder, never one
    // found by searching the system's library folders.
#if defined(_WIN32)
    std::string file = path.find_first_of("/\\:") == std::string::npos ? ".\\" + path : path;
#else
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
#endif
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(file.c_str());
    if (!h) *why = "the system could not load it (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(h);
#else
    // Every symbol bound now, so that an unresolved host operation fails the load rather than a
    // later call; kept local, so that two modules never see each other's symbols.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        *why = e ? e : "the system could not load it";
        // dlerror begins with the file's name, which the caller's message already gives.
        if (why->compare(0, file.size() + 2, file + ": ") == 0) why->erase(0, file.size() + 2);
    }
    return h;
#endif
}

void* findSymbol(void* lib, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
    return dlsym(lib, name);
#endif
}

void closeLibrary(void* lib) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(lib));
#else
    dlclose(lib);
#endif
}

std::vector<std::unique_ptr<LoadedModule>> loaded;
// Libraries of modules that went without unlocking themselves: kept open for good.
std::vector<void*> retained;
LoadedModule* active = nullptr;

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::string versionText(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return std::to_string(u >> 16) + "." + std::to_string(u & 0xFFFF);
}

// Closes a module's library unless the module stayed locked; attached modules have none.
void release(LoadedModule& m) {
    if (!m.library) return;
    if (m.info.unlocked)
        closeLibrary(m.library);
    else
        retained.push_back(m.library);
    m.library = nullptr;
}

// The handshake and the first messages of a module whose exports are known. On refusal the
// module is taken out of the list again and error says why.
bool start(std::unique_ptr<LoadedModule> owned, std::string* error) {
    LoadedModule& m = *owned;
    m.apiVersion = m.version(ACRX_API_VERSION);
    if ((static_cast<uint32_t>(m.apiVersion) >> 16) != ACRX_API_VERSION_MAJOR) {
        setError(error, m.info.path + ": built for interface version " + versionText(m.apiVersion) +
                            ", this host speaks " + versionText(ACRX_API_VERSION));
        m.info.unlocked = true;  // never initialised: nothing can point into it
        release(m);
        return false;
    }
    m.ptp();
    loaded.push_back(std::move(owned));
    m.info.appId = m.appId();
    int32_t reply;
    {
        // What it prints while it initialises is its sign-on.
        ModuleOutputScope signOn(ModuleOutput::Notice);
        reply = deliver(m, AcRx::kInitAppMsg, m.appId());
    }
    if (reply != AcRx::kRetOK) {
        setError(error, m.info.path + ": the module refused to initialise (reply " +
                            std::to_string(reply) + ")");
        forgetModule(&m);
        release(m);
        loaded.pop_back();
        return false;
    }
    deliverPerDrawing(m, AcRx::kLoadDwgMsg);
    return true;
}

}  // namespace

std::vector<std::unique_ptr<LoadedModule>>& modules() { return loaded; }
LoadedModule* activeModule() { return active; }

ActiveScope::ActiveScope(LoadedModule* m) : previous_(active) { active = m; }
ActiveScope::~ActiveScope() { active = previous_; }

int32_t deliver(LoadedModule& m, int32_t msg, void* pkt) {
    ActiveScope scope(&m);
    return m.entry(msg, pkt);
}

void deliverPerDrawing(LoadedModule& m, int32_t msg) {
    if (!host().hasDrawing()) return;
    Drawing* was = &host().current();
    for (Drawing* d : openDrawings()) {
        makeCurrent(*d);
        deliver(m, msg, nullptr);
    }
    makeCurrent(*was);
}

LoadedModule* moduleByAppId(const void* appId) {
    for (auto& m : loaded)
        if (m->appId() == appId) return m.get();
    return nullptr;
}

void forgetModule(const LoadedModule* m) {
    forgetDefinitions(m);
    forgetCommands(m);
}

void resetModules() {
    for (auto& m : loaded) {
        forgetModule(m.get());
        release(*m);
    }
    loaded.clear();
    active = nullptr;
}

}  // namespace khost::detail

namespace khost {

using detail::LoadedModule;

bool Host::loadModule(const std::string& path, std::string* error) {
    std::string why;
    void* lib = detail::openLibrary(path, &why);
    if (!lib) {
        detail::setError(error, "cannot load module " + path + ": " + why);
        return false;
    }
    // The loader hands back the same handle for a library it already holds.
    for (auto& m : detail::loaded)
        if (m->library == lib) {
            detail::closeLibrary(lib);
            detail::setError(error, "module " + path + " is already loaded");
            return false;
        }
    if (std::find(detail::retained.begin(), detail::retained.end(), lib) != detail::retained.end()) {
        detail::closeLibrary(lib);
        detail::setError(error, "module " + path +
                                    " did not unlock itself when it was unloaded and is still in memory");
        return false;
    }

    auto m = std::make_unique<LoadedModule>();
    m->info.path = path;
    m->library = lib;
    m->entry = reinterpret_cast<AcrxEntryPointFunc>(detail::findSymbol(lib, "acrxEntryPoint"));
    m->version = reinterpret_cast<AcrxGetApiVersionFunc>(detail::findSymbol(lib, "acrxGetApiVersion"));
    m->ptp = reinterpret_cast<SetAcrxPtpFunc>(detail::findSymbol(lib, "_SetacrxPtp"));
    const char* missing = !m->entry ? "acrxEntryPoint" : !m->version ? "acrxGetApiVersion"
                                                       : !m->ptp     ? "_SetacrxPtp"
                                                                     : nullptr;
    if (missing) {
        detail::closeLibrary(lib);
        detail::setError(error, path + " is not a module: it does not export " + missing);
        return false;
    }
    return detail::start(std::move(m), error);
}

bool Host::attachModule(const std::string& name, AcrxEntryPointFunc entry,
                        AcrxGetApiVersionFunc version, SetAcrxPtpFunc ptp, std::string* error) {
    if (!entry || !version || !ptp) {
        detail::setError(error, name + " is not a module: an entry point is missing");
        return false;
    }
    for (auto& m : detail::loaded)
        if (m->entry == entry) {
            detail::setError(error, "module " + name + " is already loaded");
            return false;
        }
    auto m = std::make_unique<LoadedModule>();
    m->info.path = name;
    m->entry = entry;
    m->version = version;
    m->ptp = ptp;
    return detail::start(std::move(m), error);
}

void Host::unloadModules() {
    // Last loaded goes first, as a stack unwinds.
    while (!detail::loaded.empty()) {
        LoadedModule& m = *detail::loaded.back();
        detail::deliverPerDrawing(m, AcRx::kUnloadDwgMsg);
        detail::deliver(m, AcRx::kUnloadAppMsg, m.appId());
        detail::forgetModule(&m);
        detail::release(m);
        detail::loaded.pop_back();
    }
}

std::vector<ModuleInfo> Host::loadedModules() const {
    std::vector<ModuleInfo> out;
    for (auto& m : detail::loaded) out.push_back(m->info);
    return out;
}

}  // namespace khost
