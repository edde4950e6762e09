// Small drawings and helpers shared by the database tests.
#ifndef KESTAVOR_TESTS_HOSTDB_SUPPORT_H
#define KESTAVOR_TESTS_HOSTDB_SUPPORT_H

#include "db/db.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace hostdb_test {

using khost::Group;
using khost::Point3;
using khost::XData;

inline Group text(int16_t code, std::string s) { return Group{code, std::move(s)}; }
inline Group real(int16_t code, double r) { return Group{code, r}; }
inline Group point(int16_t code, double x, double y, double z) { return Group{code, Point3{x, y, z}}; }
inline Group i16(int16_t code, int16_t v) { return Group{code, v}; }
inline Group i32(int16_t code, int32_t v) { return Group{code, v}; }

// An entity's definition and extended data as one line, to compare before and after.
inline std::string dump(const khost::Entity& e) {
    std::string out = e.type + (e.erased ? " erased" : "");
    auto value = [](const Group& g) {
        char buf[96];
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) std::snprintf(buf, sizeof buf, "\"%.80s\"", v.c_str());
                else if constexpr (std::is_same_v<T, double>) std::snprintf(buf, sizeof buf, "%.17g", v);
                else if constexpr (std::is_same_v<T, Point3>) std::snprintf(buf, sizeof buf, "(%g %g %g)", v.x, v.y, v.z);
                else if constexpr (std::is_same_v<T, khost::HandleRef>) std::snprintf(buf, sizeof buf, "#%llX", (unsigned long long)v.handle);
                else if constexpr (std::is_same_v<T, std::monostate>) std::snprintf(buf, sizeof buf, "-");
                else std::snprintf(buf, sizeof buf, "%lld", (long long)v);
            },
            g.value);
        return std::to_string(g.code) + "=" + buf;
    };
    for (const Group& g : e.data) out += " " + value(g);
    for (const XData& x : e.xdata) {
        out += " [" + x.app;
        for (const Group& g : x.items) out += " " + value(g);
        out += "]";
    }
    return out;
}

// Type codes of a chain, in order, to compare whole chains in one check.
inline std::vector<int> codes(const resbuf* rb) {
    std::vector<int> out;
    for (; rb != nullptr; rb = rb->rbnext) out.push_back(rb->restype);
    return out;
}

inline const resbuf* find(const resbuf* rb, int code) {
    for (; rb != nullptr; rb = rb->rbnext) {
        if (rb->restype == code) return rb;
    }
    return nullptr;
}

// Every test starts from a fresh host and leaves nothing behind that it did not mean to.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { khost::host().reset(); }
    void TearDown() override {
        EXPECT_EQ(khost::ledger().live(khost::Owner::Module), 0u) << "records left alive by the test";
        EXPECT_TRUE(khost::ledger().errors().empty())
            << "ledger error: " << (khost::ledger().errors().empty() ? "" : khost::ledger().errors()[0]);
        khost::host().reset();
    }
};

}  // namespace hostdb_test

#endif
