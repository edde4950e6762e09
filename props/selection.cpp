// Selection of the entities that carry an application's data, and copying one entity's
// properties to every member of a selection set.
#include "props/properties.h"

namespace kestavor {

int selectWithProperties(const char* type, const char* app, ads_name ss) {
    // The type text filters on the entity type (group 0), never on a property: the selection
    // tests only that the application's data is present.
    resbuf* filter = (type != nullptr && type[0] != '\0')
                         ? acutBuildList(-4, "<and", RTDXF0, type, 1001, app, -4, "and>", 0)
                         : acutBuildList(1001, app, 0);
    if (filter == nullptr) return RTERROR;

    ads_name set = {0, 0};
    const int status = acedSSGet("X", nullptr, nullptr, filter, set);
    acutRelRb(filter);
    if (status != RTNORM) return RTERROR;

    // A set that is not handed to the caller is freed here: nobody else would.
    int32_t length = 0;
    if (acedSSLength(set, &length) != RTNORM || length < 1) {
        acedSSFree(set);
        return RTERROR;
    }
    ss[0] = set[0];
    ss[1] = set[1];
    return RTNORM;
}

int copyPropertiesToSet(const ads_name source, const char* app, const ads_name ss) {
    resbuf* chain = nullptr;
    if (readPropertyStrings(source, app, &chain) != RTNORM || chain == nullptr) return RTERROR;

    int32_t length = 0;
    if (acedSSLength(ss, &length) != RTNORM) length = 0;
    for (int32_t i = 0; i < length; ++i) {
        ads_name member;
        if (acedSSName(ss, i, member) != RTNORM) continue;
        // A failed copy is passed over: writing it would empty the member's properties.
        resbuf* copy = ResbufList::copyChain(chain);
        if (copy == nullptr) continue;
        writePropertyStrings(member, app, copy);  // a member the host refuses is passed over
    }
    acutRelRb(chain);
    return RTNORM;
}

}  // namespace kestavor
