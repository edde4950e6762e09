// The builtins on entities and objects beyond entget and entmod: entmakex, ssnamex, redraw and
// entupd (there is no display to bring up to date), nentsel, the pickfirst set (ssgetfirst,
// sssetfirst), and the drawing's dictionaries as its file held them (namedobjdict, dictsearch,
// dictnext).
#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/dxf.h"
#include "khost/text.h"

#include "khost/ads.h"
#include "khost/host.h"

namespace khost::lisp {

namespace {

bool entityExists(const Value& v) {
    if (v.kind != Value::Kind::EName) badType("lentityp", v);
    ads_name n = {v.name[0], v.name[1]};
    return host().hasDrawing() && host().current().entity(n) != nullptr;
}

// The members of a set, as ssnamex shows a set made without picking: (0 name) each.
Value ssnamex(Interp&, Args& a) {
    if (a[0].kind != Value::Kind::PickSet) badType("lselsetp", a[0]);
    ads_name ss = {a[0].name[0], a[0].name[1]};
    int32_t len = 0;
    if (acedSSLength(ss, &len) != RTNORM) return Value::nil();
    int32_t from = 0, to = len;
    if (a.size() == 2 && !a[1].isNil()) {
        from = intArg(a[1]);
        if (from < 0 || from >= len) return Value::nil();
        to = from + 1;
    }
    ListBuilder out;
    for (int32_t i = from; i < to; ++i) {
        ads_name e;
        if (acedSSName(ss, i, e) != RTNORM) break;
        out.push(Value::ofList({Value::ofInt(0), Value::ofEName(e)}));
    }
    return out.take();
}

// --- dictionaries

struct Object {
    std::string type;
    uint64_t handle = 0;
    std::vector<Group> groups;  // after its 0 and 5
};

std::vector<Object> objectsOf(const Drawing& d) {
    std::vector<Object> out;
    for (std::vector<Group>& record : dxf::objectRecords(d, "")) {
        Object o;
        for (Group& g : record) {
            const auto* s = std::get_if<std::string>(&g.value);
            if (g.code == 0 && s && o.type.empty()) {
                o.type = *s;
            } else if (g.code == 5 && s && o.handle == 0) {
                if (auto h = text::parseHandle(*s)) o.handle = *h;
            } else {
                o.groups.push_back(std::move(g));
            }
        }
        out.push_back(std::move(o));
    }
    return out;
}

// The handle of an object or entity name LISP holds; nothing for another value.
std::optional<uint64_t> handleOf(Drawing& d, const Value& v) {
    if (v.kind != Value::Kind::EName) badType("lentityp", v);
    ads_name n = {v.name[0], v.name[1]};
    if (const Entity* e = d.entity(n)) return e->handle;
    return d.handleOfName(n);
}

Value nameOf(Drawing& d, uint64_t handle) {
    ads_name n;
    if (Entity* e = d.entityByHandle(handle)) {
        d.nameOf(*e, n);
    } else {
        d.nameOfHandle(handle, n);
    }
    return Value::ofEName(n);
}

// An object's list as entget shows it: its name, type and handle, then its groups, a reference
// as the name of what it refers to.
Value objectList(Drawing& d, const Object& o) {
    ListBuilder out;
    out.push(Value::cons(Value::ofInt(-1), nameOf(d, o.handle)));
    out.push(Value::cons(Value::ofInt(0), Value::ofStr(o.type)));
    out.push(Value::cons(Value::ofInt(5), Value::ofStr(text::handleText(o.handle))));
    for (const Group& g : o.groups) {
        if (const auto* h = std::get_if<HandleRef>(&g.value)) {
            ads_name zero = {0, 0};
            out.push(Value::cons(Value::ofInt(g.code), h->handle ? nameOf(d, h->handle) : Value::ofEName(zero)));
            continue;
        }
        Value pair = groupPair(g);
        if (!pair.isNil()) out.push(std::move(pair));
    }
    return out.take();
}

const Object* findObject(const std::vector<Object>& objects, uint64_t handle) {
    for (const Object& o : objects)
        if (o.handle == handle) return &o;
    return nullptr;
}

// A dictionary's entries in order: each its name (group 3) and the handle it holds (350, 360).
std::vector<std::pair<std::string, uint64_t>> entriesOf(const Object& dict) {
    std::vector<std::pair<std::string, uint64_t>> out;
    const std::string* name = nullptr;
    for (const Group& g : dict.groups) {
        if (g.code == 3) name = std::get_if<std::string>(&g.value);
        if ((g.code == 350 || g.code == 360) && name) {
            if (const auto* h = std::get_if<HandleRef>(&g.value)) out.emplace_back(*name, h->handle);
            name = nullptr;
        }
    }
    return out;
}

Value namedObjDict(Interp&, Args&) {
    if (!host().hasDrawing()) return Value::nil();
    Drawing& d = host().current();
    // The first object of the file is the root dictionary; a drawing without one has its name
    // for the root's usual handle, C, and an empty dictionary behind it.
    for (const Object& o : objectsOf(d))
        if (o.type == "DICTIONARY") return nameOf(d, o.handle);
    return nameOf(d, 0xC);
}

Value dictSearch(Interp& in, Args& a) {
    if (!host().hasDrawing()) return Value::nil();
    Drawing& d = host().current();
    const std::vector<Object> objects = objectsOf(d);
    auto handle = handleOf(d, a[0]);
    const Object* dict = handle ? findObject(objects, *handle) : nullptr;
    const std::string& key = stringArg(a[1]);
    if (!dict) return Value::nil();
    if (dict->type != "DICTIONARY") badValue(a[0]);
    const auto entries = entriesOf(*dict);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!text::sameFoldedName(entries[i].first, key, d.isDbcs())) continue;
        if (a.size() == 3 && !a[2].isNil()) in.builtinState().dictionaryPlace[dict->handle] = i + 1;
        const Object* o = findObject(objects, entries[i].second);
        return o ? objectList(d, *o) : Value::nil();
    }
    return Value::nil();
}

Value dictNext(Interp& in, Args& a) {
    if (!host().hasDrawing()) return Value::nil();
    Drawing& d = host().current();
    const std::vector<Object> objects = objectsOf(d);
    auto handle = handleOf(d, a[0]);
    const Object* dict = handle ? findObject(objects, *handle) : nullptr;
    if (!dict) return Value::nil();
    if (dict->type != "DICTIONARY") badValue(a[0]);
    size_t& place = in.builtinState().dictionaryPlace[dict->handle];
    if (a.size() == 2 && !a[1].isNil()) place = 0;
    const auto entries = entriesOf(*dict);
    while (place < entries.size()) {
        const Object* o = findObject(objects, entries[place++].second);
        if (o) return objectList(d, *o);
    }
    return Value::nil();
}

const Builtin kObjectRows[] = {
    {"ENTMAKEX", 1, 1, [](Interp& in, Args& a) {
        if (makeEntity(in, a).isNil()) return Value::nil();
        ads_name n;
        return acdbEntLast(n) == RTNORM ? Value::ofEName(n) : Value::nil();
    }},
    {"SSNAMEX", 1, 2, ssnamex},
    // No display to redraw or bring up to date: the entity, when it is one of the drawing.
    {"REDRAW", 0, 2, [](Interp&, Args& a) {
        if (!a.empty() && !a[0].isNil()) entityExists(a[0]);
        if (a.size() == 2) intArg(a[1]);
        return Value::nil();
    }},
    {"ENTUPD", 1, 1, [](Interp&, Args& a) { return entityExists(a[0]) ? a[0] : Value::nil(); }},
    // Blocks are not opened here: the entity picked is the one nentsel gives.
    {"NENTSEL", 0, 1, pickEntity},
    {"SSGETFIRST", 0, 0, [](Interp& in, Args&) { return Value::ofList({Value::nil(), in.builtinState().pickfirst}); }},
    {"SSSETFIRST", 0, 2, [](Interp& in, Args& a) {
        for (const Value& v : a)
            if (!v.isNil() && v.kind != Value::Kind::PickSet) badType("lselsetp", v);
        Value grips = a.empty() ? Value::nil() : a[0];
        Value pick = a.size() == 2 ? a[1] : Value::nil();
        in.builtinState().pickfirst = pick.isNil() ? grips : pick;
        return Value::ofList({grips, pick});
    }},
    {"NAMEDOBJDICT", 0, 0, namedObjDict},
    {"DICTSEARCH", 2, 3, dictSearch},
    {"DICTNEXT", 1, 2, dictNext},
};

}  // namespace

BuiltinRows objectBuiltins() { return rowsOf(kObjectRows); }

}  // namespace khost::lisp
