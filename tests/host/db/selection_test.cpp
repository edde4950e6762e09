// Selection over the whole drawing with filter lists, selection-set operations, the wildcard
// patterns, and picking an entity from the command line.
#include "support.h"

#include <functional>

namespace hostdb_test {
namespace {

using khost::Drawing;
using khost::Entity;
using khost::host;

// A small mixed drawing: which entity passes a filter is told by its tag (group 999 is not
// used by filters, so the tag never disturbs them).
class SelectionTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        d = &host().newDrawing();
        d->registerApp("Kestavor");
        d->registerApp("OTHER");
        add("line0", "LINE", {text(8, "0"), point(10, 0, 0, 0)}, {XData{"Kestavor", {text(1000, "a=1")}}});
        add("circle", "CIRCLE", {text(8, "Walls"), point(10, 5, 5, 0), real(40, 2.5), Group{340, khost::HandleRef{0}}},
            {XData{"Kestavor", {text(1000, "r=2")}}});
        add("line-walls", "LINE", {text(8, "WALLS"), i16(62, 1), point(10, 1, 2, 3)}, {});
        add("text", "TEXT", {text(8, "Doors"), text(1, "Hall")}, {XData{"OTHER", {text(1000, "x")}}});
        Entity& gone = add("erased", "ARC", {text(8, "0")}, {XData{"Kestavor", {text(1000, "a=1")}}});
        d->erase(gone);
    }

    Entity& add(const std::string& tag, const char* type, std::vector<Group> data, std::vector<XData> x) {
        Entity& e = d->addEntity(type, std::move(data), std::move(x));
        tags[e.id] = tag;
        return e;
    }

    // The tags of a set's members, in set order.
    std::vector<std::string> members(const ads_name ss) {
        int32_t n = -1;
        EXPECT_EQ(acedSSLength(ss, &n), RTNORM);
        std::vector<std::string> out;
        for (int32_t i = 0; i < n; ++i) {
            ads_name e;
            EXPECT_EQ(acedSSName(ss, i, e), RTNORM);
            out.push_back(tags[static_cast<uint32_t>(e[1])]);
        }
        return out;
    }

    Drawing* d = nullptr;
    std::map<uint32_t, std::string> tags;
};

struct FilterCase {
    const char* label;
    std::function<resbuf*()> filter;
    std::vector<std::string> selected;
};

using Tags = std::vector<std::string>;

TEST_F(SelectionTest, ModeXSelectsWhatTheFilterPasses) {
    const double p[3] = {1, 2, 3};
    const FilterCase cases[] = {
        {"no filter: every live entity", [] { return nullptr; }, {"line0", "circle", "line-walls", "text"}},
        {"application present", [] { return acutBuildList(1001, "Kestavor", 0); }, {"line0", "circle"}},
        {"application, any case, wildcard", [] { return acutBuildList(1001, "kest*", 0); }, {"line0", "circle"}},
        {"marker before the application", [] { return acutBuildList(-3, 1001, "OTHER", 0); }, {"text"}},
        {"type and application, as the property selection builds it",
         [] { return acutBuildList(-4, "<and", RTDXF0, "LINE", 1001, "Kestavor", -4, "and>", 0); },
         {"line0"}},
        {"type without regard to case", [] { return acutBuildList(RTDXF0, "line", 0); }, {"line0", "line-walls"}},
        {"type alternatives", [] { return acutBuildList(RTDXF0, "TEXT,CIRCLE", 0); }, {"circle", "text"}},
        {"type excluded", [] { return acutBuildList(RTDXF0, "~LINE", 0); }, {"circle", "text"}},
        {"layer without regard to case", [] { return acutBuildList(8, "walls", 0); }, {"circle", "line-walls"}},
        {"layer pattern", [] { return acutBuildList(8, "[DW]*", 0); }, {"circle", "line-walls", "text"}},
        {"or", [] { return acutBuildList(-4, "<OR", RTDXF0, "TEXT", 8, "0", -4, "OR>", 0); }, {"line0", "text"}},
        {"not", [] { return acutBuildList(-4, "<not", 1001, "*", -4, "not>", 0); }, {"line-walls"}},
        {"xor", [] { return acutBuildList(-4, "<xor", RTDXF0, "LINE", 8, "WALLS", -4, "xor>", 0); },
         {"line0", "circle"}},
        {"nested", [] {
             return acutBuildList(-4, "<and", -4, "<or", RTDXF0, "LINE", RTDXF0, "TEXT", -4, "or>", -4, "<not",
                                  8, "0", -4, "not>", -4, "and>", 0);
         }, {"line-walls", "text"}},
        {"color by equality", [] { return acutBuildList(62, 1, 0); }, {"line-walls"}},
        {"color by layer when it has none", [] { return acutBuildList(62, 256, 0); }, {"line0", "circle", "text"}},
        {"point by equality", [&] { return acutBuildList(10, p, 0); }, {"line-walls"}},
        {"real by equality", [] { return acutBuildList(40, 2.5, 0); }, {"circle"}},
        {"text group", [] { return acutBuildList(1, "HALL", 0); }, {"text"}},
        {"a null reference, as entget shows it", [] {
             static const ads_name null = {0, 0};
             return acutBuildList(340, null, 0);
         }, {"circle"}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.label);
        resbuf* filter = c.filter();
        ads_name ss = {-7, -7};
        ASSERT_EQ(acedSSGet("X", nullptr, nullptr, filter, ss), RTNORM) << khost::detail::lastRefusal();
        EXPECT_EQ(members(ss), c.selected);
        EXPECT_EQ(acedSSFree(ss), RTNORM);
        acutRelRb(filter);
    }
}

TEST_F(SelectionTest, NothingPassingGivesAnErrorAndNoSet) {
    resbuf* filter = acutBuildList(RTDXF0, "POLYLINE", 0);
    ads_name ss = {-7, -7};
    EXPECT_EQ(acedSSGet("X", nullptr, nullptr, filter, ss), RTERROR);
    EXPECT_EQ(ss[0], -7);
    EXPECT_EQ(ss[1], -7);
    acutRelRb(filter);
}

TEST_F(SelectionTest, MalformedFiltersAndOtherModesAreRefused) {
    const FilterCase cases[] = {
        {"and not closed", [] { return acutBuildList(-4, "<and", RTDXF0, "LINE", 0); }, {"missing"}},
        {"close without open", [] { return acutBuildList(RTDXF0, "LINE", -4, "and>", 0); }, {"does not close"}},
        {"closed by another", [] { return acutBuildList(-4, "<and", RTDXF0, "LINE", -4, "or>", 0); }, {"does not close"}},
        {"not with two operands",
         [] { return acutBuildList(-4, "<not", RTDXF0, "LINE", 8, "0", -4, "not>", 0); }, {"wrong number"}},
        {"xor with one operand", [] { return acutBuildList(-4, "<xor", RTDXF0, "LINE", -4, "xor>", 0); }, {"wrong number"}},
        {"empty or", [] { return acutBuildList(-4, "<or", -4, "or>", 0); }, {"wrong number"}},
        {"unknown operator", [] { return acutBuildList(-4, "<nand", RTDXF0, "LINE", 0); }, {"does not close"}},
        {"extended data item", [] { return acutBuildList(1000, "a=1", 0); }, {"cannot be filtered"}},
        {"group that holds nothing", [] { return acutBuildList(RTSHORT, 1, 0); }, {"cannot be filtered"}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.label);
        resbuf* filter = c.filter();
        ads_name ss;
        EXPECT_EQ(acedSSGet("X", nullptr, nullptr, filter, ss), RTERROR);
        EXPECT_NE(khost::detail::lastRefusal().find(c.selected[0]), std::string::npos)
            << "refused for: " << khost::detail::lastRefusal();
        acutRelRb(filter);
    }
    ads_name ss;
    EXPECT_EQ(acedSSGet(nullptr, nullptr, nullptr, nullptr, ss), RTERROR);
    EXPECT_EQ(acedSSGet("C", nullptr, nullptr, nullptr, ss), RTERROR);
    khost::faults().refuseSSGet();
    EXPECT_EQ(acedSSGet("X", nullptr, nullptr, nullptr, ss), RTERROR);
    khost::faults().refuseSSGet(false);
    EXPECT_EQ(acedSSGet("X", nullptr, nullptr, nullptr, ss), RTNORM);
    acedSSFree(ss);
}

TEST_F(SelectionTest, SetsGrowFreeAndRefuseWhatTheyDoNotHold) {
    ads_name ss, same, line, text;
    ASSERT_EQ(acedSSAdd(nullptr, nullptr, ss), RTNORM);
    EXPECT_EQ(members(ss), Tags{});
    d->nameOf(*d->entities()[0], line);
    d->nameOf(*d->entities()[3], text);
    ASSERT_EQ(acedSSAdd(line, ss, same), RTNORM);
    EXPECT_EQ(same[0], ss[0]);
    ASSERT_EQ(acedSSAdd(text, ss, same), RTNORM);
    ASSERT_EQ(acedSSAdd(line, ss, same), RTNORM);  // once only
    EXPECT_EQ(members(ss), (Tags{"line0", "text"}));
    ads_name e;
    EXPECT_EQ(acedSSName(ss, 2, e), RTERROR);
    EXPECT_EQ(acedSSName(ss, -1, e), RTERROR);
    ads_name erased;
    d->nameOf(*d->entities()[4], erased);
    EXPECT_EQ(acedSSAdd(erased, ss, same), RTERROR);
    ads_name single;
    ASSERT_EQ(acedSSAdd(text, nullptr, single), RTNORM);
    EXPECT_EQ(members(single), Tags{"text"});
    EXPECT_EQ(acedSSFree(single), RTNORM);
    EXPECT_EQ(acedSSFree(single), RTERROR);
    int32_t n;
    EXPECT_EQ(acedSSLength(single, &n), RTERROR);
    EXPECT_EQ(acedSSLength(line, &n), RTERROR);  // an entity name is no set
    acedSSFree(ss);
}

struct MatchCase {
    const char* text;
    const char* pattern;
    bool matches;
};

TEST(WildcardPatterns, MatchAsTheHostsPatternsDo) {
    const MatchCase cases[] = {
        {"LINE", "LINE", true},      {"line", "LINE", true},      {"LINE", "L*", true},
        {"LINE", "*N*", true},       {"LINE", "L?NE", true},      {"LINE", "L?E", false},
        {"A1", "@#", true},          {"11", "@#", false},         {"A-", "@.", true},
        {"AB", "@.", false},         {"LINE", "~LINE", false},    {"ARC", "~LINE", true},
        {"B", "[ABC]", true},        {"D", "[ABC]", false},       {"D", "[~ABC]", true},
        {"x", "[a-z]", true},        {"5", "[a-z]", false},       {"*", "`*", true},
        {"A*", "`*", false},         {"CIRCLE", "LINE,CIRCLE", true}, {"ARC", "LINE,CIRCLE", false},
        {"A,B", "A`,B", true},       {"", "*", true},             {"", "?", false},
        {"MLINE", "LINE", false},    {"abcabd", "*abd", true},    {"[", "[", true},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(khost::text::wcMatch(c.text, c.pattern, false), c.matches)
            << "\"" << c.text << "\" against \"" << c.pattern << "\"";
    }
}

TEST(WildcardPatterns, ADoubleByteCharacterIsOneCharacter) {
    const std::string ga = "\xB0\x41";  // a Korean character whose trail byte reads as 'A'
    EXPECT_TRUE(khost::text::wcMatch(ga, "?", true));
    EXPECT_FALSE(khost::text::wcMatch(ga, "\xB0\x61", true));
    EXPECT_TRUE(khost::text::wcMatch(ga + "1", "?#", true));
}

class EntSelTest : public SelectionTest {};

TEST_F(EntSelTest, AnswersPickByHandleOrLastOrNothing) {
    Entity& circle = *d->entities()[1];
    char handle[24];
    std::snprintf(handle, sizeof handle, "%llx", (unsigned long long)circle.handle);
    char erasedHandle[24];
    std::snprintf(erasedHandle, sizeof erasedHandle, "%llX", (unsigned long long)d->entities()[4]->handle);
    struct Answer {
        std::vector<std::string> input;
        int status;
        std::string picked;    // the tag, when one is picked
        std::string printed;   // a part of the output after the prompt
    } answers[] = {
        {{handle}, RTNORM, "circle", ""},
        {{"L"}, RTNORM, "text", ""},
        {{""}, RTERROR, "", ""},
        {{}, RTCAN, "", ""},
        {{"FFFF"}, RTERROR, "", "No entity has the handle FFFF."},
        {{erasedHandle}, RTERROR, "", "No entity has the handle"},
        {{"a door"}, RTERROR, "", "No entity has the handle a door."},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.input.empty() ? "end of input" : "answer \"" + a.input[0] + "\"");
        host().takeOutput();
        host().queueInput(a.input);
        ads_name ent = {0, 0};
        ads_point pt = {9, 9, 9};
        EXPECT_EQ(acedEntSel("\nSelect entity: ", ent, pt), a.status);
        std::string out = host().takeOutput();
        EXPECT_EQ(out.rfind("\nSelect entity: ", 0), 0u) << out;
        EXPECT_NE(out.find(a.printed), std::string::npos) << out;
        if (a.status == RTNORM) {
            EXPECT_EQ(tags[static_cast<uint32_t>(ent[1])], a.picked);
            EXPECT_EQ(pt[0] + pt[1] + pt[2], 0.0);
        }
    }
}

}  // namespace
}  // namespace hostdb_test

namespace hostdb_test {
namespace {

TEST_F(SelectionTest, SelectionCoversOnlyTheCurrentDrawingAndResetForgetsSets) {
    ads_name inFirst;
    ASSERT_EQ(acedSSGet("X", nullptr, nullptr, nullptr, inFirst), RTNORM);
    Drawing& second = host().newDrawing();
    EXPECT_NE(second.id(), d->id());
    EXPECT_EQ(&host().current(), &second);
    ads_name ss;
    EXPECT_EQ(acedSSGet("X", nullptr, nullptr, nullptr, ss), RTERROR);  // the new one is empty
    second.addEntity("POINT", {point(10, 0, 0, 0)});
    ASSERT_EQ(acedSSGet("X", nullptr, nullptr, nullptr, ss), RTNORM);
    int32_t n = 0;
    acedSSLength(ss, &n);
    EXPECT_EQ(n, 1);
    // Entities of a drawing that is not current are still read by name.
    ads_name first;
    d->nameOf(*d->entities()[0], first);
    resbuf* chain = acdbEntGet(first);
    EXPECT_NE(chain, nullptr);
    acutRelRb(chain);

    khost::faults().refuseSSGet();
    host().reset();
    EXPECT_FALSE(host().hasDrawing());
    EXPECT_EQ(acedSSLength(inFirst, &n), RTERROR);
    EXPECT_EQ(acdbEntGet(first), nullptr);
    host().newDrawing().addEntity("LINE", {});
    EXPECT_EQ(acedSSGet("X", nullptr, nullptr, nullptr, ss), RTNORM);  // faults went too
    acedSSFree(ss);
}

}  // namespace
}  // namespace hostdb_test
