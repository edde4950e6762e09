// Selection sets, selection over the whole drawing with filter lists, and picking one entity.
#include "db/db.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

namespace khost {
namespace {

using detail::GroupKind;
using Name = std::pair<int32_t, int32_t>;

// A set is named (id, 0): no entity has the id 0, so a set name never names an entity.
struct SelectionSets {
    std::map<int32_t, std::vector<Name>> sets;
    int32_t nextId = 1;
};

SelectionSets& sets() {
    static SelectionSets s;
    return s;
}

std::vector<Name>* findSet(const ads_name ss) {
    if (ss == nullptr || ss[1] != 0) return nullptr;
    auto it = sets().sets.find(ss[0]);
    return it == sets().sets.end() ? nullptr : &it->second;
}

void newSet(std::vector<Name> members, ads_name out) {
    SelectionSets& s = sets();
    int32_t id = s.nextId++;
    s.sets[id] = std::move(members);
    out[0] = id;
    out[1] = 0;
}

int refused(std::string why) {
    detail::setLastRefusal(std::move(why));
    return RTERROR;
}

bool filterError(std::string why) {
    detail::setLastRefusal(std::move(why));
    return false;
}

// --- filter lists

struct Filter {
    enum Kind { Test, And, Or, Not, Xor } kind = And;
    const resbuf* test = nullptr;
    std::vector<Filter> operands;
};

bool operatorName(const char* text, std::string* out) {
    if (text == nullptr) return false;
    std::string s = text;
    s = text::foldName(s, false);
    *out = s;
    return true;
}

bool parseFilter(const resbuf* rb, Filter* root) {
    struct Frame {
        Filter node;
        std::string close;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{Filter{}, ""});
    std::unordered_set<const resbuf*> seen;
    int index = 0;
    for (; rb != nullptr; rb = rb->rbnext, ++index) {
        const std::string at = "filter item " + std::to_string(index) + ": ";
        if (!seen.insert(rb).second) return filterError(at + "the filter links back into itself");
        if (rb->restype == -4) {
            std::string op;
            if (!operatorName(rb->resval.rstring, &op)) return filterError(at + "-4 has no operator");
            static const std::map<std::string, std::pair<Filter::Kind, std::string>> opens = {
                {"<AND", {Filter::And, "AND>"}}, {"<OR", {Filter::Or, "OR>"}},
                {"<NOT", {Filter::Not, "NOT>"}}, {"<XOR", {Filter::Xor, "XOR>"}}};
            auto open = opens.find(op);
            if (open != opens.end()) {
                Filter f;
                f.kind = open->second.first;
                stack.push_back(Frame{std::move(f), open->second.second});
                continue;
            }
            if (stack.size() < 2 || stack.back().close != op)
                return filterError(at + "operator " + op + " does not close an open one");
            Filter f = std::move(stack.back().node);
            stack.pop_back();
            size_t n = f.operands.size();
            if ((f.kind == Filter::Not && n != 1) || (f.kind == Filter::Xor && n != 2) || n == 0)
                return filterError(at + op + " closes the wrong number of operands (" +
                               std::to_string(n) + ")");
            stack.back().node.operands.push_back(std::move(f));
            continue;
        }
        if (rb->restype == -3) continue;  // the extended-data marker before 1001 tests
        short code = rb->restype;
        bool text = code == RTDXF0 || detail::holdsText(code);
        // Extended data is filtered by application only (1001), not by its items.
        bool known = code == RTDXF0 || code == -1 || code == 1001 ||
                     (code >= 0 && code < 1000 && detail::groupKind(code) != GroupKind::None);
        if (!known)
            return filterError(at + "group " + std::to_string(code) + " cannot be filtered");
        if (text && rb->resval.rstring == nullptr)
            return filterError(at + "group " + std::to_string(code) + " has no text");
        Filter f;
        f.kind = Filter::Test;
        f.test = rb;
        stack.back().node.operands.push_back(std::move(f));
    }
    if (stack.size() != 1)
        return filterError("filter: operator " + stack.back().close + " is missing");
    *root = std::move(stack.back().node);
    return true;
}


// The value an entity shows for a group it does not hold: 6 BYLAYER, 62 256, 67 0 (model
// space), 410 its layout (Model, or for one in paper space Layout1, the first layout a drawing
// without layouts of its own has), 210 the z axis.
std::optional<Group> defaultGroup(int16_t code, const Entity& e) {
    Group g;
    g.code = code;
    switch (code) {
    case 6: g.value = std::string("BYLAYER"); return g;
    case 62: g.value = int16_t(256); return g;
    case 67: g.value = int16_t(0); return g;
    case 210: g.value = Point3{0, 0, 1}; return g;
    case 410: {
        bool paper = false;
        for (const Group& s : e.data)
            if (s.code == 67) paper = std::get_if<int16_t>(&s.value) && *std::get_if<int16_t>(&s.value) == 1;
        g.value = std::string(paper ? "Layout1" : "Model");
        return g;
    }
    default: return std::nullopt;
    }
}

bool groupMatches(const Group& g, const resbuf* t, Drawing& d, bool dbcs) {
    switch (detail::groupKind(t->restype)) {
    case GroupKind::Text: {
        const auto* s = std::get_if<std::string>(&g.value);
        return s != nullptr && khost::text::wcMatch(*s, t->resval.rstring, dbcs);
    }
    case GroupKind::Int64: {
        const auto* q = std::get_if<int64_t>(&g.value);
        return q != nullptr && std::to_string(*q) == t->resval.rstring;
    }
    case GroupKind::Real: {
        const auto* r = std::get_if<double>(&g.value);
        return r != nullptr && *r == t->resval.rreal;
    }
    case GroupKind::Point: {
        const auto* p = std::get_if<Point3>(&g.value);
        return p != nullptr && p->x == t->resval.rpoint[0] && p->y == t->resval.rpoint[1] &&
               p->z == t->resval.rpoint[2];
    }
    case GroupKind::Int16: {
        if (const auto* i = std::get_if<int16_t>(&g.value)) return *i == t->resval.rint;
        return false;
    }
    case GroupKind::Int32: {
        if (const auto* l = std::get_if<int32_t>(&g.value)) return *l == t->resval.rlong;
        return false;
    }
    case GroupKind::Handle: {
        const auto* h = std::get_if<HandleRef>(&g.value);
        // entget shows a null reference as the name (0 0).
        const bool null = t->resval.rlname[0] == 0 && t->resval.rlname[1] == 0;
        auto wanted = null ? std::optional<uint64_t>(0) : d.handleOfName(t->resval.rlname);
        return h != nullptr && wanted && *wanted == h->handle;
    }
    case GroupKind::None:
        break;
    }
    return false;
}

bool testEntity(const resbuf* t, const Entity& e, Drawing& d, bool dbcs) {
    short code = t->restype;
    if (code == 0 || code == RTDXF0) return khost::text::wcMatch(e.type, t->resval.rstring, dbcs);
    if (code == 8) return khost::text::wcMatch(e.layer(), t->resval.rstring, dbcs);
    if (code == 5) return khost::text::wcMatch(text::handleText(e.handle), t->resval.rstring, dbcs);
    if (code == 1001) {
        return std::any_of(e.xdata.begin(), e.xdata.end(), [&](const XData& x) {
            return khost::text::wcMatch(x.app, t->resval.rstring, dbcs);
        });
    }
    if (code == -1) {
        ads_name n;
        d.nameOf(e, n);
        return n[0] == t->resval.rlname[0] && n[1] == t->resval.rlname[1];
    }
    bool present = false;
    for (const Group& g : e.data) {
        if (g.code != code) continue;
        present = true;
        if (groupMatches(g, t, d, dbcs)) return true;
    }
    if (!present) {
        if (auto g = defaultGroup(code, e)) return groupMatches(*g, t, d, dbcs);
    }
    return false;
}

bool evaluate(const Filter& f, const Entity& e, Drawing& d, bool dbcs) {
    switch (f.kind) {
    case Filter::Test:
        return testEntity(f.test, e, d, dbcs);
    case Filter::And:
        return std::all_of(f.operands.begin(), f.operands.end(),
                           [&](const Filter& o) { return evaluate(o, e, d, dbcs); });
    case Filter::Or:
        return std::any_of(f.operands.begin(), f.operands.end(),
                           [&](const Filter& o) { return evaluate(o, e, d, dbcs); });
    case Filter::Not:
        return !evaluate(f.operands[0], e, d, dbcs);
    case Filter::Xor:
        return evaluate(f.operands[0], e, d, dbcs) != evaluate(f.operands[1], e, d, dbcs);
    }
    return false;
}

bool liveEntity(const ads_name n) {
    if (n == nullptr) return false;
    Drawing* d = detail::drawingById(n[0]);
    return d != nullptr && d->entity(n) != nullptr;
}

}  // namespace

namespace detail {

void resetSelectionSets() { sets().sets.clear(); }

}  // namespace detail
}  // namespace khost

namespace khost::detail {
bool pickRefusalFails = true;
}  // namespace khost::detail

using namespace khost;

extern "C" {

// acedSSGet. As the CAD program: mode "X" selects over the whole drawing by the filter, and "A"
// over the entities of layers that are not frozen; a null
// filter passes every entity; the filter's 0 (type), 8 (layer) and other text groups are
// acutWcMatch patterns; -4 gives <and and>, <or or>, <not not> and <xor xor>; when nothing
// passes the answer is RTERROR and no set is made. Ours: other modes answer RTERROR (there is
// no screen to pick from); patterns compare without regard to case; the sub-entities VERTEX,
// ATTRIB and SEQEND are never selected (acdbEntNext reaches them); 5 (handle) and 1001
// (application present) are patterns too, -1 compares names, other groups compare values
// (reals exactly), a group the entity lacks counting as its default for 6 (BYLAYER), 62 (256),
// 67 (0), 410 (the entity's layout) and 210 (0,0,1); -3 is passed over; <and and> and <or or>
// take one operand or more, <not not> one, <xor xor> two; unknown or unmatched operators, wrong operand counts, extended-data items
// other than 1001 and codes that hold no value are refused as malformed; sets are named (n, 0),
// never an entity's name, and live until acedSSFree or a reset, with no limit to their number.
KHOST_API int acedSSGet(const char* str, const void* pt1, const void* pt2,
                        const struct resbuf* filter, ads_name ss) {
    detail::clearLastRefusal();
    if (ss == nullptr) return refused("no place for the selection set");
    if (detail::ssGetRefused()) return refused("the host refuses selections (fault)");
    // "A" is "X" over the entities of the layers that are not frozen.
    const bool all = str != nullptr && (std::strcmp(str, "A") == 0 || std::strcmp(str, "a") == 0);
    if (str == nullptr || (std::strcmp(str, "X") != 0 && std::strcmp(str, "x") != 0 && !all))
        return refused(std::string("selection mode ") + (str ? str : "(interactive)") +
                       " is not supported; only X and A");
    if (!host().hasDrawing()) return refused("no drawing is open");
    Filter root;
    if (!parseFilter(filter, &root)) return RTERROR;
    Drawing& d = host().current();
    const bool dbcs = d.isDbcs();
    std::vector<Name> members;
    for (Entity* e = d.firstEntity(); e != nullptr; e = d.nextEntity(*e)) {
        // The vertices, attributes and end markers behind a POLYLINE or an INSERT belong to it:
        // the whole-drawing selection leaves them out, entnext still reaches them.
        if (detail::isSubEntity(*e)) continue;
        if (all) {
            const int16_t* flags = d.layerFlags(e->layer());
            if (flags && (*flags & 1)) continue;
        }
        if (evaluate(root, *e, d, dbcs)) members.emplace_back(d.id(), static_cast<int32_t>(e->id));
    }
    if (members.empty()) return refused("no entity passes the filter");
    newSet(std::move(members), ss);
    return RTNORM;
}

KHOST_API int acedSSLength(const ads_name ss, int32_t* len) {
    auto* set = findSet(ss);
    if (set == nullptr || len == nullptr) return RTERROR;
    *len = static_cast<int32_t>(set->size());
    return RTNORM;
}

KHOST_API int acedSSName(const ads_name ss, int32_t i, ads_name entres) {
    auto* set = findSet(ss);
    if (set == nullptr || entres == nullptr || i < 0 || static_cast<size_t>(i) >= set->size())
        return RTERROR;
    entres[0] = (*set)[static_cast<size_t>(i)].first;
    entres[1] = (*set)[static_cast<size_t>(i)].second;
    return RTNORM;
}

KHOST_API int acedSSFree(const ads_name ss) {
    if (findSet(ss) == nullptr) return RTERROR;
    sets().sets.erase(ss[0]);
    return RTNORM;
}

// acedSSAdd. As the CAD program: no entity and no set gives a new empty set; no set, a new set
// of the entity; else the entity joins the set once. Ours: the entity must be live.
KHOST_API int acedSSAdd(const ads_name ename, const ads_name sname, ads_name result) {
    if (result == nullptr) return RTERROR;
    if (ename != nullptr && !liveEntity(ename)) return RTERROR;
    if (sname == nullptr) {
        std::vector<Name> members;
        if (ename != nullptr) members.emplace_back(ename[0], ename[1]);
        newSet(std::move(members), result);
        return RTNORM;
    }
    auto* set = findSet(sname);
    if (set == nullptr) return RTERROR;
    if (ename != nullptr) {
        Name n(ename[0], ename[1]);
        if (std::find(set->begin(), set->end(), n) == set->end()) set->push_back(n);
    }
    result[0] = sname[0];
    result[1] = sname[1];
    return RTNORM;
}

KHOST_API int acedSSDel(const ads_name ename, const ads_name ss) {
    auto* set = findSet(ss);
    if (set == nullptr || ename == nullptr) return RTERROR;
    auto it = std::find(set->begin(), set->end(), Name(ename[0], ename[1]));
    if (it == set->end()) return RTERROR;
    set->erase(it);
    return RTNORM;
}

KHOST_API int acedSSMemb(const ads_name ename, const ads_name ss) {
    auto* set = findSet(ss);
    if (set == nullptr || ename == nullptr) return RTERROR;
    return std::find(set->begin(), set->end(), Name(ename[0], ename[1])) == set->end() ? RTERROR : RTNORM;
}

// acedEntSel. Ours, as this host has no screen to pick from: asks readInput with the prompt
// ("\nSelect object: " when null); a hex handle of a live entity of the current drawing picks
// it and "L" the last entity, at the point (0,0,0); an empty answer picks nothing (RTERROR); one
// that names no live entity prints "\nNo entity has the handle X.\n" and picks nothing
// (RTERROR); the end of input is RTCAN, as a cancelled pick is in the CAD program.
KHOST_API int acedEntSel(const char* prompt, ads_name ent, ads_point pt) {
    if (ent == nullptr) return RTERROR;
    std::optional<std::string> answer = host().readInput(prompt ? prompt : "\nSelect object: ");
    if (!answer) return RTCAN;
    std::string text = *answer;
    const char* space = " \t\r\n";
    text.erase(0, text.find_first_not_of(space));
    text.erase(text.find_last_not_of(space) + 1);
    if (text.empty()) return RTERROR;
    if (!host().hasDrawing()) return RTERROR;
    Drawing& d = host().current();
    Entity* picked = nullptr;
    if (text == "L" || text == "l") {
        picked = d.lastEntity();
        if (picked == nullptr) {
            host().print("\nThe drawing has no entity to pick.\n");
            if (detail::pickRefusalFails) host().answerRefused();
            return RTERROR;
        }
    } else {
        ads_name n;
        if (acdbHandEnt(text.c_str(), n) == RTNORM) picked = d.entity(n);
        if (picked == nullptr) {
            host().print("\nNo entity has the handle " + text + ".\n");
            if (detail::pickRefusalFails) host().answerRefused();
            return RTERROR;
        }
    }
    d.nameOf(*picked, ent);
    if (pt != nullptr) pt[0] = pt[1] = pt[2] = 0.0;
    return RTNORM;
}

}  // extern "C"
