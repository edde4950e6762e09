// PROP-SETVAR: which kind of value is stored how, where a property goes, and that a refused
// change leaves everything as it was.
#include "lisp_fixture.h"

namespace kestavor::test {
namespace {

class SetVarTest : public LispTest {};

TEST_F(SetVarTest, StoresEachKindOfValueAsText) {
    const struct {
        const char* shape;
        Value value;
        const char* stored;
    } cases[] = {
        {"text", Value::ofStr("abc"), "w=abc"},
        {"empty text", Value::ofStr(""), "w="},
        {"text with = and ,", Value::ofStr("a=b,c"), "w=a=b,c"},
        {"16-bit integer", Value::ofInt(5), "w=5"},
        {"negative 16-bit integer", Value::ofInt(-32768), "w=-32768"},
        {"real", Value::ofReal(2.5), "w=2.5"},
        {"real with no fraction", Value::ofReal(2.0), "w=2"},
        {"large real", Value::ofReal(1e20), "w=1e+20"},
        {"real of more than six digits", Value::ofReal(3.14159265), "w=3.14159"},
        {"3D point", Value::point(1.0, 2.0, 3.0), "w=1,2,3"},
        {"2D point", Value::ofList({Value::ofReal(1.0), Value::ofReal(2.5)}), "w=1,2.5,0"},
        {"point of integers", Value::ofList({Value::ofInt(4), Value::ofInt(5), Value::ofInt(6)}),
         "w=4,5,6"},
        {"text of 253 characters", Value::ofStr(longText(253)), nullptr},
    };
    for (const auto& c : cases) {
        khost::Entity& e = entity();
        const std::string expected = c.stored ? c.stored : "w=" + longText(253);
        const Call r = call("PROP-SETVAR", {nameOf(e), Value::ofStr("w"), c.value});
        EXPECT_EQ(r.output, notice()) << c.shape;
        EXPECT_EQ(stored(e), Strings{expected}) << c.shape;
        const std::string value = expected.substr(2);
        EXPECT_TRUE(khost::lisp::equal(r.value, pairs({{"w", value}})))
            << c.shape << " gave " << show(r.value);
    }
}

TEST_F(SetVarTest, ReplacesInPlaceAndAppendsNewNames) {
    khost::Entity& e = entity({"b=2", "ab=1", "c=3"});
    Call r = call("PROP-SETVAR", {nameOf(e), Value::ofStr("a"), Value::ofStr("1")});
    EXPECT_EQ(stored(e), (Strings{"b=2", "ab=1", "c=3", "a=1"}));
    EXPECT_TRUE(khost::lisp::equal(
        r.value, pairs({{"b", "2"}, {"ab", "1"}, {"c", "3"}, {"a", "1"}})))
        << show(r.value);
    r = call("PROP-SETVAR", {nameOf(e), Value::ofStr("ab"), Value::ofInt(7)});
    EXPECT_EQ(stored(e), (Strings{"b=2", "ab=7", "c=3", "a=1"}));
}

TEST_F(SetVarTest, OtherApplicationsDataSurvives) {
    khost::Entity& e = entity({"w=1"});
    const std::string survey = otherData(e);
    ASSERT_FALSE(survey.empty());
    call("PROP-SETVAR", {nameOf(e), Value::ofStr("w"), Value::ofStr("2")});
    call("PROP-SETVAR", {nameOf(e), Value::ofStr("x"), Value::point(1, 2, 3)});
    EXPECT_EQ(stored(e), (Strings{"w=2", "x=1,2,3"}));
    EXPECT_EQ(otherData(e), survey);
}

TEST_F(SetVarTest, RefusedChangeLeavesThePropertiesAndYieldsNil) {
    khost::Entity& locked = entity({"w=1"}, "LINE", "LOCKED");
    khost::Entity& free = entity({"w=1"});
    struct Case {
        const char* what;
        khost::Entity* target;
        bool refuseEntMod;
    };
    for (const Case& c : {Case{"locked layer", &locked, false}, Case{"refused modification", &free, true}}) {
        if (c.refuseEntMod) khost::faults().refuseEntMod();
        const std::string survey = otherData(*c.target);
        const Call r = call("PROP-SETVAR", {nameOf(*c.target), Value::ofStr("w"), Value::ofStr("2")});
        khost::faults().clear();
        EXPECT_EQ(r.output, notice()) << c.what;
        EXPECT_TRUE(r.value.isNil()) << c.what << " gave " << show(r.value);
        EXPECT_EQ(stored(*c.target), Strings{"w=1"}) << c.what;
        EXPECT_EQ(otherData(*c.target), survey) << c.what;
    }
}

TEST_F(SetVarTest, ExtendedDataLimitRefusesTheChange) {
    // Properties up to just below the 16,383-byte limit of one entity's extended data.
    khost::Entity& e = entity({"p0=" + longText(240)});
    for (int i = 1; e.xdataSize() + 300 < 16383; ++i) {
        const Call add = call("PROP-SETVAR",
                              {nameOf(e), Value::ofStr("p" + std::to_string(i)), Value::ofStr(longText(240))});
        ASSERT_FALSE(add.value.isNil()) << "property " << i << " at " << e.xdataSize() << " bytes";
    }
    const Strings before = stored(e);
    const Call r = call("PROP-SETVAR", {nameOf(e), Value::ofStr("more"), Value::ofStr(longText(250))});
    EXPECT_TRUE(r.value.isNil()) << show(r.value);
    EXPECT_EQ(stored(e), before);
}

}  // namespace
}  // namespace kestavor::test
