#include "framework/arx_module.h"

#include "framework/handlers.h"
#include "framework/startup.h"

#include <cstring>

namespace kestavor {
namespace {

constexpr int32_t kLastMessage = AcRx::kPreQuitMsg;

// "\n함수(%s)를 정의할 수 없습니다!" in code page 949.
const char kCannotDefine[] =
    "\n\xc7\xd4\xbc\xf6(%s)\xb8\xa6 \xc1\xa4\xc0\xc7\xc7\xd2 \xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf"
    "\xb4\xd9!";
// "\n함수(%s)를 외부호출용으로 정의할 수 없습니다!" in code page 949.
const char kCannotRegister[] =
    "\n\xc7\xd4\xbc\xf6(%s)\xb8\xa6 \xbf\xdc\xba\xce\xc8\xa3\xc3\xe2\xbf\xeb\xc0\xb8\xb7\xce "
    "\xc1\xa4\xc0\xc7\xc7\xd2 \xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9!";

ArxModule gModule;

// The command stack's class descriptor, looked up once and kept for the library's life.
AcRxClass* gCommandStackClass = nullptr;

// True when obj may be used as an object of the class desc: it reports no class, or its class
// is desc or derives from it.
bool isOfClass(const AcRxObject* obj, const AcRxClass* desc) {
    const AcRxClass* cls = obj->isA();
    return cls == nullptr || (desc != nullptr && cls->isDerivedFrom(desc));
}

AcRxObject* registryEntry(const char* key) {
    AcRxDictionary* registry = acrxSysRegistry();
    return registry == nullptr ? nullptr : registry->at(key);
}

AcRxClass* commandStackClass() {
    if (gCommandStackClass != nullptr) return gCommandStackClass;
    AcRxObject* dictionary = registryEntry("ClassDictionary");
    if (dictionary == nullptr || !isOfClass(dictionary, AcRxDictionary::desc())) return nullptr;
    AcRxObject* desc = static_cast<AcRxDictionary*>(dictionary)->at("AcEdCommandStack");
    // A class descriptor always reports its class; anything else under the name is not one.
    if (desc == nullptr || desc->isA() == nullptr || !desc->isA()->isDerivedFrom(AcRxClass::desc()))
        return nullptr;
    gCommandStackClass = static_cast<AcRxClass*>(desc);
    return gCommandStackClass;
}

}  // namespace

ArxModule& theModule() { return gModule; }

AcRxDynamicLinker* findDynamicLinker() {
    AcRxObject* obj = registryEntry("DynamicLinker");
    if (obj == nullptr || !isOfClass(obj, AcRxDynamicLinker::desc())) return nullptr;
    return static_cast<AcRxDynamicLinker*>(obj);
}

AcEdCommandStack* findCommandStack() {
    AcRxObject* obj = registryEntry("ACAD_REGISTERED_COMMANDS");
    if (obj == nullptr) return nullptr;
    AcRxClass* desc = commandStackClass();
    if (desc == nullptr || !isOfClass(obj, desc)) return nullptr;
    return static_cast<AcEdCommandStack*>(obj);
}

ArxModule::ArxModule() = default;

// The table frees its block; no host operation is called while the library unloads.
ArxModule::~ArxModule() = default;

int32_t ArxModule::dispatch(int32_t message, void* packet) {
    currentMessage_ = message;
    replyCode_ = 0;
    if (static_cast<uint32_t>(message) > static_cast<uint32_t>(kLastMessage)) return replyCode_;

    switch (message) {
    case AcRx::kNullMsg: onNull(); break;
    case AcRx::kInitAppMsg:
        if (AcRxDynamicLinker* linker = findDynamicLinker()) linker->unlockApplication(packet);
        if (AcRxDynamicLinker* linker = findDynamicLinker()) linker->registerAppMDIAware(packet);
        onInitApp();
        break;
    case AcRx::kUnloadAppMsg: onUnloadApp(); break;
    case AcRx::kLoadDwgMsg: onLoadDwg(); break;
    case AcRx::kUnloadDwgMsg: onUnloadDwg(); break;
    case AcRx::kInvkSubrMsg: onInvokeSubr(); break;
    case AcRx::kCfgMsg: onConfig(); break;
    case AcRx::kEndMsg: onEnd(); break;
    case AcRx::kQuitMsg: onQuit(); break;
    case AcRx::kSaveMsg: onSave(); break;
    case AcRx::kDependencyMsg: onDependency(); break;
    case AcRx::kNoDependencyMsg: onNoDependency(); break;
    case AcRx::kOleUnloadAppMsg: onOleUnloadApp(); break;
    case AcRx::kPreQuitMsg: onPreQuit(); break;
    }
    return replyCode_;
}

void ArxModule::onInitApp() {
    addLispFunctions(&table_);
    table_.add("KESTAVOR", kestavorCommand, kCommand);
    setGroupName("Pelmorant");
    registerCommands();
}

void ArxModule::onUnloadApp() { removeCommandGroup(); }

void ArxModule::onLoadDwg() { defineFunctions(1); }

void ArxModule::onInvokeSubr() { invokeFunction(); }

int ArxModule::setGroupName(const char* text) {
    if (text == nullptr) return RTERROR;
    std::size_t length = std::strlen(text);
    if (length >= sizeof groupName_) return RTERROR;
    std::memcpy(groupName_, text, length + 1);
    return RTNORM;
}

void ArxModule::registerCommands() {
    runStartupServices(acedPrompt);
    for (int32_t i = 0; i < table_.count(); ++i) {
        const FunctionEntry& entry = table_.at(i);
        if (entry.kind != kCommand) continue;
        const char* name = entry.name;
        if (std::strncmp(name, "C:", 2) == 0) name += 2;
        char command[kGroupNameSize];
        std::size_t length = std::strlen(name);
        if (length >= sizeof command) continue;  // no command name of the host is that long
        std::memcpy(command, name, length + 1);

        AcEdCommandStack* stack = findCommandStack();
        if (stack == nullptr) continue;
        stack->addCommand(groupName_, command, command, 0, entry.handler, nullptr, -1, nullptr,
                          nullptr);
    }
}

void ArxModule::removeCommandGroup() {
    AcEdCommandStack* stack = findCommandStack();
    if (stack == nullptr) return;
    stack->removeGroup(groupName_);
}

int32_t ArxModule::defineFunctions(int32_t mode) {
    for (int32_t i = 0; i < table_.count(); ++i) {
        const FunctionEntry& entry = table_.at(i);
        if (mode != 1 && entry.kind != kRegisteredFunction) continue;
        if (acedDefun(entry.name, static_cast<short>(i)) != RTNORM) {
            acutPrintf(kCannotDefine, entry.name);
            return 0;
        }
        if (entry.kind == kRegisteredFunction && acedRegFunc(entry.handler, i) != RTNORM) {
            acutPrintf(kCannotRegister, entry.name);
            return 0;
        }
    }
    return 1;
}

int32_t ArxModule::invokeFunction() {
    if (table_.count() == 0) return 0;
    int code = acedGetFunCode();
    if (code < 0 || code >= table_.count()) {
        acutPrintf("\nUnknown subroutine!");
        return 0;
    }
    const FunctionEntry& entry = table_.at(code);
    int status = entry.handler();
    if (entry.kind == kCommand)
        acedRetVoid();
    else if (status != RTNORM)
        acedRetNil();
    return 1;
}

int32_t ArxModule::undefineFunctions(int32_t mode) {
    for (int32_t i = 0; i < table_.count(); ++i) {
        const FunctionEntry& entry = table_.at(i);
        if (mode == 1 || entry.kind == kRegisteredFunction)
            acedUndef(entry.name, static_cast<short>(i));
    }
    table_.clear();
    return 1;
}

}  // namespace kestavor
