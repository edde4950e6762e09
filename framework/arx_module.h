// The module's single application object: one virtual operation per host message, the function
// table, and the registration of its LISP functions and command with the host.
#ifndef KESTAVOR_FRAMEWORK_ARX_MODULE_H
#define KESTAVOR_FRAMEWORK_ARX_MODULE_H

#include "framework/arxhost.h"
#include "framework/function_table.h"

#include <cstdint>

namespace kestavor {

constexpr int kGroupNameSize = 256;  // 255 characters and a terminator

class ArxModule {
public:
    ArxModule();
    virtual ~ArxModule();
    ArxModule(const ArxModule&) = delete;
    ArxModule& operator=(const ArxModule&) = delete;

    // 1 when done, 0 when not. Mode 1 selects every entry; any other mode only the entries that
    // are also registered for direct calls.
    virtual int32_t defineFunctions(int32_t mode);
    virtual int32_t invokeFunction();
    virtual int32_t undefineFunctions(int32_t mode);

    // One handler per host message, in code order 0 to 13.
    virtual void onNull() {}
    virtual void onInitApp();
    virtual void onUnloadApp();
    virtual void onLoadDwg();
    virtual void onUnloadDwg() {}
    virtual void onInvokeSubr();
    virtual void onConfig() {}
    virtual void onEnd() {}
    virtual void onQuit() {}
    virtual void onSave() {}
    virtual void onDependency() {}
    virtual void onNoDependency() {}
    virtual void onOleUnloadApp() {}
    virtual void onPreQuit() {}

    // Runs the handler of the message and returns the reply for the host (always 0).
    int32_t dispatch(int32_t message, void* packet);

    // RTNORM when the text, terminator included, fits the 256-byte field; RTERROR otherwise,
    // and then the field is unchanged.
    int setGroupName(const char* text);
    // Start-up services, then every command entry into the host's command stack.
    void registerCommands();
    void removeCommandGroup();

    FunctionTable& table() { return table_; }
    const FunctionTable& table() const { return table_; }
    int32_t currentMessage() const { return currentMessage_; }
    int32_t replyCode() const { return replyCode_; }
    const char* groupName() const { return groupName_; }

private:
    FunctionTable table_;
    int32_t currentMessage_ = 0;
    int32_t replyCode_ = 0;
    char groupName_[kGroupNameSize] = {};
};

// The static application object of the library.
ArxModule& theModule();

// The host's runtime objects from the system registry; null when the key is missing or the
// object found is not of the expected class. An object that reports no class is accepted.
AcRxDynamicLinker* findDynamicLinker();
AcEdCommandStack* findCommandStack();

}  // namespace kestavor

#endif
