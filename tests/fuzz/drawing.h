// What the drawing fuzz targets share: a save into memory, and comparisons of drawings and
// entities that end the run naming the first difference.
#ifndef KESTAVOR_TESTS_FUZZ_DRAWING_H
#define KESTAVOR_TESTS_FUZZ_DRAWING_H

#include "fuzz/check.h"
#include "host/dxf/image.h"
#include "host/dxf/write.h"
#include "khost/dxf.h"
#include "khost/host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace fuzz {

// The drawing as a save writes it; false with *why when the writer refuses it.
inline bool saveToText(khost::Drawing& d, std::string* text, std::string* why) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    if (f == nullptr) std::abort();
    bool ok = khost::dxf::detail::writeDrawing(d, f, why);
    std::fclose(f);
    text->assign(buffer, size);
    std::free(buffer);
    return ok;
}

// The drawing as a save to its file writes it, in the form the file had (binary DXF for a
// binary file); false with *why when the save refuses it.
inline bool saveInForm(khost::Drawing& d, std::string* text, std::string* why) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    if (f == nullptr) std::abort();
    bool ok = khost::dxf::writeTo(d, f, "drawing.dxf", why);
    std::fclose(f);
    text->assign(buffer, size);
    std::free(buffer);
    return ok;
}

inline bool sameReal(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b || (std::isnan(a) && std::isnan(b));
}

inline bool sameValue(const khost::Group::Value& a, const khost::Group::Value& b) {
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

inline std::string shown(const khost::Group& g) {
    std::string s = std::to_string(g.code) + " ";
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) s += "(none)";
            else if constexpr (std::is_same_v<T, std::string>) s += quoted(x);
            else if constexpr (std::is_same_v<T, double>) s += std::to_string(x);
            else if constexpr (std::is_same_v<T, khost::Point3>)
                s += std::to_string(x.x) + "," + std::to_string(x.y) + "," + std::to_string(x.z);
            else if constexpr (std::is_same_v<T, khost::HandleRef>) s += "handle " + std::to_string(x.handle);
            else s += std::to_string(x);
        },
        g.value);
    return s;
}

inline void compareGroups(const std::vector<khost::Group>& a, const std::vector<khost::Group>& b,
                          const std::string& where) {
    if (a.size() != b.size())
        fail(where + ": " + std::to_string(a.size()) + " groups, then " + std::to_string(b.size()));
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].code != b[i].code || a[i].dims != b[i].dims || !sameValue(a[i].value, b[i].value))
            fail(where + ", group " + std::to_string(i) + ": " + shown(a[i]) + ", then " + shown(b[i]));
}

// Type, handle (unless the file holds none of its entities' handles: then each reading gives
// them anew), groups and extended data.
inline void compareEntities(const khost::Entity& x, const khost::Entity& y, const std::string& where,
                            bool handles = true) {
    if (x.type != y.type) fail(where + ": type " + quoted(x.type) + ", then " + quoted(y.type));
    if (handles && x.handle != y.handle)
        fail(where + ": handle " + std::to_string(x.handle) + ", then " + std::to_string(y.handle));
    compareGroups(x.data, y.data, where);
    if (x.xdata.size() != y.xdata.size())
        fail(where + ": extended data of " + std::to_string(x.xdata.size()) + " applications, then " +
             std::to_string(y.xdata.size()));
    for (size_t k = 0; k < x.xdata.size(); ++k) {
        if (x.xdata[k].app != y.xdata[k].app)
            fail(where + ": application " + quoted(x.xdata[k].app) + ", then " + quoted(y.xdata[k].app));
        compareGroups(x.xdata[k].items, y.xdata[k].items, where + ", extended data of " + x.xdata[k].app);
    }
}

// Code page, entities, applications and layers.
inline void compareDrawings(khost::Drawing& a, khost::Drawing& b) {
    if (a.codePage != b.codePage) fail("code page " + a.codePage + ", then " + b.codePage);
    const auto& ea = a.entities();
    const auto& eb = b.entities();
    if (ea.size() != eb.size())
        fail(std::to_string(ea.size()) + " entities, then " + std::to_string(eb.size()));
    const auto* image = dynamic_cast<const khost::dxf::detail::Image*>(a.file.get());
    const bool handles = image == nullptr || image->entityHandles;
    for (size_t i = 0; i < ea.size(); ++i)
        compareEntities(*ea[i], *eb[i], "entity " + std::to_string(i + 1) + " (" + ea[i]->type + ")", handles);
    // Applications as a set: one that only entities named (registered as they were read) gets its
    // record at the end of the APPID table, which can put it in another place when read back.
    auto apps = [](const khost::Drawing& d) {
        std::vector<std::string> names;
        for (const std::string& name : d.registeredApps()) names.push_back(d.foldName(name));
        std::sort(names.begin(), names.end());
        return names;
    };
    if (apps(a) != apps(b)) fail("the applications differ");
    const auto& la = a.layers();
    const auto& lb = b.layers();
    if (la.size() != lb.size()) fail(std::to_string(la.size()) + " layers, then " + std::to_string(lb.size()));
    for (size_t i = 0; i < la.size(); ++i)
        if (la[i].name != lb[i].name || la[i].flags != lb[i].flags)
            fail("layer " + quoted(la[i].name) + ", then " + quoted(lb[i].name));
}

}  // namespace fuzz

#endif
