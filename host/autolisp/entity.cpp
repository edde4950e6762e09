// The builtins that reach the current drawing: entity data, stepping, handles, picking,
// selection sets and registered applications through the host's C interface; the drawing's
// tables and system variables through the drawing.
#include "autolisp/builtins.h"
#include "autolisp/chain.h"
#include "internal.h"
#include "khost/text.h"
#include "khost/dxf.h"

#include "khost/ads.h"
#include "khost/host.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

namespace khost::lisp {

using Kind = Value::Kind;

// A group of a table record or a header variable as LISP shows it: (code . value), (code x y z) for a point.
Value groupPair(const Group& g) {
    const Value code = Value::ofInt(g.code);
    struct Visit {
        const Value& code;
        Value operator()(std::monostate) const { return Value::nil(); }
        Value operator()(const std::string& s) const { return Value::cons(code, Value::ofStr(s)); }
        Value operator()(double r) const { return Value::cons(code, Value::ofReal(r)); }
        Value operator()(const Point3& p) const {
            return Value::cons(code, Value::point(p.x, p.y, p.z));
        }
        Value operator()(int16_t i) const { return Value::cons(code, Value::ofInt(i)); }
        Value operator()(int32_t i) const { return Value::cons(code, Value::ofInt(i)); }
        Value operator()(int64_t i) const {
            if (i >= INT32_MIN && i <= INT32_MAX) return Value::cons(code, Value::ofInt(int32_t(i)));
            return Value::cons(code, Value::ofStr(std::to_string(i)));
        }
        Value operator()(HandleRef) const { return Value::nil(); }
    };
    return std::visit(Visit{code}, g.value);
}

namespace {


// A chain the program asked the host for, released once on every path.
struct Chain {
    resbuf* rb = nullptr;
    explicit Chain(resbuf* r) : rb(r) {}
    ~Chain() {
        if (rb) acutRelRb(rb);
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
};

void nameArg(const Value& v, ads_name out) {
    if (v.kind != Kind::EName) badType("lentityp", v);
    out[0] = v.name[0];
    out[1] = v.name[1];
}

void setArg(const Value& v, ads_name out) {
    if (v.kind != Kind::PickSet) badType("lselsetp", v);
    out[0] = v.name[0];
    out[1] = v.name[1];
}

// An entity list the user wrote, as the chain the host takes.
resbuf* entityChain(const Value& list, const char* what) {
    if (!list.isCons()) badType("listp", list);
    std::string error;
    resbuf* rb = chainFromEntityList(list, &error);
    if (!rb) throw LispError(std::string("bad ") + what + ": " + (error.empty() ? print(list) : error));
    return rb;
}

Value entityOrNil(int status, const ads_name n) {
    return status == RTNORM ? Value::ofEName(n) : Value::nil();
}

// --- tables

// The tables LISP reaches, and which groups of their records it shows: those of the release-12
// records (no handles, owners, class markers or reactors).
const char* const kTables[] = {"LAYER", "LTYPE", "VIEW", "STYLE", "BLOCK", "UCS", "APPID", "DIMSTYLE", "VPORT"};

bool shownGroup(const std::string& table, int16_t code) {
    if (table == "LAYER") return code == 2 || code == 6 || code == 62 || code == 70;
    if (table == "BLOCK") return code == 1 || code == 2 || code == 4 || code == 10 || code == 70;
    if (table == "APPID") return code == 2 || code == 70;
    return code >= 1 && code < 280 && code != 5 && code != 100 && code != 102 && code != 105;
}

// The table's name as given, in upper case; a name no table has is refused.
std::string tableArg(const Value& v) {
    std::string name = khost::text::foldName(stringArg(v), false);
    for (const char* t : kTables)
        if (name == t) return name;
    badValue(v);
}

const Group* findGroup(const std::vector<Group>& groups, int16_t code) {
    for (const Group& g : groups)
        if (g.code == code) return &g;
    return nullptr;
}

Value recordList(const std::string& table, const std::vector<Group>& groups) {
    ListBuilder out;
    out.push(Value::cons(Value::ofInt(0), Value::ofStr(table)));
    for (const Group& g : groups)
        if (shownGroup(table, g.code)) {
            Value pair = groupPair(g);
            if (!pair.isNil()) out.push(std::move(pair));
        }
    return out.take();
}

std::string textOf(const Group* g) {
    const std::string* s = g ? std::get_if<std::string>(&g->value) : nullptr;
    return s ? *s : std::string();
}

// A table's records as the drawing's file held them, with the place of each name (the last
// record of a name, where a damaged file has two). The file's tables do not change once read,
// so they are read once a drawing and file, not at every tblnext of a walk over a table.
struct FileTable {
    std::vector<std::vector<Group>> records;
    std::unordered_map<std::string, size_t> byName;  // folded name -> place
    // The places of the records LISP sees: the model and paper space blocks are the drawing's
    // own, not block definitions.
    std::vector<size_t> shown;
};

const FileTable& fileTable(Drawing& d, const std::string& table) {
    static struct {
        int32_t drawing = 0;
        const void* file = nullptr;
        std::map<std::string, FileTable> tables;
    } kept;
    if (kept.drawing != d.id() || kept.file != d.file.get()) {
        kept.tables.clear();
        kept.drawing = d.id();
        kept.file = d.file.get();
    }
    auto it = kept.tables.find(table);
    if (it != kept.tables.end()) return it->second;
    FileTable t;
    t.records = dxf::tableRecords(d, table);
    for (size_t i = 0; i < t.records.size(); ++i) {
        const std::string folded = d.foldName(textOf(findGroup(t.records[i], 2)));
        t.byName[folded] = i;
        if (table == "BLOCK" && (folded.rfind("*MODEL_SPACE", 0) == 0 || folded.rfind("*PAPER_SPACE", 0) == 0)) continue;
        t.shown.push_back(i);
    }
    return kept.tables.emplace(table, std::move(t)).first->second;
}

// A record of a table of the current drawing: its name, and its place among the file's records
// (none for a layer or application the file did not have).
struct Record {
    std::string name;
    size_t file = SIZE_MAX;
};

// The records of a table of the current drawing, in order, found by their place without making
// the others (tblnext walks a table one record a call). Layers and applications come from the
// drawing's own tables, so that those added or changed since the file was read show as they are
// now; the other tables as the file held them.
size_t tableSizeNow(const std::string& table) {
    if (!host().hasDrawing()) return 0;
    Drawing& d = host().current();
    if (table == "LAYER") return d.layers().size();
    if (table == "APPID") return d.registeredApps().size();
    return fileTable(d, table).shown.size();
}

Record tableRecordNow(const std::string& table, size_t place) {
    Drawing& d = host().current();
    const FileTable& file = fileTable(d, table);
    if (table == "LAYER" || table == "APPID") {
        std::string name = table == "LAYER" ? d.layers()[place].name : d.registeredApps()[place];
        auto at = file.byName.find(d.foldName(name));
        return Record{std::move(name), at == file.byName.end() ? SIZE_MAX : at->second};
    }
    const size_t i = file.shown[place];
    return Record{textOf(findGroup(file.records[i], 2)), i};
}

// The list of a record: the file's, with a layer's or application's name, flags and colour as
// the drawing's table has them now.
Value recordNow(const std::string& table, const Record& r) {
    Drawing& d = host().current();
    const FileTable& file = fileTable(d, table);
    std::vector<Group> groups;
    if (r.file != SIZE_MAX) groups = file.records[r.file];
    if (table != "LAYER" && table != "APPID") return recordList(table, groups);
    const std::string& name = r.name;
    if (groups.empty()) {
        groups.emplace_back(int16_t(2), name);
        groups.emplace_back(int16_t(70), int16_t(0));
        if (table == "LAYER") {
            const Drawing::Layer* l = d.layer(name);
            groups.emplace_back(int16_t(62), l ? l->color : int16_t(7));
            groups.emplace_back(int16_t(6), std::string("CONTINUOUS"));
        }
    }
    for (Group& g : groups) {
        if (g.code == 2) g.value = name;
        if (g.code == 70 && table == "LAYER") {
            const int16_t* flags = d.layerFlags(name);
            g.value = flags ? *flags : int16_t(0);
        }
        if (g.code == 62 && table == "LAYER") {
            const Drawing::Layer* l = d.layer(name);
            g.value = l ? l->color : int16_t(7);
        }
    }
    return recordList(table, groups);
}

std::pair<int32_t, std::string> placeKey(const std::string& table) {
    return {host().hasDrawing() ? host().current().id() : 0, table};
}

}  // namespace

Value makeEntity(Interp& in, Args& a) {
    Chain c(entityChain(madeEntityList(in, a[0]), "entmake list"));
    return acdbEntMake(c.rb) == RTNORM ? a[0] : Value::nil();
}

Value pickEntity(Interp&, Args& a) {
    const bool prompted = !a.empty() && !a[0].isNil();
    const std::string prompt = prompted ? stringArg(a[0]) : std::string();
    ads_name n = {0, 0};
    ads_point pt = {0, 0, 0};
    // A missed pick is entsel's nil, no failed input.
    const bool fails = detail::pickRefusalFails;
    detail::pickRefusalFails = false;
    int st = acedEntSel(prompted ? prompt.c_str() : nullptr, n, pt);
    detail::pickRefusalFails = fails;
    if (st == RTCAN) throw LispError("Function cancelled");
    if (st != RTNORM) return Value::nil();
    return Value::ofList({Value::ofEName(n), Value::point(pt[0], pt[1], pt[2])});
}

const Builtin kEntityRows[] = {
    {"ENTLAST", 0, 0, [](Interp&, Args& a) {
        ads_name n = {0, 0};
        int st = acdbEntLast(n);
        return entityOrNil(st, n);
    }},
    {"ENTNEXT", 0, 1, [](Interp&, Args& a) {
        ads_name n = {0, 0}, out = {0, 0};
        int st;
        if (a.empty() || a[0].isNil()) {
            st = acdbEntNext(nullptr, out);
        } else {
            nameArg(a[0], n);
            st = acdbEntNext(n, out);
        }
        return entityOrNil(st, out);
    }},
    {"ENTGET", 1, 2, [](Interp&, Args& a) {
        ads_name n;
        nameArg(a[0], n);
        resbuf* rb = nullptr;
        if (a.size() == 2 && !a[1].isNil()) {
            std::vector<Value> apps;
            if (a[1].isCons()) {
                for (const Value& app : properListArg(a[1]).elements()) apps.push_back(Value::ofStr(stringArg(app)));
            } else {
                apps.push_back(Value::ofStr(stringArg(a[1])));
            }
            Chain appChain(toChain(apps));
            rb = acdbEntGetX(n, appChain.rb);
        } else {
            rb = acdbEntGet(n);
        }
        if (!rb) return Value::nil();
        Chain data(rb);
        Drawing& d = host().current();
        const Entity* e = d.entity(n);
        if (!e) return entityListFromChain(data.rb);
        std::string layout;
        return entityListFromChain(data.rb, impliedGroups(d, *e, layout));
    }},
    {"ENTMAKE", 1, 1, makeEntity},
    {"ENTMOD", 1, 1, [](Interp&, Args& a) {
        Chain c(entityChain(modifiedEntityList(a[0]), "entmod list"));
        return acdbEntMod(c.rb) == RTNORM ? a[0] : Value::nil();
    }},
    {"ENTDEL", 1, 1, [](Interp&, Args& a) {
        ads_name n;
        nameArg(a[0], n);
        return acdbEntDel(n) == RTNORM ? a[0] : Value::nil();
    }},
    {"HANDENT", 1, 1, [](Interp&, Args& a) {
        ads_name out = {0, 0};
        int st = acdbHandEnt(stringArg(a[0]).c_str(), out);
        return entityOrNil(st, out);
    }},
    {"REGAPP", 1, 1, [](Interp&, Args& a) {
        return acdbRegApp(stringArg(a[0]).c_str()) == RTNORM ? a[0] : Value::nil();
    }},

    {"ENTSEL", 0, 1, pickEntity},

    {"TBLNEXT", 1, 2, [](Interp& in, Args& a) {
        const std::string table = tableArg(a[0]);
        size_t& place = in.builtinState().tablePlace[placeKey(table)];
        if (a.size() == 2 && !a[1].isNil()) place = 0;
        if (place >= tableSizeNow(table)) return Value::nil();
        return recordNow(table, tableRecordNow(table, place++));
    }},
    {"TBLSEARCH", 2, 3, [](Interp& in, Args& a) {
        const std::string table = tableArg(a[0]);
        const std::string& name = stringArg(a[1]);
        if (!host().hasDrawing()) return Value::nil();
        const Drawing& d = host().current();
        const std::string key = d.foldName(name);
        const size_t size = tableSizeNow(table);
        for (size_t i = 0; i < size; ++i) {
            Record r = tableRecordNow(table, i);
            if (d.foldName(r.name) != key) continue;
            if (a.size() == 3 && !a[2].isNil()) in.builtinState().tablePlace[placeKey(table)] = i + 1;
            return recordNow(table, r);
        }
        return Value::nil();
    }},

    {"SSGET", 0, 4, [](Interp&, Args& a) {
        // The modes that pick on the screen, and the call with no mode, have nothing to pick on
        // here: one line says what a selection needs.
        const char* const needsMode = "a selection needs a mode here, \"X\" or \"A\" (the whole drawing): there is no screen to pick on";
        if (a.empty() || isList(a[0])) throw LispError(std::string("ssget: ") + needsMode);
        std::string mode = text::foldName(stringArg(a[0]), false);
        if (mode.compare(0, 1, "_") == 0) mode.erase(0, 1);
        if (mode != "X" && mode != "A") throw LispError("ssget mode " + print(a[0]) + ": " + needsMode);
        if (a.size() > 2) badValue(a[2]);
        std::unique_ptr<Chain> filter;
        if (a.size() == 2 && !a[1].isNil()) filter = std::make_unique<Chain>(entityChain(a[1], "ssget filter"));
        ads_name ss = {0, 0};
        int st = acedSSGet(mode.c_str(), nullptr, nullptr, filter ? filter->rb : nullptr, ss);
        return st == RTNORM ? Value::ofPickSet(ss) : Value::nil();
    }},
    {"SSLENGTH", 1, 1, [](Interp&, Args& a) {
        ads_name ss;
        setArg(a[0], ss);
        int32_t len = 0;
        if (acedSSLength(ss, &len) != RTNORM) return Value::nil();
        return Value::ofInt(len);
    }},
    {"SSNAME", 2, 2, [](Interp&, Args& a) {
        ads_name ss, out = {0, 0};
        setArg(a[0], ss);
        int st = acedSSName(ss, intArg(a[1]), out);
        return entityOrNil(st, out);
    }},
    {"SSADD", 0, 2, [](Interp&, Args& a) {
        ads_name e = {0, 0}, ss = {0, 0}, out = {0, 0};
        bool hasEnt = !a.empty() && !a[0].isNil();
        bool hasSet = a.size() == 2 && !a[1].isNil();
        if (hasEnt) nameArg(a[0], e);
        if (hasSet) setArg(a[1], ss);
        int st = acedSSAdd(hasEnt ? e : nullptr, hasSet ? ss : nullptr, out);
        return st == RTNORM ? Value::ofPickSet(out) : Value::nil();
    }},
    {"SSDEL", 2, 2, [](Interp&, Args& a) {
        ads_name e, ss;
        nameArg(a[0], e);
        setArg(a[1], ss);
        return acedSSDel(e, ss) == RTNORM ? a[1] : Value::nil();
    }},
    {"SSMEMB", 2, 2, [](Interp&, Args& a) {
        ads_name e, ss;
        nameArg(a[0], e);
        setArg(a[1], ss);
        return acedSSMemb(e, ss) == RTNORM ? a[0] : Value::nil();
    }},
};

BuiltinRows entityBuiltins() { return rowsOf(kEntityRows); }

}  // namespace khost::lisp
