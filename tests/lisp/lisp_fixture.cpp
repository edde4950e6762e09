#include "lisp_fixture.h"

#include "framework/startup.h"
#include "rblist/resbuf_list.h"

#include <algorithm>
#include <cctype>

extern "C" int32_t acrxEntryPoint(int32_t msg, void* pkt);
extern "C" int32_t acrxGetApiVersion(int32_t hostVersion);
extern "C" void _SetacrxPtp(void);

namespace kestavor::test {

const char kTooFew[] = "\nerror: to few arguments\n";
const char kInvalid[] = "\nerror: invalid argument\n";

namespace {

bool sameApp(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string notice() {
    TextBuffer first;
    TextBuffer second;
    unscrambleText(first, noticeText1());
    unscrambleText(second, noticeText2());
    return "\n" + std::string(first) + "\n" + second + "\n";
}

std::string longText(size_t n, char c) { return std::string(n, c); }

void LispTest::SetUp() {
    khost::host().reset();
    drawing = &khost::host().newDrawing();
    drawing->addLayer("0");
    drawing->addLayer("LOCKED", 4);
    drawing->registerApp("SURVEY");
    std::string error;
    ASSERT_TRUE(khost::host().attachModule("kestavor", acrxEntryPoint, acrxGetApiVersion,
                                           _SetacrxPtp, &error))
        << error;
    khost::host().takeOutput();  // the banner
}

void LispTest::TearDown() {
    khost::faults().clear();
    EXPECT_TRUE(khost::ledger().errors().empty())
        << "ledger error: " << khost::ledger().errors().front();
    khost::host().unloadModules();
    khost::host().reset();
}

khost::Entity& LispTest::entity(const Strings& props, const std::string& type,
                                const std::string& layer, bool surveyData) {
    std::vector<khost::XData> xdata;
    if (surveyData) {
        xdata.push_back({"SURVEY",
                         {khost::Group{1000, std::string("station 7")},
                          khost::Group{1070, int16_t(12)},
                          khost::Group{1040, 2.75}}});
    }
    if (!props.empty()) {
        drawing->registerApp("Kestavor");
        khost::XData mine{"Kestavor", {}};
        for (const std::string& p : props) mine.items.push_back(khost::Group{1000, p});
        xdata.push_back(mine);
    }
    std::vector<khost::Group> data = {khost::Group{8, layer}};
    if (type == "LINE") {
        data.push_back(khost::Group{10, khost::Point3{0, 0, 0}});
        data.push_back(khost::Group{11, khost::Point3{4, 3, 0}});
    } else {
        data.push_back(khost::Group{10, khost::Point3{1, 1, 0}});
        data.push_back(khost::Group{40, 2.0});
    }
    return drawing->addEntity(type, data, xdata);
}

Value LispTest::nameOf(const khost::Entity& e) const {
    ads_name n;
    drawing->nameOf(e, n);
    return Value::ofEName(n);
}

Value LispTest::setOf(const std::vector<const khost::Entity*>& members) const {
    ads_name set = {0, 0};
    bool made = false;
    for (const khost::Entity* e : members) {
        ads_name n;
        drawing->nameOf(*e, n);
        ads_name result;
        EXPECT_EQ(acedSSAdd(n, made ? set : nullptr, result), RTNORM);
        set[0] = result[0];
        set[1] = result[1];
        made = true;
    }
    if (!made) {
        ads_name result;
        EXPECT_EQ(acedSSAdd(nullptr, nullptr, result), RTNORM);
        set[0] = result[0];
        set[1] = result[1];
    }
    return Value::ofPickSet(set);
}

Call LispTest::call(const std::string& function, const std::vector<Value>& args) {
    khost::host().takeOutput();
    const size_t live = khost::ledger().live();
    const size_t moduleLive = khost::ledger().live(khost::Owner::Module);
    khost::CallResult result = khost::host().callFunction(function, args);
    EXPECT_TRUE(result.defined) << function << " is not defined";
    EXPECT_EQ(khost::ledger().live(), live) << function << " left records alive";
    EXPECT_EQ(khost::ledger().live(khost::Owner::Module), moduleLive) << function;
    EXPECT_TRUE(khost::ledger().errors().empty())
        << function << ": " << khost::ledger().errors().front();
    Call c;
    c.handed = result.value.has_value();
    if (c.handed) c.value = *result.value;
    c.output = khost::host().takeOutput();
    return c;
}

Strings LispTest::stored(const khost::Entity& e) {
    Strings out;
    for (const khost::XData& x : e.xdata) {
        if (!sameApp(x.app, "Kestavor")) continue;
        for (const khost::Group& g : x.items) {
            const std::string* text = std::get_if<std::string>(&g.value);
            out.push_back(std::to_string(g.code) + ":" + (text ? *text : "<not text>"));
        }
    }
    // Property strings are shown without their group code when every item is a 1000 string.
    Strings plain;
    for (const std::string& s : out) {
        if (s.rfind("1000:", 0) != 0) return out;
        plain.push_back(s.substr(5));
    }
    return plain;
}

std::string LispTest::otherData(const khost::Entity& e) {
    std::string out;
    for (const khost::XData& x : e.xdata) {
        if (sameApp(x.app, "Kestavor")) continue;
        out += "[" + x.app;
        for (const khost::Group& g : x.items) {
            out += " " + std::to_string(g.code) + "=";
            if (auto* t = std::get_if<std::string>(&g.value)) out += *t;
            if (auto* r = std::get_if<double>(&g.value)) out += std::to_string(*r);
            if (auto* i = std::get_if<int16_t>(&g.value)) out += std::to_string(*i);
        }
        out += "]";
    }
    return out;
}

Value pairs(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<Value> list;
    for (const auto& [name, value] : items) {
        list.push_back(Value::ofList({Value::ofStr(name), Value::ofStr(value)}));
    }
    return Value::ofList(list);
}

std::string show(const Value& v) { return khost::lisp::print(v); }

}  // namespace kestavor::test
