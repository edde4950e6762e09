// The registry and its classes, the command stack, and the command line.
#include "host/runtime/probe.h"

#include "internal.h"

using namespace khost;

namespace {

class RuntimeTest : public hostrt::HostTest {};

AcEdCommandStack* commandStack() {
    return static_cast<AcEdCommandStack*>(registryGet("ACAD_REGISTERED_COMMANDS"));
}

// --- registry and classes

TEST_F(RuntimeTest, TheRegistryHoldsItsThreeKeysOfTheRightClasses) {
    AcRxDictionary* reg = acrxSysRegistry();
    ASSERT_NE(reg, nullptr);
    AcRxObject* linker = reg->at("DynamicLinker");
    AcRxObject* stack = reg->at("ACAD_REGISTERED_COMMANDS");
    auto* classes = static_cast<AcRxDictionary*>(reg->at("ClassDictionary"));
    ASSERT_NE(linker, nullptr);
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(classes, nullptr);
    EXPECT_TRUE(linker->isA()->isDerivedFrom(AcRxDynamicLinker::desc()));
    EXPECT_TRUE(stack->isA()->isDerivedFrom(AcEdCommandStack::desc()));
    EXPECT_TRUE(classes->isA()->isDerivedFrom(AcRxDictionary::desc()));
    EXPECT_EQ(classes->at("AcEdCommandStack"), AcEdCommandStack::desc());
    EXPECT_EQ(classes->at("AcRxDynamicLinker"), AcRxDynamicLinker::desc());
    EXPECT_EQ(reg->at("NoSuchKey"), nullptr);
    EXPECT_EQ(reg->at(nullptr), nullptr);
}

class Unclassed : public AcRxObject {
public:
    AcRxClass* isA() const override { return nullptr; }
};

TEST_F(RuntimeTest, TestsCanDropOrReplaceAKeyAndResetRestoresIt) {
    AcRxObject* linker = registryGet("DynamicLinker");
    registryPut("DynamicLinker", nullptr);
    EXPECT_EQ(acrxSysRegistry()->at("DynamicLinker"), nullptr);

    AcRxObject plain;
    Unclassed unclassed;
    registryPut("DynamicLinker", &plain);
    EXPECT_FALSE(acrxSysRegistry()->at("DynamicLinker")->isA()->isDerivedFrom(AcRxDynamicLinker::desc()));
    registryPut("ACAD_REGISTERED_COMMANDS", &unclassed);
    EXPECT_EQ(acrxSysRegistry()->at("ACAD_REGISTERED_COMMANDS")->isA(), nullptr);

    host().reset();
    EXPECT_EQ(registryGet("DynamicLinker"), linker);
    EXPECT_NE(registryGet("ACAD_REGISTERED_COMMANDS"), &unclassed);
}

TEST_F(RuntimeTest, DerivationFollowsParents) {
    AcRxClass base("Base", AcRxDictionary::desc());
    AcRxClass middle("Middle", &base);
    AcRxClass leaf("Leaf", &middle);
    struct Case {
        const AcRxClass* cls;
        const AcRxClass* other;
        bool derived;
    } cases[] = {
        {&leaf, &leaf, true},     {&leaf, &middle, true},  {&leaf, &base, true},
        {&leaf, AcRxDictionary::desc(), true},             {&base, &leaf, false},
        {&middle, AcEdCommandStack::desc(), false},        {&leaf, nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cls->isDerivedFrom(c.other), c.derived)
            << c.cls->name() << " from " << (c.other ? c.other->name() : "null");
    EXPECT_STREQ(leaf.name(), "Leaf");
    EXPECT_EQ(leaf.myParent(), &middle);
    EXPECT_EQ(leaf.isA(), AcRxClass::desc());
}

// --- command stack

int runs = 0;
int countRun() {
    ++runs;
    return RTNORM;
}
int otherRun() { return RTERROR; }

TEST_F(RuntimeTest, AddingCommands) {
    AcEdCommandStack* s = commandStack();
    AcEdCommand* cmd = nullptr;
    struct Case {
        const char* group;
        const char* global;
        AcEdFunctionPtr fn;
        Acad::ErrorStatus status;
    } cases[] = {
        {"G1", "ALPHA", countRun, Acad::eOk},
        {"G1", "alpha", otherRun, Acad::eDuplicateKey},  // names compare without regard to case
        {"g1", "ALPHA", otherRun, Acad::eDuplicateKey},
        {"G2", "ALPHA", otherRun, Acad::eOk},            // the same name in another group
        {"G1", "BETA", countRun, Acad::eOk},
        {"G1", "", countRun, Acad::eInvalidInput},
        {"G1", "GAMMA", nullptr, Acad::eInvalidInput},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s->addCommand(c.group, c.global, c.global, 0, c.fn, nullptr, -1, nullptr, nullptr),
                  c.status)
            << c.group << " " << c.global;
    EXPECT_EQ(s->addCommand("G3", "DELTA", "LOCALDELTA", 0, countRun, nullptr, -1, nullptr, &cmd),
              Acad::eOk);
    EXPECT_NE(cmd, nullptr);

    EXPECT_TRUE(host().hasCommand("beta"));
    EXPECT_EQ(host().commandGroup("BETA"), "G1");
    EXPECT_FALSE(host().hasCommand("LOCALDELTA"));  // by global name
    EXPECT_FALSE(host().hasCommand("GAMMA"));
}

// In code page 949 a trail byte may have the value of an ASCII letter; folding it would make
// two different characters one name.
TEST_F(RuntimeTest, DoubleByteNamesAreNotFoldedInsideACharacter) {
    host().newDrawing();
    AcEdCommandStack* s = commandStack();
    EXPECT_EQ(s->addCommand("G", "\xB0\x61", "\xB0\x61", 0, countRun, nullptr, -1, nullptr, nullptr),
              Acad::eOk);
    EXPECT_EQ(s->addCommand("G", "\xB0\x41", "\xB0\x41", 0, countRun, nullptr, -1, nullptr, nullptr),
              Acad::eOk);
    EXPECT_EQ(s->addCommand("G", "x\xB0\x41", "", 0, countRun, nullptr, -1, nullptr, nullptr), Acad::eOk);
    EXPECT_TRUE(host().hasCommand("X\xB0\x41"));
}

TEST_F(RuntimeTest, RunningACommandByGlobalOrLocalName) {
    AcEdCommandStack* s = commandStack();
    ASSERT_EQ(s->addCommand("G", "DELTA", "LOCALDELTA", 0, countRun, nullptr, -1, nullptr, nullptr),
              Acad::eOk);
    runs = 0;
    EXPECT_TRUE(host().runCommand("delta"));
    EXPECT_TRUE(host().runCommand("LocalDelta"));
    EXPECT_FALSE(host().runCommand("EPSILON"));
    EXPECT_EQ(runs, 2);
}

TEST_F(RuntimeTest, RemovingAGroupRemovesAllItsCommands) {
    AcEdCommandStack* s = commandStack();
    s->addCommand("G1", "ONE", "ONE", 0, countRun, nullptr, -1, nullptr, nullptr);
    s->addCommand("G1", "TWO", "TWO", 0, countRun, nullptr, -1, nullptr, nullptr);
    s->addCommand("G2", "THREE", "THREE", 0, countRun, nullptr, -1, nullptr, nullptr);
    EXPECT_EQ(s->removeGroup("g1"), Acad::eOk);
    EXPECT_FALSE(host().hasCommand("ONE"));
    EXPECT_FALSE(host().hasCommand("TWO"));
    EXPECT_TRUE(host().hasCommand("THREE"));
    EXPECT_EQ(s->removeGroup("G1"), Acad::eKeyNotFound);
    EXPECT_EQ(s->removeGroup("NOPE"), Acad::eKeyNotFound);
}

TEST_F(RuntimeTest, ResetEmptiesTheCommandStack) {
    commandStack()->addCommand("G", "ONE", "ONE", 0, countRun, nullptr, -1, nullptr, nullptr);
    host().reset();
    EXPECT_FALSE(host().hasCommand("ONE"));
}

// --- command line

TEST_F(RuntimeTest, OutputIsCapturedInOrderAndHandedOverOnce) {
    acutPrintf("\n%s=%d", "a", 1);
    acedPrompt(" and ");
    host().print("more");
    EXPECT_EQ(host().takeOutput(), "\na=1 and more");
    EXPECT_EQ(host().takeOutput(), "");
    EXPECT_EQ(acedPrompt(nullptr), RTERROR);
}

TEST_F(RuntimeTest, ALongFormattedTextArrivesWhole) {
    std::string longText(5000, 'x');
    EXPECT_EQ(acutPrintf("<%s>", longText.c_str()), 5002);
    EXPECT_EQ(host().takeOutput(), "<" + longText + ">");
}

// Plain texts and %s are formatted apart from printf: every form must still read as printf's.
TEST_F(RuntimeTest, FormattedOutputIsWhatPrintfGives) {
    const std::string edge(511, 'y');  // with one more byte the text no longer fits on the stack
    struct Case {
        const char* format;
        const char* text;
        std::string want;
    };
    const Case cases[] = {
        {"plain", "", "plain"},
        {"\n%s\n", "notice", "\nnotice\n"},
        {"100%% %s", "done", "100% done"},
        {"<%5s>", "ab", "<   ab>"},
        {"%s", nullptr, "(null)"},
        {"%s", edge.c_str(), edge},
        {"%s!", edge.c_str(), edge + "!"},
    };
    for (const Case& c : cases) {
        int n = acutPrintf(c.format, c.text);
        EXPECT_EQ(host().takeOutput(), c.want) << "format " << c.format;
        EXPECT_EQ(n, static_cast<int>(c.want.size())) << "format " << c.format;
    }
}

TEST_F(RuntimeTest, ASinkThatPrintsWhileShowingALineKeepsBothLines) {
    std::vector<std::string> seen;
    host().setOutput([&](const std::string& s) {
        if (s == "outer") acutPrintf("%s", "inner");
        seen.push_back(s);
    });
    acutPrintf("%s", "outer");
    EXPECT_EQ(seen, (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(RuntimeTest, ASinkReceivesOutputAsItIsPrinted) {
    std::vector<std::string> seen;
    host().setOutput([&](const std::string& s) { seen.push_back(s); });
    acutPrintf("one");
    acutPrintf("two");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(host().takeOutput(), "");
}

// The writer form gets each piece where it stands; a writer that prints again while it shows a
// piece still sees both, and a sink of the other form set afterwards takes its place.
struct Pieces {
    std::vector<std::string> seen;
    static void write(void* context, const char* text, size_t size) {
        auto* self = static_cast<Pieces*>(context);
        std::string piece(text, size);
        if (piece == "outer") acutPrintf("%s", "inner");
        self->seen.push_back(piece);
    }
};

TEST_F(RuntimeTest, AWriterReceivesEachPieceAsItIsPrinted) {
    Pieces pieces;
    host().setOutput(&Pieces::write, &pieces);
    acutPrintf("\n%s\n", "notice");
    acutPrintf("%s", "outer");
    acedPrompt("Name: ");
    host().print(std::string("more"));
    host().print("", 0);
    EXPECT_EQ(pieces.seen, (std::vector<std::string>{"\nnotice\n", "inner", "outer", "Name: ", "more"}));
    EXPECT_EQ(host().takeOutput(), "");

    std::vector<std::string> sunk;
    host().setOutput([&](const std::string& s) { sunk.push_back(s); });
    acutPrintf("%s", "after");
    EXPECT_EQ(sunk, (std::vector<std::string>{"after"}));
    EXPECT_EQ(pieces.seen.size(), 5u);

    host().setOutput(&Pieces::write, &pieces);
    host().reset();
    acutPrintf("%s", "captured");
    EXPECT_EQ(host().takeOutput(), "captured");
    EXPECT_EQ(pieces.seen.size(), 5u);
}

// Output held for a while goes to no sink; the sink of either form, and what was captured
// before, are as they were afterwards.
TEST_F(RuntimeTest, HeldOutputKeepsPrintsFromTheSinkAndPutsItBack) {
    acutPrintf("%s", "before ");
    {
        HeldOutput held;
        acutPrintf("%s", "one");
        EXPECT_EQ(held.take(), "one");
        acutPrintf("%s", "two");
    }
    acutPrintf("%s", "after");
    EXPECT_EQ(host().takeOutput(), "before after");

    Pieces pieces;
    host().setOutput(&Pieces::write, &pieces);
    {
        HeldOutput held;
        acutPrintf("%s", "held");
        EXPECT_EQ(held.take(), "held");
    }
    acutPrintf("%s", "shown");
    EXPECT_EQ(pieces.seen, (std::vector<std::string>{"shown"}));

    std::vector<std::string> sunk;
    host().setOutput([&](const std::string& s) { sunk.push_back(s); });
    { HeldOutput held; acutPrintf("%s", "held"); }
    acutPrintf("%s", "shown");
    EXPECT_EQ(sunk, (std::vector<std::string>{"shown"}));
}

TEST_F(RuntimeTest, QueuedInputAnswersPromptsInOrderThenEnds) {
    host().queueInput({"first", "second"});
    EXPECT_EQ(host().readInput("A: "), "first");
    EXPECT_EQ(host().readInput("B: "), "second");
    EXPECT_EQ(host().readInput("C: "), std::nullopt);
    EXPECT_EQ(host().takeOutput(), "A: B: C: ");
}

TEST_F(RuntimeTest, AnInputSourceIsAskedAfterThePromptWasPrinted) {
    std::string printedBefore;
    host().setInput([&](const std::string& prompt) -> std::optional<std::string> {
        printedBefore = host().takeOutput();
        return prompt + "answer";
    });
    EXPECT_EQ(host().readInput("Select entity: "), "Select entity: answer");
    EXPECT_EQ(printedBefore, "Select entity: ");
    host().reset();
    EXPECT_EQ(host().readInput("again: "), std::nullopt);
}

TEST_F(RuntimeTest, TheMainWindowIsOneFixedHandle) {
    HWND w = adsw_acadMainWnd();
    EXPECT_NE(w, nullptr);
    EXPECT_EQ(w, host().mainWindow());
    host().reset();
    EXPECT_EQ(adsw_acadMainWnd(), w);
}

}  // namespace

// --- the module's notices

namespace {

// A module that signs on, and three functions: one that prints its notice, takes its arguments
// and prints an error; one that prints before it ever takes them; one that prints only its
// notice.
int32_t noticeEntry(int32_t msg, void*) {
    switch (msg) {
    case AcRx::kInitAppMsg:
        acutPrintf("\nsign-on\n");
        break;
    case AcRx::kLoadDwgMsg:
        acedDefun("FAILS", 0);
        acedDefun("NOARGS", 1);
        acedDefun("QUIET", 2);
        break;
    case AcRx::kInvkSubrMsg:
        if (acedGetFunCode() == 1) {
            acutPrintf("\nUnknown subroutine!");
            break;
        }
        acutPrintf("\nnotice\n");
        acedGetArgs();
        if (acedGetFunCode() == 0) acutPrintf("\nerror: %s\n", "refused");
        acedRetNil();
        break;
    }
    return AcRx::kRetOK;
}
int32_t noticeVersion(int32_t) { return ACRX_API_VERSION; }
void noticePtp() {}

}  // namespace

TEST_F(RuntimeTest, HiddenNoticesLeaveEveryMessageAndTheCallsThatPrintedOneAreCounted) {
    host().newDrawing();
    host().setNoticesHidden(true);
    std::string error;
    ASSERT_TRUE(host().attachModule("notices", noticeEntry, noticeVersion, noticePtp, &error)) << error;
    EXPECT_EQ(host().takeOutput(), "") << "the sign-on is left out";

    struct Case {
        const char* function;
        bool hidden;
        const char* shown;
        uint64_t counted;  // calls that printed a message, from the start
    } cases[] = {
        {"FAILS", true, "\nerror: refused\n", 1},
        {"NOARGS", true, "\nUnknown subroutine!", 1},  // no notice of a call: shown, not counted
        {"QUIET", true, "", 1},
        {"FAILS", false, "\nnotice\n\nerror: refused\n", 2},
        {"QUIET", false, "\nnotice\n", 2},
    };
    for (const Case& c : cases) {
        host().setNoticesHidden(c.hidden);
        EXPECT_TRUE(host().callFunction(c.function, {}).defined) << c.function;
        EXPECT_EQ(host().takeOutput(), c.shown) << c.function << (c.hidden ? ", notices hidden" : "");
        EXPECT_EQ(host().callMessages().calls, c.counted) << c.function;
    }
    EXPECT_EQ(host().callMessages().firstFunction, "FAILS");
    EXPECT_EQ(host().callMessages().firstLine, "error: refused");
    host().unloadModules();
}
