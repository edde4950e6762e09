// Selection sets, selection over the whole drawing with filter lists, and picking one entity.
#include "db.h"

#include <map>

namespace khost {
namespace {

struct SelectionSets {
    std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> sets;
    int32_t nextId = 1;
};

SelectionSets& sets() {
    static SelectionSets s;
    return s;
}

}  // namespace

namespace detail {

void resetSelectionSets() { sets().sets.clear(); }

}  // namespace detail
}  // namespace khost
