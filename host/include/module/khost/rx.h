// Runtime classes of the host as a module sees them: the entry-point messages, the system
// registry, the dynamic linker and the command stack. A module reaches each object by its key in
// the system registry and accepts it only when its class is, or derives from, the expected one.
#ifndef KHOST_RX_H
#define KHOST_RX_H

#include "khost/ads.h"

#ifdef __cplusplus

namespace AcRx {
// The messages the host sends to a module's acrxEntryPoint, in code order.
enum AppMsgCode {
    kNullMsg = 0,
    kInitAppMsg = 1,
    kUnloadAppMsg = 2,
    kLoadDwgMsg = 3,
    kUnloadDwgMsg = 4,
    kInvkSubrMsg = 5,
    kCfgMsg = 6,
    kEndMsg = 7,
    kQuitMsg = 8,
    kSaveMsg = 9,
    kDependencyMsg = 10,
    kNoDependencyMsg = 11,
    kOleUnloadAppMsg = 12,
    kPreQuitMsg = 13
};
// The module's reply: 0 is the host's success reply.
enum AppRetCode { kRetOK = 0, kRetError = 3 };
}  // namespace AcRx

namespace Acad {
enum ErrorStatus { eOk = 0, eInvalidInput = 3, eDuplicateKey = 5, eKeyNotFound = 6, eNotApplicable = 8 };
}

class AcRxClass;

// Base of every runtime object. isA() may answer null: such an object reports no class.
class KHOST_API AcRxObject {
public:
    AcRxObject();
    virtual ~AcRxObject();
    virtual AcRxClass* isA() const;
    AcRxObject(const AcRxObject&) = delete;
    AcRxObject& operator=(const AcRxObject&) = delete;
};

// A class descriptor: a name and the parent class it derives from.
class KHOST_API AcRxClass : public AcRxObject {
public:
    AcRxClass(const char* name, AcRxClass* parent);
    ~AcRxClass() override;
    AcRxClass* isA() const override;
    const char* name() const;
    AcRxClass* myParent() const;
    // True when this class is other or derives from it, through any number of parents.
    bool isDerivedFrom(const AcRxClass* other) const;
    static AcRxClass* desc();

private:
    char name_[256];
    AcRxClass* parent_;
};

// A dictionary of runtime objects by key.
class KHOST_API AcRxDictionary : public AcRxObject {
public:
    virtual AcRxObject* at(const char* key) const = 0;
    static AcRxClass* desc();
};

// The host's system registry: "DynamicLinker", "ACAD_REGISTERED_COMMANDS", "ClassDictionary".
KHOST_API AcRxDictionary* acrxSysRegistry();

class KHOST_API AcRxDynamicLinker : public AcRxObject {
public:
    // Allow the host to unload the application later; appId is the packet of message 1.
    virtual bool unlockApplication(void* appId) const = 0;
    // Register the application as serving several open drawings at once.
    virtual bool registerAppMDIAware(void* appId) const = 0;
    static AcRxClass* desc();
};

class AcEdUIContext;
class AcEdCommand;

class KHOST_API AcEdCommandStack : public AcRxObject {
public:
    virtual Acad::ErrorStatus addCommand(const char* cmdGroupName, const char* cmdGlobalName,
                                         const char* cmdLocalName, int32_t commandFlags,
                                         AcEdFunctionPtr functionAddr, AcEdUIContext* UIContext,
                                         int fcode, void* hResourceHandle,
                                         AcEdCommand** cmdPtr) = 0;
    virtual Acad::ErrorStatus removeGroup(const char* groupName) = 0;
    static AcRxClass* desc();
};

#endif  // __cplusplus

// The three exports of a module, found by name when the host loads it.
#ifdef __cplusplus
extern "C" {
#endif
typedef int32_t (*AcrxEntryPointFunc)(int32_t msg, void* pkt);
typedef int32_t (*AcrxGetApiVersionFunc)(int32_t hostVersion);
typedef void (*SetAcrxPtpFunc)(void);
#ifdef __cplusplus
}
#endif

// API-version handshake of this interface generation. The host calls the module's
// acrxGetApiVersion with its own version word; the module answers with the word it was built
// for, ACRX_API_VERSION; the host loads the module only when the major halves agree.
#define ACRX_API_VERSION_MAJOR 16
#define ACRX_API_VERSION_MINOR 2
#define ACRX_API_VERSION ((int32_t)((ACRX_API_VERSION_MAJOR << 16) | ACRX_API_VERSION_MINOR))

#endif
