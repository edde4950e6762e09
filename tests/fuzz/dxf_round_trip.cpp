// Fuzz target: a drawing file read, saved, read again and saved again. Whatever the reader
// accepts must save; the saved file must read back as the same drawing (its entities with their
// handles, groups and texts, its code page, layers and applications), and a second save must give
// the same bytes.
#include "fuzz/check.h"
#include "host/dxf/read.h"
#include "host/dxf/write.h"
#include "khost/host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

using khost::Drawing;
using khost::Group;

std::string save(Drawing& d, const char* which) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    if (f == nullptr) std::abort();
    std::string why;
    bool ok = khost::dxf::detail::writeDrawing(d, f, &why);
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    if (!ok) fuzz::fail(std::string("the ") + which + " save failed: " + why);
    return text;
}

bool sameReal(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b || (std::isnan(a) && std::isnan(b));
}

bool sameValue(const Group::Value& a, const Group::Value& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, double>) {
                return sameReal(x, y);
            } else if constexpr (std::is_same_v<T, khost::Point3>) {
                return sameReal(x.x, y.x) && sameReal(x.y, y.y) && sameReal(x.z, y.z);
            } else if constexpr (std::is_same_v<T, khost::HandleRef>) {
                return x.handle == y.handle;
            } else {
                return x == y;
            }
        },
        a);
}

std::string shown(const Group& g) {
    std::string s = std::to_string(g.code) + " ";
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) s += "(none)";
            else if constexpr (std::is_same_v<T, std::string>) s += fuzz::quoted(x);
            else if constexpr (std::is_same_v<T, double>) s += std::to_string(x);
            else if constexpr (std::is_same_v<T, khost::Point3>)
                s += std::to_string(x.x) + "," + std::to_string(x.y) + "," + std::to_string(x.z);
            else if constexpr (std::is_same_v<T, khost::HandleRef>) s += "handle " + std::to_string(x.handle);
            else s += std::to_string(x);
        },
        g.value);
    return s;
}

void compareGroups(const std::vector<Group>& a, const std::vector<Group>& b, const std::string& where) {
    if (a.size() != b.size())
        fuzz::fail(where + ": " + std::to_string(a.size()) + " groups read, " + std::to_string(b.size()) +
                   " read back");
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].code != b[i].code || a[i].dims != b[i].dims || !sameValue(a[i].value, b[i].value))
            fuzz::fail(where + ", group " + std::to_string(i) + ": read as " + shown(a[i]) + ", read back as " +
                       shown(b[i]));
    }
}

void compare(Drawing& a, Drawing& b) {
    if (a.codePage != b.codePage) fuzz::fail("code page " + a.codePage + " read back as " + b.codePage);
    const auto& ea = a.entities();
    const auto& eb = b.entities();
    if (ea.size() != eb.size())
        fuzz::fail(std::to_string(ea.size()) + " entities read, " + std::to_string(eb.size()) + " read back");
    for (size_t i = 0; i < ea.size(); ++i) {
        const khost::Entity& x = *ea[i];
        const khost::Entity& y = *eb[i];
        std::string where = "entity " + std::to_string(i + 1) + " (" + x.type + ")";
        if (x.type != y.type) fuzz::fail(where + ": read back as " + y.type);
        if (x.handle != y.handle)
            fuzz::fail(where + ": handle " + std::to_string(x.handle) + " read back as " + std::to_string(y.handle));
        compareGroups(x.data, y.data, where);
        if (x.xdata.size() != y.xdata.size()) fuzz::fail(where + ": extended data of other applications read back");
        for (size_t k = 0; k < x.xdata.size(); ++k) {
            if (x.xdata[k].app != y.xdata[k].app)
                fuzz::fail(where + ": application " + fuzz::quoted(x.xdata[k].app) + " read back as " +
                           fuzz::quoted(y.xdata[k].app));
            compareGroups(x.xdata[k].items, y.xdata[k].items, where + ", extended data of " + x.xdata[k].app);
        }
    }
    if (a.registeredApps() != b.registeredApps()) fuzz::fail("the applications read back differ");
    const auto& la = a.layers();
    const auto& lb = b.layers();
    if (la.size() != lb.size())
        fuzz::fail(std::to_string(la.size()) + " layers read, " + std::to_string(lb.size()) + " read back");
    for (size_t i = 0; i < la.size(); ++i)
        if (la[i].name != lb[i].name || la[i].flags != lb[i].flags)
            fuzz::fail("layer " + fuzz::quoted(la[i].name) + " read back as " + fuzz::quoted(lb[i].name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto first = khost::dxf::detail::parse("drawing.dxf", text, 1, &error);
    if (!first) return 0;  // refused, with its reason: fine

    const std::string saved = save(*first, "first");
    std::string again;
    auto second = khost::dxf::detail::parse("saved.dxf", saved, 2, &again);
    if (!second) fuzz::fail("the saved drawing does not read back: " + again);
    compare(*first, *second);
    const std::string resaved = save(*second, "second");
    if (resaved != saved) fuzz::fail("a second save differs from the first:\n" + fuzz::firstDifference(saved, resaved));
    return 0;
}
