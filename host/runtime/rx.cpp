// Runtime classes: class descriptors, the system registry, the dynamic linker and the command
// stack.
#include "internal.h"
#include "khost/text.h"
#include "runtime/runtime.h"

#include <cstring>
#include <map>
#include <stdexcept>

using khost::detail::LoadedModule;

// ---------------------------------------------------------------------------------------------
// Class descriptors. Each lives for the whole process: modules keep pointers to them.

namespace {

AcRxClass* makeClass(const char* name, AcRxClass* parent) { return new AcRxClass(name, parent); }

AcRxClass* objectClass() {
    static AcRxClass* c = makeClass("AcRxObject", nullptr);
    return c;
}

}  // namespace

AcRxObject::AcRxObject() = default;
AcRxObject::~AcRxObject() = default;
AcRxClass* AcRxObject::isA() const { return objectClass(); }

AcRxClass::AcRxClass(const char* name, AcRxClass* parent) : parent_(parent) {
    size_t n = name ? std::strlen(name) : 0;
    if (n >= sizeof name_) throw std::length_error("class name longer than 255 bytes");
    std::memcpy(name_, name ? name : "", n);
    name_[n] = '\0';
}
AcRxClass::~AcRxClass() = default;
AcRxClass* AcRxClass::isA() const { return desc(); }
const char* AcRxClass::name() const { return name_; }
AcRxClass* AcRxClass::myParent() const { return parent_; }

bool AcRxClass::isDerivedFrom(const AcRxClass* other) const {
    if (!other) return false;
    for (const AcRxClass* c = this; c; c = c->parent_)
        if (c == other) return true;
    return false;
}

AcRxClass* AcRxClass::desc() {
    static AcRxClass* c = makeClass("AcRxClass", objectClass());
    return c;
}
AcRxClass* AcRxDictionary::desc() {
    static AcRxClass* c = makeClass("AcRxDictionary", objectClass());
    return c;
}
AcRxClass* AcRxDynamicLinker::desc() {
    static AcRxClass* c = makeClass("AcRxDynamicLinker", objectClass());
    return c;
}
AcRxClass* AcEdCommandStack::desc() {
    static AcRxClass* c = makeClass("AcEdCommandStack", objectClass());
    return c;
}

// One command of the stack. Modules only ever see it as an opaque pointer.
class AcEdCommand {
public:
    std::string group;
    std::string globalName;
    std::string localName;
    int32_t flags = 0;
    AcEdFunctionPtr function = nullptr;
    AcEdUIContext* context = nullptr;
    int fcode = 0;
    void* resource = nullptr;
    LoadedModule* module = nullptr;  // the module being messaged when it was added
};

namespace {

bool sameName(const std::string& a, const char* b) {
    return khost::text::sameFoldedName(a.data(), a.size(), b, std::strlen(b), khost::detail::currentIsDbcs());
}

// A dictionary that holds its objects by pointer and owns none of them.
class Dictionary : public AcRxDictionary {
public:
    AcRxObject* at(const char* key) const override {
        if (!key) return nullptr;
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second;
    }
    AcRxClass* isA() const override { return AcRxDictionary::desc(); }
    void put(const std::string& key, AcRxObject* obj) {
        if (obj)
            entries_[key] = obj;
        else
            entries_.erase(key);
    }
    void clear() { entries_.clear(); }

private:
    std::map<std::string, AcRxObject*> entries_;
};

class DynamicLinker : public AcRxDynamicLinker {
public:
    AcRxClass* isA() const override { return AcRxDynamicLinker::desc(); }

    // The request is recorded on the module being messaged, with the packet as given; it counts
    // as that module's own only when the packet is its appId.
    bool unlockApplication(void* appId) const override {
        LoadedModule* m = requester(appId);
        if (!m) return false;
        ++m->info.unlockCalls;
        m->info.unlockPacket = appId;
        if (appId == m->appId()) m->info.unlocked = true;
        return appId == m->appId();
    }
    bool registerAppMDIAware(void* appId) const override {
        LoadedModule* m = requester(appId);
        if (!m) return false;
        ++m->info.mdiCalls;
        m->info.mdiPacket = appId;
        if (appId == m->appId()) m->info.mdiAware = true;
        return appId == m->appId();
    }

private:
    static LoadedModule* requester(void* appId) {
        if (LoadedModule* m = khost::detail::activeModule()) return m;
        return khost::detail::moduleByAppId(appId);
    }
};

class CommandStack : public AcEdCommandStack {
public:
    AcRxClass* isA() const override { return AcEdCommandStack::desc(); }

    Acad::ErrorStatus addCommand(const char* cmdGroupName, const char* cmdGlobalName,
                                 const char* cmdLocalName, int32_t commandFlags,
                                 AcEdFunctionPtr functionAddr, AcEdUIContext* UIContext, int fcode,
                                 void* hResourceHandle, AcEdCommand** cmdPtr) override {
        if (cmdPtr) *cmdPtr = nullptr;
        if (!cmdGroupName || !*cmdGroupName || !cmdGlobalName || !*cmdGlobalName || !functionAddr)
            return Acad::eInvalidInput;
        for (const auto& c : commands_)
            if (sameName(c->group, cmdGroupName) && sameName(c->globalName, cmdGlobalName))
                return Acad::eDuplicateKey;
        auto c = std::make_unique<AcEdCommand>();
        c->group = cmdGroupName;
        c->globalName = cmdGlobalName;
        c->localName = cmdLocalName && *cmdLocalName ? cmdLocalName : cmdGlobalName;
        c->flags = commandFlags;
        c->function = functionAddr;
        c->context = UIContext;
        c->fcode = fcode;
        c->resource = hResourceHandle;
        c->module = khost::detail::activeModule();
        if (cmdPtr) *cmdPtr = c.get();
        commands_.push_back(std::move(c));
        return Acad::eOk;
    }

    Acad::ErrorStatus removeGroup(const char* groupName) override {
        if (!groupName) return Acad::eInvalidInput;
        size_t before = commands_.size();
        std::vector<std::unique_ptr<AcEdCommand>> kept;
        for (auto& c : commands_)
            if (!sameName(c->group, groupName)) kept.push_back(std::move(c));
        commands_ = std::move(kept);
        return commands_.size() == before ? Acad::eKeyNotFound : Acad::eOk;
    }

    // The command a name runs: by global or local name, without regard to case; the latest
    // added wins when two groups hold the same name.
    const AcEdCommand* find(const std::string& name, bool localToo) const {
        for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) {
            const AcEdCommand& c = **it;
            if (sameName(c.globalName, name.c_str())) return &c;
            if (localToo && sameName(c.localName, name.c_str())) return &c;
        }
        return nullptr;
    }

    void forget(const LoadedModule* m) {
        std::vector<std::unique_ptr<AcEdCommand>> kept;
        for (auto& c : commands_)
            if (c->module != m) kept.push_back(std::move(c));
        commands_ = std::move(kept);
    }
    void clear() { commands_.clear(); }

private:
    std::vector<std::unique_ptr<AcEdCommand>> commands_;
};

struct Runtime {
    Dictionary registry;
    Dictionary classes;
    DynamicLinker linker;
    CommandStack commands;

    Runtime() { restore(); }
    void restore() {
        classes.clear();
        classes.put("AcRxObject", objectClass());
        classes.put("AcRxClass", AcRxClass::desc());
        classes.put("AcRxDictionary", AcRxDictionary::desc());
        classes.put("AcRxDynamicLinker", AcRxDynamicLinker::desc());
        classes.put("AcEdCommandStack", AcEdCommandStack::desc());
        registry.clear();
        registry.put("DynamicLinker", &linker);
        registry.put("ACAD_REGISTERED_COMMANDS", &commands);
        registry.put("ClassDictionary", &classes);
    }
};

// Never destroyed: modules may still hold these objects while the process exits.
Runtime& runtime() {
    static Runtime* r = new Runtime;
    return *r;
}

}  // namespace

AcRxDictionary* acrxSysRegistry() { return &runtime().registry; }

namespace khost {

void registryPut(const std::string& key, AcRxObject* obj) { runtime().registry.put(key, obj); }
AcRxObject* registryGet(const std::string& key) { return runtime().registry.at(key.c_str()); }

bool Host::hasCommand(const std::string& globalName) const {
    return runtime().commands.find(globalName, false) != nullptr;
}

std::optional<std::string> Host::commandGroup(const std::string& globalName) const {
    const AcEdCommand* c = runtime().commands.find(globalName, false);
    if (!c) return std::nullopt;
    return c->group;
}

bool Host::runCommand(const std::string& typed) {
    // Scripts of the CAD program write _NAME (the global name) and .NAME (the command itself,
    // never a redefinition).
    const size_t skip = typed.find_first_not_of("._");
    const std::string name = skip == std::string::npos ? typed : typed.substr(skip);
    const AcEdCommand* c = runtime().commands.find(name, true);
    if (!c) return detail::runHostCommandTyped(name);
    // The command may remove its own group while it runs: call through copies.
    AcEdFunctionPtr fn = c->function;
    LoadedModule* m = c->module;
    UndoLog* log = hasDrawing() ? &current().undo() : nullptr;
    if (log) log->beginStep(khost::text::foldName(name, detail::currentIsDbcs()));
    detail::runCommandFunction(fn, m);
    if (log && hasDrawing() && log == &current().undo()) log->endStep(true);
    return true;
}

namespace detail {

std::optional<StackCommand> findStackCommand(const std::string& name) {
    const AcEdCommand* c = runtime().commands.find(name, true);
    if (!c) return std::nullopt;
    return StackCommand{c->function, c->module};
}

void forgetCommands(const LoadedModule* m) { runtime().commands.forget(m); }
void resetCommands() { runtime().commands.clear(); }
void resetRegistry() { runtime().restore(); }

}  // namespace detail
}  // namespace khost
