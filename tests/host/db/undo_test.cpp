// The undo log: what entmod, entmake, entdel and regapp change is taken back step by step,
// exactly; groups, marks and nested steps; the control that keeps one step or none.
#include "support.h"

#include <functional>

namespace hostdb_test {
namespace {

using khost::Drawing;
using khost::Entity;
using khost::host;
using khost::UndoLog;

class UndoTest : public HostTest {
public:
    void SetUp() override {
        HostTest::SetUp();
        d = &host().newDrawing();
        d->registerApp("Kestavor");
        line = &d->addEntity("LINE", {text(8, "0"), point(10, 1, 2, 0), point(11, 4, 6, 0)},
                             {XData{"Kestavor", {text(1000, "a=1")}}});
        d->nameOf(*line, name);
    }

    // Replaces the entity's Kestavor data with one property string, as the module writes it.
    int setProperty(const char* value) {
        resbuf* chain = acutBuildList(-1, name, -3, 1001, "Kestavor", 1000, value, 0);
        const int st = acdbEntMod(chain);
        acutRelRb(chain);
        return st;
    }
    int setLayer(const char* layer) {
        resbuf* chain = acutBuildList(-1, name, 8, layer, 0);
        const int st = acdbEntMod(chain);
        acutRelRb(chain);
        return st;
    }
    int makeLine() {
        ads_point a = {0, 0, 0}, b = {1, 1, 0};
        resbuf* chain = acutBuildList(RTDXF0, "LINE", 10, a, 11, b, 0);
        const int st = acdbEntMake(chain);
        acutRelRb(chain);
        return st;
    }
    // One step of work, as the command line makes one of each input.
    void step(const std::string& stepName, const std::function<void()>& work) {
        d->undo().beginStep(stepName);
        work();
        d->undo().endStep();
    }

    Drawing* d = nullptr;
    Entity* line = nullptr;
    ads_name name = {0, 0};
};

TEST_F(UndoTest, EachKindOfChangeIsTakenBackExactly) {
    struct Change {
        const char* what;
        std::function<void(UndoTest&)> work;
    };
    const Change changes[] = {
        {"extended data", [](UndoTest& t) { ASSERT_EQ(t.setProperty("a=2"), RTNORM); }},
        {"definition and a new layer", [](UndoTest& t) { ASSERT_EQ(t.setLayer("WALLS"), RTNORM); }},
        {"erased", [](UndoTest& t) { ASSERT_EQ(acdbEntDel(t.name), RTNORM); }},
        {"several changes of one entity",
         [](UndoTest& t) {
             ASSERT_EQ(t.setProperty("a=2"), RTNORM);
             ASSERT_EQ(t.setLayer("WALLS"), RTNORM);
             ASSERT_EQ(t.setProperty("a=3"), RTNORM);
             ASSERT_EQ(acdbEntDel(t.name), RTNORM);
         }},
        {"an entity made", [](UndoTest& t) { ASSERT_EQ(t.makeLine(), RTNORM); }},
        {"an application registered", [](UndoTest&) { ASSERT_EQ(acdbRegApp("SURVEY"), RTNORM) << khost::detail::lastRefusal(); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const std::string before = dump(*line);
        const size_t entities = d->entityCount(), layers = d->layers().size(), apps = d->registeredApps().size();
        step("WORK", [&] { c.work(*this); });
        ASSERT_EQ(d->undo().steps(), 1u);
        const UndoLog::Undone u = d->undo().back(1);
        EXPECT_EQ(u.names, std::vector<std::string>{"WORK"});
        EXPECT_FALSE(u.everything);
        EXPECT_EQ(dump(*line), before);
        EXPECT_EQ(d->entityCount(), entities);
        EXPECT_EQ(d->layers().size(), layers);
        EXPECT_FALSE(d->hasLayer("WALLS"));
        EXPECT_EQ(d->registeredApps().size(), apps);
        EXPECT_EQ(d->undo().steps(), 0u);
    }
}

TEST_F(UndoTest, StepsGoBackOneAtATimeThenEverythingHasBeenUndone) {
    step("FIRST", [&] { setProperty("a=2"); });
    step("NOTHING", [] {});  // changes nothing: no step
    step("SECOND", [&] { setProperty("a=3"); });
    EXPECT_EQ(d->undo().steps(), 2u);
    EXPECT_EQ(d->undo().back(1).names, std::vector<std::string>{"SECOND"});
    EXPECT_EQ(dump(*line).find("a=2") != std::string::npos, true) << dump(*line);
    const UndoLog::Undone rest = d->undo().back(5);
    EXPECT_EQ(rest.names, std::vector<std::string>{"FIRST"});
    EXPECT_TRUE(rest.everything);
    EXPECT_NE(dump(*line).find("a=1"), std::string::npos) << dump(*line);
}

TEST_F(UndoTest, ARefusedModificationRecordsNothing) {
    d->setLayerLocked("0", true);
    step("REFUSED", [&] { EXPECT_EQ(setProperty("a=2"), RTERROR); });
    EXPECT_EQ(d->undo().steps(), 0u);
}

TEST_F(UndoTest, AGroupIsOneStepAndAGroupBegunInAGroupEndsIt) {
    step("BEFORE", [&] { setProperty("a=2"); });
    d->undo().beginGroup();
    step("LINE", [&] { makeLine(); });
    step("PROP", [&] { setProperty("a=3"); });
    d->undo().beginGroup();  // ends the first group
    step("LINE", [&] { makeLine(); });
    EXPECT_TRUE(d->undo().endGroup());
    EXPECT_FALSE(d->undo().endGroup());
    EXPECT_EQ(d->undo().steps(), 3u);
    EXPECT_EQ(d->undo().back(2).names, (std::vector<std::string>{"GROUP", "GROUP"}));
    EXPECT_EQ(d->entityCount(), 1u);
    EXPECT_NE(dump(*line).find("a=2"), std::string::npos) << dump(*line);
}

TEST_F(UndoTest, ANestedStepIsAStepOfItsOwnBetweenThePartsOfTheOuterOne) {
    d->undo().beginStep("PROGN");
    setProperty("a=2");
    step("LINE", [&] { makeLine(); });
    ASSERT_EQ(setProperty("a=3"), RTNORM) << khost::detail::lastRefusal();
    d->undo().endStep();
    EXPECT_EQ(d->undo().back(1).names, std::vector<std::string>{"PROGN"});
    EXPECT_NE(dump(*line).find("a=2"), std::string::npos);
    EXPECT_EQ(d->undo().back(1).names, std::vector<std::string>{"LINE"});
    EXPECT_EQ(d->entityCount(), 1u);
    EXPECT_EQ(d->undo().back(1).names, std::vector<std::string>{"PROGN"});
    EXPECT_NE(dump(*line).find("a=1"), std::string::npos);
}

TEST_F(UndoTest, BackToMarkStopsAtTheMarkAndTakesIt) {
    step("ONE", [&] { setProperty("a=2"); });
    d->undo().mark();
    step("TWO", [&] { setProperty("a=3"); });
    step("THREE", [&] { makeLine(); });
    UndoLog::Undone u = d->undo().backToMark();
    EXPECT_EQ(u.names, (std::vector<std::string>{"THREE", "TWO"}));
    EXPECT_TRUE(u.markMet);
    EXPECT_FALSE(d->undo().hasMark());
    u = d->undo().backToMark();
    EXPECT_EQ(u.names, std::vector<std::string>{"ONE"});
    EXPECT_TRUE(u.everything);
}

TEST_F(UndoTest, ControlKeepsOneStepOrNone) {
    d->undo().setControl(UndoLog::Control::One);
    step("ONE", [&] { setProperty("a=2"); });
    step("TWO", [&] { setProperty("a=3"); });
    EXPECT_EQ(d->undo().steps(), 1u);
    d->undo().setControl(UndoLog::Control::None);
    EXPECT_EQ(d->undo().steps(), 0u);
    step("THREE", [&] { setProperty("a=4"); });
    EXPECT_EQ(d->undo().steps(), 0u);
    EXPECT_TRUE(d->undo().back(1).everything);
    EXPECT_NE(dump(*line).find("a=4"), std::string::npos);
}

TEST_F(UndoTest, ALayerChangedAndALayerAddedGoBack) {
    step("LAYER", [&] {
        d->undo().noteLayer("0");
        d->setLayerState("0", 4, -7);
        d->addLayer("NEW");
        d->undo().noteLayerAdded("NEW");
    });
    ASSERT_TRUE(d->isLayerLocked("0"));
    d->undo().back(1);
    EXPECT_FALSE(d->isLayerLocked("0"));
    EXPECT_EQ(d->layer("0")->color, 7);
    EXPECT_FALSE(d->hasLayer("NEW"));
    // The table works on after a layer left it.
    d->addLayer("NEW", 1);
    ASSERT_NE(d->layerFlags("NEW"), nullptr);
    EXPECT_EQ(*d->layerFlags("NEW"), 1);
}

}  // namespace
}  // namespace hostdb_test
