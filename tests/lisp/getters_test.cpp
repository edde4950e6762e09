// The four getters: conversion of the stored value text, found by its exact name.
#include "lisp_fixture.h"

#include <climits>
#include <cmath>

namespace kestavor::test {
namespace {

class GettersTest : public LispTest {};

enum PointResult { kNil, kPoint, kNotChecked };

// One stored value as the four getters read it.
struct Reading {
    const char* stored;
    const char* text;
    int32_t integer;
    double real;
    PointResult point;
    double x, y, z;
};

TEST_F(GettersTest, ValueTextConvertedByEachGetter) {
    const Reading cases[] = {
        {"12abc", "12abc", 12, 12.0, kPoint, 12, 0, 0},
        {"3.7", "3.7", 3, 3.7, kPoint, 3.7, 0, 0},
        {"", "", 0, 0.0, kNil, 0, 0, 0},
        {"1,2", "1,2", 1, 1.0, kPoint, 1, 2, 0},
        {"1,2,3,4", "1,2,3,4", 1, 1.0, kPoint, 1, 2, 3},
        {"  +42 x", "  +42 x", 42, 42.0, kPoint, 42, 0, 0},
        {"-7", "-7", -7, -7.0, kPoint, -7, 0, 0},
        {"2.5mm", "2.5mm", 2, 2.5, kPoint, 2.5, 0, 0},
        {"1e3", "1e3", 1, 1000.0, kPoint, 1000, 0, 0},
        {"-1.5E-2", "-1.5E-2", -1, -0.015, kPoint, -0.015, 0, 0},
        {"1e", "1e", 1, 1.0, kPoint, 1, 0, 0},
        {".5", ".5", 0, 0.5, kPoint, 0.5, 0, 0},
        {"abc", "abc", 0, 0.0, kPoint, 0, 0, 0},
        {"0x10", "0x10", 0, 0.0, kNotChecked, 0, 0, 0},
        {"inf", "inf", 0, 0.0, kNotChecked, 0, 0, 0},
        {",", ",", 0, 0.0, kNil, 0, 0, 0},
        // Outside the 32-bit range the integer saturates.
        {"2147483647", "2147483647", INT32_MAX, 2147483647.0, kPoint, 2147483647.0, 0, 0},
        {"2147483648", "2147483648", INT32_MAX, 2147483648.0, kPoint, 2147483648.0, 0, 0},
        {"-2147483648", "-2147483648", INT32_MIN, -2147483648.0, kPoint, -2147483648.0, 0, 0},
        {"-99999999999999999999999", "-99999999999999999999999", INT32_MIN, -1e23, kPoint, -1e23, 0, 0},
        {"1e-400", "1e-400", 1, 0.0, kPoint, 0, 0, 0},
    };
    for (const Reading& c : cases) {
        khost::Entity& e = entity({std::string("v=") + c.stored});
        const std::vector<Value> args = {nameOf(e), Value::ofStr("v")};
        const Call text = call("PROP-GETSTR", args);
        const Call integer = call("PROP-GETINT", args);
        const Call real = call("PROP-GETREAL", args);
        const Call point = call("PROP-GETPOINT", args);
        for (const Call* r : {&text, &integer, &real, &point}) {
            EXPECT_EQ(r->output, notice()) << "stored " << c.stored;
        }
        EXPECT_TRUE(khost::lisp::equal(text.value, Value::ofStr(c.text)))
            << "stored " << c.stored << ": " << show(text.value);
        EXPECT_TRUE(khost::lisp::equal(integer.value, Value::ofInt(c.integer)))
            << "stored " << c.stored << ": " << show(integer.value);
        ASSERT_EQ(real.value.kind, Value::Kind::Real) << "stored " << c.stored;
        EXPECT_DOUBLE_EQ(real.value.real, c.real) << "stored " << c.stored;
        if (c.point == kPoint) {
            EXPECT_TRUE(khost::lisp::equal(point.value, Value::point(c.x, c.y, c.z)))
                << "stored " << c.stored << ": " << show(point.value);
        } else if (c.point == kNil) {
            EXPECT_TRUE(point.value.isNil()) << "stored " << c.stored << ": " << show(point.value);
        }
    }
}

TEST_F(GettersTest, RealTooLargeForADoubleIsInfinite) {
    khost::Entity& e = entity({"v=-1e999"});
    const Call real = call("PROP-GETREAL", {nameOf(e), Value::ofStr("v")});
    ASSERT_EQ(real.value.kind, Value::Kind::Real) << show(real.value);
    EXPECT_TRUE(std::isinf(real.value.real) && real.value.real < 0) << real.value.real;
}

TEST_F(GettersTest, FirstOfTwoStringsWithOneNameWins) {
    khost::Entity& e = entity({"abc", "a=first", "a=second", "A=upper"});
    const Call r = call("PROP-GETSTR", {nameOf(e), Value::ofStr("a")});
    EXPECT_TRUE(khost::lisp::equal(r.value, Value::ofStr("first"))) << show(r.value);
    const Call upper = call("PROP-GETSTR", {nameOf(e), Value::ofStr("A")});
    EXPECT_TRUE(khost::lisp::equal(upper.value, Value::ofStr("upper"))) << show(upper.value);
    // A stored text without "=" is never found as a property.
    const Call bare = call("PROP-GETSTR", {nameOf(e), Value::ofStr("abc")});
    EXPECT_TRUE(bare.value.isNil()) << show(bare.value);
}

TEST_F(GettersTest, StoredValueTooLongForTheBufferIsRefused) {
    // Put there by another program: never handed back cut.
    khost::Entity& e = entity({"v=" + longText(300)});
    const Call r = call("PROP-GETSTR", {nameOf(e), Value::ofStr("v")});
    EXPECT_EQ(r.output, notice());
    EXPECT_TRUE(r.value.isNil()) << show(r.value).substr(0, 40);
}

}  // namespace
}  // namespace kestavor::test
