// The object model, as the CAD program's ActiveX objects reach LISP: the application, its
// documents, their collections (model and paper space, blocks, layers, layouts), entities and
// layers as objects with properties and methods; variants and safe arrays. Every property of an
// entity reads through entget and writes through entmod, so every rule of the host holds (locked
// layers, code pages, limits); a layer's through the drawing's layer table and the undo log.
#include "autolisp/builtins.h"
#include "internal.h"

#include "khost/ads.h"
#include "khost/dxf.h"
#include "khost/host.h"
#include "khost/text.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <utility>

namespace khost::lisp {

namespace {

using Kind = Value::Kind;

constexpr double kPiValue = 3.14159265358979323846;

// The variant types of the object model.
enum VarType : int {
    vbEmpty = 0, vbNull = 1, vbInteger = 2, vbLong = 3, vbSingle = 4, vbDouble = 5, vbString = 8,
    vbObject = 9, vbBoolean = 11, vbVariant = 12, vbArray = 8192,
};

[[noreturn]] void activeX(const std::string& what) { throw LispError("ActiveX Server returned the error: " + what); }
[[noreturn]] void automation(const std::string& what) { throw LispError("Automation Error. " + what); }
[[noreturn]] void noCoercion(const Value& v) {
    throw LispError("lisp value has no coercion to VARIANT with this type:  " + print(v));
}

// --- variants and safe arrays

struct SafeArray : Object {
    int type = vbVariant;
    int lower = 0;
    std::vector<Value> items;
    std::string printed() const override { return "#<safearray...>"; }
    const char* typeName() const override { return "SAFEARRAY"; }
};

struct Variant : Object {
    int type = vbEmpty;
    Value value;  // a safe array object for an array
    std::string printed() const override {
        if (type & vbArray) return "#<variant " + std::to_string(type) + " ...>";
        return "#<variant " + std::to_string(type) + " " + princ(value) + ">";
    }
    const char* typeName() const override { return "VARIANT"; }
};

Value variantOf(int type, Value v) {
    auto var = std::make_shared<Variant>();
    var->type = type;
    var->value = std::move(v);
    return Value::ofObject(std::move(var));
}

Value safeArrayOf(int type, std::vector<Value> items) {
    auto sa = std::make_shared<SafeArray>();
    sa->type = type;
    sa->items = std::move(items);
    return Value::ofObject(std::move(sa));
}

SafeArray* safeArrayIn(const Value& v) { return dynamic_cast<SafeArray*>(v.object()); }
Variant* variantIn(const Value& v) { return dynamic_cast<Variant*>(v.object()); }

SafeArray& safeArrayArg(const Value& v) {
    if (SafeArray* sa = safeArrayIn(v)) return *sa;
    badType("safearrayp", v);
}

Value pointVariant(double x, double y, double z) {
    return variantOf(vbArray | vbDouble, safeArrayOf(vbDouble, {Value::ofReal(x), Value::ofReal(y), Value::ofReal(z)}));
}

// A value as LISP sees it: a variant's value, a safe array's items as a list (its variants'
// values), anything else as it is.
Value plain(const Value& v) {
    if (Variant* var = variantIn(v)) return plain(var->value);
    if (SafeArray* sa = safeArrayIn(v)) {
        ListBuilder b;
        for (const Value& item : sa->items) b.push(plain(item));
        return b.take();
    }
    return v;
}

// --- the objects of the CAD program

enum class ObjKind { Application, Document, Documents, ModelSpace, PaperSpace, Blocks, Layers, Layouts, Entity, Layer, Block, Layout };

struct AcadObject : Object {
    ObjKind kind = ObjKind::Application;
    int32_t drawing = 0;  // the document's drawing
    uint32_t entity = 0;  // Entity: its id
    std::string name;     // Layer, Block, Layout: its name as the table spells it

    std::string printed() const override;
    const char* typeName() const override { return "VLA-OBJECT"; }
    bool same(const Object& o) const override {
        const auto* a = dynamic_cast<const AcadObject*>(&o);
        return a && a->kind == kind && a->drawing == drawing && a->entity == entity &&
               khost::text::foldName(a->name, false) == khost::text::foldName(name, false);
    }
};

Value objectValue(ObjKind kind, int32_t drawing = 0, uint32_t entity = 0, std::string name = std::string()) {
    auto o = std::make_shared<AcadObject>();
    o->kind = kind;
    o->drawing = drawing;
    o->entity = entity;
    o->name = std::move(name);
    return Value::ofObject(std::move(o));
}

AcadObject& objectArg(const Value& v) {
    if (auto* o = dynamic_cast<AcadObject*>(v.object())) return *o;
    badType("VLA-OBJECT", v);
}

Drawing& drawingOf(const AcadObject& o) {
    for (Drawing* d : detail::openDrawings())
        if (d->id() == o.drawing) return *d;
    automation("The document was closed");
}

Entity& entityOf(const AcadObject& o) {
    Drawing& d = drawingOf(o);
    if (o.entity == 0 || o.entity > d.entities().size()) automation("Object was erased");
    Entity& e = *d.entities()[o.entity - 1];
    if (e.erased) automation("Object was erased");
    return e;
}

// The interface and class names of an entity type.
struct TypeNames {
    const char* type;
    const char* interfaceName;
    const char* objectName;
};
const TypeNames kTypes[] = {
    {"LINE", "IAcadLine", "AcDbLine"},          {"CIRCLE", "IAcadCircle", "AcDbCircle"},
    {"ARC", "IAcadArc", "AcDbArc"},             {"TEXT", "IAcadText", "AcDbText"},
    {"MTEXT", "IAcadMText", "AcDbMText"},       {"LWPOLYLINE", "IAcadLWPolyline", "AcDbPolyline"},
    {"POLYLINE", "IAcadPolyline", "AcDb2dPolyline"}, {"INSERT", "IAcadBlockReference", "AcDbBlockReference"},
    {"POINT", "IAcadPoint", "AcDbPoint"},       {"ELLIPSE", "IAcadEllipse", "AcDbEllipse"},
    {"SPLINE", "IAcadSpline", "AcDbSpline"},    {"HATCH", "IAcadHatch", "AcDbHatch"},
    {"DIMENSION", "IAcadDimension", "AcDbDimension"}, {"SOLID", "IAcadSolid", "AcDbTrace"},
    {"3DFACE", "IAcad3DFace", "AcDbFace"},      {"ATTRIB", "IAcadAttributeReference", "AcDbAttribute"},
    {"ATTDEF", "IAcadAttribute", "AcDbAttributeDefinition"}, {"VIEWPORT", "IAcadPViewport", "AcDbViewport"},
    {"LEADER", "IAcadLeader", "AcDbLeader"},    {"XLINE", "IAcadXline", "AcDbXline"},
    {"RAY", "IAcadRay", "AcDbRay"},             {"REGION", "IAcadRegion", "AcDbRegion"},
    {"3DSOLID", "IAcad3DSolid", "AcDb3dSolid"}, {"MLINE", "IAcadMLine", "AcDbMline"},
    {"TRACE", "IAcadTrace", "AcDbTrace"},       {"IMAGE", "IAcadRasterImage", "AcDbRasterImage"},
    {"WIPEOUT", "IAcadWipeout", "AcDbWipeout"}, {"TOLERANCE", "IAcadTolerance", "AcDbFcf"},
    {"SHAPE", "IAcadShape", "AcDbShape"},
};

const TypeNames* typeNames(const std::string& type) {
    for (const TypeNames& t : kTypes)
        if (type == t.type) return &t;
    return nullptr;
}

std::string interfaceOf(const AcadObject& o) {
    switch (o.kind) {
    case ObjKind::Application: return "IAcadApplication";
    case ObjKind::Document: return "IAcadDocument";
    case ObjKind::Documents: return "IAcadDocuments";
    case ObjKind::ModelSpace: return "IAcadModelSpace";
    case ObjKind::PaperSpace: return "IAcadPaperSpace";
    case ObjKind::Blocks: return "IAcadBlocks";
    case ObjKind::Layers: return "IAcadLayers";
    case ObjKind::Layouts: return "IAcadLayouts";
    case ObjKind::Layer: return "IAcadLayer";
    case ObjKind::Block: return "IAcadBlock";
    case ObjKind::Layout: return "IAcadLayout";
    case ObjKind::Entity: break;
    }
    for (Drawing* d : detail::openDrawings()) {
        if (d->id() != o.drawing || o.entity == 0 || o.entity > d->entities().size()) continue;
        const TypeNames* t = typeNames(d->entities()[o.entity - 1]->type);
        return t ? t->interfaceName : "IAcadEntity";
    }
    return "IAcadEntity";
}

// Each object shows a number of its own, the same for the same object all session long.
std::string AcadObject::printed() const {
    static std::map<std::string, uint32_t> numbers;
    const std::string key = std::to_string(int(kind)) + ":" + std::to_string(drawing) + ":" +
                            std::to_string(entity) + ":" + khost::text::foldName(name, false);
    auto it = numbers.try_emplace(key, static_cast<uint32_t>(numbers.size())).first;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06x", 0x0ab12cu + it->second * 0x28u);
    return "#<VLA-OBJECT " + interfaceOf(*this) + " " + buf + ">";
}

Drawing& currentDrawing() { return host().current(); }

// --- entity data through entget and entmod

Value entityList(const AcadObject& o) {
    Entity& e = entityOf(o);
    Drawing& d = drawingOf(o);
    ads_name n;
    d.nameOf(e, n);
    resbuf* rb = acdbEntGet(n);
    if (!rb) automation("Object was erased");
    Value list = entityListFromChain(rb);
    acutRelRb(rb);
    return list;
}

const Value* group(const Value& list, int code) {
    for (const Value& item : list.elements())
        if (item.car().kind == Kind::Int && item.car().integer == code) return &item.cdr();
    return nullptr;
}

Value groupOr(const Value& list, int code, Value byDefault) {
    const Value* v = group(list, code);
    return v ? *v : byDefault;
}

// entmod of the list with the group set; the host's refusal as the CAD program words it.
void modify(const AcadObject& o, const Value& list, int code, const Value& v) {
    bool found = false;
    ListBuilder b;
    for (const Value& item : list.elements()) {
        if (!found && item.car().kind == Kind::Int && item.car().integer == code) {
            found = true;
            b.push(Value::cons(Value::ofInt(code), v));
        } else {
            b.push(item);
        }
    }
    if (!found) b.push(Value::cons(Value::ofInt(code), v));
    std::string error;
    resbuf* rb = chainFromEntityList(b.take(), &error);
    if (!rb) noCoercion(v);
    const int st = acdbEntMod(rb);
    acutRelRb(rb);
    if (st == RTNORM) return;
    if (drawingOf(o).isLayerLocked(entityOf(o).layer())) automation("On locked layer");
    automation(detail::lastRefusal());
}

// --- values given to properties

double realValue(const Value& v) {
    const Value p = plain(v);
    if (!p.isNumber()) noCoercion(v);
    return p.number();
}

int32_t intValue(const Value& v) {
    const Value p = plain(v);
    if (p.kind == Kind::Int) return p.integer;
    if (p.kind == Kind::Real && p.real == std::floor(p.real) && std::fabs(p.real) < 2147483648.0) return int32_t(p.real);
    noCoercion(v);
}

std::string textValue(const Value& v) {
    const Value p = plain(v);
    if (p.kind != Kind::Str) noCoercion(v);
    if (p.text().size() > 255) automation("The text is longer than 255 bytes");
    return p.text();
}

Value pointValue(const Value& v) {
    const Value p = plain(v);
    const size_t n = listLength(p);
    if (!p.isCons() || n < 2 || n > 3) noCoercion(v);
    double c[3] = {0, 0, 0};
    size_t i = 0;
    for (const Value& x : p.elements()) {
        if (!x.isNumber()) noCoercion(v);
        c[i++] = x.number();
    }
    return Value::point(c[0], c[1], c[2]);
}

int32_t symbolTrue = symbolNumber(":VLAX-TRUE");
int32_t symbolFalse = symbolNumber(":VLAX-FALSE");

Value boolObject(bool b) { return Value::symbol(b ? symbolTrue : symbolFalse); }

bool truthOf(const Value& v) {
    const Value p = plain(v);
    if (p.kind == Kind::Sym && p.integer == symbolTrue) return true;
    if (p.kind == Kind::Sym && p.integer == symbolFalse) return false;
    if (p.kind == Kind::Int) return p.integer != 0;
    if (p.kind == Kind::T) return true;
    if (p.isNil()) return false;
    noCoercion(v);
}

// --- layers through the drawing's table

const Drawing::Layer& layerOf(const AcadObject& o) {
    const Drawing::Layer* l = drawingOf(o).layer(o.name);
    if (!l) automation("Object was erased");
    return *l;
}

void changeLayer(const AcadObject& o, int16_t flags, int16_t color) {
    Drawing& d = drawingOf(o);
    const Drawing::Layer& l = layerOf(o);
    if (l.flags == flags && l.color == color) return;
    d.undo().noteLayer(l.name);
    d.setLayerState(l.name, flags, color);
    d.noteChange();
}

std::optional<Value> variable(Interp& in, const char* name) { return systemVariable(in, name); }

std::string currentLayerName(Interp& in, Drawing& d) {
    auto v = variable(in, "CLAYER");
    const std::string name = v && v->kind == Kind::Str ? v->text() : "0";
    return d.hasLayer(name) ? d.layer(name)->name : "0";
}

// --- collections

std::vector<std::string> layoutsOf(const Drawing& d) {
    std::vector<std::string> out = {"Model"};
    for (std::string& name : layoutNames(d)) out.push_back(std::move(name));
    return out;
}

std::vector<std::string> blocksOf(Drawing& d) {
    std::vector<std::string> out = {"*Model_Space", "*Paper_Space"};
    for (const std::vector<Group>& rec : dxf::tableRecords(d, "BLOCK")) {
        for (const Group& g : rec) {
            const std::string* s = g.code == 2 ? std::get_if<std::string>(&g.value) : nullptr;
            if (!s || s->empty() || (*s)[0] == '*') continue;
            out.push_back(*s);
            break;
        }
    }
    return out;
}

// The items of a collection, in order.
std::vector<Value> itemsOf(const AcadObject& o) {
    std::vector<Value> out;
    switch (o.kind) {
    case ObjKind::Documents:
        for (Drawing* d : detail::openDrawings()) out.push_back(objectValue(ObjKind::Document, d->id()));
        return out;
    case ObjKind::ModelSpace:
    case ObjKind::PaperSpace:
    case ObjKind::Block: {
        Drawing& d = drawingOf(o);
        const bool paper = o.kind == ObjKind::PaperSpace || khost::text::foldName(o.name, false) == "*PAPER_SPACE";
        if (o.kind == ObjKind::Block && !paper && khost::text::foldName(o.name, false) != "*MODEL_SPACE") return out;
        for (Entity* e = d.firstEntity(); e; e = d.nextEntity(*e)) {
            if ((e->type == "VERTEX" || e->type == "ATTRIB" || e->type == "SEQEND")) continue;
            bool onPaper = false;
            for (const Group& g : e->data)
                if (g.code == 67) onPaper = std::visit([](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>) return v == 1;
                    else return false;
                }, g.value);
            if (onPaper == paper) out.push_back(objectValue(ObjKind::Entity, d.id(), e->id));
        }
        return out;
    }
    case ObjKind::Blocks:
        for (const std::string& b : blocksOf(drawingOf(o))) out.push_back(objectValue(ObjKind::Block, o.drawing, 0, b));
        return out;
    case ObjKind::Layers:
        for (const Drawing::Layer& l : drawingOf(o).layers()) out.push_back(objectValue(ObjKind::Layer, o.drawing, 0, l.name));
        return out;
    case ObjKind::Layouts:
        for (const std::string& l : layoutsOf(drawingOf(o))) out.push_back(objectValue(ObjKind::Layout, o.drawing, 0, l));
        return out;
    default:
        activeX("unknown name: Item");
    }
}

bool isCollection(const AcadObject& o) {
    switch (o.kind) {
    case ObjKind::Documents:
    case ObjKind::ModelSpace:
    case ObjKind::PaperSpace:
    case ObjKind::Blocks:
    case ObjKind::Layers:
    case ObjKind::Layouts:
    case ObjKind::Block:
        return true;
    default:
        return false;
    }
}

// The item of a collection by its index from 0 or its name.
Value itemOf(const AcadObject& o, const Value& key) {
    if (!isCollection(o)) activeX("unknown name: Item");
    const std::vector<Value> items = itemsOf(o);
    const Value k = plain(key);
    if (k.kind == Kind::Int || k.kind == Kind::Real) {
        const double i = k.number();
        if (i < 0 || i >= double(items.size()) || i != std::floor(i)) automation("Invalid index");
        return items[size_t(i)];
    }
    if (k.kind != Kind::Str) noCoercion(key);
    const std::string wanted = khost::text::foldName(k.text(), false);
    for (const Value& item : items) {
        const auto& io = objectArg(item);
        if (!io.name.empty() && khost::text::foldName(io.name, false) == wanted) return item;
        if (io.kind == ObjKind::Document) {
            const Drawing& d = drawingOf(io);
            std::string base = d.path.substr(d.path.find_last_of("/\\") == std::string::npos ? 0 : d.path.find_last_of("/\\") + 1);
            if (khost::text::foldName(base, false) == wanted) return item;
        }
    }
    automation("Key not found");
}

// --- properties

enum class Access { Get, Put, Check, CheckPut };

struct Entry {
    Access access;
    Interp* in;
    const Value* value;  // Put: the value given
    bool lispForm;       // vlax-get: points as lists, not variants
};

// The name of a document: its file's name, or Drawing1.dwg for a new one.
std::string documentName(const Drawing& d) {
    if (d.path.empty()) return "Drawing" + std::to_string(d.id()) + ".dwg";
    const size_t slash = d.path.find_last_of("/\\");
    return slash == std::string::npos ? d.path : d.path.substr(slash + 1);
}

const char* entityType(const AcadObject& o) {
    if (o.kind != ObjKind::Entity) return "";
    return entityOf(o).type.c_str();
}

bool isType(const AcadObject& o, std::initializer_list<const char*> types) {
    const std::string t = entityType(o);
    for (const char* x : types)
        if (t == x) return true;
    return false;
}

// A point property: a variant of three doubles, or with lispForm the list.
Value shownPoint(const Value& p, bool lispForm) {
    if (lispForm) return p;
    double c[3] = {0, 0, 0};
    size_t i = 0;
    for (const Value& x : p.elements())
        if (i < 3) c[i++] = x.number();
    return pointVariant(c[0], c[1], c[2]);
}

// Answers one property of one object: nothing when the object has no such property. Check and
// CheckPut give T when it has it (and may be set).
std::optional<Value> property(AcadObject& o, const std::string& name, const Entry& at) {
    const bool get = at.access == Access::Get;
    const bool put = at.access == Access::Put;
    const bool wantsPut = put || at.access == Access::CheckPut;
    auto readOnly = [&](auto&& getter) -> std::optional<Value> {
        if (wantsPut) {
            if (put) activeX("Member not found");
            return std::nullopt;
        }
        return get ? std::optional<Value>(getter()) : Value::t();
    };
    auto readWrite = [&](auto&& getter, auto&& setter) -> std::optional<Value> {
        if (put) {
            setter(*at.value);
            return Value::nil();
        }
        return get ? std::optional<Value>(getter()) : Value::t();
    };
    const std::string n = khost::text::foldName(name, false);

    switch (o.kind) {
    case ObjKind::Application:
        if (n == "ACTIVEDOCUMENT") return readOnly([&] { return objectValue(ObjKind::Document, currentDrawing().id()); });
        if (n == "DOCUMENTS") return readOnly([&] { return objectValue(ObjKind::Documents); });
        if (n == "NAME") return readOnly([&] { return Value::ofStr("AutoCAD"); });
        if (n == "VERSION") return readOnly([&] { return Value::ofStr("16.0"); });
        if (n == "APPLICATION") return readOnly([&] { return objectValue(ObjKind::Application); });
        return std::nullopt;
    case ObjKind::Document: {
        Drawing& d = drawingOf(o);
        if (n == "MODELSPACE") return readOnly([&] { return objectValue(ObjKind::ModelSpace, d.id()); });
        if (n == "PAPERSPACE") return readOnly([&] { return objectValue(ObjKind::PaperSpace, d.id()); });
        if (n == "BLOCKS") return readOnly([&] { return objectValue(ObjKind::Blocks, d.id()); });
        if (n == "LAYERS") return readOnly([&] { return objectValue(ObjKind::Layers, d.id()); });
        if (n == "LAYOUTS") return readOnly([&] { return objectValue(ObjKind::Layouts, d.id()); });
        if (n == "APPLICATION") return readOnly([&] { return objectValue(ObjKind::Application); });
        if (n == "NAME") return readOnly([&] { return Value::ofStr(documentName(d)); });
        if (n == "FULLNAME")
            return readOnly([&] {
                // The file's whole path, as DWGPREFIX and DWGNAME give it; "" for a new drawing.
                if (d.path.empty()) return Value::ofStr("");
                auto prefix = variable(*at.in, "DWGPREFIX");
                return Value::ofStr((prefix && prefix->kind == Kind::Str ? prefix->text() : std::string()) + documentName(d));
            });
        if (n == "ACTIVELAYER")
            return readWrite([&] { return objectValue(ObjKind::Layer, d.id(), 0, currentLayerName(*at.in, d)); },
                             [&](const Value& v) {
                                 AcadObject& l = objectArg(v);
                                 if (l.kind != ObjKind::Layer) noCoercion(v);
                                 std::optional<Value> fn = at.in->valueOf("SETVAR");
                                 Args args{Value::ofStr("CLAYER"), Value::ofStr(layerOf(l).name)};
                                 if (fn) at.in->call(*fn, args);
                             });
        return std::nullopt;
    }
    case ObjKind::Layer: {
        const Drawing::Layer& l = layerOf(o);
        if (n == "NAME") return readOnly([&] { return Value::ofStr(l.name); });
        if (n == "OBJECTNAME") return readOnly([&] { return Value::ofStr("AcDbLayerTableRecord"); });
        if (n == "COLOR")
            return readWrite([&] { return Value::ofInt(std::abs(l.color)); },
                             [&](const Value& v) {
                                 const int32_t c = intValue(v);
                                 if (c < 1 || c > 255) automation("Invalid input");
                                 changeLayer(o, l.flags, int16_t(l.color < 0 ? -c : c));
                             });
        if (n == "LAYERON")
            return readWrite([&] { return boolObject(l.color >= 0); },
                             [&](const Value& v) {
                                 const int16_t c = int16_t(std::abs(l.color == 0 ? 7 : l.color));
                                 changeLayer(o, l.flags, truthOf(v) ? c : int16_t(-c));
                             });
        if (n == "FREEZE")
            return readWrite([&] { return boolObject(l.flags & 1); },
                             [&](const Value& v) {
                                 const bool on = truthOf(v);
                                 if (on && drawingOf(o).foldName(currentLayerName(*at.in, drawingOf(o))) == drawingOf(o).foldName(l.name))
                                     automation("Invalid layer");
                                 changeLayer(o, int16_t(on ? (l.flags | 1) : (l.flags & ~1)), l.color);
                             });
        if (n == "LOCK")
            return readWrite([&] { return boolObject(l.flags & 4); },
                             [&](const Value& v) {
                                 changeLayer(o, int16_t(truthOf(v) ? (l.flags | 4) : (l.flags & ~4)), l.color);
                             });
        return std::nullopt;
    }
    case ObjKind::Block:
    case ObjKind::Layout:
        if (n == "NAME") return readOnly([&] { return Value::ofStr(o.name); });
        if (n == "OBJECTNAME")
            return readOnly([&] { return Value::ofStr(o.kind == ObjKind::Block ? "AcDbBlockTableRecord" : "AcDbLayout"); });
        if (n == "COUNT" && o.kind == ObjKind::Block) return readOnly([&] { return Value::ofInt(int32_t(itemsOf(o).size())); });
        return std::nullopt;
    case ObjKind::Entity:
        break;
    default:
        if (n == "COUNT") return readOnly([&] { return Value::ofInt(int32_t(itemsOf(o).size())); });
        if (n == "APPLICATION") return readOnly([&] { return objectValue(ObjKind::Application); });
        return std::nullopt;
    }

    // An entity: its groups through entget, a change through entmod.
    const Value list = entityList(o);
    const std::string type = entityType(o);
    auto groupProperty = [&](int code, Value byDefault, auto&& check) {
        return readWrite([&] { return groupOr(list, code, byDefault); },
                         [&](const Value& v) { modify(o, list, code, check(v)); });
    };
    auto pointProperty = [&](int code) {
        return readWrite([&] { return shownPoint(groupOr(list, code, Value::point(0, 0, 0)), at.lispForm); },
                         [&](const Value& v) { modify(o, list, code, pointValue(v)); });
    };
    auto real = [](const Value& v) { return Value::ofReal(realValue(v)); };
    if (n == "HANDLE") return readOnly([&] { return groupOr(list, 5, Value::ofStr("")); });
    if (n == "OBJECTNAME") {
        return readOnly([&] {
            const TypeNames* t = typeNames(type);
            return Value::ofStr(t ? t->objectName : "AcDbEntity");
        });
    }
    if (n == "LAYER")
        return groupProperty(8, Value::ofStr("0"), [](const Value& v) { return Value::ofStr(textValue(v)); });
    if (n == "COLOR")
        return groupProperty(62, Value::ofInt(256), [](const Value& v) {
            const int32_t c = intValue(v);
            if (c < 0 || c > 256) automation("Invalid input");
            return Value::ofInt(c);
        });
    if (n == "LINETYPE")
        return groupProperty(6, Value::ofStr("ByLayer"), [](const Value& v) { return Value::ofStr(textValue(v)); });
    if (n == "LINEWEIGHT") return groupProperty(370, Value::ofInt(-1), [](const Value& v) { return Value::ofInt(intValue(v)); });
    if (n == "VISIBLE")
        return readWrite([&] { return boolObject(!(group(list, 60) && group(list, 60)->kind == Kind::Int && group(list, 60)->integer == 1)); },
                         [&](const Value& v) { modify(o, list, 60, Value::ofInt(truthOf(v) ? 0 : 1)); });
    const bool text = isType(o, {"TEXT", "MTEXT", "ATTRIB", "ATTDEF"});
    if (n == "TEXTSTRING" && text)
        return groupProperty(1, Value::ofStr(""), [](const Value& v) { return Value::ofStr(textValue(v)); });
    if (n == "HEIGHT" && text) return groupProperty(40, Value::ofReal(0), real);
    if (n == "INSERTIONPOINT" && (text || type == "INSERT")) return pointProperty(10);
    if (n == "ROTATION" && (text || type == "INSERT")) {
        // The object model gives radians; the groups of text and inserts hold degrees.
        const double scale = type == "MTEXT" ? 1.0 : kPiValue / 180;
        return readWrite([&] { return Value::ofReal(groupOr(list, 50, Value::ofReal(0)).number() * scale); },
                         [&](const Value& v) { modify(o, list, 50, Value::ofReal(realValue(v) / scale)); });
    }
    if ((n == "STARTPOINT" || n == "ENDPOINT") && type == "LINE") return pointProperty(n == "STARTPOINT" ? 10 : 11);
    if ((n == "STARTPOINT" || n == "ENDPOINT") && type == "ARC") {
        return readOnly([&] {
            const Value c = groupOr(list, 10, Value::point(0, 0, 0));
            const double r = groupOr(list, 40, Value::ofReal(0)).number();
            const double a = groupOr(list, n == "STARTPOINT" ? 50 : 51, Value::ofReal(0)).number() * kPiValue / 180;
            const Value p = Value::point(c.car().number() + r * std::cos(a), c.cdr().car().number() + r * std::sin(a),
                                         c.cdr().cdr().car().number());
            return shownPoint(p, at.lispForm);
        });
    }
    if (n == "CENTER" && isType(o, {"CIRCLE", "ARC", "ELLIPSE"})) return pointProperty(10);
    if (n == "RADIUS" && isType(o, {"CIRCLE", "ARC"}))
        return groupProperty(40, Value::ofReal(0), [](const Value& v) {
            const double r = realValue(v);
            if (!(r > 0)) automation("Invalid input");
            return Value::ofReal(r);
        });
    if ((n == "NAME" || n == "EFFECTIVENAME") && type == "INSERT") {
        if (n == "EFFECTIVENAME") return readOnly([&] { return groupOr(list, 2, Value::ofStr("")); });
        return groupProperty(2, Value::ofStr(""), [&](const Value& v) {
            const std::string b = textValue(v);
            for (const std::string& known : blocksOf(drawingOf(o)))
                if (khost::text::foldName(known, false) == khost::text::foldName(b, false)) return Value::ofStr(known);
            automation("Key not found");
        });
    }
    if (n == "CLOSED" && type == "LWPOLYLINE")
        return readWrite([&] { return boolObject(groupOr(list, 70, Value::ofInt(0)).integer & 1); },
                         [&](const Value& v) {
                             const int32_t f = groupOr(list, 70, Value::ofInt(0)).integer;
                             modify(o, list, 70, Value::ofInt(truthOf(v) ? (f | 1) : (f & ~1)));
                         });
    if (n == "APPLICATION") return readOnly([&] { return objectValue(ObjKind::Application); });
    return std::nullopt;
}

// The canonical spelling of a property name given in any case, for messages.
const char* const kPropertyNames[] = {
    "Handle", "ObjectName", "Layer", "Color", "Linetype", "Lineweight", "Visible", "TextString",
    "Height", "InsertionPoint", "StartPoint", "EndPoint", "Center", "Radius", "Name", "EffectiveName",
    "Count", "Rotation", "Closed", "ActiveDocument", "Documents", "ModelSpace", "PaperSpace", "Blocks",
    "Layers", "Layouts", "ActiveLayer", "Application", "FullName", "Version", "LayerOn", "Freeze", "Lock",
};
constexpr size_t kPropertyCount = sizeof kPropertyNames / sizeof kPropertyNames[0];

std::string spelled(const std::string& name) {
    const std::string n = khost::text::foldName(name, false);
    for (const char* p : kPropertyNames)
        if (khost::text::foldName(p, false) == n) return p;
    return name;
}

std::string nameArg(const Value& v) {
    if (v.kind == Kind::Sym || v.kind == Kind::Str) return v.text();
    badType("symbolp", v);
}

Value getProperty(Interp& in, const Value& obj, const std::string& name, bool lispForm) {
    AcadObject& o = objectArg(obj);
    Entry at{Access::Get, &in, nullptr, lispForm};
    if (auto v = property(o, name, at)) return *v;
    activeX("unknown name: " + spelled(name));
}

Value putProperty(Interp& in, const Value& obj, const std::string& name, const Value& value) {
    AcadObject& o = objectArg(obj);
    Entry at{Access::Put, &in, &value, false};
    if (!property(o, name, at)) activeX("unknown name: " + spelled(name));
    return Value::nil();
}

// --- methods

int32_t symbolOfArg(const Value& v) {
    if (v.kind != Kind::Sym || v.integer == 0) badType("symbolp", v);
    return v.integer;
}

// Extended data as two safe arrays, the codes and the values, as GetXData gives them.
void getXData(Interp& in, AcadObject& o, const std::string& app, const Value& typesSym, const Value& valuesSym) {
    Entity& e = entityOf(o);
    Drawing& d = drawingOf(o);
    ads_name name;
    d.nameOf(e, name);
    resbuf* apps = acutBuildList(RTSTR, app.c_str(), 0);
    resbuf* rb = acdbEntGetX(name, apps);
    acutRelRb(apps);
    Value list = rb ? entityListFromChain(rb) : Value::nil();
    if (rb) acutRelRb(rb);
    std::vector<Value> types, values;
    if (const Value* x = group(list, -3)) {
        for (const Value& appData : x->elements()) {
            types.push_back(Value::ofInt(1001));
            values.push_back(variantOf(vbString, appData.car()));
            for (const Value& item : appData.cdr().elements()) {
                const int code = item.car().integer;
                types.push_back(Value::ofInt(code));
                const Value& v = item.cdr();
                if (v.isCons()) {
                    double c[3] = {0, 0, 0};
                    size_t i = 0;
                    for (const Value& p : v.elements())
                        if (i < 3) c[i++] = p.number();
                    values.push_back(pointVariant(c[0], c[1], c[2]));
                } else {
                    values.push_back(variantOf(v.kind == Kind::Str ? vbString : v.kind == Kind::Real ? vbDouble : vbLong, v));
                }
            }
        }
    }
    if (types.empty()) {
        in.setValue(symbolOfArg(typesSym), Value::nil());
        in.setValue(symbolOfArg(valuesSym), Value::nil());
        return;
    }
    in.setValue(symbolOfArg(typesSym), safeArrayOf(vbInteger, std::move(types)));
    in.setValue(symbolOfArg(valuesSym), safeArrayOf(vbVariant, std::move(values)));
}

// SetXData: the codes and values in two arrays (or lists), the first an application's 1001.
void setXData(AcadObject& o, const Value& typesArg, const Value& valuesArg) {
    const Value types = plain(typesArg);
    const Value values = plain(valuesArg);
    if (listLength(types) != listLength(values) || listLength(types) == 0) automation("Invalid input");
    ListBuilder all;  // (app items...) groups
    ListBuilder items;
    Value app;
    auto flush = [&] {
        if (!app.isNil()) all.push(Value::cons(app, items.take()));
    };
    Value::Iterator v = values.elements().begin();
    for (const Value& t : types.elements()) {
        const Value& value = *v;
        ++v;
        if (t.kind != Kind::Int) noCoercion(typesArg);
        if (t.integer == 1001) {
            flush();
            if (value.kind != Kind::Str) noCoercion(valuesArg);
            app = value;
            continue;
        }
        if (app.isNil()) automation("Invalid input");
        items.push(Value::cons(t, value));
    }
    flush();
    Entity& e = entityOf(o);
    Drawing& d = drawingOf(o);
    ads_name name;
    d.nameOf(e, name);
    Value list = Value::ofList({Value::cons(Value::ofInt(-1), Value::ofEName(name)), Value::cons(Value::ofInt(-3), all.take())});
    std::string error;
    resbuf* rb = chainFromEntityList(list, &error);
    if (!rb) automation("Invalid input");
    const int st = acdbEntMod(rb);
    acutRelRb(rb);
    if (st == RTNORM) return;
    if (d.isLayerLocked(e.layer())) automation("On locked layer");
    automation(detail::lastRefusal());
}

Value made(Drawing& d) {
    ads_name n;
    if (acdbEntLast(n) != RTNORM) automation("Invalid input");
    return objectValue(ObjKind::Entity, d.id(), uint32_t(n[1]));
}

// A new entity of model space: its type, the current layer, its groups.
Value addEntity(Interp& in, AcadObject& space, const char* type, std::vector<Value> groups) {
    Drawing& d = drawingOf(space);
    ListBuilder b;
    b.push(Value::cons(Value::ofInt(0), Value::ofStr(type)));
    b.push(Value::cons(Value::ofInt(8), Value::ofStr(currentLayerName(in, d))));
    if (space.kind == ObjKind::PaperSpace) b.push(Value::cons(Value::ofInt(67), Value::ofInt(1)));
    for (Value& g : groups) b.push(std::move(g));
    std::string error;
    resbuf* rb = chainFromEntityList(b.take(), &error);
    if (!rb) automation("Invalid input");
    const int st = acdbEntMake(rb);
    acutRelRb(rb);
    if (st != RTNORM) automation(detail::lastRefusal());
    return made(d);
}

Value group(int code, Value v) { return Value::cons(Value::ofInt(code), std::move(v)); }

// Runs one method; nothing when the object has no such method. check: only whether it has it.
std::optional<Value> method(Interp& in, AcadObject& o, const std::string& name, const std::vector<Value>& args, bool check,
                            bool lispForm) {
    const std::string n = khost::text::foldName(name, false);
    auto need = [&](size_t count) {
        if (args.size() != count) throw LispError(args.size() < count ? "too few arguments" : "too many arguments");
    };
    const bool entity = o.kind == ObjKind::Entity;
    const bool space = o.kind == ObjKind::ModelSpace || o.kind == ObjKind::PaperSpace;
    if (n == "ITEM" && isCollection(o)) {
        if (check) return Value::t();
        need(1);
        return itemOf(o, args[0]);
    }
    if (n == "ADD" && o.kind == ObjKind::Layers) {
        if (check) return Value::t();
        need(1);
        Drawing& d = drawingOf(o);
        const std::string layer = textValue(args[0]);
        if (!d.hasLayer(layer)) {
            bool valid = !layer.empty();
            for (unsigned char c : layer)
                if (c < 0x20 || std::string("<>/\\\":;?*|,=`").find(char(c)) != std::string::npos) valid = false;
            if (!valid || !khost::text::codePageHolds(d.codePage, layer)) automation("Invalid input");
            d.addLayer(layer);
            d.undo().noteLayerAdded(layer);
            d.noteChange();
        }
        return objectValue(ObjKind::Layer, d.id(), 0, d.layer(layer)->name);
    }
    if (n == "DELETE" && entity) {
        if (check) return Value::t();
        need(0);
        Entity& e = entityOf(o);
        ads_name en;
        drawingOf(o).nameOf(e, en);
        if (acdbEntDel(en) != RTNORM) {
            if (drawingOf(o).isLayerLocked(e.layer())) automation("On locked layer");
            automation(detail::lastRefusal());
        }
        return Value::nil();
    }
    if ((n == "STARTUNDOMARK" || n == "ENDUNDOMARK") && o.kind == ObjKind::Document) {
        if (check) return Value::t();
        need(0);
        UndoLog& log = drawingOf(o).undo();
        if (n == "STARTUNDOMARK") log.beginGroup();
        else log.endGroup();
        return Value::nil();
    }
    if (n == "GETXDATA" && entity) {
        if (check) return Value::t();
        need(3);
        getXData(in, o, plain(args[0]).kind == Kind::Str ? plain(args[0]).text() : std::string(), args[1], args[2]);
        return Value::nil();
    }
    if (n == "SETXDATA" && entity) {
        if (check) return Value::t();
        need(2);
        setXData(o, args[0], args[1]);
        return Value::nil();
    }
    if (n == "UPDATE" && (entity || o.kind == ObjKind::Application)) {
        if (check) return Value::t();
        return Value::nil();
    }
    if ((n == "REGEN" && o.kind == ObjKind::Document) || (n == "ZOOMEXTENTS" && o.kind == ObjKind::Application)) {
        if (check) return Value::t();
        return Value::nil();
    }
    if (space && (n == "ADDLINE" || n == "ADDCIRCLE" || n == "ADDPOINT" || n == "ADDTEXT")) {
        if (check) return Value::t();
        if (n == "ADDLINE") {
            need(2);
            return addEntity(in, o, "LINE", {group(10, pointValue(args[0])), group(11, pointValue(args[1]))});
        }
        if (n == "ADDCIRCLE") {
            need(2);
            const double r = realValue(args[1]);
            if (!(r > 0)) automation("Invalid input");
            return addEntity(in, o, "CIRCLE", {group(10, pointValue(args[0])), group(40, Value::ofReal(r))});
        }
        if (n == "ADDPOINT") {
            need(1);
            return addEntity(in, o, "POINT", {group(10, pointValue(args[0]))});
        }
        need(3);
        const double h = realValue(args[2]);
        if (!(h > 0)) automation("Invalid input");
        return addEntity(in, o, "TEXT", {group(10, pointValue(args[1])), group(40, Value::ofReal(h)), group(1, Value::ofStr(textValue(args[0])))});
    }
    if (n == "MOVE" && entity) {
        if (check) return Value::t();
        need(2);
        const Value from = pointValue(args[0]), to = pointValue(args[1]);
        const double dx = to.car().number() - from.car().number();
        const double dy = to.cdr().car().number() - from.cdr().car().number();
        const double dz = to.cdr().cdr().car().number() - from.cdr().cdr().car().number();
        Value list = entityList(o);
        const std::string type = entityType(o);
        const bool directions = type == "ELLIPSE" || type == "MTEXT" || type == "RAY" || type == "XLINE";
        ListBuilder b;
        for (const Value& item : list.elements()) {
            const Value& code = item.car();
            const int c = code.kind == Kind::Int ? code.integer : 0;
            if (c >= 10 && c <= 18 && !(directions && c == 11) && item.cdr().isCons() && listLength(item.cdr()) == 3 && type != "LWPOLYLINE") {
                const Value& p = item.cdr();
                b.push(Value::cons(code, Value::point(p.car().number() + dx, p.cdr().car().number() + dy, p.cdr().cdr().car().number() + dz)));
            } else if (c == 10 && type == "LWPOLYLINE") {
                const Value& p = item.cdr();
                b.push(Value::cons(code, Value::ofList({Value::ofReal(p.car().number() + dx), Value::ofReal(p.cdr().car().number() + dy)})));
            } else {
                b.push(item);
            }
        }
        std::string error;
        resbuf* rb = chainFromEntityList(b.take(), &error);
        if (!rb) automation("Invalid input");
        const int st = acdbEntMod(rb);
        acutRelRb(rb);
        if (st != RTNORM) {
            if (drawingOf(o).isLayerLocked(entityOf(o).layer())) automation("On locked layer");
            automation(detail::lastRefusal());
        }
        return Value::nil();
    }
    (void)lispForm;
    return std::nullopt;
}

const char* const kMethodNames[] = {"Item", "Add", "Delete", "StartUndoMark", "EndUndoMark", "GetXData", "SetXData",
                                    "Update", "Regen", "ZoomExtents", "AddLine", "AddCircle", "AddPoint", "AddText", "Move"};
constexpr size_t kMethodCount = sizeof kMethodNames / sizeof kMethodNames[0];

std::string spelledMethod(const std::string& name) {
    const std::string n = khost::text::foldName(name, false);
    for (const char* m : kMethodNames)
        if (khost::text::foldName(m, false) == n) return m;
    return name;
}

Value invoke(Interp& in, const Value& obj, const std::string& name, const std::vector<Value>& args, bool lispForm) {
    AcadObject& o = objectArg(obj);
    if (auto v = method(in, o, name, args, false, lispForm)) return *v;
    activeX("unknown name: " + spelledMethod(name));
}

// --- the rows: vla-get-X, vla-put-X and vla-M for each property and method, then the rest

template <size_t I>
Value vlaGet(Interp& in, Args& a) {
    return getProperty(in, a[0], kPropertyNames[I], false);
}
template <size_t I>
Value vlaPut(Interp& in, Args& a) {
    return putProperty(in, a[0], kPropertyNames[I], a[1]);
}
template <size_t I>
Value vlaMethod(Interp& in, Args& a) {
    std::vector<Value> rest(a.begin() + 1, a.end());
    return invoke(in, a[0], kMethodNames[I], rest, false);
}

template <size_t... I>
void addPropertyRows(std::vector<Builtin>& rows, std::deque<std::string>& names, std::index_sequence<I...>) {
    auto add = [&](std::string name, uint16_t min, uint16_t max, BuiltinFunction fn) {
        names.push_back(std::move(name));
        rows.push_back(Builtin{names.back().c_str(), min, max, fn});
    };
    (add("VLA-GET-" + khost::text::foldName(kPropertyNames[I], false), 1, 1, &vlaGet<I>), ...);
    (add("VLA-PUT-" + khost::text::foldName(kPropertyNames[I], false), 2, 2, &vlaPut<I>), ...);
}

template <size_t... I>
void addMethodRows(std::vector<Builtin>& rows, std::deque<std::string>& names, std::index_sequence<I...>) {
    auto add = [&](std::string name, BuiltinFunction fn) {
        names.push_back(std::move(name));
        rows.push_back(Builtin{names.back().c_str(), 1, kMany, fn});
    };
    (add("VLA-" + khost::text::foldName(kMethodNames[I], false), &vlaMethod<I>), ...);
}

int typeArg(const Value& v) {
    const int t = intArg(v);
    switch (t) {
    case vbInteger: case vbLong: case vbSingle: case vbDouble: case vbString: case vbObject: case vbBoolean: case vbVariant:
        return t;
    default:
        badValue(v);
    }
}

// An item for a safe array of the type: refused when it is of another kind.
Value arrayItem(int type, const Value& v) {
    switch (type) {
    case vbInteger:
    case vbLong:
        if (v.kind != Kind::Int) noCoercion(v);
        return v;
    case vbSingle:
    case vbDouble:
        if (!v.isNumber()) noCoercion(v);
        return Value::ofReal(v.number());
    case vbString:
        if (v.kind != Kind::Str) noCoercion(v);
        return v;
    case vbObject:
        if (!dynamic_cast<AcadObject*>(v.object())) noCoercion(v);
        return v;
    case vbBoolean:
        return boolObject(truthOf(v));
    default:
        return v;
    }
}

int variantTypeOf(const Value& v) {
    switch (v.kind) {
    case Kind::Nil: return vbEmpty;
    case Kind::Int: return vbLong;
    case Kind::Real: return vbDouble;
    case Kind::Str: return vbString;
    case Kind::Object:
        if (SafeArray* sa = safeArrayIn(v)) return vbArray | sa->type;
        if (Variant* var = variantIn(v)) return var->type;
        return vbObject;
    case Kind::Sym:
        if (v.integer == symbolTrue || v.integer == symbolFalse) return vbBoolean;
        [[fallthrough]];
    default:
        noCoercion(v);
    }
}

const Builtin kObjectRows[] = {
    {"VLAX-GET-ACAD-OBJECT", 0, 0, [](Interp&, Args&) { return objectValue(ObjKind::Application); }},
    {"VLAX-ENAME->VLA-OBJECT", 1, 1, [](Interp&, Args& a) {
        if (a[0].kind != Kind::EName) badType("lentityp", a[0]);
        Drawing* d = nullptr;
        for (Drawing* open : detail::openDrawings())
            if (open->id() == a[0].name[0]) d = open;
        if (!d || !d->entity(a[0].name)) badType("lentityp", a[0]);
        return objectValue(ObjKind::Entity, d->id(), uint32_t(a[0].name[1]));
    }},
    {"VLAX-VLA-OBJECT->ENAME", 1, 1, [](Interp&, Args& a) {
        AcadObject& o = objectArg(a[0]);
        if (o.kind != ObjKind::Entity) badType("VLA-OBJECT", a[0]);
        ads_name n;
        drawingOf(o).nameOf(entityOf(o), n);
        return Value::ofEName(n);
    }},
    {"VLAX-GET-PROPERTY", 2, 2, [](Interp& in, Args& a) { return getProperty(in, a[0], nameArg(a[1]), false); }},
    {"VLAX-PUT-PROPERTY", 3, 3, [](Interp& in, Args& a) { return putProperty(in, a[0], nameArg(a[1]), a[2]); }},
    {"VLAX-GET", 2, 2, [](Interp& in, Args& a) { return plain(getProperty(in, a[0], nameArg(a[1]), true)); }},
    {"VLAX-PUT", 3, 3, [](Interp& in, Args& a) { return putProperty(in, a[0], nameArg(a[1]), a[2]); }},
    {"VLAX-INVOKE-METHOD", 2, kMany, [](Interp& in, Args& a) {
        return invoke(in, a[0], nameArg(a[1]), std::vector<Value>(a.begin() + 2, a.end()), false);
    }},
    {"VLAX-INVOKE", 2, kMany, [](Interp& in, Args& a) {
        return plain(invoke(in, a[0], nameArg(a[1]), std::vector<Value>(a.begin() + 2, a.end()), true));
    }},
    {"VLAX-PROPERTY-AVAILABLE-P", 2, 3, [](Interp& in, Args& a) {
        AcadObject& o = objectArg(a[0]);
        const bool forPut = a.size() == 3 && !a[2].isNil();
        Entry at{forPut ? Access::CheckPut : Access::Check, &in, nullptr, false};
        return boolValue(property(o, nameArg(a[1]), at).has_value());
    }},
    {"VLAX-METHOD-APPLICABLE-P", 2, 2, [](Interp& in, Args& a) {
        AcadObject& o = objectArg(a[0]);
        return boolValue(method(in, o, nameArg(a[1]), {}, true, false).has_value());
    }},
    {"VLAX-RELEASE-OBJECT", 1, 1, [](Interp&, Args& a) {
        objectArg(a[0]);
        return Value::nil();
    }},
    {"VLAX-OBJECT-RELEASED-P", 1, 1, [](Interp&, Args& a) {
        objectArg(a[0]);
        return Value::nil();
    }},
    {"VLAX-ERASED-P", 1, 1, [](Interp&, Args& a) {
        AcadObject& o = objectArg(a[0]);
        if (o.kind != ObjKind::Entity) return Value::nil();
        Drawing& d = drawingOf(o);
        return boolValue(o.entity == 0 || o.entity > d.entities().size() || d.entities()[o.entity - 1]->erased);
    }},
    {"VLAX-WRITE-ENABLED-P", 1, 1, [](Interp&, Args& a) {
        AcadObject& o = objectArg(a[0]);
        if (o.kind != ObjKind::Entity) return Value::t();
        return boolValue(!drawingOf(o).isLayerLocked(entityOf(o).layer()));
    }},
    {"VLAX-READ-ENABLED-P", 1, 1, [](Interp&, Args& a) {
        objectArg(a[0]);
        return Value::t();
    }},
    {"VLAX-MAP-COLLECTION", 2, 2, [](Interp& in, Args& a) {
        const Value fn = in.functionOf(a[1]);
        for (const Value& item : collectionItems(a[0])) {
            checkCancel();
            Args one{item};
            in.call(fn, one);
        }
        return a[0];
    }},
    {"VLAX-3D-POINT", 1, 3, [](Interp&, Args& a) {
        if (a.size() == 1) {
            const Point p = pointArg(a[0]);
            return pointVariant(p.x, p.y, p.z);
        }
        return pointVariant(numberArg(a[0]), numberArg(a[1]), a.size() == 3 ? numberArg(a[2]) : 0.0);
    }},
    {"VLAX-MAKE-VARIANT", 0, 2, [](Interp&, Args& a) {
        if (a.empty()) return variantOf(vbEmpty, Value::nil());
        const int type = a.size() == 2 ? intArg(a[1]) : variantTypeOf(a[0]);
        if (a.size() == 2 && !(type & vbArray) && type != vbVariant && type != vbEmpty) return variantOf(type, arrayItem(type, a[0]));
        return variantOf(type, a[0]);
    }},
    {"VLAX-VARIANT-VALUE", 1, 1, [](Interp&, Args& a) {
        if (Variant* v = variantIn(a[0])) return v->value;
        badType("variantp", a[0]);
    }},
    {"VLAX-VARIANT-TYPE", 1, 1, [](Interp&, Args& a) {
        if (Variant* v = variantIn(a[0])) return Value::ofInt(v->type);
        badType("variantp", a[0]);
    }},
    {"VLAX-MAKE-SAFEARRAY", 2, 2, [](Interp&, Args& a) {
        const int type = typeArg(a[0]);
        const Value& bounds = a[1];
        if (!bounds.isCons() || bounds.car().kind != Kind::Int || bounds.cdr().kind != Kind::Int) badType("consp", bounds);
        const int lower = bounds.car().integer, upper = bounds.cdr().integer;
        if (upper < lower || upper - lower >= 1000000) badValue(bounds);
        auto sa = std::make_shared<SafeArray>();
        sa->type = type;
        sa->lower = lower;
        const Value empty = type == vbDouble || type == vbSingle ? Value::ofReal(0)
                            : type == vbInteger || type == vbLong ? Value::ofInt(0)
                            : type == vbString                    ? Value::ofStr("")
                                                                  : Value::nil();
        sa->items.assign(size_t(upper - lower + 1), empty);
        return Value::ofObject(std::move(sa));
    }},
    {"VLAX-SAFEARRAY-FILL", 2, 2, [](Interp&, Args& a) {
        SafeArray& sa = safeArrayArg(a[0]);
        const Value& items = properListArg(a[1]);
        if (listLength(items) > sa.items.size()) throw LispError("too many elements: " + print(items));
        size_t i = 0;
        for (const Value& v : items.elements()) sa.items[i++] = arrayItem(sa.type, v);
        return a[0];
    }},
    // The items as they are held: an array of variants gives its variants.
    {"VLAX-SAFEARRAY->LIST", 1, 1, [](Interp&, Args& a) {
        const Value* array = &a[0];
        if (Variant* v = variantIn(a[0]))
            if (safeArrayIn(v->value)) array = &v->value;
        ListBuilder b;
        for (const Value& item : safeArrayArg(*array).items) b.push(item);
        return b.take();
    }},
    {"VLAX-SAFEARRAY-GET-ELEMENT", 2, 2, [](Interp&, Args& a) {
        SafeArray& sa = safeArrayArg(a[0]);
        const int i = intArg(a[1]) - sa.lower;
        if (i < 0 || size_t(i) >= sa.items.size()) throw LispError("Automation Error. Invalid index");
        return sa.items[size_t(i)];
    }},
    {"VLAX-SAFEARRAY-PUT-ELEMENT", 3, 3, [](Interp&, Args& a) {
        SafeArray& sa = safeArrayArg(a[0]);
        const int i = intArg(a[1]) - sa.lower;
        if (i < 0 || size_t(i) >= sa.items.size()) throw LispError("Automation Error. Invalid index");
        sa.items[size_t(i)] = arrayItem(sa.type, a[2]);
        return a[2];
    }},
    {"VLAX-SAFEARRAY-GET-L-BOUND", 2, 2, [](Interp&, Args& a) {
        SafeArray& sa = safeArrayArg(a[0]);
        if (intArg(a[1]) != 1) badValue(a[1]);
        return Value::ofInt(sa.lower);
    }},
    {"VLAX-SAFEARRAY-GET-U-BOUND", 2, 2, [](Interp&, Args& a) {
        SafeArray& sa = safeArrayArg(a[0]);
        if (intArg(a[1]) != 1) badValue(a[1]);
        return Value::ofInt(sa.lower + int32_t(sa.items.size()) - 1);
    }},
    {"VLAX-SAFEARRAY-TYPE", 1, 1, [](Interp&, Args& a) { return Value::ofInt(safeArrayArg(a[0]).type); }},
};

}  // namespace

std::vector<Value> collectionItems(const Value& collection) {
    AcadObject& o = objectArg(collection);
    if (!isCollection(o)) activeX("unknown name: Item");
    return itemsOf(o);
}

BuiltinRows activexBuiltins() {
    static std::deque<std::string> names;
    static const std::vector<Builtin> rows = [] {
        std::vector<Builtin> r(std::begin(kObjectRows), std::end(kObjectRows));
        addPropertyRows(r, names, std::make_index_sequence<kPropertyCount>{});
        addMethodRows(r, names, std::make_index_sequence<kMethodCount>{});
        return r;
    }();
    return BuiltinRows{rows.data(), rows.size()};
}

void installObjectConstants(Interp& in) {
    in.setValue(symbolTrue, Value::symbol(symbolTrue));
    in.setValue(symbolFalse, Value::symbol(symbolFalse));
    const std::pair<const char*, int> constants[] = {
        {"VLAX-VBEMPTY", vbEmpty}, {"VLAX-VBNULL", vbNull}, {"VLAX-VBINTEGER", vbInteger}, {"VLAX-VBLONG", vbLong},
        {"VLAX-VBSINGLE", vbSingle}, {"VLAX-VBDOUBLE", vbDouble}, {"VLAX-VBSTRING", vbString},
        {"VLAX-VBOBJECT", vbObject}, {"VLAX-VBBOOLEAN", vbBoolean}, {"VLAX-VBVARIANT", vbVariant},
        {"VLAX-VBARRAY", vbArray}, {"ACBYBLOCK", 0}, {"ACBYLAYER", 256}, {"ACRED", 1}, {"ACYELLOW", 2},
        {"ACGREEN", 3}, {"ACCYAN", 4}, {"ACBLUE", 5}, {"ACMAGENTA", 6}, {"ACWHITE", 7},
        {"ACLNWTBYLAYER", -1}, {"ACLNWTBYBLOCK", -2},
    };
    for (const auto& [name, value] : constants) in.setValue(symbolNumber(name), Value::ofInt(value));
}

}  // namespace khost::lisp
