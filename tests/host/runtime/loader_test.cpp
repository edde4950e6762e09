// Loading modules from their files: the exports, the handshake, the messages and their order,
// what a module asks of the dynamic linker, and unloading.
#include "host/runtime/probe.h"

#include "internal.h"

#include <unistd.h>

using namespace khost;
using hostrt::hex;
using hostrt::isLoaded;
using hostrt::probeLog;

namespace {

class LoaderTest : public hostrt::HostTest {};

// A drawing whose first entity names it, so that the probe can log which drawing is current.
Drawing& drawingWithEntity() {
    Drawing& d = host().newDrawing();
    d.addEntity("LINE", {});
    return d;
}

std::string line(const std::string& text) { return text + "\n"; }

TEST_F(LoaderTest, HandshakeThenInitialiseThenEveryOpenDrawing) {
    Drawing& a = drawingWithEntity();
    Drawing& b = drawingWithEntity();
    load(PROBE_MODULE);

    auto mods = host().loadedModules();
    ASSERT_EQ(mods.size(), 1u);
    char version[32];
    std::snprintf(version, sizeof version, "version host=%x", static_cast<unsigned>(ACRX_API_VERSION));
    EXPECT_EQ(probeLog(), line(version) + line("ptp") + line("init pkt=" + hex(mods[0].appId)) +
                              line("addCommand=0") +
                              line("load-dwg drawing=" + std::to_string(a.id())) +
                              line("load-dwg drawing=" + std::to_string(b.id())));
    // The drawing that was current before the messages is current again.
    EXPECT_EQ(&host().current(), &b);
}

TEST_F(LoaderTest, DynamicLinkerRequestsAreRecordedWithTheirPacket) {
    load(PROBE_MODULE);
    ModuleInfo m = host().loadedModules().at(0);
    EXPECT_EQ(m.path, PROBE_MODULE);
    EXPECT_NE(m.appId, nullptr);
    EXPECT_EQ(m.unlockCalls, 1);
    EXPECT_EQ(m.unlockPacket, m.appId);
    EXPECT_TRUE(m.unlocked);
    EXPECT_EQ(m.mdiCalls, 1);
    EXPECT_EQ(m.mdiPacket, m.appId);
    EXPECT_TRUE(m.mdiAware);
}

TEST_F(LoaderTest, AnUnlockWithAnotherPacketDoesNotUnlock) {
    load(PROBE_MODULE);
    auto* linker = static_cast<AcRxDynamicLinker*>(registryGet("DynamicLinker"));
    ASSERT_NE(linker, nullptr);
    int other = 0;
    // Outside any message the packet must name a loaded module.
    EXPECT_FALSE(linker->unlockApplication(&other));
    EXPECT_TRUE(linker->unlockApplication(host().loadedModules().at(0).appId));
}

TEST_F(LoaderTest, DrawingOpenedLaterGetsItsLoadMessage) {
    drawingWithEntity();
    load(PROBE_MODULE);
    Drawing& later = host().newDrawing();
    // The new drawing is empty, so the probe cannot name it, but it was current: the definitions
    // went into it.
    EXPECT_NE(probeLog().find("load-dwg drawing=-1\n"), std::string::npos) << probeLog();
    EXPECT_EQ(&host().current(), &later);
    EXPECT_TRUE(host().isDefined("PROBE-ARGS"));
}

TEST_F(LoaderTest, UnloadingSendsUnloadDrawingThenUnloadAppAndClosesTheLibrary) {
    drawingWithEntity();
    load(PROBE_MODULE);
    ASSERT_TRUE(host().hasCommand("PROBECMD"));
    host().unloadModules();
    EXPECT_FALSE(isLoaded(PROBE_MODULE));
    EXPECT_TRUE(host().loadedModules().empty());
    EXPECT_FALSE(host().hasCommand("PROBECMD"));
    EXPECT_FALSE(host().isDefined("PROBE-ARGS"));
}

// The locked probe stays in memory after unloading, so its log shows the unload messages.
TEST_F(LoaderTest, ALockedModuleGetsItsMessagesButStaysInMemory) {
    if (isLoaded(PROBE_LOCKED_MODULE)) GTEST_SKIP() << "kept in memory by an earlier run in this process";
    Drawing& a = drawingWithEntity();
    Drawing& b = drawingWithEntity();
    load(PROBE_LOCKED_MODULE);
    ModuleInfo m = host().loadedModules().at(0);
    EXPECT_FALSE(m.unlocked);
    std::string before = probeLog(PROBE_LOCKED_MODULE);

    host().unloadModules();
    ASSERT_TRUE(isLoaded(PROBE_LOCKED_MODULE));
    EXPECT_EQ(probeLog(PROBE_LOCKED_MODULE),
              before + line("unload-dwg drawing=" + std::to_string(a.id())) +
                  line("unload-dwg drawing=" + std::to_string(b.id())) +
                  line("unload-app pkt=" + hex(m.appId)));
    // Nothing of it stays callable, and it cannot be loaded a second time.
    EXPECT_FALSE(host().isDefined("PROBE-ARGS"));
    std::string error;
    EXPECT_FALSE(host().loadModule(PROBE_LOCKED_MODULE, &error));
    EXPECT_NE(error.find("did not unlock itself"), std::string::npos) << error;
}

struct Refusal {
    const char* name;
    const char* path;
    const char* error;  // a part of the error text
};

class RefusedModuleTest : public LoaderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedModuleTest, IsReportedAndLeavesNothingBehind) {
    host().newDrawing();
    std::string error;
    EXPECT_FALSE(host().loadModule(GetParam().path, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << "got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    EXPECT_FALSE(isLoaded(GetParam().path));
    EXPECT_TRUE(host().loadedModules().empty());
    EXPECT_FALSE(host().hasCommand("PROBECMD"));
    EXPECT_TRUE(host().definitions().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Loader, RefusedModuleTest,
    ::testing::Values(Refusal{"OtherVersion", PROBE_V17_MODULE, "built for interface version 17.2, this host speaks 16.2"},
                      Refusal{"MissingExport", PROBE_NOPTP_MODULE, "does not export _SetacrxPtp"},
                      Refusal{"InitRefused", PROBE_INITFAILS_MODULE, "refused to initialise (reply 3)"},
                      Refusal{"NoFile", "/nonexistent/missing.arx", "cannot load module /nonexistent/missing.arx"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST_F(LoaderTest, ABareNameIsAFileOfTheCurrentFolderNeverASystemLibrary) {
    const std::string probe = PROBE_MODULE;
    const size_t slash = probe.find_last_of('/');
    ASSERT_NE(slash, std::string::npos);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(probe.substr(0, slash).c_str()), 0);
    std::string error;
    const bool loaded = host().loadModule(probe.substr(slash + 1), &error);
    std::string systemError;
    const bool system = host().loadModule("libm.so.6", &systemError);  // only in the library folders
    ASSERT_EQ(chdir(before), 0);
    EXPECT_TRUE(loaded) << error;
    EXPECT_FALSE(system);
    EXPECT_EQ(systemError, "cannot load module libm.so.6: No such file or directory");
}

TEST_F(LoaderTest, LoadingTheSameFileTwiceIsRefused) {
    load(PROBE_MODULE);
    std::string error;
    EXPECT_FALSE(host().loadModule(PROBE_MODULE, &error));
    EXPECT_NE(error.find("already loaded"), std::string::npos) << error;
    EXPECT_EQ(host().loadedModules().size(), 1u);
    EXPECT_TRUE(isLoaded(PROBE_MODULE));
}

TEST_F(LoaderTest, SendMessageReachesEveryModule) {
    load(PROBE_MODULE);
    EXPECT_EQ(host().sendMessage(AcRx::kSaveMsg), AcRx::kRetOK);
    EXPECT_NE(probeLog().find("message 9\n"), std::string::npos) << probeLog();
}

// A module linked into the process goes through the same handshake and messages.
std::vector<std::pair<int32_t, void*>> attachedMessages;
int32_t attachedEntry(int32_t msg, void* pkt) {
    attachedMessages.emplace_back(msg, pkt);
    return AcRx::kRetOK;
}
int32_t attachedVersion(int32_t) { return ACRX_API_VERSION; }
void attachedPtp() {}

TEST_F(LoaderTest, AnAttachedModuleGetsTheSameMessages) {
    attachedMessages.clear();
    host().newDrawing();
    std::string error;
    ASSERT_TRUE(host().attachModule("linked", attachedEntry, attachedVersion, attachedPtp, &error))
        << error;
    void* appId = host().loadedModules().at(0).appId;
    EXPECT_FALSE(host().attachModule("linked", attachedEntry, attachedVersion, attachedPtp, &error));
    host().unloadModules();
    std::vector<std::pair<int32_t, void*>> expected = {{AcRx::kInitAppMsg, appId},
                                                       {AcRx::kLoadDwgMsg, nullptr},
                                                       {AcRx::kUnloadDwgMsg, nullptr},
                                                       {AcRx::kUnloadAppMsg, appId}};
    EXPECT_EQ(attachedMessages, expected);
}

TEST_F(LoaderTest, ResetDropsModulesWithoutMessages) {
    load(PROBE_MODULE);
    host().reset();
    EXPECT_TRUE(host().loadedModules().empty());
    EXPECT_FALSE(isLoaded(PROBE_MODULE));
    EXPECT_FALSE(host().hasCommand("PROBECMD"));
}

}  // namespace
