// The module as a user's host runs it: kestavor.arx loaded from its file, driven through the
// host's messages, calls and faults.
#include "framework/build_stamp.h"
#include "framework/support.h"

#include <khost/host.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kestavor {
namespace {

using khost::host;
using Definitions = std::vector<std::pair<std::string, int>>;

const std::string kModulePath = std::string(KESTAVOR_BUILD_DIR) + "/kestavor.arx";

const Definitions kAllNames = {{"PROP-SETVAR", 0},  {"PROP-SETLIST", 1}, {"PROP-GETSTR", 2},
                               {"PROP-GETINT", 3},  {"PROP-GETREAL", 4}, {"PROP-GETPOINT", 5},
                               {"PROP-GETLIST", 6}, {"PROP-COPY", 7},    {"PROP-SELECT", 8},
                               {"KESTAVOR", 9}};

std::vector<std::string> banner() {
    constexpr BuildStamp stamp = makeBuildStamp(KESTAVOR_BUILD_EPOCH);
    return {"\nKestavor 1.0 -- named text properties for drawing entities.",
            "\nWritten by the Kestavor developers; type KESTAVOR to edit.",
            std::string("\nOXA portions created on ") + stamp.date + ", " + stamp.time, "\n"};
}

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        host().reset();
        host().setOutput([this](const std::string& s) { prints.push_back(s); });
        host().newDrawing();
    }
    void TearDown() override {
        host().unloadModules();
        expectLedgerClean("unloading");
        host().reset();
    }

    bool load(const std::string& path = kModulePath) {
        std::string error;
        bool ok = host().loadModule(path, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // A copy of the module under another file name: a library of its own, so it starts with
    // fresh static data however the other tests left theirs.
    std::string freshCopy() {
        std::string copy = dir.path() + "/kestavor-" + std::to_string(++copies) + ".arx";
        std::filesystem::copy_file(kModulePath, copy);
        return copy;
    }
    static void expectLedgerClean(const char* after) {
        EXPECT_EQ(khost::ledger().live(khost::Owner::Module), 0u) << "records left alive after " << after;
        for (const std::string& e : khost::ledger().errors()) ADD_FAILURE() << after << ": " << e;
        khost::ledger().clearErrors();
    }
    std::string output() const {
        std::string all;
        for (const std::string& s : prints) all += s;
        return all;
    }

    test::TempCurrentDir dir;  // the host's current directory, with no settings file
    std::vector<std::string> prints;
    int copies = 0;
};

TEST_F(LoadedModule, AnswersTheHandshakeWithItsInterfaceVersion) {
    void* lib = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto version = reinterpret_cast<AcrxGetApiVersionFunc>(dlsym(lib, "acrxGetApiVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(ACRX_API_VERSION), ACRX_API_VERSION);
    EXPECT_EQ(version(0), ACRX_API_VERSION);
    dlclose(lib);
}

TEST_F(LoadedModule, InitialisationPrintsTheBannerAndAddsTheCommandToItsGroup) {
    ASSERT_TRUE(load());
    EXPECT_EQ(prints, banner());
    EXPECT_EQ(host().commandGroup("KESTAVOR"), std::optional<std::string>("Pelmorant"));
    EXPECT_EQ(host().definitions(), kAllNames);
    khost::ModuleInfo info = host().loadedModules().at(0);
    EXPECT_TRUE(info.unlocked);
    EXPECT_TRUE(info.mdiAware);
    expectLedgerClean("loading");
}

TEST_F(LoadedModule, EveryDrawingLoadedGetsTheTenNames) {
    ASSERT_TRUE(load());
    host().newDrawing();  // the host sends the load-drawing message for it
    EXPECT_EQ(host().definitions(), kAllNames);
    expectLedgerClean("loading a drawing");
}

TEST_F(LoadedModule, EveryLispNameReachesItsHandler) {
    ASSERT_TRUE(load());
    // Every LISP function prints its notice lines first; called without arguments it yields nil.
    for (const auto& [name, code] : kAllNames) {
        if (name == "KESTAVOR") continue;
        prints.clear();
        khost::CallResult r = host().callFunction(name, {});
        EXPECT_TRUE(r.defined) << name;
        ASSERT_TRUE(r.value.has_value()) << name;
        EXPECT_TRUE(r.value->isNil()) << name;
        EXPECT_NE(output().find("Kestavor: named entity properties for LISP"), std::string::npos)
            << name << " printed: " << output();
        expectLedgerClean(name.c_str());
    }
}

TEST_F(LoadedModule, CommandCalledFromLispYieldsNoValue) {
    ASSERT_TRUE(load());
    host().queueInput({});  // the command's entity prompt gets the end of input
    khost::CallResult r = host().callFunction("KESTAVOR", {});
    EXPECT_TRUE(r.defined);
    EXPECT_FALSE(r.value.has_value()) << "the command handed back a value";
    expectLedgerClean("KESTAVOR from LISP");
}

TEST_F(LoadedModule, UnloadApplicationRemovesTheGroupAndKeepsTheDefinitions) {
    ASSERT_TRUE(load());
    EXPECT_EQ(host().sendMessage(AcRx::kUnloadAppMsg), 0);
    EXPECT_FALSE(host().hasCommand("KESTAVOR"));
    EXPECT_EQ(host().definitions(), kAllNames);
    expectLedgerClean("message 2");
}

TEST_F(LoadedModule, MessagesOutsideTheRangeAndIdleMessagesChangeNothing) {
    ASSERT_TRUE(load());
    prints.clear();
    for (int32_t msg : {14, 100, -1, 0, 4, 6, 7, 8, 9, 10, 11, 12, 13}) {
        EXPECT_EQ(host().sendMessage(msg), 0) << "message " << msg;
        expectLedgerClean(("message " + std::to_string(msg)).c_str());
    }
    EXPECT_EQ(output(), "");
    EXPECT_EQ(host().definitions(), kAllNames);
    EXPECT_TRUE(host().hasCommand("KESTAVOR"));
}

TEST_F(LoadedModule, InvocationMessageOutsideACallIsAnUnknownSubroutine) {
    ASSERT_TRUE(load());
    prints.clear();
    EXPECT_EQ(host().sendMessage(AcRx::kInvkSubrMsg), 0);
    EXPECT_EQ(output(), "\nUnknown subroutine!");
}

TEST_F(LoadedModule, RefusedDefinitionNamesTheEntryInKorean) {
    khost::faults().refuseDefun("PROP-GETREAL");
    ASSERT_TRUE(load());
    Definitions expected(kAllNames.begin(), kAllNames.begin() + 4);
    EXPECT_EQ(host().definitions(), expected);
    ASSERT_EQ(prints.size(), 5u) << output();
    EXPECT_EQ(test::fromCp949(prints[4]), "\n함수(PROP-GETREAL)를 정의할 수 없습니다!");
    expectLedgerClean("a refused definition");
}

TEST_F(LoadedModule, WithoutTheDynamicLinkerTheModuleStillStarts) {
    for (AcRxObject* object : {static_cast<AcRxObject*>(nullptr), static_cast<AcRxObject*>(AcRxClass::desc())}) {
        SCOPED_TRACE(object ? "an object of another class under DynamicLinker" : "no DynamicLinker");
        host().unloadModules();
        prints.clear();
        khost::registryPut("DynamicLinker", object);
        // Unable to unlock itself, the module stays in memory when unloaded: load a copy.
        ASSERT_TRUE(load(freshCopy()));
        khost::ModuleInfo info = host().loadedModules().at(0);
        EXPECT_EQ(info.unlockCalls, 0);
        EXPECT_EQ(info.mdiCalls, 0);
        EXPECT_EQ(prints, banner());
        EXPECT_TRUE(host().hasCommand("KESTAVOR"));
        EXPECT_EQ(host().definitions(), kAllNames);
    }
}

TEST_F(LoadedModule, WithoutACommandStackOnlyTheCommandIsMissing) {
    for (AcRxObject* object : {static_cast<AcRxObject*>(nullptr), static_cast<AcRxObject*>(AcRxClass::desc())}) {
        SCOPED_TRACE(object ? "an object of another class under ACAD_REGISTERED_COMMANDS"
                            : "no ACAD_REGISTERED_COMMANDS");
        host().unloadModules();
        prints.clear();
        khost::registryPut("ACAD_REGISTERED_COMMANDS", object);
        ASSERT_TRUE(load());
        EXPECT_EQ(prints, banner());
        EXPECT_EQ(host().definitions(), kAllNames);
        EXPECT_FALSE(host().hasCommand("KESTAVOR"));
        EXPECT_EQ(host().sendMessage(AcRx::kUnloadAppMsg), 0);
    }
}

TEST_F(LoadedModule, CommandStackClassIsLookedUpOnceAndKept) {
    // Without the class dictionary the command stack's class is unknown: no command.
    AcRxObject* dictionary = khost::registryGet("ClassDictionary");
    khost::registryPut("ClassDictionary", nullptr);
    ASSERT_TRUE(load(freshCopy()));
    EXPECT_FALSE(host().hasCommand("KESTAVOR"));
    host().unloadModules();

    // Found once, the class serves later lookups without the dictionary.
    khost::registryPut("ClassDictionary", dictionary);
    ASSERT_TRUE(load(freshCopy()));
    ASSERT_TRUE(host().hasCommand("KESTAVOR"));
    khost::registryPut("ClassDictionary", nullptr);
    EXPECT_EQ(host().sendMessage(AcRx::kUnloadAppMsg), 0);
    EXPECT_FALSE(host().hasCommand("KESTAVOR")) << "the group was not removed";
    khost::registryPut("ClassDictionary", dictionary);
}

TEST_F(LoadedModule, SkippedSettingLinesLeaveTheBannerAlone) {
    dir.write("OXA_DCL.CFG", "; dialog settings\nWidth = 10,20\nHeight=5,5\n");
    ASSERT_TRUE(load());
    EXPECT_EQ(prints, banner());
}

}  // namespace
}  // namespace kestavor
