// Entity data through the module's operations: entget and entgetx chains, entmod's refusals
// leaving the entity exactly as it was, other applications' data kept item for item, names of
// applications without regard to case, entmake, entdel and stepping.
#include "support.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace hostdb_test {
namespace {

using khost::Drawing;
using khost::Entity;
using khost::host;
using khost::ledger;

class EntityTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        d = &host().newDrawing();
        d->addLayer("WALLS");
        d->addLayer("FROZEN", 4);
        d->registerApp("Kestavor");
        d->registerApp("OTHER");
        Entity& owner = d->addEntity("LINE", {text(8, "0")});
        d->noteHandle(0x1F);
        line = &d->addEntity(
            "LINE",
            {Group{330, khost::HandleRef{0x1F}}, text(100, "AcDbEntity"), text(8, "WALLS"),
             i16(62, 1), point(10, 1, 2, 0), point(11, 4, 6, 0), Group{160, int64_t(9007199254740993)}},
            {XData{"OTHER", {text(1000, "keep"), i16(1070, 7), point(1010, 1, 1, 1)}},
             XData{"Kestavor", {text(1000, "a=1"), text(1000, "b=2")}}});
        d->nameOf(*line, name);
        (void)owner;
    }

    // The module's way to rewrite its data: entget, -3, 1001 and the items, entmod.
    int writeXData(const char* app, std::vector<resbuf*> items) {
        resbuf* chain = acdbEntGet(name);
        if (chain == nullptr) return RTERROR;
        resbuf* tail = chain;
        while (tail->rbnext != nullptr) tail = tail->rbnext;
        tail->rbnext = acutBuildList(-3, 1001, app, 0);
        tail = tail->rbnext->rbnext;
        for (resbuf* item : items) {
            tail->rbnext = item;
            while (tail->rbnext != nullptr) tail = tail->rbnext;
        }
        int status = acdbEntMod(chain);
        acutRelRb(chain);
        return status;
    }

    Drawing* d = nullptr;
    Entity* line = nullptr;
    ads_name name = {0, 0};
};

TEST_F(EntityTest, EntGetGivesNameTypeHandleThenTheDefinitionGroups) {
    resbuf* chain = acdbEntGet(name);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(codes(chain), (std::vector<int>{-1, 0, 5, 330, 100, 8, 62, 10, 11, 160}));
    EXPECT_EQ(chain->resval.rlname[0], name[0]);
    EXPECT_EQ(chain->resval.rlname[1], name[1]);
    EXPECT_STREQ(find(chain, 0)->resval.rstring, "LINE");
    char handle[24];
    std::snprintf(handle, sizeof handle, "%llX", (unsigned long long)line->handle);
    EXPECT_STREQ(find(chain, 5)->resval.rstring, handle);
    const resbuf* p = find(chain, 11);
    EXPECT_EQ((std::vector<double>{p->resval.rpoint[0], p->resval.rpoint[1], p->resval.rpoint[2]}),
              (std::vector<double>{4, 6, 0}));
    EXPECT_EQ(find(chain, 62)->resval.rint, 1);
    EXPECT_STREQ(find(chain, 160)->resval.rstring, "9007199254740993");
    // The owner reference shows as a name that leads back to its handle.
    EXPECT_EQ(d->handleOfName(find(chain, 330)->resval.rlname), std::optional<uint64_t>(0x1F));
    EXPECT_EQ(find(chain, -3), nullptr);
    EXPECT_EQ(ledger().ownerOf(chain), khost::Owner::Module);
    EXPECT_EQ(acutRelRb(chain), RTNORM);
}

TEST_F(EntityTest, EntGetOfANameThatIsNoLiveEntityGivesNothing) {
    const ads_name unknown = {name[0], 999};
    const ads_name otherDrawing = {name[0] + 50, name[1]};
    EXPECT_EQ(acdbEntGet(unknown), nullptr);
    EXPECT_EQ(acdbEntGet(otherDrawing), nullptr);
    EXPECT_EQ(acdbEntGet(nullptr), nullptr);
    d->erase(*line);
    EXPECT_EQ(acdbEntGet(name), nullptr);
    EXPECT_EQ(acdbEntGetX(name, nullptr), nullptr);
}

struct AppsCase {
    const char* label;
    std::vector<const char*> apps;
    std::vector<int> expectedTail;  // codes after the definition groups
};

TEST_F(EntityTest, EntGetXGivesTheApplicationsAskedForInTheEntitysOrder) {
    const std::vector<int> other = {1001, 1000, 1070, 1010};
    const std::vector<int> ours = {1001, 1000, 1000};
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const AppsCase cases[] = {
        {"one application, any case", {"kESTAVOR"}, join({-3}, ours)},
        {"all", {"*"}, join(join({-3}, other), ours)},
        {"asked in the other order", {"Kestavor", "OTHER"}, join(join({-3}, other), ours)},
        {"wildcard", {"OTH*"}, join({-3}, other)},
        {"none of its applications: no marker", {"ACAD"}, {}},
        {"no list", {}, {}},
    };
    for (const AppsCase& c : cases) {
        SCOPED_TRACE(c.label);
        resbuf* apps = nullptr;
        for (auto it = c.apps.rbegin(); it != c.apps.rend(); ++it) {
            resbuf* rb = acutBuildList(RTSTR, *it, 0);
            rb->rbnext = apps;
            apps = rb;
        }
        resbuf* chain = acdbEntGetX(name, apps);
        ASSERT_NE(chain, nullptr);
        std::vector<int> got = codes(chain);
        got.erase(got.begin(), got.begin() + 10);  // -1 0 5 and the seven definition groups
        EXPECT_EQ(got, c.expectedTail);
        acutRelRb(chain);
        acutRelRb(apps);
    }
}

TEST_F(EntityTest, EntGetXShowsTheDataAsStored) {
    resbuf* apps = acutBuildList(RTSTR, "*", 0);
    resbuf* chain = acdbEntGetX(name, apps);
    const resbuf* app = find(chain, 1001);
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->resval.rstring, "OTHER");
    EXPECT_STREQ(app->rbnext->resval.rstring, "keep");
    EXPECT_EQ(app->rbnext->rbnext->resval.rint, 7);
    EXPECT_EQ(app->rbnext->rbnext->rbnext->resval.rpoint[2], 1.0);
    acutRelRb(chain);
    acutRelRb(apps);
}

TEST_F(EntityTest, EntModReplacesOneApplicationAndLeavesTheOthersItemForItem) {
    const std::string before = dump(*line);
    ASSERT_EQ(writeXData("Kestavor", {acutBuildList(1000, "c=3", 0)}), RTNORM);
    EXPECT_EQ(dump(*line), before.substr(0, before.find(" [Kestavor")) + " [Kestavor 1000=\"c=3\"]");
}

TEST_F(EntityTest, EntModWithAnApplicationNameAloneRemovesItsData) {
    ASSERT_EQ(writeXData("Kestavor", {}), RTNORM);
    ASSERT_EQ(line->xdata.size(), 1u);
    EXPECT_EQ(line->xdata[0].app, "OTHER");
    EXPECT_EQ(line->xdata[0].items.size(), 3u);
}

TEST_F(EntityTest, ApplicationNamesCompareWithoutRegardToCase) {
    ASSERT_EQ(writeXData("KESTAVOR", {acutBuildList(1000, "x=1", 0)}), RTNORM);
    ASSERT_EQ(line->xdata.size(), 2u) << dump(*line);
    EXPECT_EQ(line->xdata[1].app, "Kestavor");  // the spelling of the APPID table
    EXPECT_EQ(line->xdata[1].items.size(), 1u);
}

TEST_F(EntityTest, EntModKeepsTheGroupsItsListLeavesOut) {
    resbuf* chain = acutBuildList(-1, name, 8, "NEWLAYER", 0);
    ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
    EXPECT_EQ(line->layer(), "NEWLAYER");
    EXPECT_TRUE(d->hasLayer("newlayer"));  // an unknown layer is added, as the CAD program does
    EXPECT_EQ(line->data.size(), 7u) << dump(*line);
    EXPECT_EQ(line->xdata.size(), 2u);
}

TEST_F(EntityTest, EntModOfTheWholeEntGetListChangesValuesInPlace) {
    resbuf* chain = acdbEntGet(name);
    const_cast<resbuf*>(find(chain, 10))->resval.rpoint[0] = 9;
    const_cast<resbuf*>(find(chain, 62))->resval.rint = 3;
    ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
    EXPECT_EQ(dump(*line).substr(0, dump(*line).find(" [")),
              "LINE 330=#1F 100=\"AcDbEntity\" 8=\"WALLS\" 62=3 10=(9 2 0) 11=(4 6 0) "
              "160=9007199254740993");
}

// The chain's groups take the entity's in place whether the chain gives them in the entity's
// order (an entget list given back) or in another: each code's occurrences in turn.
TEST_F(EntityTest, EntModGivesTheSameEntityWhateverTheOrderOfTheChain) {
    struct Order {
        const char* label;
        bool reverse;  // the definition groups after -1, 0 and 5 given back to front
    };
    std::string expected;
    for (const Order& o : {Order{"the entity's order", false}, Order{"back to front", true}}) {
        SCOPED_TRACE(o.label);
        SetUp();
        resbuf* chain = acdbEntGet(name);
        const_cast<resbuf*>(find(chain, 10))->resval.rpoint[0] = 9;
        const_cast<resbuf*>(find(chain, 8))->rbnext->resval.rint = 3;  // 62
        if (o.reverse) {
            resbuf* handle = chain->rbnext->rbnext;
            resbuf* reversed = nullptr;
            for (resbuf* r = handle->rbnext; r != nullptr;) {
                resbuf* next = r->rbnext;
                r->rbnext = reversed;
                reversed = r;
                r = next;
            }
            handle->rbnext = reversed;
        }
        resbuf* tail = chain;
        while (tail->rbnext != nullptr) tail = tail->rbnext;
        tail->rbnext = acutBuildList(-3, 1001, "Kestavor", 1000, "c=3", 0);
        ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
        EXPECT_EQ(acutRelRb(chain), RTNORM);
        if (expected.empty()) expected = dump(*line);
        EXPECT_EQ(dump(*line), expected);
    }
    EXPECT_EQ(expected,
              "LINE 330=#1F 100=\"AcDbEntity\" 8=\"WALLS\" 62=3 10=(9 2 0) 11=(4 6 0) "
              "160=9007199254740993 [OTHER 1000=\"keep\" 1070=7 1010=(1 1 1)] [Kestavor 1000=\"c=3\"]");
}

// The chain's records take the entity's groups of their code occurrence by occurrence, whatever
// their order: fewer records than groups of a code leave the later groups out, more add the rest
// last, a code the entity lacks comes last, and groups of codes the chain does not name (as one
// that entget does not show) stay where they are.
TEST_F(EntityTest, EntModTakesEachCodesGroupsOccurrenceByOccurrence) {
    const ads_point moved = {9, 9, 0};
    const ads_point start = {1, 2, 0};
    struct MergeCase {
        const char* label;
        std::function<resbuf*(const ads_name)> chain;
        const char* expected;
    };
    const MergeCase cases[] = {
        {"fewer groups of a code: the later ones go",
         [](const ads_name n) { return acutBuildList(-1, n, 8, "A", 0); },
         "LINE 8=\"A\" 10=(1 2 0) 62=1 81=\"kept\""},
        {"more groups of a code: the rest last",
         [](const ads_name n) { return acutBuildList(-1, n, 8, "A", 8, "B", 8, "C", 0); },
         "LINE 8=\"A\" 10=(1 2 0) 8=\"B\" 62=1 81=\"kept\" 8=\"C\""},
        {"a code the entity lacks comes last",
         [](const ads_name n) { return acutBuildList(-1, n, 40, 2.5, 0); },
         "LINE 8=\"WALLS\" 10=(1 2 0) 8=\"SECOND\" 62=1 81=\"kept\" 40=2.5"},
        {"in order at first, then not",
         [&](const ads_name n) { return acutBuildList(-1, n, 8, "A", 62, 5, 10, moved, 0); },
         "LINE 8=\"A\" 10=(9 9 0) 62=5 81=\"kept\""},
        {"every shown group in order, one changed",
         [&](const ads_name n) { return acutBuildList(-1, n, 8, "WALLS", 10, start, 8, "SECOND", 62, 7, 0); },
         "LINE 8=\"WALLS\" 10=(1 2 0) 8=\"SECOND\" 62=7 81=\"kept\""},
        {"the name after the groups",
         [](const ads_name n) { return acutBuildList(62, 4, -1, n, 0); },
         "LINE 8=\"WALLS\" 10=(1 2 0) 8=\"SECOND\" 62=4 81=\"kept\""},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Entity& e = d->addEntity("LINE", {text(8, "WALLS"), point(10, 1, 2, 0), text(8, "SECOND"), i16(62, 1),
                                          text(81, "kept")});
        ads_name n;
        d->nameOf(e, n);
        resbuf* chain = c.chain(n);
        EXPECT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
        acutRelRb(chain);
        EXPECT_EQ(dump(e), c.expected);
    }
}

// The form each value was read in: its code, the kind of value it holds and its dimensions.
std::string forms(const Entity& e) {
    std::string out;
    auto add = [&](const Group& g) {
        out += std::to_string(g.code) + ":" + std::to_string(g.value.index()) + "/" + std::to_string(g.dims) + " ";
    };
    for (const Group& g : e.data) add(g);
    for (const XData& x : e.xdata) {
        out += x.app + " ";
        for (const Group& g : x.items) add(g);
    }
    return out;
}

// An entity given back as entgetx shows it is left exactly as it was: a lone coordinate stays
// one and a point of two dimensions stays two, in the definition and in the extended data alike,
// a text holding a zero byte stays whole, and a null reference stays null.
TEST_F(EntityTest, EntModOfTheEntitysOwnListLeavesEveryValueInTheFormItWasRead) {
    Group flat = point(11, 1, 2, 0);
    flat.dims = 2;
    Group flatItem = point(1011, 3, 4, 0);
    flatItem.dims = 2;
    Entity& e = d->addEntity(
        "LINE", {text(8, "WALLS"), real(10, 3.0), flat, text(1, std::string("a\0b", 3)), Group{340, khost::HandleRef{0}}},
        {XData{"OTHER", {real(1010, 4.0), flatItem, text(1000, std::string("x\0y", 3))}}});
    ads_name n;
    d->nameOf(e, n);
    const std::string before = dump(e);
    const std::string formsBefore = forms(e);
    resbuf* apps = acutBuildList(RTSTR, "*", 0);
    resbuf* chain = acdbEntGetX(n, apps);
    ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    EXPECT_EQ(dump(e), before);
    EXPECT_EQ(forms(e), formsBefore);
    acutRelRb(chain);
    acutRelRb(apps);
}

// Chains longer than the room kept in the frame of a call, for their groups and for their
// applications, go whole both ways.
TEST_F(EntityTest, LongChainsAndManyApplicationsGoWholeBothWays) {
    std::vector<Group> groups = {text(8, "WALLS")};
    for (int i = 0; i < 200; ++i) groups.push_back(point(10, i, -i, 0));
    std::vector<XData> xdata;
    for (int a = 0; a < 12; ++a) {
        const std::string app = "APP" + std::to_string(a);
        d->registerApp(app);
        xdata.push_back(XData{app, {text(1000, "v" + std::to_string(a)), i16(1070, static_cast<int16_t>(a))}});
    }
    Entity& e = d->addEntity("LWPOLYLINE", groups, xdata);
    ads_name n;
    d->nameOf(e, n);
    resbuf* apps = acutBuildList(RTSTR, "APP*", 0);
    resbuf* chain = acdbEntGetX(n, apps);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(codes(chain).size(), 3u + 201u + 1u + 12u * 3u);
    // The last vertex and the last application's number change; the rest is given back as it is.
    resbuf* last = chain;
    resbuf* lastVertex = nullptr;
    for (; last->rbnext != nullptr; last = last->rbnext) {
        if (last->restype == 10) lastVertex = last;
    }
    ASSERT_NE(lastVertex, nullptr);
    lastVertex->resval.rpoint[0] = 1000;
    last->resval.rint = 99;
    ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
    acutRelRb(apps);
    ASSERT_EQ(e.data.size(), 201u);
    EXPECT_EQ(std::get<Point3>(e.data[200].value).x, 1000);
    EXPECT_EQ(std::get<Point3>(e.data[199].value).x, 198);
    ASSERT_EQ(e.xdata.size(), 12u);
    EXPECT_EQ(std::get<int16_t>(e.xdata[11].items[1].value), 99);
    EXPECT_EQ(std::get<std::string>(e.xdata[10].items[0].value), "v10");
}

// Entity data read back after many modifications of many entities holds what was written last,
// for every entity: texts and vectors used again from one modification to the next never mix.
TEST_F(EntityTest, RepeatedModificationsKeepEachEntitysOwnData) {
    std::vector<ads_name> names(20);
    for (size_t i = 0; i < names.size(); ++i) {
        Entity& e = d->addEntity("CIRCLE", {text(8, i % 2 ? "WALLS" : "0"), real(40, double(i))});
        d->nameOf(e, names[i]);
    }
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < names.size(); ++i) {
            resbuf* chain = acdbEntGet(names[i]);
            resbuf* tail = chain;
            while (tail->rbnext != nullptr) tail = tail->rbnext;
            const std::string item = "r" + std::to_string(round) + "=" + std::string(i * 3, 'x');
            tail->rbnext = acutBuildList(-3, 1001, "Kestavor", 1000, item.c_str(), 0);
            ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
            acutRelRb(chain);
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const Entity& e = *d->entity(names[i]);
        EXPECT_EQ(dump(e), std::string("CIRCLE 8=\"") + (i % 2 ? "WALLS" : "0") + "\" 40=" + std::to_string(i) +
                               " [Kestavor 1000=\"r2=" + std::string(i * 3, 'x') + "\"]");
    }
}

struct Refusal {
    using Chain = std::function<resbuf*(EntityTest&, const ads_name)>;
    using Prepare = std::function<void(Drawing&)>;
    Refusal(const char* l, const char* r, Chain c, Prepare p = nullptr)
        : label(l), reason(r), chain(std::move(c)), prepare(std::move(p)) {}
    const char* label;
    const char* reason;  // a part of the refusal's description
    Chain chain;
    Prepare prepare;
};

// A chain: entget of the entity, then the records given.
resbuf* withTail(const ads_name n, resbuf* tail) {
    resbuf* chain = acdbEntGet(n);
    resbuf* last = chain;
    while (last->rbnext != nullptr) last = last->rbnext;
    last->rbnext = tail;
    return chain;
}

resbuf* manyStrings(int count, size_t length) {
    std::string s(length, 'v');
    resbuf* head = nullptr;
    for (int i = 0; i < count; ++i) {
        resbuf* rb = acutBuildList(1000, s.c_str(), 0);
        rb->rbnext = head;
        head = rb;
    }
    return head;
}

TEST_F(EntityTest, RefusedModificationsChangeNothingAtAll) {
    const std::string long256(256, 'x');
    const Refusal cases[] = {
        {"application never registered", "not registered",
         [](EntityTest&, const ads_name n) { return withTail(n, acutBuildList(-3, 1001, "NOBODY", 1000, "a=1", 0)); }},
        {"new layer with an unregistered application", "not registered",
         [](EntityTest&, const ads_name n) {
             return acutBuildList(-1, n, 8, "NEWLAYER", -3, 1001, "NOBODY", 1000, "a", 0);
         }},
        {"string item over 255 bytes", "more than 255",
         [&](EntityTest&, const ads_name n) {
             return withTail(n, acutBuildList(-3, 1001, "Kestavor", 1000, long256.c_str(), 0));
         }},
        {"more than 16383 bytes of extended data", "16383",
         [](EntityTest&, const ads_name n) {
             resbuf* tail = acutBuildList(-3, 1001, "Kestavor", 0);
             tail->rbnext->rbnext = manyStrings(64, 255);
             return withTail(n, tail);
         }},
        {"entity on a locked layer", "locked layer WALLS",
         [](EntityTest&, const ads_name n) { return withTail(n, acutBuildList(-3, 1001, "Kestavor", 0)); },
         [](Drawing& dr) { dr.setLayerLocked("walls", true); }},
        {"moved to a locked layer", "FROZEN is locked",
         [](EntityTest&, const ads_name n) { return acutBuildList(-1, n, 8, "FROZEN", 0); }},
        {"host refuses on demand", "fault",
         [](EntityTest&, const ads_name n) { return withTail(n, acutBuildList(-3, 1001, "Kestavor", 0)); },
         [](Drawing&) { khost::faults().refuseEntMod(); }},
        {"no entity name", "no entity name",
         [](EntityTest&, const ads_name) { return acutBuildList(8, "0", 0); }},
        {"unknown entity", "names no entity",
         [](EntityTest&, const ads_name n) {
             const ads_name bad = {n[0], 4242};
             return acutBuildList(-1, bad, 8, "0", 0);
         }},
        {"erased entity", "names no entity",
         [](EntityTest&, const ads_name n) { return acutBuildList(-1, n, 8, "0", 0); },
         [](Drawing& dr) { dr.erase(*dr.entities()[1]); }},
        {"item before the application name", "must begin with group 1001",
         [](EntityTest&, const ads_name n) { return withTail(n, acutBuildList(-3, 1000, "a=1", 0)); }},
        {"result type in entity data", "not a group of definition data",
         [](EntityTest&, const ads_name n) { return acutBuildList(-1, n, RTSTR, "x", 0); }},
        {"type changed", "cannot be changed",
         [](EntityTest&, const ads_name n) { return acutBuildList(-1, n, RTDXF0, "CIRCLE", 0); }},
        {"unbalanced braces", "1002",
         [](EntityTest&, const ads_name n) {
             return withTail(n, acutBuildList(-3, 1001, "Kestavor", 1002, "{", 1000, "a", 0));
         }},
        {"one application twice", "appears twice",
         [](EntityTest&, const ads_name n) {
             return withTail(n, acutBuildList(-3, 1001, "Kestavor", 1000, "a=1", 1001, "KESTAVOR", 0));
         }},
        {"the entget list with a reference that names nothing", "names no object",
         [](EntityTest&, const ads_name n) {
             resbuf* chain = withTail(n, acutBuildList(-3, 1001, "Kestavor", 1000, "z=9", 0));
             resbuf* owner = const_cast<resbuf*>(find(chain, 330));
             owner->resval.rlname[1] = 0x3FFFFFFF;
             const_cast<resbuf*>(find(chain, 10))->resval.rpoint[0] = 42;  // a change before it
             return chain;
         }},
        {"the entget list with a text taken out", "has no text",
         [](EntityTest&, const ads_name n) {
             resbuf* chain = withTail(n, acutBuildList(-3, 1001, "Kestavor", 1000, "z=9", 0));
             const_cast<resbuf*>(find(chain, 62))->resval.rint = 5;  // a change besides it
             resbuf* layer = const_cast<resbuf*>(find(chain, 8));
             std::free(layer->resval.rstring);
             layer->resval.rstring = nullptr;
             return chain;
         }},
        {"entity data item that is no group", "not a group of extended data",
         [](EntityTest&, const ads_name n) {
             return withTail(n, acutBuildList(-3, 1001, "Kestavor", 40, 1.0, 0));
         }},
        // A text that no save could write; 0xFF is no character of ANSI_949.
        {"a property the code page cannot hold", "group 1000 is not valid in code page ANSI_949",
         [](EntityTest&, const ads_name n) {
             return withTail(n, acutBuildList(-3, 1001, "Kestavor", 1000, "k=\xFF", 0));
         }},
        {"a 64-bit integer out of its range", "group 160 is not an integer",
         [](EntityTest&, const ads_name n) { return acutBuildList(-1, n, 160, "99999999999999999999", 0); }},
        {"a layer the code page cannot hold", "group 8 is not valid in code page ANSI_949",
         [](EntityTest&, const ads_name n) { return acutBuildList(-1, n, 8, "NEW\xFF", 0); }},
        {"the entget list with a text the code page cannot hold", "group 100 is not valid",
         [](EntityTest&, const ads_name n) {
             resbuf* chain = withTail(n, acutBuildList(-3, 1001, "Kestavor", 1000, "z=9", 0));
             resbuf* marker = const_cast<resbuf*>(find(chain, 100));
             std::free(marker->resval.rstring);
             marker->resval.rstring = khost::detail::copyText("\xB0");  // a lead byte alone
             return chain;
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        if (c.prepare) c.prepare(*d);
        const std::string before = dump(*d->entities()[1]);
        const bool layerKnown = d->hasLayer("NEWLAYER");
        resbuf* chain = c.chain(*this, name);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(acdbEntMod(chain), RTERROR);
        EXPECT_NE(khost::detail::lastRefusal().find(c.reason), std::string::npos)
            << "refused for: " << khost::detail::lastRefusal();
        EXPECT_EQ(dump(*d->entities()[1]), before);
        EXPECT_EQ(d->hasLayer("NEWLAYER"), layerKnown);
        EXPECT_EQ(acutRelRb(chain), RTNORM);
        khost::faults().clear();
    }
}

TEST_F(EntityTest, ChainsThatLinkBackIntoThemselvesAreRefusedWherePassedIn) {
    enum Call { EntMod, EntModWithoutName, EntMake };
    struct Loop {
        const char* label;
        Call call;
        int closeTo;  // the record the last one links back to
    };
    const Loop loops[] = {
        {"entmod, onto the first record", EntMod, 0},
        {"entmod, into the middle", EntMod, 2},
        {"entmod, a record onto itself", EntMod, 4},
        {"entmod, a chain without -1", EntModWithoutName, 1},
        {"entmake, into the middle", EntMake, 1},
    };
    for (const Loop& c : loops) {
        SCOPED_TRACE(c.label);
        const std::string before = dump(*line);
        const size_t entities = d->entities().size();
        resbuf* tail = acutBuildList(8, "0", -3, 1001, "Kestavor", 1000, "x=1", 0);
        resbuf* chain = c.call == EntMod ? acutBuildList(-1, name, 0)
                        : c.call == EntMake ? acutBuildList(RTDXF0, "LINE", 0)
                                            : nullptr;
        if (chain != nullptr) chain->rbnext = tail;
        else chain = tail;
        std::vector<resbuf*> records;
        for (resbuf* r = chain; r != nullptr; r = r->rbnext) records.push_back(r);
        records.back()->rbnext = records[c.closeTo];
        EXPECT_EQ(c.call == EntMake ? acdbEntMake(chain) : acdbEntMod(chain), RTERROR);
        EXPECT_NE(khost::detail::lastRefusal().find("links back"), std::string::npos)
            << "refused for: " << khost::detail::lastRefusal();
        EXPECT_EQ(dump(*line), before);
        EXPECT_EQ(d->entities().size(), entities);
        records.back()->rbnext = nullptr;
        acutRelRb(chain);
    }
    // An application list that loops still names its applications once each.
    resbuf* apps = acutBuildList(RTSTR, "OTHER", RTSTR, "NOBODY", 0);
    apps->rbnext->rbnext = apps;
    resbuf* data = acdbEntGetX(name, apps);
    ASSERT_NE(data, nullptr);
    const resbuf* app = find(data, 1001);
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->resval.rstring, "OTHER");
    EXPECT_EQ(find(app->rbnext, 1001), nullptr);
    apps->rbnext->rbnext = nullptr;
    acutRelRb(apps);
    acutRelRb(data);
}

TEST_F(EntityTest, ExtendedDataLimitsCountAsDocumented) {
    // "Kestavor" counts 2 + 8; each string 2 + its bytes: 63 * 257 + 182 + 10 = 16383.
    auto fill = [&](size_t lastLength) {
        resbuf* items = manyStrings(63, 255);
        resbuf* t = items;
        while (t->rbnext != nullptr) t = t->rbnext;
        t->rbnext = manyStrings(1, lastLength);
        // Only our application counts here.
        line->xdata.erase(std::remove_if(line->xdata.begin(), line->xdata.end(),
                                         [](const XData& x) { return x.app == "OTHER"; }),
                          line->xdata.end());
        return writeXData("Kestavor", {items});
    };
    EXPECT_EQ(fill(180), RTNORM) << khost::detail::lastRefusal();
    EXPECT_EQ(line->xdataSize(), 16383u);
    EXPECT_EQ(fill(181), RTERROR);
    EXPECT_EQ(line->xdataSize(), 16383u);
    // A string of exactly 255 bytes is accepted.
    EXPECT_EQ(writeXData("Kestavor", {manyStrings(1, 255)}), RTNORM);
}

TEST_F(EntityTest, RefusalOnDemandCountsDown) {
    khost::faults().refuseEntMod(1);
    EXPECT_EQ(writeXData("Kestavor", {}), RTERROR);
    EXPECT_EQ(writeXData("Kestavor", {}), RTNORM);
}

TEST_F(EntityTest, RegAppRegistersOnceAndAnswersLikeRegapp) {
    EXPECT_EQ(acdbRegApp("NEWAPP"), RTNORM);
    EXPECT_EQ(acdbRegApp("newapp"), RTERROR);  // already registered: nil, and harmless
    EXPECT_EQ(std::count(d->registeredApps().begin(), d->registeredApps().end(), "NEWAPP"), 1);
    EXPECT_TRUE(d->isAppRegistered("NewApp"));
    for (std::string bad : {std::string(), std::string("A*B"), std::string("A,B"),
                            std::string("A<B"), std::string(256, 'A'), std::string("A\tB"),
                            std::string("A\xFF")}) {
        EXPECT_EQ(acdbRegApp(bad.c_str()), RTERROR) << "name: " << bad;
        EXPECT_FALSE(d->isAppRegistered(bad)) << "name: " << bad;
    }
    EXPECT_EQ(acdbRegApp(std::string(255, 'A').c_str()), RTNORM);
    EXPECT_EQ(acdbRegApp(nullptr), RTERROR);
}

// Each refusal says why, in its own words, and a later call's answer replaces it.
TEST_F(EntityTest, RegAppRefusalsSayWhyUntilTheNextCall) {
    const std::string longName(255, 'Q');
    ASSERT_EQ(acdbRegApp(longName.c_str()), RTNORM);
    EXPECT_EQ(khost::detail::lastRefusal(), "");
    EXPECT_EQ(acdbRegApp("kestavor"), RTERROR);
    EXPECT_EQ(khost::detail::lastRefusal(), "application kestavor is already registered");
    EXPECT_EQ(acdbRegApp(longName.c_str()), RTERROR);
    EXPECT_EQ(acdbRegApp("OTHER"), RTERROR);
    EXPECT_EQ(khost::detail::lastRefusal(), "application OTHER is already registered");
    EXPECT_EQ(acdbRegApp(longName.c_str()), RTERROR);
    EXPECT_EQ(khost::detail::lastRefusal(), "application " + longName + " is already registered");
    EXPECT_EQ(acdbEntMod(nullptr), RTERROR);
    EXPECT_EQ(khost::detail::lastRefusal(), "no chain to modify the entity with");
    EXPECT_EQ(acdbRegApp("A*B"), RTERROR);
    EXPECT_EQ(khost::detail::lastRefusal(), "not a valid application name: A*B");
    EXPECT_EQ(acdbRegApp("FRESH"), RTNORM);
    EXPECT_EQ(khost::detail::lastRefusal(), "");
}

TEST_F(EntityTest, EntMakeAddsAnEntityWithAFreshHandleOnLayerZero) {
    const ads_point a = {0, 0, 0}, b = {1, 1, 0};
    resbuf* chain = acutBuildList(RTDXF0, "line", 10, a, 11, b, -3, 1001, "kestavor", 1000, "a=1", 0);
    ASSERT_EQ(acdbEntMake(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
    Entity* made = d->lastEntity();
    ASSERT_NE(made, line);
    EXPECT_EQ(dump(*made), "LINE 8=\"0\" 10=(0 0 0) 11=(1 1 0) [Kestavor 1000=\"a=1\"]");
    EXPECT_NE(made->handle, line->handle);
    EXPECT_GE(d->handseed(), made->handle + 1);

    chain = acutBuildList(RTDXF0, "CIRCLE", 8, "Fresh", 40, 2.0, 0);
    ASSERT_EQ(acdbEntMake(chain), RTNORM);
    acutRelRb(chain);
    EXPECT_TRUE(d->hasLayer("FRESH"));
}

TEST_F(EntityTest, EntMakeRefusesWhatTheCadProgramRefuses) {
    const size_t before = d->entities().size();
    std::vector<resbuf*> chains = {
        acutBuildList(8, "0", 0),                                           // no group 0 first
        acutBuildList(RTDXF0, "LAYER", 2, "X", 0),                               // not an entity
        acutBuildList(RTDXF0, "LINE", -3, 1001, "NOBODY", 1000, "a", 0),         // app not registered
        acutBuildList(RTDXF0, "LINE", -3, 1001, "Kestavor", 1000, std::string(300, 'x').c_str(), 0),
        acutBuildList(RTDXF0, "TEXT", 1, "\xFF", 0),                            // not in ANSI_949
        acutBuildList(RTDXF0, "LINE", -3, 1001, "Kestavor", 1000, "k=\xFF", 0),
    };
    for (resbuf* c : chains) {
        EXPECT_EQ(acdbEntMake(c), RTERROR) << "chain starting with " << c->restype;
        acutRelRb(c);
    }
    EXPECT_EQ(acdbEntMake(nullptr), RTERROR);
    EXPECT_EQ(d->entities().size(), before);
}

// Texts a file held are kept as their bytes, valid in the code page or not: giving them back
// unchanged is no reason to refuse a modification; a new text must be valid.
TEST_F(EntityTest, ATextTheEntityHoldsAlreadyIsNoReasonToRefuseAModification) {
    line->data.push_back(text(3, "\xFF old"));
    line->xdata[0].items.push_back(text(1000, "\xFF"));
    EXPECT_EQ(writeXData("Kestavor", {acutBuildList(1000, "a=1", 0)}), RTNORM) << khost::detail::lastRefusal();
    resbuf* chain = acdbEntGet(name);
    resbuf* third = const_cast<resbuf*>(find(chain, 3));
    std::free(third->resval.rstring);
    third->resval.rstring = khost::detail::copyText("\xFF new");
    EXPECT_EQ(acdbEntMod(chain), RTERROR);
    EXPECT_NE(khost::detail::lastRefusal().find("group 3 is not valid in code page"), std::string::npos);
    acutRelRb(chain);
    d->codePage = "ANSI_1252";  // where 0xFF is a character
    chain = acdbEntGet(name);
    third = const_cast<resbuf*>(find(chain, 3));
    std::free(third->resval.rstring);
    third->resval.rstring = khost::detail::copyText("\xFF new");
    EXPECT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
}

// A null reference (handle 0, common in files: a 3DSOLID's 350, a WIPEOUT's 340 and 360) shows
// as the name (0 0) and goes back through entmod as it came.
TEST_F(EntityTest, NullReferencesRoundTripThroughEntGetAndEntMod) {
    line->data.push_back(Group{340, khost::HandleRef{0}});
    line->data.push_back(Group{360, khost::HandleRef{0}});
    const std::string before = dump(*line);
    resbuf* chain = acdbEntGet(name);
    const resbuf* ref = find(chain, 340);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->resval.rlname[0], 0);
    EXPECT_EQ(ref->resval.rlname[1], 0);
    EXPECT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    EXPECT_EQ(dump(*line), before);
    acutRelRb(chain);

    // Also when the list is given in another order, and to make a reference null.
    const ads_name null = {0, 0};
    chain = acutBuildList(-1, name, 360, null, 330, null, 62, 3, 0);
    EXPECT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
    EXPECT_NE(dump(*line).find("330=#0"), std::string::npos) << dump(*line);
}

// An entity that stays on a layer the table lacks (a file's entity on a layer without a record)
// leaves the table as it is; one moved onto a new layer brings the layer in.
TEST_F(EntityTest, OnlyALayerAnEntityIsMovedOntoJoinsTheTable) {
    d->addEntity("POINT", {text(8, "GHOST"), point(10, 0, 0, 0)});
    ads_name ghost;
    d->nameOf(*d->lastEntity(), ghost);
    const ads_point moved = {1, 1, 0};
    resbuf* chain = acutBuildList(-1, ghost, 10, moved, 0);
    ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
    EXPECT_FALSE(d->hasLayer("GHOST"));
    chain = acutBuildList(-1, ghost, 8, "Moved", 0);
    ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    acutRelRb(chain);
    EXPECT_TRUE(d->hasLayer("MOVED"));
}

TEST_F(EntityTest, EntLastIsTheMainEntityNotItsVerticesOrEndMarker) {
    // A polyline read from a file ends the drawing with its VERTEX and SEQEND records.
    Entity& pline = d->addEntity("POLYLINE", {text(8, "0")});
    d->addEntity("VERTEX", {text(8, "0"), point(10, 0, 0, 0)});
    d->addEntity("VERTEX", {text(8, "0"), point(10, 1, 1, 0)});
    Entity& seqend = d->addEntity("SEQEND", {text(8, "0")});
    ads_name last;
    ASSERT_EQ(acdbEntLast(last), RTNORM);
    EXPECT_EQ(d->entity(last), &pline) << "entlast gave a " << d->entity(last)->type;
    ads_name next;  // entnext still steps through the sub-entities to the end marker
    ads_name at;
    d->nameOf(pline, at);
    int steps = 0;
    while (acdbEntNext(at, next) == RTNORM) {
        at[0] = next[0];
        at[1] = next[1];
        ++steps;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(d->entity(at), &seqend);

    ASSERT_EQ(acdbEntDel(last), RTNORM);  // with the polyline erased, the line before it is last
    ASSERT_EQ(acdbEntLast(last), RTNORM);
    EXPECT_EQ(d->entity(last), line);
}

TEST_F(EntityTest, EntDelErasesAndAgainRestores) {
    ASSERT_EQ(acdbEntDel(name), RTNORM);
    EXPECT_EQ(acdbEntGet(name), nullptr);
    ads_name last;
    ASSERT_EQ(acdbEntLast(last), RTNORM);
    EXPECT_NE(last[1], name[1]);
    ads_name byHandle;
    char handle[24];
    std::snprintf(handle, sizeof handle, "%llx", (unsigned long long)line->handle);
    EXPECT_EQ(acdbHandEnt(handle, byHandle), RTNORM);  // erased entities still have their handle
    EXPECT_EQ(byHandle[1], name[1]);
    ASSERT_EQ(acdbEntDel(name), RTNORM);
    resbuf* chain = acdbEntGet(name);
    EXPECT_NE(chain, nullptr);
    acutRelRb(chain);
    d->setLayerLocked("WALLS", true);
    EXPECT_EQ(acdbEntDel(name), RTERROR);
    EXPECT_FALSE(line->erased);
}

TEST_F(EntityTest, EntNextStepsOverErasedEntities) {
    resbuf* chain = acutBuildList(RTDXF0, "POINT", 10, std::vector<double>{5, 5, 0}.data(), 0);
    ASSERT_EQ(acdbEntMake(chain), RTNORM);
    acutRelRb(chain);
    d->erase(*line);
    ads_name first, next, after;
    ASSERT_EQ(acdbEntNext(nullptr, first), RTNORM);
    EXPECT_EQ(first[1], 1);
    ASSERT_EQ(acdbEntNext(first, next), RTNORM);
    EXPECT_EQ(next[1], 3);
    EXPECT_EQ(acdbEntNext(next, after), RTERROR);
    ASSERT_EQ(acdbEntNext(name, after), RTNORM);  // from the erased entity itself
    EXPECT_EQ(after[1], 3);
}

TEST_F(EntityTest, HandEntTakesOnlyHexHandlesOfTheDrawing) {
    ads_name n;
    for (const char* bad : {"", "XYZ", "1F ", "12345678901234567", "FFFF"}) {
        EXPECT_EQ(acdbHandEnt(bad, n), RTERROR) << "handle: \"" << bad << "\"";
    }
    EXPECT_EQ(acdbHandEnt(nullptr, n), RTERROR);
}

TEST_F(EntityTest, FailedAllocationInEntGetLeavesNothingBehind) {
    for (int nth = 1; nth <= 10; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        khost::faults().failAllocation(nth);
        EXPECT_EQ(acdbEntGet(name), nullptr);
        EXPECT_EQ(ledger().live(), 0u);
    }
}

TEST(DrawingNames, HandlesOfOtherObjectsGetStableNamesThatLeadBack) {
    Drawing dr(3);
    ads_name a, b;
    dr.nameOfHandle(0x1A, a);
    dr.nameOfHandle(0x1A, b);
    EXPECT_EQ(a[0], 3);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(dr.handleOfName(a), std::optional<uint64_t>(0x1A));
    const ads_name none = {3, 77};
    EXPECT_EQ(dr.handleOfName(none), std::nullopt);
}

TEST(DrawingNames, AnEntityThatTakesAnObjectsHandleTakesItsNameToo) {
    Drawing dr(3);
    ads_name before, after;
    dr.nameOfHandle(0x1A, before);
    Entity& e = dr.addEntity("LINE", {}, {}, 0x1A);
    ASSERT_EQ(e.handle, 0x1Au);
    dr.nameOfHandle(0x1A, after);
    EXPECT_EQ(after[1], static_cast<int32_t>(e.id));
    EXPECT_NE(before[1], after[1]);
}

TEST(DrawingNames, LayerAnswersFollowTheCodePage) {
    Drawing dr(1);
    dr.codePage = "ANSI_1252";
    dr.addLayer("\xB0\x61");  // two single-byte characters here: the second folds to 'A'
    dr.setLayerLocked("\xB0\x41", true);
    EXPECT_TRUE(dr.hasLayer("\xB0\x61"));
    EXPECT_TRUE(dr.isLayerLocked("\xB0\x61"));
    dr.codePage = "ANSI_949";  // now one double-byte character, never folded
    EXPECT_FALSE(dr.hasLayer("\xB0\x61"));
    EXPECT_FALSE(dr.isLayerLocked("\xB0\x61"));
    EXPECT_TRUE(dr.hasLayer("\xB0\x41"));
    dr.codePage = "ANSI_1252";
    EXPECT_TRUE(dr.hasLayer("\xB0\x61"));
}

TEST(DrawingNames, LayerNamesFoldOnlySingleByteLetters) {
    Drawing dr(1);
    dr.addLayer("\xB0\x41");  // one Korean character whose trail byte is 'A'
    EXPECT_TRUE(dr.hasLayer("\xB0\x41"));
    EXPECT_FALSE(dr.hasLayer("\xB0\x61"));
    dr.addLayer("Doors");
    EXPECT_TRUE(dr.hasLayer("DOORS"));
}

TEST(DrawingNames, ApplicationsAreFoundAsTheCodePageFoldsTheirNames) {
    struct Case {
        const char* codePage;
        const char* registered;
        const char* asked;
        bool found;
    };
    const Case cases[] = {
        {"ANSI_1252", "Kestavor", "KESTAVOR", true},
        {"ANSI_1252", "Kestavor", "kestavor", true},
        {"ANSI_1252", "Kestavor", "Kestavo", false},
        {"ANSI_1252", "\xB0\x61pp", "\xB0\x41PP", true},   // two characters: 'a' folds
        {"ANSI_949", "\xB0\x61pp", "\xB0\x61PP", true},    // one double-byte character, then letters
        {"ANSI_949", "\xB0\x61pp", "\xB0\x41PP", false},   // its trail byte is never folded
        {"ANSI_949", "\xB0\x41", "\xB0\x41", true},
    };
    for (const Case& c : cases) {
        Drawing dr(1);
        dr.codePage = c.codePage;
        ASSERT_TRUE(dr.registerApp(c.registered));
        EXPECT_EQ(dr.isAppRegistered(c.asked), c.found) << c.codePage << " " << c.asked;
        const std::string* spelling = dr.registeredApp(c.asked, std::strlen(c.asked));
        if (c.found) {
            ASSERT_NE(spelling, nullptr);
            EXPECT_EQ(*spelling, c.registered);
            EXPECT_FALSE(dr.registerApp(c.asked)) << "a name that folds alike is the same application";
        } else {
            EXPECT_EQ(spelling, nullptr);
        }
    }
}

TEST(DrawingNames, ALayerReadAgainTakesItsFlags) {
    Drawing dr(1);
    EXPECT_TRUE(dr.hasLayer("0"));
    EXPECT_FALSE(dr.isLayerLocked("0"));
    dr.addLayer("0", 4);  // a file whose layer 0 is locked
    EXPECT_TRUE(dr.isLayerLocked("0"));
}

}  // namespace
}  // namespace hostdb_test

namespace hostdb_test {
namespace {

TEST_F(EntityTest, PointsKeepTheFormTheyWereReadInThroughAnUnchangedEntMod) {
    Group flat = point(10, 1, 2, 0);
    flat.dims = 2;
    Entity& e = d->addEntity("LINE", {flat, real(11, 5.0)});  // 11 read as a lone x
    ads_name n;
    d->nameOf(e, n);
    resbuf* chain = acdbEntGet(n);
    ASSERT_EQ(acdbEntMod(chain), RTNORM) << khost::detail::lastRefusal();
    EXPECT_EQ(e.data[0].dims, 2);
    EXPECT_TRUE(std::holds_alternative<double>(e.data[1].value)) << dump(e);
    const_cast<resbuf*>(find(chain, 10))->resval.rpoint[2] = 7;
    ASSERT_EQ(acdbEntMod(chain), RTNORM);
    EXPECT_EQ(e.data[0].dims, 3);
    acutRelRb(chain);
}

}  // namespace
}  // namespace hostdb_test
