// Argument checks of all nine functions: the notice lines first, then at most one message, a nil
// result, and nothing changed on the entity.
#include "lisp_fixture.h"

namespace kestavor::test {
namespace {

class ArgumentsTest : public LispTest {};

TEST_F(ArgumentsTest, EveryFailedCheckPrintsOneMessageYieldsNilAndChangesNothing) {
    khost::Entity& e = entity({"w=1", "Name=door"});
    const Value ent = nameOf(e);
    const Value set = setOf({&e});
    const Value text = Value::ofStr("w");
    const std::string tooLong = longText(256);
    const struct {
        const char* function;
        std::vector<Value> args;
        const char* message;  // after the notice lines; "" for none
    } cases[] = {
        {"PROP-SETVAR", {}, kTooFew},
        {"PROP-SETVAR", {ent, text}, kTooFew},
        {"PROP-SETVAR", {Value::ofStr("e"), text, text}, kInvalid},
        {"PROP-SETVAR", {Value::nil(), text, text}, kInvalid},
        {"PROP-SETVAR", {ent, Value::ofInt(5), text}, kInvalid},
        {"PROP-SETVAR", {ent, text, ent}, kInvalid},
        {"PROP-SETVAR", {ent, text, Value::ofList({text, text})}, kInvalid},
        {"PROP-SETVAR", {ent, text, Value::ofInt(70000)}, kInvalid},
        {"PROP-SETVAR", {ent, text, Value::nil()}, kInvalid},
        {"PROP-SETVAR", {ent, text, Value::t()}, kInvalid},
        {"PROP-SETVAR", {ent, Value::ofStr(tooLong), text}, kInvalid},
        {"PROP-SETVAR", {ent, text, Value::ofStr(tooLong)}, kInvalid},
        // Each text fits, but name=value would not.
        {"PROP-SETVAR", {ent, Value::ofStr(longText(200)), Value::ofStr(longText(55))}, kInvalid},
        {"PROP-SETVAR", {ent, Value::ofStr(longText(250)), Value::ofReal(0.123456)}, kInvalid},
        {"PROP-GETSTR", {}, kTooFew},
        {"PROP-GETSTR", {ent}, kTooFew},
        {"PROP-GETSTR", {Value::ofStr("e"), text}, kInvalid},
        {"PROP-GETINT", {ent, Value::ofInt(1)}, kInvalid},
        {"PROP-GETREAL", {ent, Value::ofStr(tooLong)}, kInvalid},
        // A 32-bit integer is read as an entity name; no entity has that name.
        {"PROP-GETPOINT", {Value::ofInt(70000), text}, ""},
        {"PROP-GETPOINT", {Value::ofStr("e"), text}, kInvalid},
        {"PROP-GETSTR", {ent, Value::ofStr("missing")}, ""},
        {"PROP-GETSTR", {ent, Value::ofStr("W")}, ""},  // names are case-sensitive
        {"PROP-GETPOINT", {ent, Value::ofStr("missing")}, ""},
        {"PROP-SETLIST", {}, kTooFew},
        {"PROP-SETLIST", {ent}, kTooFew},
        {"PROP-SETLIST", {Value::ofStr("e"), pairs({{"a", "1"}})}, kInvalid},
        {"PROP-SETLIST", {ent, Value::nil()}, kInvalid},
        {"PROP-SETLIST", {ent, pairs({{"a", "1"}, {"b", tooLong}})}, kInvalid},
        {"PROP-SETLIST", {ent, pairs({{longText(128), longText(127)}})}, kInvalid},
        {"PROP-GETLIST", {}, kTooFew},
        {"PROP-GETLIST", {Value::ofStr("e")}, kInvalid},
        {"PROP-COPY", {}, kTooFew},
        {"PROP-COPY", {ent}, kTooFew},
        {"PROP-COPY", {Value::ofStr("e"), set}, kInvalid},
        {"PROP-COPY", {ent, Value::ofStr("set")}, kInvalid},
        {"PROP-SELECT", {Value::ofStr(tooLong)}, kInvalid},
        {"PROP-SELECT", {Value::ofStr("CIRCLE")}, ""},
    };
    const Strings before = stored(e);
    for (const auto& c : cases) {
        std::string shape;
        for (const Value& v : c.args) shape += " " + show(v).substr(0, 20);
        const Call result = call(c.function, c.args);
        EXPECT_EQ(result.output, notice() + c.message) << c.function << shape;
        EXPECT_TRUE(result.handed && result.value.isNil())
            << c.function << shape << " gave " << show(result.value);
        EXPECT_EQ(stored(e), before) << c.function << shape;
    }
}

TEST_F(ArgumentsTest, ArgumentsBeyondThoseListedAreIgnored) {
    khost::Entity& e = entity({"w=1"});
    const Call get = call("PROP-GETSTR", {nameOf(e), Value::ofStr("w"), Value::ofInt(9), Value::t()});
    EXPECT_EQ(get.output, notice());
    EXPECT_TRUE(khost::lisp::equal(get.value, Value::ofStr("1"))) << show(get.value);
    const Call set = call("PROP-SETVAR", {nameOf(e), Value::ofStr("w"), Value::ofStr("2"), Value::nil()});
    EXPECT_TRUE(khost::lisp::equal(set.value, pairs({{"w", "2"}}))) << show(set.value);
}

TEST_F(ArgumentsTest, AnEntityNameOfADeletedEntityFailsSilently) {
    khost::Entity& e = entity({"w=1"});
    const Value ent = nameOf(e);
    ASSERT_TRUE(drawing->erase(e));
    for (const char* function : {"PROP-GETSTR", "PROP-SETVAR"}) {
        const Call c = call(function, {ent, Value::ofStr("w"), Value::ofStr("2")});
        EXPECT_EQ(c.output, notice()) << function;
        EXPECT_TRUE(c.value.isNil()) << function << " gave " << show(c.value);
    }
}

}  // namespace
}  // namespace kestavor::test
