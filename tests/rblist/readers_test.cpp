// The typed readers over every argument shape that LISP passes, and over group-code records of
// entity data.
#include "rblist/chain_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kestavor {
namespace {

using khost::lisp::Value;
using test::argumentChain;

class ReadersTest : public test::ChainTest {};

constexpr int NO = RTERROR;  // refused
constexpr int OK = RTNORM;   // delivered

TEST_F(ReadersTest, WhichReaderTakesWhichArgument) {
    const ads_name ename = {3, 41};
    const struct {
        const char* shape;
        Value arg;
        int text, integer, name, real, point;
    } cases[] = {
        {"text", Value::ofStr("abc"), OK, NO, NO, NO, NO},
        {"empty text", Value::ofStr(""), OK, NO, NO, NO, NO},
        {"16-bit integer", Value::ofInt(-2), NO, OK, NO, OK, NO},
        {"32-bit integer", Value::ofInt(70000), NO, NO, OK, NO, NO},
        {"real", Value::ofReal(2.5), NO, NO, NO, OK, NO},
        {"2D point", Value::ofList({Value::ofReal(1), Value::ofInt(2)}), NO, NO, NO, OK, OK},
        {"3D point", Value::point(1, 2, 3), NO, NO, NO, OK, OK},
        {"entity name", Value::ofEName(ename), NO, NO, OK, NO, NO},
        {"selection set", Value::ofPickSet(ename), NO, NO, OK, NO, NO},
        {"nested list", Value::ofList({Value::ofStr("a"), Value::ofStr("b")}), NO, NO, NO, NO, NO},
        {"list of one number", Value::ofList({Value::ofInt(1)}), NO, NO, NO, NO, NO},
        {"nil", Value::nil(), NO, NO, NO, NO, NO},
        {"T", Value::t(), NO, NO, NO, NO, NO},
    };
    for (const auto& c : cases) {
        ResbufList list;
        list.attach(argumentChain({Value::ofStr("before"), c.arg}));
        TextBuffer text;
        int integer = 0;
        ads_name name = {0, 0};
        double real[3] = {0, 0, 0};
        ads_point point = {0, 0, 0};
        EXPECT_EQ(list.getText(1, text), c.text) << c.shape;
        EXPECT_EQ(list.getInt(1, integer), c.integer) << c.shape;
        EXPECT_EQ(list.getName(1, name), c.name) << c.shape;
        EXPECT_EQ(list.getReal(1, real), c.real) << c.shape;
        EXPECT_EQ(list.getPoint(1, point), c.point) << c.shape;
        if (c.text != OK) {
            EXPECT_STREQ(text, "") << c.shape;
        }
        list.release();
    }
}

TEST_F(ReadersTest, ValuesDelivered) {
    const ads_name ename = {3, 41};
    const ads_name ss = {9, -7};
    ResbufList list;
    list.attach(argumentChain({Value::ofStr("abc"), Value::ofInt(-2), Value::ofInt(7),
                               Value::ofReal(0.1), Value::point(1, 2, 3),
                               Value::ofList({Value::ofReal(4), Value::ofReal(5)}),
                               Value::ofEName(ename), Value::ofPickSet(ss),
                               Value::ofInt(-70000)}));
    TextBuffer text;
    ASSERT_EQ(list.getText(0, text), RTNORM);
    EXPECT_STREQ(text, "abc");

    int integer = 0;
    ASSERT_EQ(list.getInt(1, integer), RTNORM);
    EXPECT_EQ(integer, -2);

    double real[3] = {-1, -1, -1};
    ASSERT_EQ(list.getReal(2, real), RTNORM);
    EXPECT_EQ(real[0], 7.0);
    EXPECT_EQ(real[1], -1.0) << "a 16-bit integer wrote more than one double";
    ASSERT_EQ(list.getReal(3, real), RTNORM);
    EXPECT_EQ(real[0], 0.1);
    ASSERT_EQ(list.getReal(4, real), RTNORM);
    EXPECT_EQ(real[0], 1.0);
    EXPECT_EQ(real[1], 2.0);
    EXPECT_EQ(real[2], 3.0);

    ads_point point = {0, 0, 0};
    ASSERT_EQ(list.getPoint(4, point), RTNORM);
    EXPECT_EQ(point[X], 1.0);
    EXPECT_EQ(point[Y], 2.0);
    EXPECT_EQ(point[Z], 3.0);
    ASSERT_EQ(list.getPoint(5, point), RTNORM);
    EXPECT_EQ(point[X], 4.0);
    EXPECT_EQ(point[Y], 5.0);

    ads_name name = {0, 0};
    ASSERT_EQ(list.getName(6, name), RTNORM);
    EXPECT_EQ(name[0], 3);
    EXPECT_EQ(name[1], 41);
    ASSERT_EQ(list.getName(7, name), RTNORM);
    EXPECT_EQ(name[0], 9);
    EXPECT_EQ(name[1], -7);
    // A 32-bit integer fills the first word and leaves the second.
    ASSERT_EQ(list.getName(8, name), RTNORM);
    EXPECT_EQ(name[0], -70000);
    EXPECT_EQ(name[1], -7);
    list.release();
}

TEST_F(ReadersTest, PointKeepsTheZOfATwoDimensionalRecord) {
    resbuf* r = acutNewRb(RTPOINT);
    r->resval.rpoint[X] = 1;
    r->resval.rpoint[Y] = 2;
    r->resval.rpoint[Z] = 9.5;
    ads_point point = {0, 0, 0};
    ASSERT_EQ(ResbufList::readPoint(r, point), RTNORM);
    EXPECT_EQ(point[Z], 9.5);
    acutRelRb(r);
}

TEST_F(ReadersTest, FailureLeavesTheDestinationAsItWas) {
    ResbufList list;
    list.attach(argumentChain({Value::ofReal(2.5), Value::ofStr("x")}));
    int integer = 42;
    EXPECT_EQ(list.getInt(0, integer), RTERROR);
    EXPECT_EQ(integer, 42);
    ads_point point = {7, 8, 9};
    EXPECT_EQ(list.getPoint(0, point), RTERROR);
    EXPECT_EQ(point[X], 7.0);
    EXPECT_EQ(point[Z], 9.0);
    double real = -3;
    EXPECT_EQ(list.getReal(1, &real), RTERROR);
    EXPECT_EQ(real, -3.0);
    ads_name name = {5, 6};
    EXPECT_EQ(list.getName(1, name), RTERROR);
    EXPECT_EQ(name[0], 5);
    EXPECT_EQ(name[1], 6);

    // Bad indexes: the text reader still empties its destination.
    for (int index : {-1, 2, 5}) {
        TextBuffer text = "stale";
        EXPECT_EQ(list.getText(index, text), RTERROR) << "index " << index;
        EXPECT_STREQ(text, "") << "index " << index;
        integer = 42;
        EXPECT_EQ(list.getInt(index, integer), RTERROR);
        EXPECT_EQ(integer, 42);
    }
    ResbufList empty;
    TextBuffer text = "stale";
    EXPECT_EQ(empty.getText(0, text), RTERROR);
    EXPECT_STREQ(text, "");
    list.release();
}

TEST_F(ReadersTest, TextLongerThanTheBufferIsRefusedNotCut) {
    const struct {
        size_t length;
        int expected;
    } cases[] = {{254, RTNORM}, {255, RTNORM}, {256, RTERROR}, {5000, RTERROR}};
    for (const auto& c : cases) {
        const std::string value(c.length, 'v');
        ResbufList list;
        list.attach(argumentChain({Value::ofStr(value)}));
        list.appendText(value.c_str(), 1000);
        for (int index : {0, 1}) {
            // Guard bytes around the buffer show a write past its end under any build.
            struct {
                TextBuffer text;
                char guard[16];
            } dest;
            std::memset(dest.guard, 'G', sizeof dest.guard);
            EXPECT_EQ(list.getText(index, dest.text), c.expected) << "length " << c.length;
            EXPECT_EQ(std::string(dest.text), c.expected == RTNORM ? value : "")
                << "length " << c.length;
            EXPECT_EQ(std::string(dest.guard, sizeof dest.guard), std::string(16, 'G'));
        }
        list.release();
    }
}

TEST_F(ReadersTest, GroupCodesReadByTheirClassifiedType) {
    // Entity data and extended data: the readers follow the coarse classification.
    struct Case {
        short code;
        const char* reader;  // the one reader that takes the record
    };
    const Case cases[] = {
        {1000, "text"}, {1001, "text"}, {0, "text"},     {8, "text"},      {1070, "int"},
        {1071, "int"},  {95, "int"},    {-3, "int"},     {40, "real"},     {50, "real"},
        {1040, "real"}, {10, "point"},  {210, "point"},  {1010, "point"},  {-1, "name"},
        {330, "name"},  {360, "name"},  {-4, "none"},    {370, "none"},    {1080, "none"},
    };
    for (const Case& c : cases) {
        resbuf* r = acutNewRb(c.code);
        ASSERT_NE(r, nullptr);
        const std::string reader = c.reader;
        if (reader == "text") {
            r->resval.rstring = static_cast<char*>(std::malloc(4));
            std::memcpy(r->resval.rstring, "t=1", 4);
        } else if (reader == "int") {
            r->resval.rint = -9;
        } else if (reader == "name") {
            r->resval.rlname[0] = 1;
            r->resval.rlname[1] = 2;
        } else if (reader != "none") {
            r->resval.rpoint[0] = 1.5;
            r->resval.rpoint[1] = 2.5;
            r->resval.rpoint[2] = 3.5;
        }
        TextBuffer text;
        int integer = 0;
        ads_name name = {0, 0};
        double real[3] = {0, 0, 0};
        ads_point point = {0, 0, 0};
        const bool isPoint = reader == "point";
        EXPECT_EQ(ResbufList::readText(r, text), reader == "text" ? RTNORM : RTERROR) << c.code;
        EXPECT_EQ(ResbufList::readInt(r, integer), reader == "int" ? RTNORM : RTERROR) << c.code;
        EXPECT_EQ(ResbufList::readName(r, name), reader == "name" ? RTNORM : RTERROR) << c.code;
        EXPECT_EQ(ResbufList::readReal(r, real),
                  reader == "real" || reader == "int" || isPoint ? RTNORM : RTERROR)
            << c.code;
        EXPECT_EQ(ResbufList::readPoint(r, point), isPoint ? RTNORM : RTERROR) << c.code;
        if (reader == "text") {
            EXPECT_STREQ(text, "t=1") << c.code;
        }
        if (reader == "int") {
            EXPECT_EQ(integer, -9) << c.code;
        }
        if (reader == "name") {
            EXPECT_EQ(name[1], 2) << c.code;
        }
        if (isPoint) {
            EXPECT_EQ(point[Z], 3.5) << c.code;
        }
        if (reader == "real") {
            EXPECT_EQ(real[0], 1.5) << c.code;
        }
        acutRelRb(r);
    }
}

}  // namespace
}  // namespace kestavor
