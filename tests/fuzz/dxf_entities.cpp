// Fuzz target: the entity operations on a drawing read from a file. For every entity, the list
// that entget gives with the extended data of every application, handed back to entmod as it
// is, must be taken (or refused, for an entity on a locked layer) and must leave the entity as it
// was; the drawing then saves to the same file as before. This is what every write of the
// module does first: a drawing another program wrote must never make it fail.
#include "db/db.h"
#include "fuzz/check.h"
#include "fuzz/drawing.h"
#include "host/dxf/read.h"
#include "khost/ads.h"
#include "khost/host.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto read = khost::dxf::detail::parse("drawing.dxf", text, 1, &error);
    if (!read) return 0;
    std::string before;
    if (!fuzz::saveToText(*read, &before, &error)) return 0;  // the round trip target reports it

    khost::host().reset();
    khost::Drawing& d = khost::host().adoptDrawing(std::move(read));
    struct resbuf* apps = acutBuildList(RTSTR, "*", 0);
    ads_name e;
    int steps = 0;
    for (int rc = acdbEntNext(nullptr, e); rc == RTNORM && steps < 2000; rc = acdbEntNext(e, e), ++steps) {
        const khost::Entity* entity = d.entity(e);
        if (entity == nullptr) fuzz::fail("entnext gave a name that names no entity");
        const khost::Entity was = *entity;
        const std::string where = "entity " + std::to_string(was.id) + " (" + was.type + ")";
        struct resbuf* list = acdbEntGetX(e, apps);
        if (list == nullptr) fuzz::fail("entget gave nothing for " + where);
        int mod = acdbEntMod(list);
        acutRelRb(list);
        if (mod != RTNORM && !d.isLayerLocked(was.layer()))
            fuzz::fail("entmod refused the list entget gave for " + where + ": " + khost::detail::lastRefusal());
        fuzz::compareEntities(was, *d.entity(e), where + " after entmod of its own list");
    }
    acutRelRb(apps);

    std::string after;
    if (!fuzz::saveToText(d, &after, &error)) fuzz::fail("the save after entmod failed: " + error);
    if (after != before)
        fuzz::fail("entmod of every entity's own list changed the saved file:\n" + fuzz::firstDifference(before, after));
    khost::host().reset();
    return 0;
}
