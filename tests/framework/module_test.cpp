// ArxModule against the host: message dispatch, initialisation, definitions, invocation and the
// command group. Modules here are linked into the test and attached to the host.
#include "framework/arx_module.h"
#include "framework/handlers.h"
#include "framework/startup.h"
#include "framework/support.h"

#include <khost/host.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kestavor {
namespace {

using khost::host;
using Definitions = std::vector<std::pair<std::string, int>>;

// --- Attaching a module object of the test to the host.

ArxModule* gAttached = nullptr;
int32_t attachedEntry(int32_t msg, void* pkt) { return gAttached->dispatch(msg, pkt); }
int32_t attachedVersion(int32_t) { return ACRX_API_VERSION; }
void attachedPtp() {}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        host().reset();
        dclSettings() = DclSettingsTable{};
        host().setOutput([this](const std::string& s) { prints.push_back(s); });
    }
    void TearDown() override {
        host().reset();
        gAttached = nullptr;
    }

    // Sends message 1 and, with a drawing open, message 3, as a load does.
    void attach(ArxModule& m) {
        gAttached = &m;
        std::string error;
        ASSERT_TRUE(host().attachModule("test module", attachedEntry, attachedVersion, attachedPtp, &error))
            << error;
    }
    std::string output() const {
        std::string all;
        for (const std::string& s : prints) all += s;
        return all;
    }

    test::TempCurrentDir dir;  // no settings file unless a test writes one
    std::vector<std::string> prints;
};

// --- Dispatch

class RecordingModule : public ArxModule {
public:
    std::vector<int> ran;
    void onNull() override { ran.push_back(0); }
    void onInitApp() override { ran.push_back(1); }
    void onUnloadApp() override { ran.push_back(2); }
    void onLoadDwg() override { ran.push_back(3); }
    void onUnloadDwg() override { ran.push_back(4); }
    void onInvokeSubr() override { ran.push_back(5); }
    void onConfig() override { ran.push_back(6); }
    void onEnd() override { ran.push_back(7); }
    void onQuit() override { ran.push_back(8); }
    void onSave() override { ran.push_back(9); }
    void onDependency() override { ran.push_back(10); }
    void onNoDependency() override { ran.push_back(11); }
    void onOleUnloadApp() override { ran.push_back(12); }
    void onPreQuit() override { ran.push_back(13); }
};

TEST_F(ModuleTest, EachMessageRunsItsOwnHandlerAndIsAnsweredWithZero) {
    for (int32_t code = 0; code <= 13; ++code) {
        RecordingModule m;
        EXPECT_EQ(m.dispatch(code, nullptr), 0) << "message " << code;
        EXPECT_EQ(m.ran, std::vector<int>{code}) << "message " << code;
        EXPECT_EQ(m.currentMessage(), code);
        EXPECT_EQ(m.replyCode(), 0);
    }
}

TEST_F(ModuleTest, MessageOutsideTheRangeRunsNothingAndIsAnsweredWithZero) {
    for (int32_t code : {14, 15, -1, INT32_MIN, INT32_MAX}) {
        RecordingModule m;
        EXPECT_EQ(m.dispatch(code, nullptr), 0) << "message " << code;
        EXPECT_TRUE(m.ran.empty()) << "message " << code << " ran handler " << m.ran.front();
        EXPECT_EQ(m.currentMessage(), code);
    }
}

TEST_F(ModuleTest, MessagesWithoutWorkChangeNothing) {
    host().newDrawing();
    ArxModule m;
    attach(m);
    prints.clear();
    Definitions before = host().definitions();
    for (int32_t code : {0, 4, 6, 7, 8, 9, 10, 11, 12, 13}) {
        EXPECT_EQ(host().sendMessage(code), 0) << "message " << code;
        EXPECT_EQ(m.currentMessage(), code);
    }
    EXPECT_EQ(m.table().count(), 10);
    EXPECT_EQ(host().definitions(), before);
    EXPECT_TRUE(host().hasCommand("KESTAVOR"));
    EXPECT_EQ(output(), "");
}

// A dynamic linker that reports no class, as a host may hand out, recording what it is asked.
class RecordingLinker : public AcRxDynamicLinker {
public:
    struct Request {
        std::string what;
        void* packet;
        int32_t entriesAtTheTime;
    };
    mutable std::vector<Request> requests;
    AcRxClass* isA() const override { return nullptr; }
    bool unlockApplication(void* appId) const override {
        requests.push_back({"unlock", appId, gAttached->table().count()});
        return true;
    }
    bool registerAppMDIAware(void* appId) const override {
        requests.push_back({"several drawings", appId, gAttached->table().count()});
        return true;
    }
};

TEST_F(ModuleTest, InitialisationAsksTheLinkerTwiceWithThePacketBeforeFillingTheTable) {
    RecordingLinker linker;
    khost::registryPut("DynamicLinker", &linker);
    ArxModule m;
    attach(m);
    void* appId = host().loadedModules().at(0).appId;
    ASSERT_EQ(linker.requests.size(), 2u);
    EXPECT_EQ(linker.requests[0].what, "unlock");
    EXPECT_EQ(linker.requests[1].what, "several drawings");
    for (const auto& r : linker.requests) {
        EXPECT_EQ(r.packet, appId) << r.what;
        EXPECT_EQ(r.entriesAtTheTime, 0) << r.what << " came after the table was filled";
    }
    EXPECT_EQ(m.table().count(), 10);
}

TEST_F(ModuleTest, InitialisationWithTheHostsLinkerUnlocksAndServesSeveralDrawings) {
    ArxModule m;
    attach(m);
    khost::ModuleInfo info = host().loadedModules().at(0);
    EXPECT_TRUE(info.unlocked);
    EXPECT_TRUE(info.mdiAware);
    EXPECT_EQ(info.unlockCalls, 1);
    EXPECT_EQ(info.mdiCalls, 1);
}

TEST_F(ModuleTest, InitialisationFillsTheTableAndAddsTheCommandToItsGroup) {
    struct Expected {
        const char* name;
        FunctionHandler handler;
        FunctionKind kind;
    };
    const Expected expected[] = {
        {"PROP-SETVAR", propSetVar, kLispFunction},     {"PROP-SETLIST", propSetList, kLispFunction},
        {"PROP-GETSTR", propGetStr, kLispFunction},     {"PROP-GETINT", propGetInt, kLispFunction},
        {"PROP-GETREAL", propGetReal, kLispFunction},   {"PROP-GETPOINT", propGetPoint, kLispFunction},
        {"PROP-GETLIST", propGetList, kLispFunction},   {"PROP-COPY", propCopy, kLispFunction},
        {"PROP-SELECT", propSelect, kLispFunction},     {"KESTAVOR", kestavorCommand, kCommand},
    };
    ArxModule m;
    attach(m);
    ASSERT_EQ(m.table().count(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(m.table().at(i).name, expected[i].name) << "code " << i;
        EXPECT_EQ(m.table().at(i).handler, expected[i].handler) << expected[i].name;
        EXPECT_EQ(m.table().at(i).kind, expected[i].kind) << expected[i].name;
    }
    EXPECT_STREQ(m.groupName(), "Pelmorant");
    EXPECT_EQ(host().commandGroup("KESTAVOR"), std::optional<std::string>("Pelmorant"));
}

// Ignores the load-drawing message, to show what initialisation alone does.
class InitOnlyModule : public ArxModule {
public:
    void onLoadDwg() override {}
};

TEST_F(ModuleTest, InitialisationAloneDefinesNoName) {
    host().newDrawing();
    InitOnlyModule m;
    attach(m);
    EXPECT_EQ(m.table().count(), 10);
    EXPECT_TRUE(host().definitions().empty()) << host().definitions().size() << " names defined";
}

TEST_F(ModuleTest, LoadDrawingDefinesTheTenNamesWithTheirCodes) {
    ArxModule m;
    attach(m);
    host().newDrawing();  // the host sends the load-drawing message for it
    Definitions expected = {{"PROP-SETVAR", 0},  {"PROP-SETLIST", 1}, {"PROP-GETSTR", 2},
                            {"PROP-GETINT", 3},  {"PROP-GETREAL", 4}, {"PROP-GETPOINT", 5},
                            {"PROP-GETLIST", 6}, {"PROP-COPY", 7},    {"PROP-SELECT", 8},
                            {"KESTAVOR", 9}};
    EXPECT_EQ(host().definitions(), expected);
}

TEST_F(ModuleTest, InitialisationReadsTheSettingsFileQuietlyAndPrintsTheBanner) {
    dir.write("OXA_DCL.CFG", "Width = 10,20\nbroken\n");
    ArxModule m;
    attach(m);
    int32_t a = 0, b = 0;
    EXPECT_TRUE(findDclSetting("Width", &a, &b));
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    ASSERT_EQ(prints.size(), 4u) << output();
    EXPECT_EQ(prints[2], std::string("\nOXA portions created on ") + buildDate() + ", " + buildTime());
    EXPECT_EQ(prints[3], "\n");
}

TEST_F(ModuleTest, UnloadApplicationRemovesTheGroupButNoDefinition) {
    host().newDrawing();
    ArxModule m;
    attach(m);
    ASSERT_TRUE(host().hasCommand("KESTAVOR"));
    Definitions before = host().definitions();
    EXPECT_EQ(host().sendMessage(AcRx::kUnloadAppMsg), 0);
    EXPECT_FALSE(host().hasCommand("KESTAVOR"));
    EXPECT_EQ(host().definitions(), before);
    EXPECT_EQ(m.table().count(), 10);
}

// --- Registry objects that are missing or of the wrong class

TEST_F(ModuleTest, MissingOrForeignRegistryObjectsSkipOnlyTheirOwnRequests) {
    struct Case {
        const char* key;
        bool foreign;  // an object of another class under the key, else no key at all
        bool linkerUsed;
        bool commandAdded;
    };
    const Case cases[] = {
        {"DynamicLinker", false, false, true},
        {"DynamicLinker", true, false, true},
        {"ACAD_REGISTERED_COMMANDS", false, true, false},
        {"ACAD_REGISTERED_COMMANDS", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.foreign ? " foreign" : " missing"));
        host().reset();
        host().setOutput([this](const std::string& s) { prints.push_back(s); });
        prints.clear();
        host().newDrawing();
        // A class descriptor is a runtime object of the class AcRxClass.
        khost::registryPut(c.key, c.foreign ? AcRxClass::desc() : nullptr);
        ArxModule m;
        attach(m);
        khost::ModuleInfo info = host().loadedModules().at(0);
        EXPECT_EQ(info.unlockCalls, c.linkerUsed ? 1 : 0);
        EXPECT_EQ(info.mdiCalls, c.linkerUsed ? 1 : 0);
        EXPECT_EQ(host().hasCommand("KESTAVOR"), c.commandAdded);
        EXPECT_EQ(m.table().count(), 10);
        EXPECT_EQ(host().definitions().size(), 10u);
        EXPECT_EQ(prints.size(), 4u) << "the banner is printed all the same: " << output();
        EXPECT_EQ(host().sendMessage(AcRx::kUnloadAppMsg), 0);
        host().reset();
        gAttached = nullptr;
    }
}

// A command stack that reports no class, recording what it is asked.
class RecordingStack : public AcEdCommandStack {
public:
    struct Added {
        std::string group, global, local;
        int32_t flags;
        AcEdFunctionPtr function;
        AcEdUIContext* context;
        int fcode;
        void* resource;
        AcEdCommand** place;
    };
    std::vector<Added> added;
    std::vector<std::string> removed;
    AcRxClass* isA() const override { return nullptr; }
    Acad::ErrorStatus addCommand(const char* group, const char* global, const char* local,
                                 int32_t flags, AcEdFunctionPtr function, AcEdUIContext* context,
                                 int fcode, void* resource, AcEdCommand** place) override {
        added.push_back({group, global, local, flags, function, context, fcode, resource, place});
        return Acad::eOk;
    }
    Acad::ErrorStatus removeGroup(const char* group) override {
        removed.emplace_back(group);
        return Acad::eOk;
    }
};

int commandAbc() { return RTNORM; }
int commandLower() { return RTNORM; }
int lispOnly() { return RTERROR; }

// Initialises with a table of the test's own instead of the module's ten entries.
class TableModule : public ArxModule {
public:
    std::vector<FunctionEntry> entries;
    int32_t defineMode = 1;
    std::vector<std::pair<const char*, short>> extraDefinitions;
    int32_t lastDefine = -1;

    void onInitApp() override {
        for (const FunctionEntry& e : entries) table().add(e.name, e.handler, e.kind);
        setGroupName("Pelmorant");
        registerCommands();
    }
    void onLoadDwg() override {
        lastDefine = defineFunctions(defineMode);
        for (auto& [name, code] : extraDefinitions) acedDefun(name, code);
    }
};

TEST_F(ModuleTest, CommandsGoToTheStackUnderTheirNameWithoutTheUpperCasePrefix) {
    RecordingStack stack;
    khost::registryPut("ACAD_REGISTERED_COMMANDS", &stack);
    TableModule m;
    m.entries = {{"C:ABC", commandAbc, kCommand},
                 {"PROP-X", lispOnly, kLispFunction},
                 {"c:abc", commandLower, kCommand}};
    attach(m);
    ASSERT_EQ(stack.added.size(), 2u);
    const RecordingStack::Added& a = stack.added[0];
    EXPECT_EQ(a.group, "Pelmorant");
    EXPECT_EQ(a.global, "ABC");
    EXPECT_EQ(a.local, "ABC");
    EXPECT_EQ(a.flags, 0);
    EXPECT_EQ(a.function, commandAbc);
    EXPECT_EQ(a.context, nullptr);
    EXPECT_EQ(a.fcode, -1);
    EXPECT_EQ(a.resource, nullptr);
    EXPECT_EQ(a.place, nullptr);
    EXPECT_EQ(stack.added[1].global, "c:abc") << "the prefix test is case-sensitive";
    EXPECT_EQ(stack.added[1].function, commandLower);

    host().sendMessage(AcRx::kUnloadAppMsg);
    EXPECT_EQ(stack.removed, std::vector<std::string>{"Pelmorant"});
    khost::registryPut("ACAD_REGISTERED_COMMANDS", nullptr);
}

TEST_F(ModuleTest, SetGroupNameRefusesATextTooLongForItsField) {
    ArxModule m;
    std::string longest(255, 'g');
    EXPECT_EQ(m.setGroupName(longest.c_str()), RTNORM);
    EXPECT_EQ(std::string(m.groupName()), longest);
    std::string tooLong(256, 'h');
    EXPECT_EQ(m.setGroupName(tooLong.c_str()), RTERROR);
    EXPECT_EQ(std::string(m.groupName()), longest) << "a refused name changed the field";
}

// --- Definitions

TEST_F(ModuleTest, RefusedDefinitionNamesTheEntryAndStopsThere) {
    host().newDrawing();
    khost::faults().refuseDefun("PROP-GETINT");
    ArxModule m;
    attach(m);  // still accepted: the reply stays 0
    Definitions expected = {{"PROP-SETVAR", 0}, {"PROP-SETLIST", 1}, {"PROP-GETSTR", 2}};
    EXPECT_EQ(host().definitions(), expected);
    ASSERT_FALSE(prints.empty());
    EXPECT_EQ(test::fromCp949(prints.back()), "\n함수(PROP-GETINT)를 정의할 수 없습니다!");
}

int registered() { return acedRetInt(42) == RTNORM ? RTNORM : RTERROR; }

TEST_F(ModuleTest, ModeOtherThanOneDefinesAndRegistersOnlyEntriesForDirectCalls) {
    host().newDrawing();
    TableModule m;
    m.entries = {{"PLAIN", lispOnly, kLispFunction},
                 {"DIRECT", registered, kRegisteredFunction},
                 {"C:CMD", commandAbc, kCommand}};
    m.defineMode = 0;
    attach(m);
    EXPECT_EQ(m.lastDefine, 1);
    EXPECT_EQ(host().definitions(), (Definitions{{"DIRECT", 1}}));
    // A registered function is called by the host directly.
    khost::CallResult r = host().callFunction("DIRECT", {});
    ASSERT_TRUE(r.value.has_value());
    EXPECT_EQ(r.value->integer, 42);
}

TEST_F(ModuleTest, RefusedRegistrationNamesTheEntryAndStopsThere) {
    host().newDrawing();
    khost::faults().refuseRegFunc(1);
    TableModule m;
    m.entries = {{"FIRST", registered, kRegisteredFunction},
                 {"SECOND", registered, kRegisteredFunction},
                 {"THIRD", registered, kRegisteredFunction}};
    attach(m);
    EXPECT_EQ(m.lastDefine, 0);
    EXPECT_EQ(host().definitions(), (Definitions{{"FIRST", 0}, {"SECOND", 1}}));
    ASSERT_FALSE(prints.empty());
    EXPECT_EQ(test::fromCp949(prints.back()), "\n함수(SECOND)를 외부호출용으로 정의할 수 없습니다!");
}

TEST_F(ModuleTest, UndefineTakesBackEveryDefinitionByItsCodeAndEmptiesTheTable) {
    host().newDrawing();
    ArxModule m;
    attach(m);
    ASSERT_EQ(host().definitions().size(), 10u);
    EXPECT_EQ(m.undefineFunctions(1), 1);
    EXPECT_TRUE(host().definitions().empty());
    EXPECT_EQ(m.table().count(), 0);
}

TEST_F(ModuleTest, UndefineInModeZeroLeavesPlainFunctionsDefined) {
    host().newDrawing();
    ArxModule m;
    attach(m);
    EXPECT_EQ(m.undefineFunctions(0), 1);
    EXPECT_EQ(host().definitions().size(), 10u) << "no entry is registered for direct calls";
    EXPECT_EQ(m.table().count(), 0);
}

// --- Invocation

std::vector<int> gCalls;

template <int N>
int handsBack() {
    gCalls.push_back(N);
    return acedRetInt(N);
}
int handsBackButFails() {
    gCalls.push_back(100);
    acedRetInt(100);
    return RTERROR;
}
int handsNothing() {
    gCalls.push_back(101);
    return RTERROR;
}
int commandHandsBack() {
    gCalls.push_back(102);
    acedRetInt(102);
    return RTNORM;
}

TEST_F(ModuleTest, EachNameReachesTheHandlerAtItsCode) {
    host().newDrawing();
    TableModule m;
    m.entries = {{"F0", handsBack<0>, kLispFunction}, {"F1", handsBack<1>, kLispFunction},
                 {"F2", handsBack<2>, kLispFunction}, {"F3", handsBack<3>, kLispFunction},
                 {"F4", handsBack<4>, kLispFunction}};
    attach(m);
    for (int i = 4; i >= 0; --i) {
        gCalls.clear();
        std::string name = "F" + std::to_string(i);
        khost::CallResult r = host().callFunction(name, {});
        ASSERT_TRUE(r.defined) << name;
        EXPECT_EQ(gCalls, std::vector<int>{i}) << name;
        ASSERT_TRUE(r.value.has_value()) << name;
        EXPECT_EQ(r.value->integer, i) << name;
    }
}

TEST_F(ModuleTest, ResultFollowsTheHandlersStatusAndKind) {
    host().newDrawing();
    TableModule m;
    m.entries = {{"FAILS", handsBackButFails, kLispFunction},
                 {"NOTHING", handsNothing, kLispFunction},
                 {"C:CMD", commandHandsBack, kCommand}};
    attach(m);
    struct Case {
        const char* name;
        int handler;
        bool hasValue;  // false: the call yields no value at all
    };
    for (const Case& c : {Case{"FAILS", 100, true}, Case{"NOTHING", 101, true}, Case{"C:CMD", 102, false}}) {
        gCalls.clear();
        khost::CallResult r = host().callFunction(c.name, {});
        EXPECT_EQ(gCalls, std::vector<int>{c.handler}) << c.name;
        EXPECT_EQ(r.value.has_value(), c.hasValue) << c.name;
        if (c.hasValue && r.value) {
            EXPECT_TRUE(r.value->isNil()) << c.name << " did not yield nil";
        }
    }
}

TEST_F(ModuleTest, CodeBeyondTheTableRunsNoHandler) {
    host().newDrawing();
    TableModule m;
    m.entries = {{"F0", handsBack<0>, kLispFunction}, {"F1", handsBack<1>, kLispFunction}};
    m.extraDefinitions = {{"BEYOND", 2}, {"NEGATIVE", -1}};
    attach(m);
    for (const char* name : {"BEYOND", "NEGATIVE"}) {
        gCalls.clear();
        prints.clear();
        khost::CallResult r = host().callFunction(name, {});
        ASSERT_TRUE(r.defined) << name;
        EXPECT_TRUE(gCalls.empty()) << name;
        EXPECT_EQ(output(), "\nUnknown subroutine!") << name;
        ASSERT_TRUE(r.value.has_value());
        EXPECT_TRUE(r.value->isNil()) << name;
    }
}

TEST_F(ModuleTest, InvokeWithoutEntriesDoesNothing) {
    ArxModule m;
    EXPECT_EQ(m.invokeFunction(), 0);
    EXPECT_EQ(output(), "");
}

TEST_F(ModuleTest, InvokeOutsideACallIsAnUnknownSubroutine) {
    TableModule m;
    m.entries = {{"F0", handsBack<0>, kLispFunction}};
    attach(m);
    prints.clear();
    gCalls.clear();
    EXPECT_EQ(m.invokeFunction(), 0);  // the host gives a negative code outside a call
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(output(), "\nUnknown subroutine!");
}

}  // namespace
}  // namespace kestavor
