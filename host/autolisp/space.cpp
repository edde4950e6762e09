// Model and paper space as LISP sees them: the drawing's layouts, and the space and layout groups
// (67, 410) and the extrusion (210) that entget shows and ssget filters on.
#include "autolisp/builtins.h"
#include "autolisp/chain.h"
#include "internal.h"
#include "khost/text.h"
#include "khost/dxf.h"

#include "khost/host.h"

#include <algorithm>

namespace khost::lisp {

std::vector<std::string> layoutNames(const Drawing& d) {
    struct Layout {
        std::string name;
        int order;
    };
    std::vector<Layout> layouts;
    for (const std::vector<Group>& object : dxf::objectRecords(d, "LAYOUT")) {
        // The name and tab order are the layout's own groups, after its AcDbLayout marker; the
        // plot settings before it have a group 1 of their own, the page setup's name.
        bool marked = false;
        for (const Group& g : object) {
            const auto* s = std::get_if<std::string>(&g.value);
            if (g.code == 100 && s && *s == "AcDbLayout") marked = true;
        }
        Layout l{"", 0};
        bool named = false, inLayout = !marked;
        for (const Group& g : object) {
            const auto* s = std::get_if<std::string>(&g.value);
            if (g.code == 100 && s) inLayout = !marked || *s == "AcDbLayout" || inLayout;
            if (!inLayout) continue;
            if (g.code == 1 && !named && s) {
                l.name = *s;
                named = true;
            } else if (g.code == 71) {
                if (const auto* i = std::get_if<int16_t>(&g.value)) l.order = *i;
            }
        }
        if (named && text::foldName(l.name, false) != "MODEL") layouts.push_back(l);
    }
    std::stable_sort(layouts.begin(), layouts.end(), [](const Layout& a, const Layout& b) { return a.order < b.order; });
    std::vector<std::string> names;
    for (Layout& l : layouts) names.push_back(std::move(l.name));
    if (names.empty()) names = {"Layout1", "Layout2"};
    return names;
}

namespace {

// The entity types that have an extrusion direction, which entget shows as (210 0.0 0.0 1.0)
// when the entity holds none.
bool hasExtrusion(const std::string& type) {
    static const char* const types[] = {"LINE",   "POINT",    "CIRCLE",    "ARC",     "TRACE",  "SOLID",
                                        "TEXT",   "SHAPE",    "INSERT",    "ATTDEF",  "ATTRIB", "POLYLINE",
                                        "LWPOLYLINE", "DIMENSION", "ELLIPSE", "MTEXT", "HATCH", "LEADER",
                                        "MLINE",  "TOLERANCE"};
    for (const char* t : types)
        if (type == t) return true;
    return false;
}

const Group* held(const Entity& e, int16_t code) {
    for (const Group& g : e.data)
        if (g.code == code) return &g;
    return nullptr;
}

bool inPaperSpace(const Entity& e) {
    const Group* g = held(e, 67);
    const auto* i = g ? std::get_if<int16_t>(&g->value) : nullptr;
    return i && *i == 1;
}

// The layout an entity is drawn in, when it holds no 410 of its own.
std::string impliedLayout(const Drawing& d, const Entity& e) {
    return inPaperSpace(e) ? layoutNames(d).front() : std::string("Model");
}

int32_t codeOf(const Value& item) { return item.isCons() && item.car().kind == Value::Kind::Int ? item.car().integer : INT32_MIN; }

bool isUnitZ(const Value& v) {
    const Value& p = v.cdr();
    if (listLength(p) != 3) return false;
    const double want[3] = {0, 0, 1};
    size_t i = 0;
    for (const Value& c : p.elements())
        if (!c.isNumber() || c.number() != want[i++]) return false;
    return true;
}

bool sameText(const Value& item, const std::string& text) {
    return item.cdr().kind == Value::Kind::Str && text::foldName(item.cdr().text(), false) == text::foldName(text, false);
}

bool isZero(const Value& item) { return item.cdr().kind == Value::Kind::Int && item.cdr().integer == 0; }

}  // namespace

ImpliedGroups impliedGroups(const Drawing& d, const Entity& e, std::string& layout) {
    ImpliedGroups g;
    g.space = !held(e, 67);
    if (!held(e, 410)) {
        layout = impliedLayout(d, e);
        g.layout = &layout;
    }
    g.extrusion = hasExtrusion(e.type) && !held(e, 210);
    return g;
}

Value withoutImpliedGroups(const Value& list, const Drawing* d, const Entity* e) {
    if (!list.isCons() || !list.listEnd().isNil()) return list;  // refused as it is
    ListBuilder out;
    bool dropped = false;
    for (const Value& item : list.elements()) {
        const int32_t code = codeOf(item);
        bool implied = false;
        if (code == 67) implied = isZero(item) && (!e || !held(*e, 67) || !inPaperSpace(*e));
        if (code == 410) implied = sameText(item, e && d ? impliedLayout(*d, *e) : std::string("Model")) && (!e || !held(*e, 410));
        if (code == 210) implied = isUnitZ(item) && (!e || !held(*e, 210));
        if (implied) {
            dropped = true;
            continue;
        }
        out.push(item);
    }
    return dropped ? out.take() : list;
}

Value modifiedEntityList(const Value& list) {
    if (!host().hasDrawing() || !list.isCons()) return list;
    Drawing& d = host().current();
    for (const Value& item : list.elements()) {
        if (codeOf(item) != -1) continue;
        if (item.cdr().kind != Value::Kind::EName) break;
        ads_name n = {item.cdr().name[0], item.cdr().name[1]};
        if (const Entity* e = d.entity(n)) return withoutImpliedGroups(list, &d, e);
        break;
    }
    return list;
}

namespace {

// Types entmake makes that are no entity, and take no current layer or color.
bool isTableOrObject(const std::string& type) {
    static const char* const types[] = {"LAYER", "LTYPE", "STYLE", "APPID", "DIMSTYLE", "UCS", "VIEW", "VPORT",
                                        "BLOCK_RECORD", "DICTIONARY", "XRECORD", "GROUP", "LAYOUT"};
    const std::string t = text::foldName(type, false);
    for (const char* name : types)
        if (t == name) return true;
    return false;
}

}  // namespace

Value madeEntityList(Interp& in, const Value& list) {
    Value made = withoutImpliedGroups(list, nullptr, nullptr);
    if (!made.isCons() || !made.listEnd().isNil()) return made;
    const Value* type = nullptr;
    bool hasLayer = false, hasColor = false;
    for (const Value& item : made.elements()) {
        const int32_t code = codeOf(item);
        if (code == 0 && !type) type = &item;
        hasLayer = hasLayer || code == 8;
        hasColor = hasColor || code == 62;
    }
    if (!type || type->cdr().kind != Value::Kind::Str || isTableOrObject(type->cdr().text())) return made;
    // What the list leaves out the entity takes from the current layer and color, as the CAD
    // program gives a new entity.
    std::optional<Value> layer, color;
    if (!hasLayer) {
        auto clayer = systemVariable(in, "CLAYER");
        if (clayer && clayer->kind == Value::Kind::Str && clayer->text() != "0")
            layer = Value::cons(Value::ofInt(8), *clayer);
    }
    if (!hasColor) {
        auto cecolor = systemVariable(in, "CECOLOR");
        if (cecolor && cecolor->kind == Value::Kind::Str) {
            const std::string& c = cecolor->text();
            if (c == "BYBLOCK")
                color = Value::cons(Value::ofInt(62), Value::ofInt(0));
            else if (!c.empty() && c.find_first_not_of("0123456789") == std::string::npos)
                color = Value::cons(Value::ofInt(62), Value::ofInt(std::stoi(c)));
        }
    }
    if (!layer && !color) return made;
    ListBuilder out;
    for (const Value& item : made.elements()) {
        out.push(item);
        if (&item == type) {
            if (layer) out.push(*layer);
            if (color) out.push(*color);
        }
    }
    return out.take();
}

namespace {

const Builtin kSpaceRows[] = {
    {"LAYOUTLIST", 0, 0, [](Interp&, Args&) {
        if (!host().hasDrawing()) return Value::nil();
        ListBuilder out;
        for (std::string& name : layoutNames(host().current())) out.push(Value::ofStr(std::move(name)));
        return out.take();
    }},
};

}  // namespace

BuiltinRows spaceBuiltins() { return rowsOf(kSpaceRows); }

}  // namespace khost::lisp
