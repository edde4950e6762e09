// PROP-SETLIST, PROP-GETLIST, PROP-COPY and PROP-SELECT.
#include "lisp_fixture.h"

namespace kestavor::test {
namespace {

class ListFunctionsTest : public LispTest {};

TEST_F(ListFunctionsTest, SetListReplacesTheWholeSetInListOrder) {
    const struct {
        const char* shape;
        Value list;
        Strings stored;
    } cases[] = {
        {"two pairs", pairs({{"a", "1"}, {"b", "2"}}), {"a=1", "b=2"}},
        {"one name twice", pairs({{"a", "1"}, {"a", "2"}}), {"a=1", "a=2"}},
        {"value not a text",
         Value::ofList({Value::ofList({Value::ofStr("w"), Value::ofInt(5)})}), {"w="}},
        {"pair of one text", Value::ofList({Value::ofList({Value::ofStr("n")})}), {"n="}},
        {"member not a list", Value::ofList({Value::ofStr("x"), Value::ofList({Value::ofStr("y"), Value::ofStr("z")})}),
         {"x=", "y=z"}},
        {"a text, not a list", Value::ofStr("x"), {"x="}},
        {"pair longer than two", Value::ofList({Value::ofList({Value::ofStr("k"), Value::ofStr("v"), Value::ofStr("extra")})}),
         {"k=v"}},
        {"value with =", pairs({{"note", "see A=1"}}), {"note=see A=1"}},
        {"longest that fits", pairs({{longText(127), longText(127)}}),
         {longText(127) + "=" + longText(127)}},
    };
    for (const auto& c : cases) {
        khost::Entity& e = entity({"c=3"});
        const std::string survey = otherData(e);
        const Call r = call("PROP-SETLIST", {nameOf(e), c.list});
        EXPECT_EQ(r.output, notice()) << c.shape;
        EXPECT_EQ(stored(e), c.stored) << c.shape;
        EXPECT_EQ(otherData(e), survey) << c.shape;
        const Call back = call("PROP-GETLIST", {nameOf(e)});
        EXPECT_TRUE(khost::lisp::equal(r.value, back.value))
            << c.shape << ": " << show(r.value) << " but the entity holds " << show(back.value);
    }
}

TEST_F(ListFunctionsTest, GetListInStoredOrder) {
    khost::Entity& e = entity({"a=1", "b=2", "abc", "x=y=z"});
    const Call r = call("PROP-GETLIST", {nameOf(e)});
    EXPECT_EQ(r.output, notice());
    EXPECT_TRUE(khost::lisp::equal(r.value, pairs({{"a", "1"}, {"b", "2"}, {"abc", ""}, {"x", "y=z"}})))
        << show(r.value);
    khost::Entity& none = entity();
    const Call empty = call("PROP-GETLIST", {nameOf(none)});
    EXPECT_EQ(empty.output, notice());
    EXPECT_TRUE(empty.handed && empty.value.isNil()) << show(empty.value);
}

TEST_F(ListFunctionsTest, RefusedSetListLeavesThePropertiesAsTheyWere) {
    khost::Entity& locked = entity({"c=3"}, "LINE", "LOCKED");
    const Call r = call("PROP-SETLIST", {nameOf(locked), pairs({{"a", "1"}})});
    EXPECT_EQ(r.output, notice());
    EXPECT_TRUE(r.value.isNil()) << show(r.value);
    EXPECT_EQ(stored(locked), Strings{"c=3"});
}

TEST_F(ListFunctionsTest, CopyGivesEveryMemberExactlyTheSourcesProperties) {
    khost::Entity& source = entity({"a=1", "b=2"});
    khost::Entity& first = entity({"c=3"});
    khost::Entity& locked = entity({"c=3"}, "LINE", "LOCKED");
    khost::Entity& bare = entity({}, "CIRCLE");
    const std::string survey = otherData(first);
    const Call r = call("PROP-COPY", {nameOf(source), setOf({&first, &locked, &bare, &source})});
    EXPECT_EQ(r.output, notice());
    EXPECT_TRUE(khost::lisp::equal(r.value, pairs({{"a", "1"}, {"b", "2"}}))) << show(r.value);
    EXPECT_EQ(stored(first), (Strings{"a=1", "b=2"}));
    EXPECT_EQ(stored(bare), (Strings{"a=1", "b=2"}));
    EXPECT_EQ(stored(source), (Strings{"a=1", "b=2"}));
    EXPECT_EQ(stored(locked), Strings{"c=3"}) << "a member on a locked layer was changed";
    EXPECT_EQ(otherData(first), survey);
}

TEST_F(ListFunctionsTest, CopyFromASourceWithoutPropertiesTouchesNothing) {
    khost::Entity& source = entity();
    khost::Entity& member = entity({"c=3"});
    const Call r = call("PROP-COPY", {nameOf(source), setOf({&member})});
    EXPECT_EQ(r.output, notice());
    EXPECT_TRUE(r.value.isNil()) << show(r.value);
    EXPECT_EQ(stored(member), Strings{"c=3"});

    khost::Entity& withProps = entity({"a=1"});
    const Call empty = call("PROP-COPY", {nameOf(withProps), setOf({})});
    EXPECT_TRUE(khost::lisp::equal(empty.value, pairs({{"a", "1"}}))) << show(empty.value);
}

TEST_F(ListFunctionsTest, SelectFindsEntitiesThatCarryProperties) {
    khost::Entity& line = entity({"a=1"});
    khost::Entity& circle = entity({"b=2"}, "CIRCLE");
    entity({}, "LINE");  // no properties, only the other application's data
    const auto members = [this](const Value& set) {
        Strings names;
        int32_t n = 0;
        if (set.kind != Value::Kind::PickSet || acedSSLength(set.name, &n) != RTNORM) return names;
        for (int32_t i = 0; i < n; ++i) {
            ads_name e;
            acedSSName(set.name, i, e);
            names.push_back(drawing->entity(e)->type);
        }
        return names;
    };
    (void)line;
    (void)circle;
    const struct {
        const char* shape;
        std::vector<Value> args;
        Strings types;
    } cases[] = {
        {"no argument", {}, {"LINE", "CIRCLE"}},
        {"empty text", {Value::ofStr("")}, {"LINE", "CIRCLE"}},
        {"not a text", {Value::ofInt(5)}, {"LINE", "CIRCLE"}},
        {"nil", {Value::nil()}, {"LINE", "CIRCLE"}},
        {"LINE", {Value::ofStr("LINE")}, {"LINE"}},
        {"pattern", {Value::ofStr("C*")}, {"CIRCLE"}},
    };
    for (const auto& c : cases) {
        const Call r = call("PROP-SELECT", c.args);
        EXPECT_EQ(r.output, notice()) << c.shape;
        EXPECT_EQ(members(r.value), c.types) << c.shape << ": " << show(r.value);
    }
}

TEST_F(ListFunctionsTest, SelectWithNothingToFindYieldsNilWithoutAMessage) {
    entity();
    for (const std::vector<Value>& args : {std::vector<Value>{}, std::vector<Value>{Value::ofStr("LINE")}}) {
        const Call r = call("PROP-SELECT", args);
        EXPECT_EQ(r.output, notice());
        EXPECT_TRUE(r.value.isNil()) << show(r.value);
    }
}

}  // namespace
}  // namespace kestavor::test
