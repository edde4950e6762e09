// Selecting the entities that carry the application's data, and copying one entity's
// properties to a selection set.
#include "drawing_fixture.h"

#include <algorithm>

namespace props_test {
namespace {

using namespace kestavor;

class PropsSelectionTest : public PropsTest {
protected:
    void TearDown() override {
        for (const auto& s : sets) acedSSFree(s.n);
        PropsTest::TearDown();
    }

    // The handles of a set's members, sorted.
    std::vector<uint64_t> members(const ads_name ss) {
        int32_t length = 0;
        EXPECT_EQ(acedSSLength(ss, &length), RTNORM);
        std::vector<uint64_t> out;
        for (int32_t i = 0; i < length; ++i) {
            ads_name n;
            EXPECT_EQ(acedSSName(ss, i, n), RTNORM);
            const khost::Entity* e = dwg->entity(n);
            EXPECT_NE(e, nullptr);
            if (e != nullptr) out.push_back(e->handle);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    Name makeSet(const std::vector<khost::Entity*>& entities) {
        Name ss{{0, 0}};
        bool first = true;
        for (khost::Entity* e : entities) {
            const Name n = nameOf(*e);
            EXPECT_EQ(acedSSAdd(n, first ? nullptr : ss.n, ss.n), RTNORM);
            first = false;
        }
        sets.push_back(ss);
        return ss;
    }

    std::vector<Name> sets;
};

// A drawing of many entities of mixed types, layers and applications; the expected members
// are worked out from how each was made.
TEST_F(PropsSelectionTest, ModeXFindsExactlyTheEntitiesWithTheApplicationsData) {
    const char* types[] = {"LINE", "CIRCLE", "TEXT", "LWPOLYLINE", "LINE"};
    std::vector<const khost::Entity*> all;
    for (int i = 0; i < 150; ++i) {
        const bool withProps = i % 3 == 0;
        khost::Entity& e =
            add(types[i % 5], withProps ? Strings{"id=" + std::to_string(i)} : Strings{},
                i % 2 == 0, i % 7 == 0 ? kLockedLayer : "0");
        if (i % 11 == 0) dwg->erase(e);
        all.push_back(&e);
    }
    // Data stored under the name in another case is the same application's.
    khost::Entity& upper =
        dwg->addEntity("CIRCLE", {text(8, "0")}, {khost::XData{"KESTAVOR", strings({"u=1"})}});
    all.push_back(&upper);

    struct Case {
        const char* type;
        int status;
    } const cases[] = {{nullptr, RTNORM},  {"", RTNORM},      {"LINE", RTNORM},
                       {"CIRCLE", RTNORM}, {"*LINE", RTNORM}, {"ARC", RTERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type != nullptr ? c.type : "(none)");
        std::vector<uint64_t> expected;
        for (const khost::Entity* e : all) {
            const bool typeMatches =
                c.type == nullptr || c.type[0] == '\0' || e->type == c.type ||
                (std::string(c.type) == "*LINE" && (e->type == "LINE" || e->type == "LWPOLYLINE"));
            if (!e->erased && typeMatches && !stored(*e).empty()) expected.push_back(e->handle);
        }
        std::sort(expected.begin(), expected.end());

        Name ss{{-1, -1}};
        EXPECT_EQ(selectWithProperties(c.type, kAppName, ss.n), c.status);
        if (c.status == RTNORM) {
            sets.push_back(ss);
            EXPECT_EQ(members(ss), expected);
        } else {
            EXPECT_EQ(ss.n[0], -1) << "the set name is written only on success";
            EXPECT_TRUE(expected.empty());
        }
        expectLedgerBalanced();
    }
}

TEST_F(PropsSelectionTest, NothingToSelectIsAFailure) {
    add("LINE", {});
    add("CIRCLE", {}, false);
    Name ss{{-1, -1}};
    EXPECT_EQ(selectWithProperties(nullptr, kAppName, ss.n), RTERROR);
    EXPECT_EQ(selectWithProperties("LINE", kAppName, ss.n), RTERROR);
}

TEST_F(PropsSelectionTest, ARefusedSelectionIsAFailure) {
    add("LINE", {"a=1"});
    khost::faults().refuseSSGet();
    Name ss{{-1, -1}};
    EXPECT_EQ(selectWithProperties(nullptr, kAppName, ss.n), RTERROR);
}

TEST_F(PropsSelectionTest, CopyGivesEveryMemberExactlyTheSourcesStrings) {
    khost::Entity& source = add("LINE", {"a=1", "b=2"});
    khost::Entity& replaced = add("CIRCLE", {"c=3", "a=0"});
    khost::Entity& bare = add("TEXT", {}, false);
    khost::Entity& locked = add("LINE", {"z=9"}, true, kLockedLayer);
    khost::Entity& withOthers = add("LWPOLYLINE", {});
    khost::Entity& erased = add("LINE", {"e=1"});
    const Name ss = makeSet({&replaced, &locked, &bare, &source, &erased, &withOthers});
    dwg->erase(erased);
    const Strings othersBefore = others(withOthers);
    const Strings lockedBefore = others(locked);

    EXPECT_EQ(copyPropertiesToSet(nameOf(source), kAppName, ss), RTNORM);

    for (const khost::Entity* e : {&source, &replaced, &bare, &withOthers}) {
        EXPECT_EQ(stored(*e), (Strings{"a=1", "b=2"})) << e->type;
        EXPECT_EQ(shownXData(nameOf(*e)), shownAfterWrite({"a=1", "b=2"})) << e->type;
    }
    EXPECT_EQ(stored(locked), (Strings{"z=9"}));
    EXPECT_EQ(others(locked), lockedBefore);
    EXPECT_EQ(others(withOthers), othersBefore);
    EXPECT_EQ(stored(erased), (Strings{"e=1"}));
}

TEST_F(PropsSelectionTest, CopyGoesOnPastARefusedMember) {
    khost::Entity& source = add("LINE", {"a=1"});
    khost::Entity& first = add("LINE", {"x=1"});
    khost::Entity& second = add("CIRCLE", {"y=2"});
    const Name ss = makeSet({&first, &second});
    khost::faults().refuseEntMod(1);
    EXPECT_EQ(copyPropertiesToSet(nameOf(source), kAppName, ss), RTNORM);
    EXPECT_EQ(stored(first), (Strings{"x=1"}));
    EXPECT_EQ(stored(second), (Strings{"a=1"}));
}

TEST_F(PropsSelectionTest, CopyFromASourceWithoutPropertiesTouchesNoMember) {
    khost::Entity& bare = add("LINE", {});
    khost::Entity& gone = add("LINE", {"g=1"});
    khost::Entity& member = add("CIRCLE", {"m=1", "n=2"});
    const Name ss = makeSet({&member, &bare});
    const Name goneName = nameOf(gone);
    dwg->erase(gone);
    for (const Name& source : {nameOf(bare), goneName}) {
        EXPECT_EQ(copyPropertiesToSet(source, kAppName, ss), RTERROR);
        EXPECT_EQ(stored(member), (Strings{"m=1", "n=2"}));
        EXPECT_EQ(stored(bare), Strings{});
    }
}

}  // namespace
}  // namespace props_test
