// Conversions: pair lists to and from property strings, splitting at a separator, comma lists
// and points, and the pair list handed to LISP.
#include "drawing_fixture.h"

#include <khost/autolisp.h>

#include <cstring>

namespace props_test {
namespace {

using namespace kestavor;
using khost::lisp::Value;

class PropsConvertTest : public PropsTest {};

// The records of a chain as text: type code and, for texts, the text.
Strings records(const resbuf* chain) {
    Strings out;
    for (const resbuf* r = chain; r != nullptr; r = r->rbnext) {
        std::string s = std::to_string(r->restype);
        if (r->restype == RTSTR || r->restype == 1000) s += std::string(" ") + r->resval.rstring;
        out.push_back(s);
    }
    return out;
}

TEST(PropsSplitAtSeparator, NameBeforeTheFirstSeparatorRestAfterIt) {
    struct Case {
        const char* text;
        const char* separator;
        const char* name;
        const char* rest;
        int result;
    } const cases[] = {
        {"k=v", "=", "k", "v", 1},     {"kv", "=", "kv", "", 0},    {"=v", "=", "", "v", 1},
        {"a=b=c", "=", "a", "b=c", 1}, {"k=", "=", "k", "", 1},     {"", "=", "", "", 0},
        {"a::b", "::", "a", "b", 1},   {"a:b", "::", "a:b", "", 0}, {":", "::", ":", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextBuffer text;
        std::strcpy(text, c.text);
        TextBuffer name = "stale";
        EXPECT_EQ(splitAtSeparator(text, c.separator, name), c.result);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(text, c.rest);
    }
}

TEST(PropsSplitAtSeparator, AFullBufferSplitsWithoutOverrun) {
    TextBuffer text;
    std::memset(text, 'n', sizeof text - 1);
    text[200] = '=';
    text[sizeof text - 1] = '\0';
    TextBuffer name;
    EXPECT_EQ(splitAtSeparator(text, "=", name), 1);
    EXPECT_EQ(std::strlen(name), 200u);
    EXPECT_EQ(std::strlen(text), 54u);
}

TEST_F(PropsConvertTest, ParseCommaListGivesOneTextPerToken) {
    struct Case {
        const char* text;
        Strings tokens;
    } const cases[] = {
        {"1,2,3", {"5005 1", "5005 2", "5005 3"}},
        {",,a,,b,", {"5005 a", "5005 b"}},
        {" a , b", {"5005  a ", "5005  b"}},
        {"solo", {"5005 solo"}},
        {"", {}},
        {",,,", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        resbuf* chain = parseCommaList(c.text);
        EXPECT_EQ(records(chain), c.tokens);
        if (chain != nullptr) acutRelRb(chain);
    }
}

TEST_F(PropsConvertTest, ParseCommaListRefusesATextOverTheLimit) {
    const std::string fits = std::string(127, 'a') + "," + std::string(127, 'b');
    resbuf* chain = parseCommaList(fits.c_str());
    EXPECT_EQ(records(chain).size(), 2u);
    acutRelRb(chain);
    EXPECT_EQ(parseCommaList((fits + ",c").c_str()), nullptr);
}

TEST_F(PropsConvertTest, ParsePointReadsUpToThreeCoordinates) {
    struct Case {
        const char* text;
        int status;
        double x, y, z;
    } const cases[] = {
        {"1,2,3", RTNORM, 1, 2, 3},
        {"1,2", RTNORM, 1, 2, 0},
        {"1,,2", RTNORM, 1, 2, 0},
        {",1,2", RTNORM, 1, 2, 0},
        {"a,b,c", RTNORM, 0, 0, 0},
        {"1.5e3,-2,0.25,9", RTNORM, 1500, -2, 0.25},
        {"", RTERROR, 7, 7, 7},
        {",", RTERROR, 7, 7, 7},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
         "33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,"
         "62,"
         "63,64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79,80,81,82,83,84,85,86,87,88,89,90,91,"
         "92",
         RTERROR, 7, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ads_point p = {7, 7, 7};
        EXPECT_EQ(parsePoint(c.text, p), c.status);
        EXPECT_EQ(p[X], c.x);
        EXPECT_EQ(p[Y], c.y);
        EXPECT_EQ(p[Z], c.z);
    }
}

TEST_F(PropsConvertTest, PropertyStringsToPairsSplitsAtTheFirstEquals) {
    ResbufList chain;
    for (const char* t : {"a=b=c", "abc", "e=", "=v"}) chain.appendText(t, 1000);
    resbuf* pairs = propertyStringsToPairs(chain.head());
    EXPECT_EQ(records(pairs), (Strings{"5016", "5005 a", "5005 b=c", "5017",  //
                                       "5016", "5005 abc", "5005 ", "5017",   //
                                       "5016", "5005 e", "5005 ", "5017",     //
                                       "5016", "5005 ", "5005 v", "5017"}));
    acutRelRb(pairs);
    chain.release();
    EXPECT_EQ(propertyStringsToPairs(nullptr), nullptr);
}

TEST_F(PropsConvertTest, PropertyStringsToPairsKeepsLongStoredStringsWhole) {
    const std::string longName(300, 'n');
    const std::string longValue(400, 'v');
    ResbufList chain;
    chain.appendText(("k=" + longValue).c_str(), 1000);
    chain.appendText((longName + "=1").c_str(), 1000);
    chain.appendText(longName.c_str(), 1000);
    resbuf* pairs = propertyStringsToPairs(chain.head());
    EXPECT_EQ(records(pairs), (Strings{"5016", "5005 k", "5005 " + longValue, "5017",  //
                                       "5016", "5005 " + longName, "5005 1", "5017",   //
                                       "5016", "5005 " + longName, "5005 ", "5017"}));
    acutRelRb(pairs);
    chain.release();
}

// The pair list comes as PROP-SETLIST's members: each top-level element one pair.
resbuf* pairList(const std::vector<Value>& members) {
    return khost::lisp::toChain(members);
}

Value pair(const std::string& name, const std::string& value) {
    return Value::ofList({Value::ofStr(name), Value::ofStr(value)});
}

TEST_F(PropsConvertTest, PairsToPropertyStringsGivesOneStringPerElement) {
    struct Case {
        const char* what;
        std::vector<Value> members;
        Strings strings;
    } const cases[] = {
        {"pairs in order", {pair("a", "1"), pair("b", "x=y")}, {"a=1", "b=x=y"}},
        {"a value that is not text is empty",
         {Value::ofList({Value::ofStr("w"), Value::ofInt(5)})},
         {"w="}},
        {"a single text", {Value::ofStr("x")}, {"x="}},
        {"a name alone", {Value::ofList({Value::ofStr("n")})}, {"n="}},
        {"extra elements ignored",
         {Value::ofList({Value::ofStr("n"), Value::ofStr("v"), Value::ofStr("z")})},
         {"n=v"}},
        {"an empty list", {Value::nil()}, {"="}},
        {"one name twice", {pair("d", "1"), pair("d", "2")}, {"d=1", "d=2"}},
        {"255 characters",
         {pair(std::string(127, 'n'), std::string(127, 'v'))},
         {std::string(127, 'n') + "=" + std::string(127, 'v')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resbuf* in = pairList(c.members);
        bool refused = true;
        resbuf* out = pairsToPropertyStrings(in, &refused);
        EXPECT_FALSE(refused);
        EXPECT_EQ(chainStrings(out), c.strings);
        if (out != nullptr) acutRelRb(out);
        acutRelRb(in);
    }
}

TEST_F(PropsConvertTest, PairsToPropertyStringsTakesAnEmptyListAsAnEmptyPair) {
    resbuf* in = acutBuildList(RTLB, RTLE, RTLB, RTSTR, "a", RTSTR, "1", RTLE, RTNONE);
    ASSERT_NE(in, nullptr);
    bool refused = true;
    resbuf* out = pairsToPropertyStrings(in, &refused);
    EXPECT_FALSE(refused);
    EXPECT_EQ(chainStrings(out), (Strings{"=", "a=1"}));
    acutRelRb(out);
    acutRelRb(in);
}

TEST_F(PropsConvertTest, PairsToPropertyStringsRefusesStringsOverTheLimit) {
    const std::vector<Value> cases[] = {
        {pair("a", "1"), pair(std::string(128, 'n'), std::string(127, 'v'))},
        {pair(std::string(300, 'n'), "1")},
        {pair("n", std::string(300, 'v'))},
    };
    for (const auto& members : cases) {
        resbuf* in = pairList(members);
        bool refused = false;
        EXPECT_EQ(pairsToPropertyStrings(in, &refused), nullptr);
        EXPECT_TRUE(refused);
        acutRelRb(in);
    }
    bool refused = true;
    EXPECT_EQ(pairsToPropertyStrings(nullptr, &refused), nullptr);
    EXPECT_FALSE(refused) << "an empty list is no properties, not a refusal";
}

// A module linked into the test whose one LISP function hands back an entity's pair list, as
// the LISP functions do.
int lastStatus = 0;
int32_t harnessEntry(int32_t msg, void*) {
    if (msg == AcRx::kLoadDwgMsg) acedDefun("T-PROPLIST", 0);
    if (msg == AcRx::kInvkSubrMsg) {
        const ResbufList args(acedGetArgs());
        ads_name ent;
        lastStatus = args.getName(0, ent) == RTNORM ? returnPropertyList(ent, kAppName) : -1;
    }
    return AcRx::kRetOK;
}
int32_t harnessVersion(int32_t) {
    return ACRX_API_VERSION;
}
void harnessPtp() {}

class PropsReturnListTest : public PropsTest {
protected:
    void SetUp() override {
        PropsTest::SetUp();
        std::string error;
        ASSERT_TRUE(khost::host().attachModule("props-harness", harnessEntry, harnessVersion,
                                               harnessPtp, &error))
            << error;
    }
    std::optional<Value> call(const ads_name ent) {
        lastStatus = 0;
        khost::CallResult r = khost::host().callFunction("T-PROPLIST", {Value::ofEName(ent)});
        EXPECT_TRUE(r.defined);
        return r.value;
    }
};

TEST_F(PropsReturnListTest, HandsThePairsToLisp) {
    const Name n = nameOf(add("LINE", {"a=1", "b=x=y", "c"}));
    const std::optional<Value> v = call(n);
    EXPECT_EQ(lastStatus, RTNORM);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(khost::lisp::print(*v), R"((("a" "1") ("b" "x=y") ("c" "")))");
}

TEST_F(PropsReturnListTest, NoPropertiesIsNil) {
    const Name n = nameOf(add("CIRCLE", {}));
    const std::optional<Value> v = call(n);
    EXPECT_EQ(lastStatus, RTNORM);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->isNil()) << khost::lisp::print(*v);
}

TEST_F(PropsReturnListTest, AnUnreadableEntityIsAFailure) {
    khost::Entity& e = add("LINE", {"a=1"});
    const Name n = nameOf(e);
    dwg->erase(e);
    call(n);
    EXPECT_EQ(lastStatus, RTERROR);
}

}  // namespace
}  // namespace props_test
