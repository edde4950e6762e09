// Entity data as the module sees it: entget, entgetx, entmod, entmake, entdel, stepping and
// handles. Entities are kept as groups; these operations turn them into result-buffer chains
// owned by the module and back, refusing whatever the CAD program refuses.
#include "db/db.h"

#include "khost/dxf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace khost {
namespace {

using detail::GroupKind;

constexpr size_t kMaxXDataString = 255;
constexpr size_t kMaxXDataSize = 16383;
constexpr size_t kMaxSymbolName = 255;
constexpr const char* kChainLoops = "the chain links back into itself";

Drawing* currentDrawing() { return host().hasDrawing() ? &host().current() : nullptr; }

using GroupValue = decltype(Group::value);

bool refuse(std::string why) {
    detail::setLastRefusal(std::move(why));
    return false;
}

int refused(std::string why) {
    detail::setLastRefusal(std::move(why));
    return RTERROR;
}

// A handle in upper-case hex without leading zeros, into buf (at least 17 bytes); gives buf.
const char* formatHandle(uint64_t h, char* buf) {
    char digits[16];
    size_t n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[h & 0xF];
        h >>= 4;
    } while (h != 0);
    for (size_t i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
    buf[n] = '\0';
    return buf;
}

std::string hexHandle(uint64_t h) {
    char buf[24];
    return formatHandle(h, buf);
}


// A handle as the CAD program writes it: 1 to 16 hex digits.
bool parseHandle(const char* text, uint64_t* out) {
    if (text == nullptr) return false;
    size_t n = std::strlen(text);
    if (n == 0 || n > 16) return false;
    uint64_t h = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        h = (h << 4) | static_cast<uint64_t>(d);
    }
    *out = h;
    return true;
}

bool isHex(const std::string& s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The object a reference names: entget shows a null reference (handle 0, as files write it) as
// the name (0 0), which stays null; nothing when the name is no object of the drawing.
std::optional<uint64_t> referenceOf(const Drawing& d, const ads_name name) {
    if (name[0] == 0 && name[1] == 0) return uint64_t{0};
    return d.handleOfName(name);
}

bool sameName(const Drawing& d, const std::string& a, const std::string& b) {
    return detail::sameFoldedName(a, b, d.isDbcs());
}

// The number of records of a chain up to the first one it links back to, or 0 when it ends.
// Floyd's walk: no memory of its own, however long the chain, and most chains end.
size_t lengthBeforeLoop(const resbuf* chain) {
    const resbuf* slow = chain;
    const resbuf* fast = chain;
    for (;;) {
        if (fast == nullptr || fast->rbnext == nullptr) return 0;
        fast = fast->rbnext->rbnext;
        slow = slow->rbnext;
        if (slow == fast) break;
    }
    // The loop's length, then the records before it: together, the distinct records.
    size_t loop = 1;
    for (const resbuf* p = slow->rbnext; p != slow; p = p->rbnext) ++loop;
    size_t before = 0;
    const resbuf* a = chain;
    const resbuf* b = chain;
    for (size_t i = 0; i < loop; ++i) b = b->rbnext;
    while (a != b) {
        a = a->rbnext;
        b = b->rbnext;
        ++before;
    }
    return before + loop;
}

// The spelling of an application name as the APPID table holds it; null when it is not there.
const std::string* registeredSpelling(const Drawing& d, const char* name, size_t n) {
    const bool dbcs = d.isDbcs();
    for (const std::string& a : d.registeredApps()) {
        if (detail::sameFoldedName(a.data(), a.size(), name, n, dbcs)) return &a;
    }
    return nullptr;
}

// --- group values, converted to the kind of their code where a file stored another kind

std::string textOf(const GroupValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<int16_t>(&v)) return std::to_string(*i);
    if (const auto* l = std::get_if<int32_t>(&v)) return std::to_string(*l);
    if (const auto* q = std::get_if<int64_t>(&v)) return std::to_string(*q);
    if (const auto* r = std::get_if<double>(&v)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", *r);
        return buf;
    }
    if (const auto* h = std::get_if<HandleRef>(&v)) return hexHandle(h->handle);
    return std::string();
}

double realOf(const GroupValue& v) {
    if (const auto* r = std::get_if<double>(&v)) return *r;
    if (const auto* p = std::get_if<Point3>(&v)) return p->x;
    if (const auto* i = std::get_if<int16_t>(&v)) return *i;
    if (const auto* l = std::get_if<int32_t>(&v)) return *l;
    if (const auto* q = std::get_if<int64_t>(&v)) return static_cast<double>(*q);
    return 0.0;
}

int64_t integerOf(const GroupValue& v) {
    if (const auto* i = std::get_if<int16_t>(&v)) return *i;
    if (const auto* l = std::get_if<int32_t>(&v)) return *l;
    if (const auto* q = std::get_if<int64_t>(&v)) return *q;
    if (const auto* r = std::get_if<double>(&v)) return static_cast<int64_t>(*r);
    if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

}  // namespace

namespace {

// A new record's type and value from a group of the kind given (not None); false when its
// text cannot be copied.
bool fillRecord(resbuf* rb, const Group& g, GroupKind kind, Drawing& d) {
    rb->restype = g.code;
    switch (kind) {
    case GroupKind::Text:
    case GroupKind::Int64:
        // Copied whole: a module reads it as a C text, up to its first NUL.
        if (const auto* s = std::get_if<std::string>(&g.value)) {
            rb->resval.rstring = detail::copyText(s->data(), s->size());
        } else {
            const std::string text = textOf(g.value);
            rb->resval.rstring = detail::copyText(text.data(), text.size());
        }
        return rb->resval.rstring != nullptr;
    case GroupKind::Real:
        rb->resval.rreal = realOf(g.value);
        break;
    case GroupKind::Point: {
        Point3 p;
        if (const auto* pp = std::get_if<Point3>(&g.value)) p = *pp;
        else p.x = realOf(g.value);
        rb->resval.rpoint[0] = p.x;
        rb->resval.rpoint[1] = p.y;
        rb->resval.rpoint[2] = p.z;
        break;
    }
    case GroupKind::Int16:
        rb->resval.rint = static_cast<short>(integerOf(g.value));
        break;
    case GroupKind::Int32:
        rb->resval.rlong = static_cast<int32_t>(integerOf(g.value));
        break;
    case GroupKind::Handle: {
        uint64_t h = 0;
        if (const auto* hr = std::get_if<HandleRef>(&g.value)) h = hr->handle;
        else if (const auto* s = std::get_if<std::string>(&g.value)) parseHandle(s->c_str(), &h);
        if (h != 0) d.nameOfHandle(h, rb->resval.rlname);
        break;
    }
    case GroupKind::None:
        break;
    }
    return true;
}

// The records entget shows of a run of groups.
size_t shownGroups(const std::vector<Group>& groups) {
    size_t n = 0;
    for (const Group& g : groups) n += detail::quickGroupKind(g.code) != GroupKind::None;
    return n;
}

bool setText(resbuf* rb, short code, const char* text, size_t n) {
    rb->restype = code;
    rb->resval.rstring = detail::copyText(text, n);
    return rb->resval.rstring != nullptr;
}

// Fills records from rb on from a run of groups, skipping what entget does not show, and moves
// rb past them; false when a text cannot be copied.
bool fillGroups(resbuf*& rb, const std::vector<Group>& groups, Drawing& d) {
    for (const Group& g : groups) {
        const GroupKind kind = detail::quickGroupKind(g.code);
        if (kind == GroupKind::None) continue;
        if (!fillRecord(rb, g, kind, d)) return false;
        rb = rb->rbnext;
    }
    return true;
}

// The chain of entget (-1, 0, 5, the definition groups) and then, for each application with
// items that wanted(x) accepts, -3 once, its 1001 and its items. The records are counted first and made
// in one run, each counted by the allocation fault in turn; null, with nothing left, when one
// of them or a text cannot be made.
template <class Wanted>
resbuf* entityChain(Drawing& d, const Entity& e, Wanted wanted) {
    // An application without items (a file's bare 1001) is not shown: given back, a 1001 with
    // nothing behind it would remove it. The CAD program holds no such data.
    auto shown = [&](const XData& x) { return !x.items.empty() && wanted(x); };
    size_t n = 3 + shownGroups(e.data);
    bool marker = false;
    for (const XData& x : e.xdata) {
        if (!shown(x)) continue;
        n += (marker ? 0 : 1) + 1 + shownGroups(x.items);
        marker = true;
    }
    resbuf* head = detail::newRecords(n, Owner::Module);
    if (head == nullptr) return nullptr;
    resbuf* rb = head;
    rb->restype = -1;
    d.nameOf(e, rb->resval.rlname);
    rb = rb->rbnext;
    char handle[24];
    const char* h = formatHandle(e.handle, handle);
    bool ok = setText(rb, 0, e.type.data(), e.type.size()) && setText(rb->rbnext, 5, h, std::strlen(h));
    if (ok) {
        rb = rb->rbnext->rbnext;
        ok = fillGroups(rb, e.data, d);
    }
    marker = false;
    for (size_t i = 0; ok && i < e.xdata.size(); ++i) {
        const XData& x = e.xdata[i];
        if (!shown(x)) continue;
        if (!marker) {
            rb->restype = -3;
            rb = rb->rbnext;
            marker = true;
        }
        ok = setText(rb, 1001, x.app.data(), x.app.size());
        if (ok) {
            rb = rb->rbnext;
            ok = fillGroups(rb, x.items, d);
        }
    }
    if (!ok) {
        detail::releaseRecords(head);
        return nullptr;
    }
    return head;
}

// The entity a name gives, also when it is erased.
Entity* anyEntity(Drawing& d, const ads_name name) {
    if (name == nullptr || name[0] != d.id() || name[1] <= 0) return nullptr;
    auto index = static_cast<size_t>(name[1]) - 1;
    if (index >= d.entities().size()) return nullptr;
    return d.entities()[index].get();
}

// --- reading a chain that the module hands in (entmod, entmake)

struct ParsedChain {
    // The definition groups give the codes of `follow` in its order, and were only checked:
    // data stays empty, and applyDefinition writes them into the entity's groups.
    bool direct = false;
    bool hasName = false;
    ads_name name = {0, 0};
    const char* type = nullptr;      // group 0, in the chain; null when absent
    bool hasHandle = false;
    uint64_t handle = 0;
    std::vector<Group> data;
    std::vector<XData> xdata;        // per application named; no items: remove its data
    std::vector<std::vector<Group>> spare;  // emptied item vectors, to be used again

    // Back to nothing, keeping the room of its vectors.
    void clear() {
        direct = false;
        hasName = false;
        name[0] = name[1] = 0;
        type = nullptr;
        hasHandle = false;
        handle = 0;
        data.clear();
        for (XData& x : xdata) {
            x.items.clear();
            spare.push_back(std::move(x.items));
        }
        xdata.clear();
    }
    void addApp(const std::string& app) {
        xdata.push_back(XData{app, {}});
        if (!spare.empty()) {
            xdata.back().items.swap(spare.back());
            spare.pop_back();
        }
    }
};

const char* describeCode(short code, char* buf, size_t size) {
    std::snprintf(buf, size, "group %d", code);
    return buf;
}

// Reads a record as a group of entity data into out.
bool groupOfRecord(const resbuf* rb, Drawing& d, Group* out) {
    char buf[32];
    out->code = rb->restype;
    switch (detail::quickGroupKind(rb->restype)) {
    case GroupKind::Text:
        if (rb->resval.rstring == nullptr)
            return refuse(std::string(describeCode(rb->restype, buf, sizeof buf)) + " has no text");
        out->value.emplace<std::string>(rb->resval.rstring);
        return true;
    case GroupKind::Int64: {
        const char* s = rb->resval.rstring;
        char* end = nullptr;
        if (s == nullptr || *s == '\0')
            return refuse(std::string(describeCode(rb->restype, buf, sizeof buf)) + " has no value");
        long long v = std::strtoll(s, &end, 10);
        if (*end != '\0')
            return refuse(std::string(describeCode(rb->restype, buf, sizeof buf)) +
                          " is not an integer: " + s);
        out->value = static_cast<int64_t>(v);
        return true;
    }
    case GroupKind::Real:
        out->value = rb->resval.rreal;
        return true;
    case GroupKind::Point:
        out->value = Point3{rb->resval.rpoint[0], rb->resval.rpoint[1], rb->resval.rpoint[2]};
        return true;
    case GroupKind::Int16:
        out->value = static_cast<int16_t>(rb->resval.rint);
        return true;
    case GroupKind::Int32:
        out->value = static_cast<int32_t>(rb->resval.rlong);
        return true;
    case GroupKind::Handle: {
        auto h = referenceOf(d, rb->resval.rlname);
        if (!h) return refuse(std::string(describeCode(rb->restype, buf, sizeof buf)) +
                              " names no object of the drawing");
        out->value = HandleRef{*h};
        return true;
    }
    case GroupKind::None:
        break;
    }
    return refuse(std::string(describeCode(rb->restype, buf, sizeof buf)) +
                  " is not a group of entity data");
}

// A text held with a NUL in it (a file's ^@) reaches a module up to the NUL: given back so,
// it is the same text, and stays whole.
bool sameAsSeen(const std::string& held, const char* given, size_t n) {
    if (n > held.size() || std::memcmp(held.data(), given, n) != 0) return false;
    return n == held.size() || held[n] == '\0';
}

// The entity holds the text (as sameAsSeen sees it) in a group of the code: a file's own text,
// given back.
bool entityHoldsText(const Entity* e, short code, const char* text, size_t n) {
    if (e == nullptr) return false;
    auto same = [&](const Group& g) {
        const auto* t = std::get_if<std::string>(&g.value);
        return g.code == code && t != nullptr && sameAsSeen(*t, text, n);
    };
    if (std::any_of(e->data.begin(), e->data.end(), same)) return true;
    return std::any_of(e->xdata.begin(), e->xdata.end(),
                       [&](const XData& x) { return std::any_of(x.items.begin(), x.items.end(), same); });
}

// Checks one application's extended data items as the CAD program does; a text over 255 bytes
// that the entity holds already (a file's, such as one whose characters became \U+XXXX
// escapes in the code page) is given back, not added.
bool checkXDataItems(const XData& x, const Entity* e) {
    int depth = 0;
    for (const Group& g : x.items) {
        if (const auto* s = std::get_if<std::string>(&g.value)) {
            if (s->size() > kMaxXDataString && !entityHoldsText(e, g.code, s->data(), s->size()))
                return refuse("extended data of " + x.app + ": a text of group " +
                              std::to_string(g.code) + " has " + std::to_string(s->size()) +
                              " bytes, more than 255");
            if (g.code == 1002) {
                if (*s == "{") ++depth;
                else if (*s == "}" && depth > 0) --depth;
                else return refuse("extended data of " + x.app + ": group 1002 is \"" + *s +
                                   "\" where a balanced { or } is expected");
            }
            if (g.code == 1004 && (s->size() % 2 != 0 || !isHex(*s)))
                return refuse("extended data of " + x.app + ": group 1004 is not binary data in hex");
        }
    }
    if (depth != 0) return refuse("extended data of " + x.app + ": a { of group 1002 is not closed");
    return true;
}

// True when the record reads as a group of entity data, as groupOfRecord finds; what it
// refuses is refused by groupOfRecord itself, so that the refusal is the same.
bool recordReads(const resbuf* rb, Drawing& d) {
    switch (detail::quickGroupKind(rb->restype)) {
    case GroupKind::Real:
    case GroupKind::Point:
    case GroupKind::Int16:
    case GroupKind::Int32:
        return true;
    case GroupKind::Text:
        if (rb->resval.rstring != nullptr) return true;
        break;
    case GroupKind::Handle:
        if (referenceOf(d, rb->resval.rlname)) return true;
        break;
    default:
        break;
    }
    Group scratch;
    return groupOfRecord(rb, d, &scratch);
}

// A text that the drawing's code page cannot hold could never be saved: it is refused where it
// enters, unless the entity holds it already in a group of the same code (a file's own bytes,
// which are kept as they are).
bool textHeld(const Drawing& d, short code, const char* text, const Entity* e) {
    // Most texts are ASCII, which every code page holds: looked at in one pass.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && *p < 0x80) ++p;
    if (*p == 0) return true;
    const std::string_view s(text);
    if (dxf::codePageHolds(d.codePage, s)) return true;
    if (entityHoldsText(e, code, s.data(), s.size())) return true;
    return refuse("the text of group " + std::to_string(code) + " is not valid in code page " + d.codePage);
}

// True when the definition groups of a chain that ends (those before -3, but for -1, 0 and 5)
// have the codes of data, in its order.
bool followsData(const resbuf* chain, const std::vector<Group>& data) {
    size_t k = 0;
    for (const resbuf* rb = chain; rb != nullptr; rb = rb->rbnext) {
        const short code = rb->restype;
        if (code == -1 || code == 0 || code == RTDXF0 || code == 5) continue;
        if (code == -3) break;
        if (k == data.size() || data[k].code != code) return false;
        ++k;
    }
    return k == data.size();
}

// Reads a chain into its parts. Definition groups come first (with -1, 0 and 5 taken apart),
// then optionally -3 and, per application, 1001 and its items. distinct: lengthBeforeLoop of
// the chain, which is refused when it loops. entity: the entity modified (null for a new one);
// when its definition groups have their codes in their order, they are only checked
// (out->direct).
bool parseChain(const resbuf* chain, size_t distinct, Drawing& d, ParsedChain* out,
                const Entity* entity = nullptr) {
    const std::vector<Group>* follow = entity != nullptr ? &entity->data : nullptr;
    out->direct = distinct == 0 && follow != nullptr && followsData(chain, *follow);
    if (!out->direct) {
        // Room for every record up front: one allocation instead of growing group by group.
        size_t records = distinct;
        if (records == 0)
            for (const resbuf* rb = chain; rb != nullptr; rb = rb->rbnext) ++records;
        out->data.reserve(records);
    }
    size_t index = 0;
    bool inXData = false;
    char buf[32];
    for (const resbuf* rb = chain; rb != nullptr; rb = rb->rbnext, ++index) {
        if (distinct != 0 && index == distinct) return refuse(kChainLoops);
        short code = rb->restype;
        if (!inXData) {
            if (code == -1) {
                if (!out->hasName) {
                    out->hasName = true;
                    out->name[0] = rb->resval.rlname[0];
                    out->name[1] = rb->resval.rlname[1];
                }
                continue;
            }
            if (code == 0 || code == RTDXF0) {
                if (rb->resval.rstring == nullptr) return refuse("group 0 has no entity type");
                if (out->type != nullptr) return refuse("group 0 appears twice");
                out->type = rb->resval.rstring;
                if (*out->type == '\0') return refuse("group 0 has an empty entity type");
                continue;
            }
            if (code == 5) {
                if (!parseHandle(rb->resval.rstring, &out->handle))
                    return refuse("group 5 is not a handle");
                out->hasHandle = true;
                continue;
            }
            if (code == -3) {
                inXData = true;
                continue;
            }
            if (code < 0 || code >= 1000)
                return refuse(std::string(describeCode(code, buf, sizeof buf)) +
                              " is not a group of definition data");
            if (out->direct ? !recordReads(rb, d) : !groupOfRecord(rb, d, &out->data.emplace_back())) return false;
            if (detail::quickGroupKind(code) == GroupKind::Text && !textHeld(d, code, rb->resval.rstring, entity))
                return false;
            continue;
        }
        if (code == 1001) {
            if (rb->resval.rstring == nullptr || rb->resval.rstring[0] == '\0')
                return refuse("group 1001 has no application name");
            const char* app = rb->resval.rstring;
            const size_t n = std::strlen(app);
            const std::string* spelling = registeredSpelling(d, app, n);
            if (spelling == nullptr)
                return refuse("application " + std::string(app) + " is not registered in the drawing");
            for (const XData& x : out->xdata) {
                if (detail::sameFoldedName(x.app.data(), x.app.size(), app, n, d.isDbcs()))
                    return refuse("application " + std::string(app) + " appears twice in the extended data");
            }
            out->addApp(*spelling);
            continue;
        }
        if (out->xdata.empty())
            return refuse("extended data must begin with group 1001, the application name");
        if (code < 1000 || code > 1071)
            return refuse(std::string(describeCode(code, buf, sizeof buf)) +
                          " is not a group of extended data");
        if (!groupOfRecord(rb, d, &out->xdata.back().items.emplace_back())) return false;
        if (detail::quickGroupKind(code) == GroupKind::Text && !textHeld(d, code, rb->resval.rstring, entity))
            return false;
    }
    for (const XData& x : out->xdata) {
        if (!checkXDataItems(x, entity)) return false;
    }
    return true;
}


void keepWholeText(const Group& old, Group& merged) {
    const auto* held = std::get_if<std::string>(&old.value);
    auto* given = std::get_if<std::string>(&merged.value);
    if (held != nullptr && given != nullptr && held->size() > given->size() &&
        sameAsSeen(*held, given->data(), given->size()))
        *given = *held;
}

// A point that replaces old keeps old's form: a lone coordinate from a file stays one, and
// two dimensions stay two, as long as what it lacked is 0.
void keepPointForm(const Group& old, Group& merged) {
    if (const auto* p = std::get_if<Point3>(&merged.value)) {
        if (std::holds_alternative<double>(old.value) && p->y == 0.0 && p->z == 0.0) {
            const double x = p->x;
            merged.value = x;
        } else if (old.dims == 2 && p->z == 0.0) {
            merged.dims = 2;
        }
    }
}

// The value of a record that groupOfRecord accepted, written into the entity's group of its
// code as the merge gives it: the group takes the record's value, in the form keepPointForm
// keeps, and a text reuses the group's own room.
void assignRecord(const resbuf* rb, Drawing& d, Group& target) {
    uint8_t dims = 3;
    switch (detail::quickGroupKind(rb->restype)) {
    case GroupKind::Text:
        if (auto* text = std::get_if<std::string>(&target.value)) {
            // Most stay as they are: the same bytes, or the text up to a NUL it holds.
            const char* given = rb->resval.rstring;
            const size_t n = std::strlen(given);
            if (!sameAsSeen(*text, given, n)) text->assign(given, n);
        } else {
            target.value.emplace<std::string>(rb->resval.rstring);
        }
        break;
    case GroupKind::Int64:
        target.value = static_cast<int64_t>(std::strtoll(rb->resval.rstring, nullptr, 10));
        break;
    case GroupKind::Real:
        target.value = rb->resval.rreal;
        break;
    case GroupKind::Point: {
        const Point3 p{rb->resval.rpoint[0], rb->resval.rpoint[1], rb->resval.rpoint[2]};
        if (std::holds_alternative<double>(target.value) && p.y == 0.0 && p.z == 0.0) {
            target.value = p.x;  // a lone coordinate from a file stays one
        } else {
            if (target.dims == 2 && p.z == 0.0) dims = 2;
            target.value = p;
        }
        break;
    }
    case GroupKind::Int16:
        target.value = static_cast<int16_t>(rb->resval.rint);
        break;
    case GroupKind::Int32:
        target.value = static_cast<int32_t>(rb->resval.rlong);
        break;
    case GroupKind::Handle:
        target.value = HandleRef{*referenceOf(d, rb->resval.rlname)};
        break;
    case GroupKind::None:
        break;
    }
    target.dims = dims;
}

// Writes the definition groups of a chain parsed direct into the entity's groups, in order.
void applyDefinition(const resbuf* chain, Drawing& d, std::vector<Group>& data) {
    size_t k = 0;
    for (const resbuf* rb = chain; rb != nullptr && k < data.size(); rb = rb->rbnext) {
        const short code = rb->restype;
        if (code == -1 || code == 0 || code == RTDXF0 || code == 5) continue;
        if (code == -3) break;
        assignRecord(rb, d, data[k++]);
    }
}

// The layer a chain parsed direct gives: the text of its first definition group 8 ("0" when
// the entity has none, since the codes are the entity's).
const char* directLayer(const resbuf* chain) {
    for (const resbuf* rb = chain; rb != nullptr; rb = rb->rbnext) {
        if (rb->restype == -3) break;
        if (rb->restype == 8) return rb->resval.rstring;
    }
    return "0";
}

// Definition data after a modification: the groups of each code named in the chain take the
// chain's values, in place, occurrence by occurrence; groups of codes the chain does not name
// stay as they were, as the CAD program keeps what an entmod list leaves out. A point keeps
// the form it was read in (two dimensions, or a lone x) as long as what it lacked stays 0.
std::vector<Group> mergeData(const std::vector<Group>& old, std::vector<Group>& given) {
    std::vector<int16_t> named;
    named.reserve(given.size());
    for (const Group& g : given) named.push_back(g.code);
    std::sort(named.begin(), named.end());
    std::vector<uint8_t> used(given.size(), 0);  // bytes: looked at for every group of old
    auto takeNext = [&](int16_t code) -> Group* {
        for (size_t i = 0; i < given.size(); ++i) {
            if (!used[i] && given[i].code == code) {
                used[i] = 1;
                return &given[i];
            }
        }
        return nullptr;
    };
    std::vector<Group> out;
    out.reserve(old.size() > given.size() ? old.size() : given.size());
    for (const Group& g : old) {
        if (!std::binary_search(named.begin(), named.end(), g.code)) {
            out.push_back(g);
            continue;
        }
        if (Group* n = takeNext(g.code)) {
            Group merged = std::move(*n);
            keepPointForm(g, merged);
            keepWholeText(g, merged);
            out.push_back(std::move(merged));
        }
    }
    for (size_t i = 0; i < given.size(); ++i) {
        if (!used[i]) out.push_back(std::move(given[i]));
    }
    return out;
}

// The layer as Entity::layer reads it, without an entity to read it from or a copy.
const std::string& layerOf(const std::vector<Group>& data) {
    static const std::string layer0 = "0";
    for (const Group& g : data) {
        if (g.code == 8) {
            if (const auto* s = std::get_if<std::string>(&g.value)) return *s;
        }
    }
    return layer0;
}

// Extended data after a modification: each application named takes the items given, in its
// place (new ones at the end); one named without items loses its data; the others stay. First
// worked out as references into the entity's and the chain's data, to count its bytes before
// anything changes; then done on the entity by mergeXDataInPlace, in the same steps.
struct XDataView {
    const std::string* app;
    const std::vector<Group>* items;
};

size_t mergedXDataSize(const Drawing& d, const std::vector<XData>& old, const std::vector<XData>& given) {
    static std::vector<XDataView> out;  // kept for its room
    out.clear();
    for (const XData& o : old) out.push_back(XDataView{&o.app, &o.items});
    for (const XData& x : given) {
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const XDataView& o) { return sameName(d, *o.app, x.app); });
        if (x.items.empty()) {
            if (it != out.end()) out.erase(it);
        } else if (it != out.end()) {
            it->items = &x.items;
        } else {
            out.push_back(XDataView{&x.app, &x.items});
        }
    }
    size_t total = 0;
    for (const XDataView& x : out) {
        total += 2 + x.app->size();
        for (const Group& g : *x.items) total += detail::xdataItemSize(g);
    }
    return total;
}

// The merge of extended data done on the entity's own, moving what the chain gives; the
// chain's vectors take the entity's old items in exchange, to be used again.
void mergeXDataInPlace(const Drawing& d, std::vector<XData>& xdata, std::vector<XData>& given) {
    for (XData& x : given) {
        auto it = std::find_if(xdata.begin(), xdata.end(),
                               [&](const XData& o) { return sameName(d, o.app, x.app); });
        if (x.items.empty()) {
            if (it != xdata.end()) xdata.erase(it);
        } else if (it != xdata.end()) {
            for (size_t i = 0; i < it->items.size() && i < x.items.size(); ++i) {
                if (it->items[i].code != x.items[i].code) continue;
                keepWholeText(it->items[i], x.items[i]);
                keepPointForm(it->items[i], x.items[i]);
            }
            it->items.swap(x.items);
        } else {
            xdata.push_back(std::move(x));
        }
    }
}

bool refuseXDataSize(size_t size) {
    return refuse("extended data of " + std::to_string(size) +
                  " bytes would exceed the limit of 16383 bytes per entity");
}

bool checkXDataSize(std::vector<XData>& xdata) {
    // Counted by Entity::xdataSize on a probe that borrows the data for the count.
    Entity probe;
    probe.xdata.swap(xdata);
    size_t size = probe.xdataSize();
    probe.xdata.swap(xdata);
    if (size > kMaxXDataSize) return refuseXDataSize(size);
    return true;
}

// Symbol table names as the CAD program accepts them: 1 to 255 bytes, no control characters
// and none of < > / \ " : ; ? * | , = `.
struct NameBytes {
    bool bad[256] = {};
    NameBytes() {
        for (int c = 0; c < 0x20; ++c) bad[c] = true;
        bad[0x7F] = true;
        for (const char* p = "<>/\\\":;?*|,=`"; *p != '\0'; ++p) bad[static_cast<unsigned char>(*p)] = true;
    }
};
const NameBytes nameBytes;

bool validSymbolName(const char* name, size_t n, bool dbcs) {
    if (n == 0 || n > kMaxSymbolName) return false;
    for (size_t i = 0; i < n; ++i) {
        auto ch = static_cast<unsigned char>(name[i]);
        if (dbcs && ch >= 0x81 && ch <= 0xFE && i + 1 < n) {
            ++i;
            continue;
        }
        if (nameBytes.bad[ch]) return false;
    }
    return true;
}

// Entity types that entmake can make: the graphical entities of a drawing. Table entries,
// blocks and objects are not made this way.
bool makeableType(const std::string& type) {
    static const std::set<std::string> types = {
        "3DFACE", "3DSOLID", "ARC", "ATTDEF", "ATTRIB", "BODY", "CIRCLE", "DIMENSION",
        "ELLIPSE", "HATCH", "IMAGE", "INSERT", "LEADER", "LINE", "LWPOLYLINE", "MLINE",
        "MTEXT", "OLE2FRAME", "OLEFRAME", "POINT", "POLYLINE", "RAY", "REGION", "SEQEND",
        "SHAPE", "SOLID", "SPLINE", "TEXT", "TOLERANCE", "TRACE", "VERTEX", "VIEWPORT",
        "WIPEOUT", "XLINE"};
    return types.count(type) != 0;
}

}  // namespace
}  // namespace khost

using namespace khost;

extern "C" {

// The entity operations of ads.h. Each says which of its rules are the CAD program's documented
// behaviour ("as the CAD program") and which are this host's choice where that behaviour is not
// written down ("ours"). Every refusal changes nothing at all and answers RTERROR; why it
// refused is kept for tests (lastRefusal), the module sees only the status.

// acdbEntGet. As the CAD program: -1 (the entity's name), 0 (its type), 5 (its handle in
// upper-case hex), then the definition groups in their order, a point as one group of its
// x code; handle references (320-369, 390-399, 480-481) as entity names; null for a name that is
// no live entity of an open drawing. Ours: objects that are no entities (owners, dictionaries)
// get names of their own, the same name for the same handle every time; a null reference
// (handle 0) is the name (0 0); 64-bit integers (160-169), which have no result type here, are
// their decimal text; groups of codes that hold no value are not shown, and acdbEntMod keeps
// them.
KHOST_API struct resbuf* acdbEntGet(const ads_name ent) {
    if (ent == nullptr) return nullptr;
    Drawing* d = detail::drawingById(ent[0]);
    Entity* e = d ? d->entity(ent) : nullptr;
    if (e == nullptr) return nullptr;
    return entityChain(*d, *e, [](const XData&) { return false; });
}

// acdbEntGetX. As the CAD program: what acdbEntGet gives, then -3 and, for each application of
// the entity whose name matches one of the list's RTSTR patterns (the acutWcMatch wildcards,
// without regard to case; "*" for all), its 1001 and its items in the entity's order; no -3 when
// no application matches. Ours: records of the list that are no RTSTR are passed over.
KHOST_API struct resbuf* acdbEntGetX(const ads_name ent, const struct resbuf* apps) {
    if (ent == nullptr) return nullptr;
    Drawing* d = detail::drawingById(ent[0]);
    Entity* e = d ? d->entity(ent) : nullptr;
    if (e == nullptr) return nullptr;
    // The patterns, read where the caller keeps them for the length of this call. One without
    // wildcards compares as a name, without making a text of it.
    struct Pattern {
        const char* text;
        size_t size;
        bool plain;
    };
    // Most lists name an application or two: those are kept on the stack.
    constexpr size_t kFew = 8;
    Pattern few[kFew];
    std::vector<Pattern> more;
    size_t count = 0;
    const size_t distinct = lengthBeforeLoop(apps);
    size_t index = 0;
    for (const resbuf* a = apps; a != nullptr && (distinct == 0 || index < distinct);
         a = a->rbnext, ++index) {
        if (a->restype == RTSTR && a->resval.rstring != nullptr) {
            const char* text = a->resval.rstring;
            const Pattern p{text, std::strlen(text), std::strpbrk(text, detail::kWildcardChars) == nullptr};
            if (count < kFew) {
                few[count] = p;
            } else {
                if (more.empty()) more.assign(few, few + kFew);
                more.push_back(p);
            }
            ++count;
        }
    }
    const Pattern* patterns = count <= kFew ? few : more.data();
    const bool dbcs = d->isDbcs();
    return entityChain(*d, *e, [&](const XData& x) {
        return std::any_of(patterns, patterns + count, [&](const Pattern& p) {
            if (p.plain) return detail::sameFoldedName(x.app.data(), x.app.size(), p.text, p.size, dbcs);
            return detail::wcMatch(x.app, std::string(p.text, p.size), dbcs);
        });
    });
}

// acdbEntMod. As the CAD program: the entity is the one the first -1 group names; refused when
// it names no live entity, when group 0 names another type or 5 another handle, when extended
// data names an application never registered, holds a text over 255 bytes, or would make more
// than 16,383 bytes (Entity::xdataSize), and when the entity's layer or its new layer is
// locked. Codes the list leaves out keep their groups, as the CAD program keeps what an entmod
// list does not name; a 1001 with nothing behind it removes that application's data.
// Ours, where the CAD program's checks are not written down: the -1 may name an entity of any
// open drawing; refused besides are a record that is no group of definition data (result type
// codes, codes that hold no value, codes of 1000 and up before -3), a handle reference that
// names no object (a null one stays null), extended data that does not begin with 1001, names
// one application twice, holds a group outside 1000-1071, unbalanced 1002 braces or 1004 that
// is not hex, a text that the drawing's code page cannot hold (it could never be saved; a text
// the entity already holds in a group of that code is kept as it is), a chain that links back
// into itself, and Faults::refuseEntMod. Each code the list names takes the list's groups of
// that code, occurrence by occurrence, in place, extra ones last; each application named takes
// the items given, in its place, a new one last. A layer the entity moves onto joins the table.
KHOST_API int acdbEntMod(const struct resbuf* ent) {
    detail::clearLastRefusal();
    if (ent == nullptr) return refused("no chain to modify the entity with");
    // A chain that loops is refused; the search for its -1 goes over its distinct records only.
    const size_t distinct = lengthBeforeLoop(ent);
    const resbuf* first = ent;
    for (size_t walked = 1; first != nullptr && first->restype != -1; ++walked) {
        if (walked == distinct) return refused(kChainLoops);
        first = first->rbnext;
    }
    if (first == nullptr) return refused("the chain has no entity name (group -1)");
    Drawing* d = detail::drawingById(first->resval.rlname[0]);
    Entity* e = d ? d->entity(first->resval.rlname) : nullptr;
    if (e == nullptr) return refused("group -1 names no entity of an open drawing");

    // Parsed into a scratch kept for its room: a modification then allocates nothing of its
    // own in the common case. acdbEntMod calls nothing that could call it again.
    static ParsedChain parsed;
    parsed.clear();
    if (!parseChain(ent, distinct, *d, &parsed, e)) return RTERROR;
    if (parsed.type != nullptr &&
        !detail::sameFoldedName(parsed.type, std::strlen(parsed.type), e->type.data(), e->type.size(), d->isDbcs()))
        return refused("the type of " + e->type + " cannot be changed to " + parsed.type);
    if (parsed.hasHandle && parsed.handle != e->handle)
        return refused("the handle of an entity cannot be changed");

    // The merge is worked out before anything changes, so that every refusal below leaves the
    // entity as it was. A chain that names the entity's codes in its order (an entget list given
    // back) was parsed direct and is written into the entity's groups in place.
    std::vector<Group> data;
    static std::string directLayerName;  // kept for its room
    const std::string& oldLayer = layerOf(e->data);
    bool layerKept = false;  // the chain's layer is the entity's, byte for byte
    if (parsed.direct) {
        const char* given = directLayer(ent);
        layerKept = sameAsSeen(oldLayer, given, std::strlen(given));
        if (!layerKept) directLayerName.assign(given);
    } else {
        data = mergeData(e->data, parsed.data);
    }
    const std::string& newLayer = layerKept ? oldLayer : parsed.direct ? directLayerName : layerOf(data);
    const int16_t* oldFlags = d->layerFlags(oldLayer);
    if (oldFlags != nullptr && (*oldFlags & 4) != 0)
        return refused("the entity is on locked layer " + oldLayer);
    const bool sameLayer = newLayer == oldLayer;
    if (!sameLayer && d->isLayerLocked(newLayer)) return refused("layer " + newLayer + " is locked");
    // An entity read with more (its texts' characters made \U+XXXX escapes) may keep it.
    const size_t xdataSize = mergedXDataSize(*d, e->xdata, parsed.xdata);
    if (xdataSize > kMaxXDataSize && xdataSize > e->xdataSize()) {
        refuseXDataSize(xdataSize);
        return RTERROR;
    }
    if (detail::entModRefused()) return refused("the host refuses modifications (fault)");

    // A layer the entity is moved onto joins the table; one it stays on is left as the file
    // has it, with or without a record, as a plain open and save leaves it.
    if (!sameLayer && !d->hasLayer(newLayer)) d->addLayer(newLayer);
    if (parsed.direct) {
        applyDefinition(ent, *d, e->data);
    } else {
        e->data.swap(data);
    }
    mergeXDataInPlace(*d, e->xdata, parsed.xdata);
    d->noteChange();
    return RTNORM;
}

// acdbRegApp. As the CAD program: RTNORM when the name is registered now; registering a name
// again is harmless and answers RTERROR, as regapp gives nil, with nothing changed; names
// compare without regard to case. Ours: a valid name is 1 to 255 bytes without a control
// character or any of < > / \ " : ; ? * | , = `, in bytes the drawing's code page holds.
KHOST_API int acdbRegApp(const char* appname) {
    detail::clearLastRefusal();
    Drawing* d = currentDrawing();
    if (d == nullptr) return refused("no drawing is open");
    if (appname == nullptr) return refused("no application name");
    const size_t n = std::strlen(appname);
    if (!validSymbolName(appname, n, d->isDbcs()))
        return refused(std::string("not a valid application name: ") + appname);
    // Modules register their name before every write: this refusal is the common answer.
    if (registeredSpelling(*d, appname, n) != nullptr) {
        detail::setLastRefusal("application ", appname, n, " is already registered");
        return RTERROR;
    }
    if (!dxf::codePageHolds(d->codePage, std::string_view(appname, n)))
        return refused("the application name is not valid in code page " + d->codePage);
    d->registerApp(appname);  // not there, as registeredSpelling found
    d->noteChange();
    return RTNORM;
}

// acdbEntMake. As the CAD program: the chain begins with group 0 (or RTDXF0) naming the type;
// -1 and 5 are ignored and the handle is fresh; a missing layer is "0" and a new layer joins the
// table; the entity goes last in the current drawing. Ours: only graphical entity types are
// made (table entries, blocks and objects are refused); extended data and texts are checked as
// acdbEntMod checks them; the groups a type requires are not checked.
KHOST_API int acdbEntMake(const struct resbuf* ent) {
    detail::clearLastRefusal();
    Drawing* d = currentDrawing();
    if (d == nullptr) return refused("no drawing is open");
    if (ent == nullptr || (ent->restype != 0 && ent->restype != RTDXF0))
        return refused("a new entity's chain must begin with group 0");
    ParsedChain parsed;
    if (!parseChain(ent, lengthBeforeLoop(ent), *d, &parsed)) return RTERROR;
    const std::string given = parsed.type != nullptr ? parsed.type : "";
    std::string type = detail::foldName(given, false);
    if (!makeableType(type)) return refused("cannot make an entity of type " + given);

    std::vector<Group> data = std::move(parsed.data);
    bool hasLayer = std::any_of(data.begin(), data.end(), [](const Group& g) { return g.code == 8; });
    if (!hasLayer) {
        Group layer;
        layer.code = 8;
        layer.value = std::string("0");
        data.insert(data.begin(), std::move(layer));
    }
    std::vector<XData> xdata;
    for (XData& x : parsed.xdata) {
        if (!x.items.empty()) xdata.push_back(std::move(x));
    }
    if (!checkXDataSize(xdata)) return RTERROR;
    const std::string layer = layerOf(data);
    if (!d->hasLayer(layer)) d->addLayer(layer);
    d->addEntity(std::move(type), std::move(data), std::move(xdata));
    d->noteChange();
    return RTNORM;
}

// acdbEntDel. As the CAD program: erases the entity; on an erased one, restores it; refused on a
// locked layer.
KHOST_API int acdbEntDel(const ads_name ent) {
    detail::clearLastRefusal();
    if (ent == nullptr) return refused("no entity name");
    Drawing* d = detail::drawingById(ent[0]);
    Entity* e = d ? anyEntity(*d, ent) : nullptr;
    if (e == nullptr) return refused("the name is not an entity of an open drawing");
    if (d->isLayerLocked(e->layer())) return refused("the entity is on locked layer " + e->layer());
    e->erased = !e->erased;
    d->noteChange();
    return RTNORM;
}

// acdbEntNext, acdbEntLast. As the CAD program: the entities not erased, in drawing order, from
// the first (ent null) or from ent, which may itself be erased; acdbEntNext steps into the
// vertices and attributes that follow a polyline or insert, acdbEntLast never names one.
KHOST_API int acdbEntNext(const ads_name ent, ads_name result) {
    if (result == nullptr) return RTERROR;
    Drawing* d = nullptr;
    Entity* next = nullptr;
    if (ent == nullptr) {
        d = currentDrawing();
        next = d ? d->firstEntity() : nullptr;
    } else {
        d = detail::drawingById(ent[0]);
        Entity* e = d ? anyEntity(*d, ent) : nullptr;
        next = e ? d->nextEntity(*e) : nullptr;
    }
    if (next == nullptr) return RTERROR;
    d->nameOf(*next, result);
#if defined(__GNUC__)
    // A program stepping through the drawing reads each entity in turn, most of them only once:
    // the groups of the entity after this one are fetched while this one is worked on, since on
    // a large drawing they are far out of the cache by then.
    if (next->id < d->entities().size()) {
        const Entity& after = *d->entities()[next->id];
        const char* groups = reinterpret_cast<const char*>(after.data.data());
        const size_t bytes = after.data.size() * sizeof(Group);
        for (size_t at = 0; at < bytes && at < 512; at += 64) __builtin_prefetch(groups + at);
    }
#endif
    return RTNORM;
}

KHOST_API int acdbEntLast(ads_name result) {
    if (result == nullptr) return RTERROR;
    Drawing* d = currentDrawing();
    Entity* e = d ? d->lastEntity() : nullptr;
    if (e == nullptr) return RTERROR;
    d->nameOf(*e, result);
    return RTNORM;
}

// acdbHandEnt. As the CAD program: the entity of a handle of the current drawing, also an erased
// one, so that acdbEntDel can restore it. Ours: 1 to 16 hex digits.
KHOST_API int acdbHandEnt(const char* handle, ads_name entres) {
    if (entres == nullptr) return RTERROR;
    Drawing* d = currentDrawing();
    uint64_t h = 0;
    if (d == nullptr || !parseHandle(handle, &h)) return RTERROR;
    Entity* e = d->entityByHandle(h);
    if (e == nullptr) return RTERROR;
    d->nameOf(*e, entres);
    return RTNORM;
}

}  // extern "C"
