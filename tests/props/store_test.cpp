// Reading, setting and writing property strings on host entities.
#include "drawing_fixture.h"

#include <khost/dxf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace props_test {
namespace {

using namespace kestavor;

class PropsStoreTest : public PropsTest {
protected:
    Strings propsOf(const Name& n) {
        const khost::Entity* e = dwg->entity(n);
        EXPECT_NE(e, nullptr);
        return e != nullptr ? stored(*e) : Strings{};
    }
    Strings othersOf(const Name& n) {
        const khost::Entity* e = dwg->entity(n);
        return e != nullptr ? others(*e) : Strings{};
    }
    static resbuf* chainOf(const Strings& texts) {
        ResbufList chain;
        for (const std::string& t : texts) chain.appendText(t.c_str(), 1000);
        return chain.head();
    }
};

struct SetCase {
    const char* what;
    Strings before;
    const char* name;
    const char* value;
    Strings after;
};

// Setting one property replaces the first string for its name in its place, or appends one.
TEST_F(PropsStoreTest, SetPropertyValueReplacesInPlaceOrAppends) {
    const SetCase cases[] = {
        {"no properties yet", {}, "Width", "2.5", {"Width=2.5"}},
        {"replaced in its place", {"a=1", "b=2", "c=3"}, "b", "9", {"a=1", "b=9", "c=3"}},
        {"prefix includes the =", {"ab=1"}, "a", "2", {"ab=1", "a=2"}},
        {"only the first of two", {"a=1", "a=2"}, "a", "3", {"a=3", "a=2"}},
        {"names are case-sensitive", {"A=1"}, "a", "2", {"A=1", "a=2"}},
        {"string without = is no property", {"abc", "x=1"}, "abc", "5", {"abc", "x=1", "abc=5"}},
        {"value may hold = and ,", {"k=old"}, "k", "x=y,z", {"k=x=y,z"}},
        {"empty value", {"k=v"}, "k", "", {"k="}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Name n = nameOf(add("LINE", c.before));
        const Strings othersBefore = othersOf(n);

        EXPECT_EQ(setPropertyValue(n, kAppName, c.name, c.value), RTNORM);

        EXPECT_EQ(propsOf(n), c.after);
        EXPECT_EQ(shownXData(n), shownAfterWrite(c.after));
        EXPECT_EQ(othersOf(n), othersBefore);
        expectLedgerBalanced();
    }
}

TEST_F(PropsStoreTest, TypedSettersStoreTheirTextForm) {
    const Name n = nameOf(add("CIRCLE", {}));
    EXPECT_EQ(setPropertyInt(n, kAppName, "count", -7), RTNORM);
    EXPECT_EQ(setPropertyInt(n, kAppName, "big", 2147483647), RTNORM);
    EXPECT_EQ(setPropertyReal(n, kAppName, "half", 0.5), RTNORM);
    EXPECT_EQ(setPropertyReal(n, kAppName, "two", 2.0), RTNORM);
    EXPECT_EQ(setPropertyReal(n, kAppName, "six", 1234567.0), RTNORM);
    PointValue p(0.0);
    p.x = 1.0;
    p.y = 2.5;
    EXPECT_EQ(setPropertyPoint(n, kAppName, "at", p), RTNORM);
    EXPECT_EQ(propsOf(n), (Strings{"count=-7", "big=2147483647", "half=0.5", "two=2",
                                   "six=1.23457e+06", "at=1,2.5,0"}));
}

// Reals are stored as printf's "%g" writes them: the edges of its two forms, rounding to six
// digits, signs, zeros and the values that are no number.
TEST_F(PropsStoreTest, RealsAreStoredAsPrintfGWritesThem) {
    const double values[] = {0.0, -0.0, 1e-4, 9.99999e-5, 0.000123456789, 999999.0, 999999.5,
                             1e6, -1234567.0, 0.1 + 0.2, 1e300, -5e-324, 2.2250738585072014e-308,
                             123456.45, HUGE_VAL, -HUGE_VAL, std::nan("")};
    const Name n = nameOf(add("CIRCLE", {}));
    for (double v : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "r=%g", v);
        ASSERT_EQ(setPropertyReal(n, kAppName, "r", v), RTNORM);
        EXPECT_EQ(propsOf(n), Strings{expected}) << v;

        PointValue p(0.0);
        p.x = v;
        p.y = -v;
        p.z = 1.0 / 3.0;
        std::snprintf(expected, sizeof expected, "p=%g,%g,%g", p.x, p.y, p.z);
        ASSERT_EQ(setPropertyPoint(n, kAppName, "p", p), RTNORM);
        EXPECT_EQ(propsOf(n), (Strings{propsOf(n)[0], expected})) << v;
        ASSERT_EQ(writePropertyStrings(n, kAppName, nullptr), RTNORM);
    }
    expectLedgerBalanced();
}

// Short decimals are written from their digits, the rest in the general format: both as "%g"
// writes them, over the decimals of up to seven digits at every scale of the fixed form, their
// neighbours one step of the double away, and values at the edges of the fixed form.
TEST_F(PropsStoreTest, ShortDecimalsAreWrittenAsPrintfGWritesThem) {
    std::vector<double> values = {1e-4, 0.00009999999999999999, 0.00005, 0.0001000001, 999999.0,
                                  999999.4999, 999999.5, 1e6, 0.5, 0.25, 0.125, 2.5, 1200, 0.3,
                                  0.1 + 0.2, 1.0 / 3.0, 100.00000000001, 99.999999999999,
                                  999999.9999999, 999999.99999999, 99999.999999999};
    std::mt19937_64 rnd(11);
    for (int i = 0; i < 4000; ++i) {
        const double m = static_cast<double>(rnd() % 10000000);
        const double d = m / std::pow(10.0, static_cast<int>(rnd() % 12));
        values.insert(values.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 1e9), -d});
    }
    const Name n = nameOf(add("CIRCLE", {}));
    for (double v : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "r=%g", v);
        ASSERT_EQ(setPropertyReal(n, kAppName, "r", v), RTNORM);
        ASSERT_EQ(propsOf(n), Strings{expected}) << std::hexfloat << v;
    }
    expectLedgerBalanced();
}

TEST_F(PropsStoreTest, GetPropertyValueFindsTheFirstStringForTheName) {
    const Name n = nameOf(add("LINE", {"a=b=c", "e=", "abc", "A=1", "d=first", "d=second"}));
    struct Case {
        const char* name;
        int status;
        const char* value;
    } const cases[] = {
        {"a", RTNORM, "b=c"}, {"e", RTNORM, ""},   {"A", RTNORM, "1"},  {"d", RTNORM, "first"},
        {"abc", RTERROR, ""}, {"ab", RTERROR, ""}, {"zz", RTERROR, ""}, {"", RTERROR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBuffer value = "stale";
        EXPECT_EQ(getPropertyValue(n, kAppName, c.name, value), c.status);
        EXPECT_STREQ(value, c.value);
    }
}

TEST_F(PropsStoreTest, GetPropertyValueOfAnUnreadableEntityLeavesTheBuffer) {
    khost::Entity& e = add("LINE", {"a=1"});
    const Name n = nameOf(e);
    dwg->erase(e);
    const Name unknown{{dwg->id(), 0x7fff0000}};
    for (const Name& bad : {n, unknown}) {
        TextBuffer value = "kept";
        EXPECT_EQ(getPropertyValue(bad, kAppName, "a", value), RTERROR);
        EXPECT_STREQ(value, "kept");
    }
}

TEST_F(PropsStoreTest, ReadCollectsOnlyTheApplicationsStrings) {
    // Another program put a real and an integer under the application name; the other
    // application's "Width=9" is not ours either.
    dwg->registerApp(kAppName);
    khost::Entity& e = dwg->addEntity(
        "LINE", {text(8, "0")},
        {otherAppData(), khost::XData{kAppName,
                                      {text(1000, "a=1"), khost::Group{1040, 3.5},
                                       text(1000, "b=2"), khost::Group{1070, int16_t{4}}}}});
    const Name n = nameOf(e);
    const Strings othersBefore = othersOf(n);

    resbuf* chain = readPropertyStrings(n, kAppName);
    EXPECT_EQ(chainStrings(chain), (Strings{"a=1", "b=2"}));
    acutRelRb(chain);

    // The next write replaces the application's whole data: the foreign items are gone.
    EXPECT_EQ(setPropertyValue(n, kAppName, "c", "3"), RTNORM);
    EXPECT_EQ(propsOf(n), (Strings{"a=1", "b=2", "c=3"}));
    EXPECT_EQ(othersOf(n), othersBefore);
}

TEST_F(PropsStoreTest, ReadTellsNoPropertiesFromUnreadable) {
    const Name none = nameOf(add("TEXT", {}));
    khost::Entity& gone = add("LINE", {"a=1"});
    const Name erased = nameOf(gone);
    dwg->erase(gone);

    resbuf* chain = reinterpret_cast<resbuf*>(1);
    EXPECT_EQ(readPropertyStrings(none, kAppName, &chain), RTNORM);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(readPropertyStrings(erased, kAppName, &chain), RTERROR);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(readPropertyStrings(erased, kAppName), nullptr);
}

TEST_F(PropsStoreTest, WritingAnEmptyChainRemovesEveryProperty) {
    const Name n = nameOf(add("LINE", {"a=1", "b=2"}));
    const Strings othersBefore = othersOf(n);
    EXPECT_EQ(writePropertyStrings(n, kAppName, nullptr), RTNORM);
    EXPECT_EQ(propsOf(n), Strings{});
    EXPECT_EQ(shownXData(n), Strings{}) << "the application's data is gone, marker and all";
    EXPECT_EQ(othersOf(n), othersBefore);
}

TEST_F(PropsStoreTest, WriteRegistersTheApplicationInANewDrawing) {
    const Name n = nameOf(add("LINE", {}, false));
    ASSERT_FALSE(dwg->isAppRegistered(kAppName));
    EXPECT_EQ(writePropertyStrings(n, kAppName, chainOf({"a=1"})), RTNORM);
    EXPECT_TRUE(dwg->isAppRegistered(kAppName));
    EXPECT_EQ(shownXData(n), shownAfterWrite({"a=1"}));
}

// Other applications' extended data up to 100 bytes short of the 16,383-byte limit of one entity.
void fillNearLimit(khost::Entity& e) {
    constexpr size_t kLimit = 16383;
    constexpr size_t kSpare = 100;
    khost::XData& other = e.xdata.front();
    while (e.xdataSize() + 252 <= kLimit - kSpare - 2)
        other.items.push_back(text(1000, std::string(250, 'f')));
    const size_t rest = kLimit - kSpare - e.xdataSize();
    if (rest >= 2) other.items.push_back(text(1000, std::string(rest - 2, 'g')));
    ASSERT_EQ(e.xdataSize(), kLimit - kSpare);
}

// Every way the host refuses a write: nothing changes and the caller sees the refusal, while
// the chain handed over is released all the same.
TEST_F(PropsStoreTest, RefusedWritesChangeNothingAndConsumeTheChain) {
    enum Refusal { LockedLayer, HostFault, SizeLimit, Erased, Unknown };
    struct Case {
        const char* what;
        Refusal how;
    } const cases[] = {
        {"locked layer", LockedLayer},    {"host refuses", HostFault},
        {"16,383-byte limit", SizeLimit}, {"erased entity", Erased},
        {"unknown entity", Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        khost::Entity& e =
            add("LINE", {"a=1", "b=2"}, true, c.how == LockedLayer ? kLockedLayer : "0");
        Name n = nameOf(e);
        if (c.how == SizeLimit) fillNearLimit(e);
        if (c.how == Erased) dwg->erase(e);
        if (c.how == Unknown) n = Name{{dwg->id(), 0x7ffffff0}};
        const Strings propsBefore = stored(e);
        const Strings othersBefore = others(e);
        const std::string big(200, 'v');

        if (c.how == HostFault) khost::faults().refuseEntMod();
        EXPECT_EQ(writePropertyStrings(n, kAppName, chainOf({"c=3", "d=" + big})), RTERROR);
        expectLedgerBalanced();
        EXPECT_EQ(setPropertyValue(n, kAppName, "c", big.c_str()), RTERROR);
        if (c.how != SizeLimit) {
            EXPECT_EQ(setPropertyInt(n, kAppName, "a", 5), RTERROR);
        }
        expectLedgerBalanced();
        khost::faults().clear();

        EXPECT_EQ(stored(e), propsBefore);
        EXPECT_EQ(others(e), othersBefore);
        if (c.how == SizeLimit) {
            // The entity itself is writable: a change that keeps within the limit is taken.
            EXPECT_EQ(setPropertyInt(n, kAppName, "a", 5), RTNORM);
            EXPECT_EQ(stored(e), (Strings{"a=5", "b=2"}));
        }
    }
}

TEST_F(PropsStoreTest, AnUnregisterableApplicationIsRefused) {
    khost::Entity& e = add("LINE", {"a=1"});
    const Name n = nameOf(e);
    const Strings othersBefore = others(e);
    for (const char* app : {"", "not a name*"}) {
        SCOPED_TRACE(app);
        EXPECT_EQ(writePropertyStrings(n, app, chainOf({"x=1"})), RTERROR);
        EXPECT_EQ(setPropertyValue(n, app, "x", "1"), RTERROR);
        expectLedgerBalanced();
    }
    EXPECT_EQ(stored(e), (Strings{"a=1"}));
    EXPECT_EQ(others(e), othersBefore);
}

// A property string is at most 255 characters; a longer one is refused and nothing is written.
TEST_F(PropsStoreTest, PropertyStringsOverTheLimitAreRefusedNotCut) {
    const std::string name(100, 'n');
    const std::string fits(154, 'v');  // name=value: 255 characters
    const std::string over(155, 'v');
    const Name n = nameOf(add("LINE", {"a=1", name + "=old"}));

    EXPECT_EQ(setPropertyValue(n, kAppName, name.c_str(), over.c_str()), RTERROR);
    EXPECT_EQ(setPropertyValue(n, kAppName, (name + "x").c_str(), fits.c_str()), RTERROR);
    EXPECT_EQ(setPropertyValue(n, kAppName, std::string(300, 'k').c_str(), "1"), RTERROR);
    EXPECT_EQ(propsOf(n), (Strings{"a=1", name + "=old"}));

    EXPECT_EQ(setPropertyValue(n, kAppName, name.c_str(), fits.c_str()), RTNORM);
    EXPECT_EQ(propsOf(n), (Strings{"a=1", name + "=" + fits}));

    EXPECT_EQ(newPropertyString(name.c_str(), over.c_str()), nullptr);
    resbuf* chain = chainOf({"a=1", name + "=old"});
    EXPECT_EQ(putPropertyString(chain, name.c_str(), over.c_str()), RTERROR);
    EXPECT_EQ(putPropertyString(chain, "b", std::string(254, 'v').c_str()), RTERROR);
    EXPECT_EQ(chainStrings(chain), (Strings{"a=1", name + "=old"}));
    acutRelRb(chain);
}

TEST_F(PropsStoreTest, PutPropertyStringOnAnEmptyChainMakesNothing) {
    EXPECT_EQ(putPropertyString(nullptr, "a", "1"), RTERROR);
}

// Another program may have stored a string longer than 255 characters. Reads never cut it: the
// chain carries it whole, a value lookup refuses it, and a write of another property carries it
// back whole, which the host takes since the entity holds it already.
TEST_F(PropsStoreTest, AStoredStringOverTheLimitIsKeptWhole) {
    const std::string longText = "notes=" + std::string(300, 'x');
    const Name n = nameOf(add("LINE", {longText, "b=2"}));

    TextBuffer value = "stale";
    EXPECT_EQ(getPropertyValue(n, kAppName, "notes", value), RTERROR);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(getPropertyValue(n, kAppName, "b", value), RTNORM);
    EXPECT_STREQ(value, "2");

    resbuf* chain = readPropertyStrings(n, kAppName);
    EXPECT_EQ(chainStrings(chain), (Strings{longText, "b=2"}));
    acutRelRb(chain);

    EXPECT_EQ(setPropertyValue(n, kAppName, "b", "3"), RTNORM);
    EXPECT_EQ(propsOf(n), (Strings{longText, "b=3"}));
}

// The properties live in the drawing: saved to a drawing file and read back, every entity holds
// the same strings in the same order, other applications' data included.
TEST_F(PropsStoreTest, PropertiesSurviveADrawingFile) {
    const std::string korean = "\xc0\xe7\xc1\xfa";  // "material" in code page 949
    const Name line = nameOf(add("LINE", {}));
    const Name circle = nameOf(add("CIRCLE", {"keep=1"}));
    ASSERT_EQ(setPropertyValue(line, kAppName, korean.c_str(), "oak, \"dark\"=yes"), RTNORM);
    ASSERT_EQ(setPropertyReal(line, kAppName, "Width", 2.5), RTNORM);
    ASSERT_EQ(setPropertyValue(circle, kAppName, "empty", ""), RTNORM);

    struct Saved {
        uint64_t handle;
        Strings props;
        Strings others;
    };
    std::vector<Saved> saved;
    for (const Name& n : {line, circle}) {
        const khost::Entity* e = dwg->entity(n);
        saved.push_back({e->handle, stored(*e), others(*e)});
    }

    const std::string path = ::testing::TempDir() + "props_round_trip.dxf";
    std::string error;
    ASSERT_TRUE(khost::dxf::write(*dwg, path, &error)) << error;
    std::unique_ptr<khost::Drawing> back =
        khost::dxf::read(path, khost::host().nextDrawingId(), &error);
    ASSERT_NE(back, nullptr) << error;
    std::remove(path.c_str());
    dwg = &khost::host().adoptDrawing(std::move(back));

    EXPECT_TRUE(dwg->isAppRegistered(kAppName));
    for (const Saved& s : saved) {
        khost::Entity* e = dwg->entityByHandle(s.handle);
        ASSERT_NE(e, nullptr) << "handle " << s.handle;
        EXPECT_EQ(stored(*e), s.props);
        EXPECT_EQ(others(*e), s.others);
        resbuf* chain = readPropertyStrings(nameOf(*e), kAppName);
        EXPECT_EQ(chainStrings(chain), s.props);
        acutRelRb(chain);
    }
}

}  // namespace
}  // namespace props_test
