// Entity data as the module sees it: entget, entgetx, entmod, entmake, entdel, stepping and
// handles. Entities are kept as groups; these operations turn them into result-buffer chains
// owned by the module and back, refusing whatever the CAD program refuses.
#include "db/db.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace khost {
namespace {

using detail::GroupKind;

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

// A handle as the CAD program writes it: 1 to 16 hex digits.
inline bool parseHandle(const char* text, uint64_t* out) {
    if (text == nullptr) return false;
    const auto h = text::parseHandle(text);
    if (!h) return false;
    *out = *h;
    return true;
}

bool isHex(std::string_view s) {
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
    return khost::text::sameFoldedName(a, b, d.isDbcs());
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

// n bytes of a and b the same, the short names that are compared most in place.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return a0 == b0 && a1 == b1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The spelling of an application name as the APPID table holds it; null when it is not there.
const std::string* registeredSpelling(const Drawing& d, const char* name, size_t n) {
    return d.registeredApp(name, n);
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
    if (const auto* h = std::get_if<HandleRef>(&v)) return text::handleText(h->handle);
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

// --- entity data shown as a chain (entget, entgetx)

// A few elements in the frame of a call, more on the heap: most chains fit the room kept here,
// so that reading or making one allocates nothing of its own.
template <class T, size_t N>
class Few {
public:
    Few() = default;
    Few(const Few&) = delete;
    Few& operator=(const Few&) = delete;
    void push_back(const T& v) {
        if (size_ < N) {
            few_[size_++] = v;
            return;
        }
        if (size_ == N) more_.assign(few_, few_ + N);
        more_.push_back(v);
        ++size_;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return size_ <= N ? few_ : more_.data(); }
    T* end() { return begin() + size_; }
    const T* begin() const { return size_ <= N ? few_ : more_.data(); }
    const T* end() const { return begin() + size_; }
    T& operator[](size_t i) { return begin()[i]; }
    T& back() { return begin()[size_ - 1]; }

private:
    T few_[N];
    std::vector<T> more_;
    size_t size_ = 0;
};


// A text shown for a group whose value a file stored in another kind; null when it cannot be
// made. Texts are copied whole: a module reads them as C texts, up to a first NUL.
KHOST_COLD char* convertedText(const GroupValue& v) {
    const std::string text = textOf(v);
    return detail::copyText(text.data(), text.size());
}

KHOST_COLD uint64_t convertedHandle(const GroupValue& v) {
    uint64_t h = 0;
    if (const auto* s = std::get_if<std::string>(&v)) parseHandle(s->c_str(), &h);
    return h;
}

// Writes the record entget shows of a group of the kind given (not None) into rb, a record made
// zeroed; false when its text cannot be made. Each kind's own form of value first, the forms a
// file may have stored in its place after.
inline bool showGroup(resbuf* rb, const Group& g, GroupKind kind, Drawing& d) {
    rb->restype = g.code;
    const GroupValue& v = g.value;
    switch (kind) {
    case GroupKind::Text:
        if (const auto* s = std::get_if<std::string>(&v)) {
            rb->resval.rstring = detail::copyText(s->data(), s->size());
            return rb->resval.rstring != nullptr;
        }
        rb->resval.rstring = convertedText(v);
        return rb->resval.rstring != nullptr;
    case GroupKind::Int64:
        rb->resval.rstring = convertedText(v);
        return rb->resval.rstring != nullptr;
    case GroupKind::Real:
        if (const auto* r = std::get_if<double>(&v)) rb->resval.rreal = *r;
        else rb->resval.rreal = realOf(v);
        return true;
    case GroupKind::Point:
        if (const auto* p = std::get_if<Point3>(&v)) {
            rb->resval.rpoint[0] = p->x;
            rb->resval.rpoint[1] = p->y;
            rb->resval.rpoint[2] = p->z;
        } else {
            rb->resval.rpoint[0] = realOf(v);
        }
        return true;
    case GroupKind::Int16:
        if (const auto* i = std::get_if<int16_t>(&v)) rb->resval.rint = *i;
        else rb->resval.rint = static_cast<short>(integerOf(v));
        return true;
    case GroupKind::Int32:
        if (const auto* l = std::get_if<int32_t>(&v)) rb->resval.rlong = *l;
        else rb->resval.rlong = static_cast<int32_t>(integerOf(v));
        return true;
    case GroupKind::Handle: {
        const auto* hr = std::get_if<HandleRef>(&v);
        const uint64_t h = hr != nullptr ? hr->handle : convertedHandle(v);
        if (h != 0) d.nameOfHandle(h, rb->resval.rlname);  // a null reference stays (0 0)
        return true;
    }
    case GroupKind::None:
        break;
    }
    return true;
}

// The records entget shows of a run of groups.
size_t shownGroups(const std::vector<Group>& groups) {
    const GroupKind* kinds = detail::groupKindTable;
    size_t n = 0;
    for (const Group& g : groups) n += detail::quickGroupKind(g.code, kinds) != GroupKind::None;
    return n;
}

// Fills records from *at on from a run of groups, skipping what entget does not show, and moves
// *at past them; false when a text cannot be made.
bool showGroups(resbuf** at, const std::vector<Group>& groups, Drawing& d) {
    const GroupKind* kinds = detail::groupKindTable;
    resbuf* rb = *at;
    for (const Group& g : groups) {
        const GroupKind kind = detail::quickGroupKind(g.code, kinds);
        if (kind == GroupKind::None) continue;
        if (!showGroup(rb, g, kind, d)) return false;
        rb = rb->rbnext;
    }
    *at = rb;
    return true;
}

bool setText(resbuf* rb, short code, const char* text, size_t n) {
    rb->restype = code;
    rb->resval.rstring = detail::copyText(text, n);
    return rb->resval.rstring != nullptr;
}

// The chain of entget (-1, 0, 5, the definition groups) and then, for each application with
// items that wanted(x) accepts, -3 once, its 1001 and its items. The records are counted first
// and made
// in one run, each counted by the allocation fault in turn, then filled in one pass; null, with
// nothing left, when one of them or a text cannot be made.
template <class Wanted>
resbuf* entityChain(Drawing& d, const Entity& e, Wanted wanted) {
    // An application without items (a file's bare 1001) is not shown: given back, a 1001 with
    // nothing behind it would remove it. The CAD program holds no such data.
    auto showsApp = [&](const XData& x) { return !x.items.empty() && wanted(x); };
    size_t n = 3 + shownGroups(e.data);
    // The applications shown, asked once each.
    Few<const XData*, 8> shown;
    for (const XData& x : e.xdata) {
        if (!showsApp(x)) continue;
        n += 1 + shownGroups(x.items);
        shown.push_back(&x);
    }
    n += !shown.empty();  // -3
    resbuf* head = detail::newRecords(n, Owner::Module);
    if (head == nullptr) return nullptr;
    resbuf* rb = head;
    rb->restype = -1;
    rb->resval.rlname[0] = d.id();  // the entity's name: its drawing and its id
    rb->resval.rlname[1] = static_cast<int32_t>(e.id);
    rb = rb->rbnext;
    char digits[text::kHandleRoom + 8];  // more room than the digits take: the copy reads them in words
    const char* end = text::putHandle(digits, e.handle);
    bool ok = setText(rb, 0, e.type.data(), e.type.size()) &&
              setText(rb->rbnext, 5, digits, static_cast<size_t>(end - digits));
    if (ok) {
        rb = rb->rbnext->rbnext;
        ok = showGroups(&rb, e.data, d);
    }
    if (ok && !shown.empty()) {
        rb->restype = -3;
        rb = rb->rbnext;
        for (const XData* x : shown) {
            ok = setText(rb, 1001, x->app.data(), x->app.size());
            if (!ok) break;
            rb = rb->rbnext;
            ok = showGroups(&rb, x->items, d);
            if (!ok) break;
        }
    }
    if (!ok) {
        detail::releaseRecords(head);
        return nullptr;
    }
    return head;
}

// The entity a name gives, also when it is erased: the second word of its name is its place
// in the drawing, counted from 1.
inline Entity* anyEntity(Drawing& d, const ads_name name) {
    if (name == nullptr || name[0] != d.id() || name[1] <= 0) return nullptr;
    auto index = static_cast<size_t>(name[1]) - 1;
    if (index >= d.entities().size()) return nullptr;
    return d.entities()[index].get();
}

// The entity a name gives, as Drawing::entity finds it: null when erased.
inline Entity* liveEntity(Drawing& d, const ads_name name) {
    Entity* e = anyEntity(d, name);
    return e != nullptr && !e->erased ? e : nullptr;
}

// --- a chain handed in (entmod, entmake): read once into a description of what it asks, every
// record checked, before anything changes; then applied

// A definition record of the chain. same: it gives the value of the entity's group at its
// place, so that it leaves the group as it is, which was seen by one compare.
struct DefRecord {
    const resbuf* rb;
    bool same;
};

// One application named in the extended data of the chain.
struct AppRecords {
    const std::string* app;  // as the APPID table spells it
    const resbuf* first;     // its first item; null when it has none, which removes its data
    size_t count;            // its items
    size_t bytes;            // its name and items as Entity::xdataSize counts them
    int depth;               // 1002 braces open after its items
};

// What a chain asks of an entity.
struct Change {
    const char* type = nullptr;  // group 0, where the chain holds it; null when absent
    bool hasHandle = false;
    uint64_t handle = 0;
    const char* layer = nullptr;  // the text of the first definition group 8; null when none
    bool layerSame = false;       // that group is one of the same records (the entity's layer)
    // Definition records from the first that give the codes of the entity's groups at their
    // places: record j of these is the one the rule of occurrences gives group j.
    size_t inOrder = 0;
    size_t changing = 0;  // of those, the records that are not the same
    Few<DefRecord, 48> defs;  // the definition records, -1, 0 and 5 apart, in order
    Few<AppRecords, 4> apps;  // the applications of the extended data, in order
};

const char* describeCode(short code, char* buf, size_t size) {
    std::snprintf(buf, size, "group %d", code);
    return buf;
}

KHOST_COLD bool refuseCode(short code, const char* what) {
    char buf[32];
    return refuse(std::string(describeCode(code, buf, sizeof buf)) + what);
}

// A text held with a NUL in it (a file's ^@) reaches a module up to the NUL: given back so,
// it is the same text, and stays whole.
bool sameAsSeen(const std::string& held, const char* given, size_t n) {
    if (n > held.size() || std::memcmp(held.data(), given, n) != 0) return false;
    return n == held.size() || held[n] == '\0';
}

// The entity holds the text (as sameAsSeen sees it) in a group of the code: a file's own text,
// given back.
KHOST_COLD bool entityHoldsText(const Entity* e, short code, const char* text, size_t n) {
    if (e == nullptr) return false;
    auto same = [&](const Group& g) {
        const auto* t = std::get_if<std::string>(&g.value);
        return g.code == code && t != nullptr && sameAsSeen(*t, text, n);
    };
    if (std::any_of(e->data.begin(), e->data.end(), same)) return true;
    return std::any_of(e->xdata.begin(), e->xdata.end(),
                       [&](const XData& x) { return std::any_of(x.items.begin(), x.items.end(), same); });
}

// A text that the drawing's code page cannot hold could never be saved: it is refused where it
// enters, unless the entity holds it already in a group of the same code (a file's own bytes,
// which are kept as they are). ascii: the text is known to be ASCII, which every code page holds.
bool textHeld(const Drawing& d, short code, const char* text, const Entity* e, bool ascii = false) {
    if (!ascii) {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        while (*p != 0 && *p < 0x80) ++p;
        ascii = *p == 0;
    }
    if (ascii) return true;
    const std::string_view s(text);
    if (khost::text::codePageHolds(d.codePage, s)) return true;
    if (entityHoldsText(e, code, s.data(), s.size())) return true;
    return refuse("the text of group " + std::to_string(code) + " is not valid in code page " + d.codePage);
}

// A text given in place of one held is the same text when it has the held bytes, or the held
// bytes up to a NUL the held text holds (a file's ^@, which a module sees as the text's end):
// such a text stays whole. The given text is never read past its end: short ones are compared
// byte by byte, longer ones by strncmp.
inline bool sameText(const std::string& held, const char* given) {
    const size_t n = held.size();
    const char* h = held.c_str();
    if (n < 8) {
        for (size_t i = 0;; ++i) {
            if (given[i] != h[i]) return false;
            if (h[i] == '\0') return true;
        }
    }
    // Up to the held text's end or a NUL in either, which strncmp never reads past.
    return std::strncmp(given, h, n + 1) == 0;
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A file's text in a reference group (a name where a handle belongs, an empty one) shows as the
// reference it reads as, and given back as that it stays the text.
bool sameReference(const resbuf* rb, const GroupValue& v, const Drawing& d) {
    const auto* hr = std::get_if<HandleRef>(&v);
    if (hr == nullptr && !std::holds_alternative<std::string>(v)) return false;
    const uint64_t h = hr != nullptr ? hr->handle : convertedHandle(v);
    const int32_t* name = rb->resval.rlname;
    if (h == 0) return name[0] == 0 && name[1] == 0;
    return d.handleOfName(name) == std::optional<uint64_t>(h);
}

// True when the record, of the group's code, leaves the group as it is (assignRecord would
// change nothing); false when it may change it, which it is then checked for.
bool sameValue(const resbuf* rb, const Group& g, const Drawing& d) {
    const GroupValue& v = g.value;
    switch (detail::quickGroupKind(rb->restype)) {
    case GroupKind::Text: {
        const auto* s = std::get_if<std::string>(&v);
        return s != nullptr && rb->resval.rstring != nullptr && sameText(*s, rb->resval.rstring);
    }
    case GroupKind::Real: {
        const auto* r = std::get_if<double>(&v);
        return r != nullptr && sameBits(*r, rb->resval.rreal);
    }
    case GroupKind::Point: {
        const ads_real* p = rb->resval.rpoint;
        if (const auto* q = std::get_if<Point3>(&v))
            return sameBits(q->x, p[0]) && sameBits(q->y, p[1]) && sameBits(q->z, p[2]);
        // A lone coordinate stays one while what it lacks is 0.
        const auto* x = std::get_if<double>(&v);
        return x != nullptr && sameBits(*x, p[0]) && p[1] == 0.0 && p[2] == 0.0;
    }
    case GroupKind::Int16: {
        const auto* i = std::get_if<int16_t>(&v);
        return i != nullptr && *i == rb->resval.rint;
    }
    case GroupKind::Int32: {
        const auto* l = std::get_if<int32_t>(&v);
        return l != nullptr && *l == rb->resval.rlong;
    }
    case GroupKind::Handle:
        return sameReference(rb, v, d);
    case GroupKind::Int64:
    case GroupKind::None:
        break;
    }
    return false;
}

// The value of a record of a 64-bit code, a decimal text; false when it is none.
bool integerText(const char* s, int64_t* out) {
    if (s == nullptr || *s == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (*end != '\0' || errno == ERANGE) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// Checks a record as a group of definition data of the entity e (null for a new one), as
// assignRecord then reads it.
bool checkDefinition(const resbuf* rb, Drawing& d, const Entity* e) {
    const short code = rb->restype;
    switch (detail::quickGroupKind(code)) {
    case GroupKind::Text:
        if (rb->resval.rstring == nullptr) return refuseCode(code, " has no text");
        return textHeld(d, code, rb->resval.rstring, e);
    case GroupKind::Int64: {
        int64_t v;
        if (rb->resval.rstring == nullptr || rb->resval.rstring[0] == '\0') return refuseCode(code, " has no value");
        if (!integerText(rb->resval.rstring, &v))
            return refuseCode(code, (std::string(" is not an integer: ") + rb->resval.rstring).c_str());
        return true;
    }
    case GroupKind::Real:
    case GroupKind::Point:
    case GroupKind::Int16:
    case GroupKind::Int32:
        return true;
    case GroupKind::Handle:
        if (referenceOf(d, rb->resval.rlname)) return true;
        return refuseCode(code, " names no object of the drawing");
    case GroupKind::None:
        break;
    }
    return refuseCode(code, " is not a group of entity data");
}

// Checks a record as an item of the extended data of application a, and counts it in a:
// its bytes, and the braces of 1002.
bool checkItem(const resbuf* rb, Drawing& d, const Entity* e, AppRecords& a) {
    const short code = rb->restype;
    if (code < 1000 || code > 1071) return refuseCode(code, " is not a group of extended data");
    size_t value = 0;
    switch (detail::quickGroupKind(code)) {
    case GroupKind::Text: {
        const char* s = rb->resval.rstring;
        if (s == nullptr) return refuseCode(code, " has no text");
        // Its length and whether it is ASCII, in one pass.
        unsigned high = 0;
        size_t n = 0;
        while (s[n] != '\0') high |= static_cast<unsigned char>(s[n++]);
        if (!textHeld(d, code, s, e, high < 0x80)) return false;
        // A longer text that the entity holds already (a file's, such as one whose characters
        // became \U+XXXX escapes in the code page) is given back, not added.
        if (n > kMaxXDataString && !entityHoldsText(e, code, s, n))
            return refuse("extended data of " + *a.app + ": a text of group " + std::to_string(code) + " has " +
                          std::to_string(n) + " bytes, more than 255");
        if (code == 1002) {
            if (n == 1 && s[0] == '{') ++a.depth;
            else if (n == 1 && s[0] == '}' && a.depth > 0) --a.depth;
            else return refuse("extended data of " + *a.app + ": group 1002 is \"" + s +
                               "\" where a balanced { or } is expected");
        }
        if (code == 1004 && (n % 2 != 0 || !isHex(s)))
            return refuse("extended data of " + *a.app + ": group 1004 is not binary data in hex");
        value = code == 1004 ? (n + 1) / 2 : n;
        break;
    }
    case GroupKind::Real:
        value = sizeof(double);
        break;
    case GroupKind::Point:
        value = 3 * sizeof(double);
        break;
    case GroupKind::Int16:
        value = sizeof(int16_t);
        break;
    case GroupKind::Int32:
        value = sizeof(int32_t);
        break;
    default:
        return refuseCode(code, " is not a group of extended data");
    }
    a.bytes += 2 + value;
    return true;
}

// The refusal of a chain that links back into itself takes the place of any other: the records
// met on the way round were read twice. Gives false.
KHOST_COLD bool refusedUnlessLoop(const resbuf* chain) {
    if (lengthBeforeLoop(chain) != 0) detail::setLastRefusal(kChainLoops);
    return false;
}

KHOST_COLD bool refuseIn(const resbuf* chain, std::string why) {
    refuse(std::move(why));
    return refusedUnlessLoop(chain);
}

// A walk along a chain that finds where it comes round, if it does (Brent's: a record is kept
// at each power of two of steps, and only a loop leads back to it), in a few instructions a
// record and no memory of its own.
class LoopWatch {
public:
    // True when rb is a record met before on the walk.
    bool again(const resbuf* rb) {
        if (rb == kept_) return true;
        if (--left_ == 0) {
            kept_ = rb;
            power_ *= 2;
            left_ = power_;
        }
        return false;
    }

private:
    const resbuf* kept_ = nullptr;
    size_t power_ = 1;
    size_t left_ = 1;
};

// Reads a chain into c, checking every record. Definition groups come first (with -1, 0 and 5
// taken apart), then optionally -3 and, per application, 1001 and its items. e: the entity
// modified (null for a new one), whose groups the records are compared with at their places
// for as long as they give its codes in its order. A chain that links back into itself is
// refused.
bool readChain(const resbuf* chain, Drawing& d, const Entity* e, Change& c) {
    // The entity's group at the place of the next definition record, while they are in order.
    const Group* group = e != nullptr ? e->data.data() : nullptr;
    const Group* const groupsEnd = e != nullptr ? group + e->data.size() : nullptr;
    bool ordered = true;  // every definition record so far had the code of the group at its place
    LoopWatch watch;
    const resbuf* rb = chain;
    for (; rb != nullptr; rb = rb->rbnext) {
        if (watch.again(rb)) return refuse(kChainLoops);
        const short code = rb->restype;
        if (code > 0 && code < 1000 && code != 5) {
            bool same = false;
            if (ordered) {
                if (group != groupsEnd && group->code == code) {
                    same = sameValue(rb, *group, d);
                    ++group;
                } else {
                    ordered = false;
                }
            }
            if (!same) {
                if (!checkDefinition(rb, d, e)) return refusedUnlessLoop(chain);
                c.changing += ordered;
            }
            if (code == 8 && c.layer == nullptr) {
                c.layer = rb->resval.rstring;
                c.layerSame = same;
            }
            c.defs.push_back(DefRecord{rb, same});
            continue;
        }
        if (code == -3) break;
        switch (code) {
        case -1:  // the entity's name: the first one was read before
            continue;
        case 0:
        case RTDXF0:
            if (rb->resval.rstring == nullptr) return refuseIn(chain, "group 0 has no entity type");
            if (c.type != nullptr) return refuseIn(chain, "group 0 appears twice");
            c.type = rb->resval.rstring;
            if (*c.type == '\0') return refuseIn(chain, "group 0 has an empty entity type");
            continue;
        case 5:
            if (!parseHandle(rb->resval.rstring, &c.handle)) return refuseIn(chain, "group 5 is not a handle");
            c.hasHandle = true;
            continue;
        default:
            refuseCode(code, " is not a group of definition data");
            return refusedUnlessLoop(chain);
        }
    }
    c.inOrder = e != nullptr ? static_cast<size_t>(group - e->data.data()) : 0;
    if (rb == nullptr) return true;
    // The extended data, after the -3.
    for (rb = rb->rbnext; rb != nullptr; rb = rb->rbnext) {
        if (watch.again(rb)) return refuse(kChainLoops);
        const short code = rb->restype;
        if (code == 1001) {
            const char* app = rb->resval.rstring;
            if (app == nullptr || app[0] == '\0') return refuseIn(chain, "group 1001 has no application name");
            const size_t n = std::strlen(app);
            const std::string* spelling = registeredSpelling(d, app, n);
            if (spelling == nullptr)
                return refuseIn(chain, "application " + std::string(app) + " is not registered in the drawing");
            // Names that fold alike have the one spelling of the table.
            for (const AppRecords& a : c.apps) {
                if (a.app == spelling)
                    return refuseIn(chain, "application " + std::string(app) + " appears twice in the extended data");
            }
            c.apps.push_back(AppRecords{spelling, nullptr, 0, 2 + spelling->size(), 0});
            continue;
        }
        if (c.apps.empty()) return refuseIn(chain, "extended data must begin with group 1001, the application name");
        AppRecords& a = c.apps.back();
        if (!checkItem(rb, d, e, a)) return refusedUnlessLoop(chain);
        if (a.first == nullptr) a.first = rb;
        ++a.count;
    }
    for (const AppRecords& a : c.apps) {
        if (a.depth != 0) return refuse("extended data of " + *a.app + ": a { of group 1002 is not closed");
    }
    return true;
}

// The value of a record that was checked, written into a group of its code: the group takes
// the record's value, a text reusing the group's own room and staying whole where the record
// gives it up to a NUL it holds; a point keeps the form the group had (a lone coordinate from a
// file stays one, two dimensions stay two) as long as what that form lacks is 0.
void assignRecord(const resbuf* rb, Drawing& d, Group& target) {
    uint8_t dims = 3;
    switch (detail::quickGroupKind(rb->restype)) {
    case GroupKind::Text:
        if (auto* text = std::get_if<std::string>(&target.value)) {
            if (!sameText(*text, rb->resval.rstring)) text->assign(rb->resval.rstring);
        } else {
            target.value.emplace<std::string>(rb->resval.rstring);
        }
        break;
    case GroupKind::Int64: {
        int64_t v = 0;
        integerText(rb->resval.rstring, &v);
        target.value = v;
        break;
    }
    case GroupKind::Real:
        target.value = rb->resval.rreal;
        break;
    case GroupKind::Point: {
        const Point3 p{rb->resval.rpoint[0], rb->resval.rpoint[1], rb->resval.rpoint[2]};
        if (std::holds_alternative<double>(target.value) && p.y == 0.0 && p.z == 0.0) {
            target.value = p.x;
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
        // A file's text in a reference group given back as the reference it reads as stays
        // the text, wherever the record lands.
        if (std::holds_alternative<std::string>(target.value) && sameReference(rb, target.value, d)) break;
        target.value = HandleRef{*referenceOf(d, rb->resval.rlname)};
        break;
    case GroupKind::None:
        break;
    }
    target.dims = dims;
}

// A new group from a record that was checked, at the end of groups.
void addGroup(std::vector<Group>& groups, const resbuf* rb, Drawing& d) {
    Group& g = groups.emplace_back();
    g.code = rb->restype;
    assignRecord(rb, d, g);
}

// The definition groups after a change, on the entity's own: the groups of each code the chain
// names take the chain's records of that code, occurrence by occurrence, in place; the groups
// of a code beyond the records given for it go; records beyond the groups of their code come
// last, in the chain's order; groups of codes the chain does not name stay as they were, as the
// CAD program keeps what an entmod list leaves out. A chain that gives the entity's codes at
// their places (an entget list given back) gives each group the record at its place, and
// records that leave their group as it is cost nothing more here.
void applyDefinition(Drawing& d, std::vector<Group>& data, Change& c) {
    const size_t n = c.defs.size();
    for (size_t j = 0; j < c.inOrder && c.changing != 0; ++j) {
        if (!c.defs[j].same) assignRecord(c.defs[j].rb, d, data[j]);
    }
    if (c.inOrder == n && n == data.size()) return;

    // The rest: the records after those in order, by code and then by place, give the groups
    // after them theirs, occurrence by occurrence.
    struct Coded {
        int16_t code;
        uint32_t index;
        bool operator<(const Coded& o) const { return code != o.code ? code < o.code : index < o.index; }
    };
    std::vector<Coded> rest;
    std::vector<int16_t> named;
    named.reserve(n);
    for (size_t j = 0; j < n; ++j) {
        const int16_t code = c.defs[j].rb->restype;
        named.push_back(code);
        if (j >= c.inOrder) rest.push_back(Coded{code, static_cast<uint32_t>(j)});
    }
    std::sort(named.begin(), named.end());
    std::sort(rest.begin(), rest.end());
    std::vector<uint32_t> takenOfCode(rest.size(), 0);  // at the first of each code's run
    std::vector<uint8_t> used(n, 0);
    size_t kept = c.inOrder;
    for (size_t i = c.inOrder; i < data.size(); ++i) {
        const int16_t code = data[i].code;
        if (std::binary_search(named.begin(), named.end(), code)) {
            const auto first = std::lower_bound(rest.begin(), rest.end(), Coded{code, 0});
            const size_t run = static_cast<size_t>(first - rest.begin());
            size_t at = rest.size();
            if (run < rest.size() && rest[run].code == code) at = run + takenOfCode[run];
            if (at >= rest.size() || rest[at].code != code) continue;  // no record left of its code: it goes
            ++takenOfCode[run];
            used[rest[at].index] = 1;
            assignRecord(c.defs[rest[at].index].rb, d, data[i]);
        }
        if (kept != i) data[kept] = std::move(data[i]);
        ++kept;
    }
    data.resize(kept);
    for (size_t j = c.inOrder; j < n; ++j) {
        if (!used[j]) addGroup(data, c.defs[j].rb, d);
    }
}

// The layer as Entity::layer reads it, without an entity to read it from or a copy.
const std::string kLayer0 = "0";

const std::string& layerOf(const std::vector<Group>& data) {
    for (const Group& g : data) {
        if (g.code == 8) {
            if (const auto* s = std::get_if<std::string>(&g.value)) return *s;
        }
    }
    return kLayer0;
}

size_t appSize(const XData& x) {
    size_t total = 2 + x.app.size();
    for (const Group& g : x.items) total += detail::xdataItemSize(g);
    return total;
}

// Bytes of extended data after a change, as Entity::xdataSize counts them: each application
// named takes the items given (none: it goes), the others stay.
size_t xdataSizeAfter(const Drawing& d, const std::vector<XData>& old, Change& c) {
    size_t total = 0;
    for (const XData& x : old) {
        bool named = false;
        for (const AppRecords& a : c.apps) named = named || sameName(d, x.app, *a.app);
        if (!named) total += appSize(x);
    }
    for (const AppRecords& a : c.apps) {
        if (a.count != 0) total += a.bytes;
    }
    return total;
}

// Items of an application take the records from first on, place by place: an item of the same
// code is written in place (a text that stays costs a compare), one of another code is made
// anew, and items beyond the records go.
void assignItems(Drawing& d, std::vector<Group>& items, const AppRecords& a) {
    const resbuf* rb = a.first;
    const size_t common = std::min(items.size(), a.count);
    for (size_t i = 0; i < common; ++i, rb = rb->rbnext) {
        if (items[i].code != rb->restype) items[i] = Group{rb->restype, {}};
        assignRecord(rb, d, items[i]);
    }
    items.resize(common);
    for (size_t i = common; i < a.count; ++i, rb = rb->rbnext) addGroup(items, rb, d);
}

// The extended data after a change, on the entity's own: each application named takes the
// items given, in its place (a new one last); one named without items loses its data.
void applyXData(Drawing& d, std::vector<XData>& xdata, Change& c) {
    for (const AppRecords& a : c.apps) {
        auto it = std::find_if(xdata.begin(), xdata.end(), [&](const XData& x) { return sameName(d, x.app, *a.app); });
        if (a.count == 0) {
            if (it != xdata.end()) xdata.erase(it);
        } else if (it != xdata.end()) {
            assignItems(d, it->items, a);
        } else {
            XData& added = xdata.emplace_back();
            added.app = *a.app;
            added.items.reserve(a.count);
            assignItems(d, added.items, a);
        }
    }
}

bool refuseXDataSize(size_t size) {
    return refuse("extended data of " + std::to_string(size) +
                  " bytes would exceed the limit of 16383 bytes per entity");
}

// The first -1 record of a chain that does not begin with one; null, refused, when it has none
// or links back into itself before it.
KHOST_COLD const resbuf* firstName(const resbuf* chain) {
    const size_t distinct = lengthBeforeLoop(chain);
    size_t walked = 0;
    for (const resbuf* rb = chain; rb != nullptr; rb = rb->rbnext) {
        if (distinct != 0 && walked++ == distinct) break;
        if (rb->restype == -1) return rb;
    }
    refuse(distinct != 0 ? kChainLoops : "the chain has no entity name (group -1)");
    return nullptr;
}

// The bytes that make a pattern more than a plain name (khost::text::kWildcardChars).
struct WildcardBytes {
    uint8_t wild[256] = {};
    WildcardBytes() {
        for (const char* p = khost::text::kWildcardChars; *p != '\0'; ++p) wild[static_cast<unsigned char>(*p)] = 1;
    }
};
const WildcardBytes wildcardBytes;

// Symbol table names as the CAD program accepts them: 1 to 255 bytes, no control characters
// and none of < > / \ " : ; ? * | , = `.
struct NameBytes {
    uint8_t bad[256] = {};
    NameBytes() {
        for (int c = 0; c < 0x20; ++c) bad[c] = 1;
        bad[0x7F] = 1;
        for (const char* p = "<>/\\\":;?*|,=`"; *p != '\0'; ++p) bad[static_cast<unsigned char>(*p)] = 1;
    }
};
const NameBytes nameBytes;

bool validSymbolName(const char* name, size_t n, bool dbcs) {
    if (n == 0 || n > kMaxSymbolName) return false;
    // Most names are ASCII, whose bytes are each a character: looked at in one pass.
    unsigned high = 0;
    unsigned bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<unsigned char>(name[i]);
        high |= ch;
        bad |= nameBytes.bad[ch];
    }
    if (high < 0x80) return bad == 0;
    for (size_t i = 0; i < n; ++i) {
        auto ch = static_cast<unsigned char>(name[i]);
        if (text::isLeadByte(ch, dbcs) && i + 1 < n) {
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
// them; nor is an application whose data has no items (a file's bare 1001), which it keeps too.
KHOST_API struct resbuf* acdbEntGet(const ads_name ent) {
    if (ent == nullptr) return nullptr;
    Drawing* d = detail::drawingById(ent[0]);
    Entity* e = d ? liveEntity(*d, ent) : nullptr;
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
    Entity* e = d ? liveEntity(*d, ent) : nullptr;
    if (e == nullptr) return nullptr;
    // The patterns, read where the caller keeps them for the length of this call. One without
    // wildcards compares as a name, without making a text of it. A list that links back into
    // itself ends where the walk finds it has come round (Brent's walk, as readChain's).
    struct Pattern {
        const char* text;
        size_t size;
        bool plain;
    };
    Few<Pattern, 8> patterns;
    const resbuf* kept = nullptr;
    size_t steps = 0;
    size_t power = 1;
    for (const resbuf* a = apps; a != nullptr && a != kept; a = a->rbnext) {
        if (++steps == power) {
            kept = a;
            power *= 2;
            steps = 0;
        }
        if (a->restype != RTSTR || a->resval.rstring == nullptr) continue;
        const char* text = a->resval.rstring;
        unsigned wild = 0;
        size_t n = 0;
        for (; text[n] != '\0'; ++n) wild |= wildcardBytes.wild[static_cast<unsigned char>(text[n])];
        patterns.push_back(Pattern{text, n, wild == 0});
    }
    const bool dbcs = d->isDbcs();
    return entityChain(*d, *e, [&](const XData& x) {
        for (const Pattern& p : patterns) {
            if (p.plain ? x.app.size() == p.size && (sameBytes(x.app.data(), p.text, p.size) ||
                                                     khost::text::sameFoldedName(x.app.data(), x.app.size(), p.text, p.size, dbcs))
                        : khost::text::wcMatch(x.app, std::string(p.text, p.size), dbcs))
                return true;
        }
        return false;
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
// names no object (a null one stays null), a 64-bit group (160-169) whose text is no decimal
// integer in range, extended data that does not begin with 1001, names one application twice,
// holds a group outside 1000-1071, unbalanced 1002 braces or 1004 that is not hex, a text that
// the drawing's code page cannot hold (it could never be saved; a text the entity already holds
// in a group of that code is kept as it is), a chain that links back into itself, and
// Faults::refuseEntMod; taken back are a text over 255 bytes that the entity holds already and
// data over 16,383 bytes no larger than the entity's (a file's, whose characters became
// \U+XXXX escapes in the code page). Each code the list names takes the list's groups of that code,
// occurrence by occurrence, in place, extra ones last; each application named takes the items
// given, in its place, a new one last. A value given back as it is shown leaves its group as it
// was read: a lone coordinate stays one, a point of two dimensions stays two, a text holding a
// zero byte stays whole, in the definition and the extended data alike. A layer the entity
// moves onto joins the table.
KHOST_API int acdbEntMod(const struct resbuf* ent) {
    detail::clearLastRefusal();
    if (ent == nullptr) return refused("no chain to modify the entity with");
    const resbuf* first = ent->restype == -1 ? ent : firstName(ent);
    if (first == nullptr) return RTERROR;
    Drawing* d = detail::drawingById(first->resval.rlname[0]);
    Entity* e = d ? liveEntity(*d, first->resval.rlname) : nullptr;
    if (e == nullptr) return refused("group -1 names no entity of an open drawing");

    // What the chain asks is read and checked whole, and then checked against the entity, so
    // that every refusal leaves the entity as it was; only then is it applied.
    Change c;
    if (!readChain(ent, *d, e, c)) return RTERROR;
    if (c.type != nullptr && !sameText(e->type, c.type) &&
        !khost::text::sameFoldedName(c.type, std::strlen(c.type), e->type.data(), e->type.size(), d->isDbcs()))
        return refused("the type of " + e->type + " cannot be changed to " + c.type);
    if (c.hasHandle && c.handle != e->handle) return refused("the handle of an entity cannot be changed");
    // The entity's layer after the change is the text of the chain's first group 8, which
    // takes the place of the entity's first one (or comes first of its code).
    const std::string& oldLayer = layerOf(e->data);
    const int16_t* oldFlags = d->layerFlags(oldLayer);
    if (oldFlags != nullptr && (*oldFlags & 4) != 0) return refused("the entity is on locked layer " + oldLayer);
    const bool sameLayer = c.layer == nullptr || c.layerSame || sameText(oldLayer, c.layer);
    std::string newLayer;
    if (!sameLayer) {
        newLayer = c.layer;
        if (d->isLayerLocked(newLayer)) return refused("layer " + newLayer + " is locked");
    }
    // An entity read with more (its texts' characters made \U+XXXX escapes) may keep it.
    const size_t xdataSize = xdataSizeAfter(*d, e->xdata, c);
    if (xdataSize > kMaxXDataSize && xdataSize > e->xdataSize()) return refuseXDataSize(xdataSize), RTERROR;
    if (detail::entModRefused()) return refused("the host refuses modifications (fault)");

    // A layer the entity is moved onto joins the table; one it stays on is left as the file
    // has it, with or without a record, as a plain open and save leaves it.
    const bool definitionChanges = c.changing != 0 || c.inOrder != c.defs.size() || c.defs.size() != e->data.size();
    d->undo().noteEntity(*e, definitionChanges, c.apps.size() != 0);
    if (!sameLayer && !d->hasLayer(newLayer)) {
        d->addLayer(newLayer);
        d->undo().noteLayerAdded(newLayer);
    }
    applyDefinition(*d, e->data, c);
    applyXData(*d, e->xdata, c);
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
    if (!khost::text::codePageHolds(d->codePage, std::string_view(appname, n)))
        return refused("the application name is not valid in code page " + d->codePage);
    d->registerApp(appname);  // not there, as registeredSpelling found
    d->undo().noteAppAdded(appname);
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
    Change c;
    if (!readChain(ent, *d, nullptr, c)) return RTERROR;
    const std::string given = c.type != nullptr ? c.type : "";
    std::string type = khost::text::foldName(given, false);
    if (!makeableType(type)) return refused("cannot make an entity of type " + given);
    size_t xdataSize = 0;
    for (const AppRecords& a : c.apps) xdataSize += a.count != 0 ? a.bytes : 0;
    if (xdataSize > kMaxXDataSize) return refuseXDataSize(xdataSize), RTERROR;

    std::vector<Group> data;
    data.reserve(c.defs.size() + 1);
    if (c.layer == nullptr) data.push_back(Group{8, std::string("0")});
    for (const DefRecord& def : c.defs) addGroup(data, def.rb, *d);
    std::vector<XData> xdata;
    for (const AppRecords& a : c.apps) {
        if (a.count == 0) continue;
        xdata.push_back(XData{*a.app, {}});
        assignItems(*d, xdata.back().items, a);
    }
    const std::string layer = layerOf(data);
    if (!d->hasLayer(layer)) {
        d->addLayer(layer);
        d->undo().noteLayerAdded(layer);
    }
    d->undo().noteMade(d->addEntity(std::move(type), std::move(data), std::move(xdata)));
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
    d->undo().noteEntity(*e, false, false);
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
