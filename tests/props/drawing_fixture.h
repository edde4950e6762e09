// Small host drawings for the property store's tests: entities of mixed types on open and locked
// layers, with properties and with other applications' extended data, and readers that look at
// the host's own copy of an entity rather than through the store.
#ifndef KESTAVOR_TESTS_PROPS_DRAWING_FIXTURE_H
#define KESTAVOR_TESTS_PROPS_DRAWING_FIXTURE_H

#include "props/properties.h"

#include <khost/host.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace props_test {

using Strings = std::vector<std::string>;

inline const char kOtherApp[] = "SURVEYOR";
inline const char kLockedLayer[] = "FROZEN-WALLS";

// One group as text: its code and its value, so that item-for-item comparisons say what differs.
inline std::string describe(const khost::Group& g) {
    std::string out = std::to_string(g.code) + " ";
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                out += "\"" + v + "\"";
            else if constexpr (std::is_same_v<T, std::monostate>)
                out += "-";
            else if constexpr (std::is_same_v<T, khost::Point3>)
                out += std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
            else if constexpr (std::is_same_v<T, khost::HandleRef>)
                out += "#" + std::to_string(v.handle);
            else
                out += std::to_string(v);
        },
        g.value);
    return out;
}

inline khost::Group text(int16_t code, std::string s) {
    return khost::Group{code, std::move(s)};
}

inline std::vector<khost::Group> strings(const Strings& texts) {
    std::vector<khost::Group> items;
    for (const std::string& t : texts) items.push_back(text(1000, t));
    return items;
}

// Another application's data that the store must never touch: one item of each common kind.
inline khost::XData otherAppData() {
    return khost::XData{
        kOtherApp,
        {text(1000, "survey=7"), khost::Group{1040, 2.5}, khost::Group{1070, int16_t{12}},
         khost::Group{1010, khost::Point3{1, 2, 3}}, text(1000, "Width=9")}};
}

class PropsTest : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        dwg = &khost::host().newDrawing();
        dwg->registerApp(kOtherApp);
        dwg->addLayer("0");
        dwg->addLayer(kLockedLayer, 4);
    }

    // Every test leaves no module-owned record alive and no misuse in the ledger. The reset
    // frees what the allocator keeps of released records, which would otherwise outlive the
    // process's last test.
    void TearDown() override {
        expectLedgerBalanced();
        khost::host().reset();
    }

    static void expectLedgerBalanced() {
        EXPECT_EQ(khost::ledger().live(khost::Owner::Module), 0u)
            << "records left alive by the module";
        for (const std::string& e : khost::ledger().errors()) ADD_FAILURE() << "ledger: " << e;
        khost::ledger().clearErrors();
    }

    // An entity with the given properties (stored as the host holds them, not through the
    // store) and, when asked, another application's data on either side of them.
    khost::Entity& add(const std::string& type, const Strings& props, bool other = true,
                       const std::string& layer = "0") {
        std::vector<khost::XData> xdata;
        if (other) xdata.push_back(otherAppData());
        if (!props.empty()) {
            dwg->registerApp(kestavor::kAppName);
            xdata.push_back(khost::XData{kestavor::kAppName, strings(props)});
        }
        if (other) xdata.push_back(khost::XData{"ACAD", {text(1000, "acad-note")}});
        std::vector<khost::Group> data{text(8, layer)};
        if (type == "CIRCLE") {
            data.push_back(khost::Group{10, khost::Point3{1, 1, 0}});
            data.push_back(khost::Group{40, 2.0});
        } else if (type == "TEXT") {
            data.push_back(khost::Group{10, khost::Point3{0, 5, 0}});
            data.push_back(khost::Group{40, 0.25});
            data.push_back(text(1, "label"));
        } else {
            data.push_back(khost::Group{10, khost::Point3{0, 0, 0}});
            data.push_back(khost::Group{11, khost::Point3{4, 3, 0}});
        }
        if (other) dwg->registerApp("ACAD");
        return dwg->addEntity(type, std::move(data), std::move(xdata));
    }

    struct Name {
        ads_name n;
        operator const int32_t*() const { return n; }
    };
    Name nameOf(const khost::Entity& e) const {
        Name name;
        dwg->nameOf(e, name.n);
        return name;
    }

    // The entity's property strings as the host holds them; every item must be a group-1000
    // string, anything else is reported as a failure.
    static Strings stored(const khost::Entity& e) {
        Strings out;
        for (const khost::XData& x : e.xdata) {
            if (!equalsNoCase(x.app, kestavor::kAppName)) continue;
            for (const khost::Group& g : x.items) {
                const auto* s = std::get_if<std::string>(&g.value);
                if (g.code != 1000 || s == nullptr) {
                    ADD_FAILURE() << "unexpected item under the application: " << describe(g);
                    continue;
                }
                out.push_back(*s);
            }
        }
        return out;
    }

    // Every other application's data, item for item, in order.
    static Strings others(const khost::Entity& e) {
        Strings out;
        for (const khost::XData& x : e.xdata) {
            if (equalsNoCase(x.app, kestavor::kAppName)) continue;
            out.push_back("app " + x.app);
            for (const khost::Group& g : x.items) out.push_back(describe(g));
        }
        return out;
    }

    // What the host shows a program that reads the application's data: the records after the
    // definition, from the marker on.
    static Strings shownXData(const ads_name ent) {
        resbuf* apps = acutBuildList(RTSTR, kestavor::kAppName, RTNONE);
        resbuf* data = acdbEntGetX(ent, apps);
        acutRelRb(apps);
        Strings out;
        bool inXData = false;
        for (const resbuf* r = data; r != nullptr; r = r->rbnext) {
            if (r->restype == -3) inXData = true;
            if (!inXData) continue;
            if (r->restype == -3)
                out.push_back("-3");
            else if (r->restype == 1000 || r->restype == 1001)
                out.push_back(std::to_string(r->restype) + " " + r->resval.rstring);
            else
                out.push_back(std::to_string(r->restype));
        }
        if (data != nullptr) acutRelRb(data);
        return out;
    }

    static Strings shownAfterWrite(const Strings& props) {
        Strings out{"-3", std::string("1001 ") + kestavor::kAppName};
        for (const std::string& p : props) out.push_back("1000 " + p);
        return out;
    }

    // The strings of a property-string chain, each checked to be a group-1000 record.
    static Strings chainStrings(const resbuf* chain) {
        Strings out;
        for (const resbuf* r = chain; r != nullptr; r = r->rbnext) {
            EXPECT_EQ(r->restype, 1000) << "record " << out.size();
            out.push_back(r->resval.rstring != nullptr ? r->resval.rstring : "<null>");
        }
        return out;
    }

    static bool equalsNoCase(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) !=
                std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }

    khost::Drawing* dwg = nullptr;
};

}  // namespace props_test

#endif
