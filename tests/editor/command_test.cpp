// The KESTAVOR command: the pick, what the dialog shows, what an accepted dialog writes back,
// and that every other way out leaves the entity as it was, prints nothing of its own and
// leaves no record or list alive.
#include "framework/handlers.h"
#include "props/properties.h"

#include <WynAppDlg.h>
#include <WynCtrl.h>
#include <khost/host.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int32_t acrxEntryPoint(int32_t msg, void* pkt);
extern "C" int32_t acrxGetApiVersion(int32_t hostVersion);
extern "C" void _SetacrxPtp(void);

namespace {

using Strings = std::vector<std::string>;

const char kDialogTitle[] = "Kestavor Properties";
const char kPickPrompt[] = "\nSelect entity: ";

class KestavorCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        dwg = &khost::host().newDrawing();
        dwg->addLayer("0");
        dwg->addLayer("LOCKED", 4);
        dwg->registerApp("SURVEYOR");
        listsBefore = wynLiveLists();
    }

    // Every run leaves no module-owned record alive, no misuse in the ledger and no list alive.
    void TearDown() override {
        EXPECT_EQ(khost::ledger().live(khost::Owner::Module), 0u) << "records left alive";
        for (const std::string& e : khost::ledger().errors()) ADD_FAILURE() << "ledger: " << e;
        EXPECT_EQ(wynLiveLists(), listsBefore) << "parameter lists left alive";
        khost::host().reset();
    }

    // A line carrying the properties (as the host holds them) between two other applications'
    // data, which the command must never touch.
    khost::Entity& line(const Strings& props, const std::string& layer = "0") {
        std::vector<khost::XData> xdata{{"SURVEYOR", {khost::Group{1000, std::string("survey=7")}}}};
        if (!props.empty()) {
            dwg->registerApp(kestavor::kAppName);
            khost::XData mine{kestavor::kAppName, {}};
            for (const std::string& p : props) mine.items.push_back(khost::Group{1000, p});
            xdata.push_back(mine);
        }
        xdata.push_back({"SURVEYOR2", {khost::Group{1070, int16_t{3}}}});
        dwg->registerApp("SURVEYOR2");
        return dwg->addEntity("LINE",
                              {khost::Group{8, layer}, khost::Group{10, khost::Point3{0, 0, 0}},
                               khost::Group{11, khost::Point3{4, 3, 0}}},
                              std::move(xdata));
    }

    static std::string handleOf(const khost::Entity& e) {
        char text[32];
        std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(e.handle));
        return text;
    }

    static Strings stored(const khost::Entity& e) {
        Strings out;
        for (const khost::XData& x : e.xdata) {
            if (x.app != kestavor::kAppName) continue;
            for (const khost::Group& g : x.items) {
                const std::string* s = std::get_if<std::string>(&g.value);
                EXPECT_TRUE(g.code == 1000 && s != nullptr) << "item " << g.code;
                if (s != nullptr) out.push_back(*s);
            }
        }
        return out;
    }

    // The other applications' data as the fixture put it there.
    static size_t otherItems(const khost::Entity& e) {
        size_t n = 0;
        for (const khost::XData& x : e.xdata)
            if (x.app != kestavor::kAppName) n += x.items.size();
        return n;
    }

    struct Run {
        int status;
        std::string output;
    };
    static Run run(const Strings& input) {
        khost::host().takeOutput();
        khost::host().queueInput(input);
        int status = kestavor::kestavorCommand();
        return {status, khost::host().takeOutput()};
    }

    khost::Drawing* dwg = nullptr;
    int listsBefore = 0;
};

TEST_F(KestavorCommandTest, ShowsThePropertiesInStoredOrderSplitAtTheFirstEquals) {
    khost::Entity& e = line({"a=1", "b=2", "x=y=z", "abc", "=v"});
    Run r = run({handleOf(e), "C"});
    EXPECT_EQ(r.output.rfind(kPickPrompt, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\n  #  Name  Value\n"
                            "  1  a     1\n"
                            "  2  b     2\n"
                            "  3  x     y=z\n"
                            "  4  abc\n"
                            "  5        v\n"),
              std::string::npos)
        << r.output;
}

struct WriteCase {
    const char* what;
    Strings before;
    Strings dialog;  // what is typed into the dialog
    Strings after;
};

TEST_F(KestavorCommandTest, AnAcceptedDialogBecomesTheEntitysWholePropertySet) {
    const WriteCase cases[] = {
        {"unchanged", {"a=1", "b=2"}, {"OK"}, {"a=1", "b=2"}},
        {"a value holding =", {"x=y=z"}, {"OK"}, {"x=y=z"}},
        {"a text without = gains one", {"abc", "d=4"}, {"OK"}, {"abc=", "d=4"}},
        {"an empty name stays", {"=v"}, {"OK"}, {"=v"}},
        {"edit", {"a=1", "b=2"}, {"E 2 20", "OK"}, {"a=1", "b=20"}},
        {"rename", {"a=1", "b=2"}, {"R 1 alpha", "OK"}, {"alpha=1", "b=2"}},
        {"add", {"a=1"}, {"A Width=2.5", "OK"}, {"a=1", "Width=2.5"}},
        {"add to an entity without properties", {}, {"A a=1", "OK"}, {"a=1"}},
        {"remove", {"a=1", "b=2", "c=3"}, {"D 2", "OK"}, {"a=1", "c=3"}},
        {"reorder", {"a=1", "b=2", "c=3"}, {"M 3 1", "OK"}, {"c=3", "a=1", "b=2"}},
        {"all removed", {"a=1", "b=2"}, {"D 1", "D 1", "OK"}, {}},
        {"duplicates stored by other means stay", {"a=1", "a=2"}, {"OK"}, {"a=1", "a=2"}},
        {"the longest text that fits", {"a=1"}, {"E 1 " + std::string(253, 'v'), "OK"},
         {"a=" + std::string(253, 'v')}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        khost::Entity& e = line(c.before);
        Strings input{handleOf(e)};
        input.insert(input.end(), c.dialog.begin(), c.dialog.end());
        Run r = run(input);
        EXPECT_EQ(r.status, RTNORM);
        EXPECT_EQ(stored(e), c.after) << r.output;
        EXPECT_EQ(otherItems(e), 2u) << "other applications' data changed";
        // Nothing of the command's own after the dialog closed.
        EXPECT_EQ(r.output.substr(r.output.size() - std::strlen("\nInstruction: ")),
                  "\nInstruction: ");
    }
}

struct KeepCase {
    const char* what;
    Strings input;  // "@" stands for the entity's handle
};

TEST_F(KestavorCommandTest, EveryOtherWayOutLeavesTheEntityUntouched) {
    const KeepCase cases[] = {
        {"cancel", {"@", "C"}},
        {"cancel after edits", {"@", "E 1 9", "D 2", "A z=0", "CANCEL"}},
        {"end of input in the dialog", {"@", "E 1 9", "D 2"}},
        {"pick by last entity, then cancel", {"L", "C"}},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        khost::Entity& e = line({"a=1", "b=2"});
        const std::vector<khost::XData> before = e.xdata;
        Strings input;
        for (const std::string& s : c.input) input.push_back(s == "@" ? handleOf(e) : s);
        Run r = run(input);
        EXPECT_EQ(r.status, RTNORM);
        EXPECT_NE(r.output.find(kDialogTitle), std::string::npos) << r.output;
        EXPECT_EQ(stored(e), (Strings{"a=1", "b=2"}));
        EXPECT_EQ(e.xdata.size(), before.size());
    }
}

struct PickCase {
    const char* what;
    Strings input;
};

TEST_F(KestavorCommandTest, APickThatFailsEndsTheCommandWithoutADialog) {
    const PickCase cases[] = {
        {"end of input at the pick", {}},
        {"an empty answer", {""}},
        {"a handle no entity has", {"FFFF", "OK"}},
        {"not a handle", {"hello", "OK"}},
    };
    khost::Entity& e = line({"a=1"});
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.what);
        Run r = run(c.input);
        EXPECT_EQ(r.status, RTERROR);
        EXPECT_EQ(r.output.find(kDialogTitle), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Instruction"), std::string::npos) << r.output;
        EXPECT_EQ(stored(e), Strings{"a=1"});
    }
    // The command adds nothing to what the host says about the pick.
    EXPECT_EQ(run({""}).output, kPickPrompt);
    EXPECT_EQ(run({}).output, kPickPrompt);
}

TEST_F(KestavorCommandTest, ARefusedWriteIsIgnoredQuietlyAndLosesNothing) {
    khost::Entity& locked = line({"a=1", "b=2"}, "LOCKED");
    Run r = run({handleOf(locked), "E 1 9", "D 2", "OK"});
    EXPECT_EQ(r.status, RTNORM);
    EXPECT_EQ(stored(locked), (Strings{"a=1", "b=2"}));
    EXPECT_EQ(r.output.substr(r.output.size() - std::strlen("\nInstruction: ")), "\nInstruction: ")
        << r.output;

    khost::Entity& open = line({"a=1"});
    khost::faults().refuseEntMod();
    r = run({handleOf(open), "A b=2", "OK"});
    khost::faults().clear();
    EXPECT_EQ(r.status, RTNORM);
    EXPECT_EQ(stored(open), Strings{"a=1"});
}

TEST_F(KestavorCommandTest, PropertiesThatCannotBeReadWholeOpenNoDialog) {
    // A stored text longer than 255 characters (put there by another program) cannot be shown
    // whole; accepting a dialog without it would lose it.
    khost::Entity& e = line({"a=1", "long=" + std::string(300, 'v'), "b=2"});
    const Strings before = stored(e);
    Run r = run({handleOf(e), "OK"});
    EXPECT_EQ(r.output.find(kDialogTitle), std::string::npos) << r.output;
    // The user learns why no dialog opened, and which property is to blame.
    EXPECT_EQ(r.output, std::string(kPickPrompt) +
                            "\nerror: property 2 of the entity is longer than 255 characters; it "
                            "cannot be edited here\n");
    EXPECT_EQ(stored(e), before);
}

TEST_F(KestavorCommandTest, AReadCutShortByTheAllocatorOpensNoDialog) {
    khost::Entity& e = line({"a=1", "b=2", "c=3"});
    // How many records one read of the properties takes; failing the last of them cuts the read
    // short after two of the three properties.
    ads_name name;
    dwg->nameOf(e, name);
    const size_t start = khost::ledger().allocated();
    acutRelRb(kestavor::readPropertyStrings(name, kestavor::kAppName));
    const int records = static_cast<int>(khost::ledger().allocated() - start);
    ASSERT_GT(records, 3);

    for (int nth : {1, records}) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        khost::host().queueInput({handleOf(e)});
        ads_name picked;
        ads_point point;
        // The pick itself allocates nothing; the fault lands inside the read.
        const size_t beforePick = khost::ledger().allocated();
        ASSERT_EQ(acedEntSel("", picked, point), RTNORM);
        ASSERT_EQ(khost::ledger().allocated(), beforePick);

        khost::faults().failAllocation(nth);
        Run r = run({handleOf(e), "OK"});
        khost::faults().clear();
        EXPECT_EQ(r.output.find(kDialogTitle), std::string::npos) << r.output;
        EXPECT_EQ(r.output, std::string(kPickPrompt) +
                                "\nerror: the properties of the entity cannot be read\n");
        EXPECT_EQ(stored(e), (Strings{"a=1", "b=2", "c=3"}));
    }
}

TEST_F(KestavorCommandTest, ARecordTheHostCannotMakeForTheWriteWritesNothing) {
    khost::Entity& e = line({"a=1", "b=2"});
    // Fail the first allocation after the dialog closes: the first record of the new chain.
    bool armed = false;
    auto queue = std::make_shared<std::vector<std::string>>(Strings{handleOf(e), "D 1", "OK"});
    khost::host().setInput([queue, &armed](const std::string&) -> std::optional<std::string> {
        if (queue->empty()) return std::nullopt;
        std::string next = queue->front();
        queue->erase(queue->begin());
        if (next == "OK") {
            khost::faults().failAllocation(1);
            armed = true;
        }
        return next;
    });
    kestavor::kestavorCommand();
    khost::faults().clear();
    khost::host().takeOutput();
    EXPECT_TRUE(armed);
    EXPECT_EQ(stored(e), (Strings{"a=1", "b=2"}));
}

TEST_F(KestavorCommandTest, TheDialogRefusesANullListWithoutReadingInput) {
    khost::host().queueInput({"OK"});
    EXPECT_EQ(WynDlgAppKestavor(adsw_acadMainWnd(), nullptr), -1);
    EXPECT_EQ(khost::host().readInput(""), std::optional<std::string>("OK"));
}

TEST_F(KestavorCommandTest, RunsFromTheCommandStackAndFromLispWithoutAValue) {
    std::string error;
    ASSERT_TRUE(khost::host().attachModule("kestavor", acrxEntryPoint, acrxGetApiVersion,
                                           _SetacrxPtp, &error))
        << error;
    khost::Entity& e = line({"a=1"});

    khost::host().takeOutput();
    khost::host().queueInput({handleOf(e), "E 1 2", "OK"});
    ASSERT_TRUE(khost::host().runCommand("KESTAVOR"));
    EXPECT_EQ(stored(e), Strings{"a=2"});

    khost::host().queueInput({handleOf(e), "E 1 3", "OK"});
    khost::CallResult call = khost::host().callFunction("KESTAVOR", {});
    EXPECT_TRUE(call.defined);
    EXPECT_FALSE(call.value.has_value()) << "a value came back";
    EXPECT_EQ(stored(e), Strings{"a=3"});
    // No notice lines: the output is the pick prompt, then the dialog.
    EXPECT_EQ(khost::host().takeOutput().rfind(kPickPrompt, 0), 0u);
    khost::host().unloadModules();
}

}  // namespace
