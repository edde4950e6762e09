// LISP values and result-buffer chains: the arguments of a call, what a module hands back, and
// entity lists as entget shows them and entmod and entmake take them.
#include "db/db.h"
#include "internal.h"
#include "autolisp/chain.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace khost::lisp {
namespace {

using detail::GroupKind;

// Appends records to a chain the host builds; on an allocation failure it releases what it
// built and every later append is a no-op, so that a builder only checks once at the end.
class ChainBuilder {
public:
    explicit ChainBuilder(Owner owner = Owner::Host) : owner_(owner) {}
    ~ChainBuilder() {
        if (head_) detail::releaseRecords(head_);
    }
    resbuf* add(short type) {
        if (failed_) return nullptr;
        resbuf* rb = detail::newRecord(type, owner_);
        if (!rb) {
            fail();
            return nullptr;
        }
        (tail_ ? tail_->rbnext : head_) = rb;
        tail_ = rb;
        return rb;
    }
    void addText(short type, const std::string& text) {
        resbuf* rb = add(type);
        if (!rb) return;
        rb->resval.rstring = detail::copyText(text.c_str());
        if (!rb->resval.rstring) fail();
    }
    void addPoint(short type, double x, double y, double z) {
        if (resbuf* rb = add(type)) {
            rb->resval.rpoint[X] = x;
            rb->resval.rpoint[Y] = y;
            rb->resval.rpoint[Z] = z;
        }
    }
    void fail() {
        failed_ = true;
        if (head_) detail::releaseRecords(head_);
        head_ = tail_ = nullptr;
    }
    bool failed() const { return failed_; }
    resbuf* take() {
        resbuf* h = head_;
        head_ = tail_ = nullptr;
        return h;
    }

private:
    Owner owner_;
    resbuf* head_ = nullptr;
    resbuf* tail_ = nullptr;
    bool failed_ = false;
};

// A list AutoLISP passes as a point: two or three numbers and no dotted tail.
bool isPointList(const Value& v) {
    if (v.kind != Value::Kind::List || v.tail()) return false;
    if (v.items().size() != 2 && v.items().size() != 3) return false;
    for (const Value& item : v.items())
        if (!item.isNumber()) return false;
    return true;
}

// Fills a record made for an argument that is no list; false when its text could not be
// copied. Always inlined: the arguments of every call are filled here.
[[gnu::always_inline]] inline bool fillAtom(resbuf* rb, const Value& v) {
    switch (v.kind) {
    case Value::Kind::Nil:
    case Value::Kind::Func:  // a function has no result-buffer form; the module sees nil
    case Value::Kind::List:  // not given here
        rb->restype = RTNIL;
        return true;
    case Value::Kind::T:
        rb->restype = RTT;
        return true;
    case Value::Kind::Int:
        if (v.integer >= SHRT_MIN && v.integer <= SHRT_MAX) {
            rb->restype = RTSHORT;
            rb->resval.rint = static_cast<short>(v.integer);
        } else {
            rb->restype = RTLONG;
            rb->resval.rlong = v.integer;
        }
        return true;
    case Value::Kind::Real:
        rb->restype = RTREAL;
        rb->resval.rreal = v.real;
        return true;
    case Value::Kind::Str:
    case Value::Kind::Sym:  // a quoted symbol reaches a module as its name
        rb->restype = RTSTR;
        rb->resval.rstring = detail::copyText(v.text().data(), v.text().size());
        return rb->resval.rstring != nullptr;
    case Value::Kind::EName:
    case Value::Kind::PickSet:
        rb->restype = v.kind == Value::Kind::EName ? RTENAME : RTPICKS;
        rb->resval.rlname[0] = v.name[0];
        rb->resval.rlname[1] = v.name[1];
        return true;
    }
    rb->restype = RTNIL;
    return true;
}

void appendArgument(ChainBuilder& b, const Value& v) {
    if (v.kind != Value::Kind::List) {
        if (resbuf* rb = b.add(RTNIL); rb != nullptr && !fillAtom(rb, v)) b.fail();
        return;
    }
    if (v.items().empty() && !v.tail()) {
        b.add(RTNIL);
    } else if (isPointList(v)) {
        b.addPoint(v.items().size() == 2 ? RTPOINT : RT3DPOINT, v.items()[0].number(),
                   v.items()[1].number(), v.items().size() == 3 ? v.items()[2].number() : 0.0);
    } else {
        b.add(RTLB);
        for (const Value& item : v.items()) appendArgument(b, item);
        if (v.tail() && !v.tail()->isNil()) {
            b.add(RTDOTE);
            appendArgument(b, *v.tail());
        }
        b.add(RTLE);
    }
}

Value pointValue(const resbuf* rb, size_t dims) {
    ListBuilder b;
    b.reserve(dims);
    for (size_t i = 0; i < dims; ++i) b.push(Value::ofReal(rb->resval.rpoint[i]));
    return b.take();
}

Value textValue(const resbuf* rb) { return Value::ofStr(rb->resval.rstring ? rb->resval.rstring : ""); }

// Reads elements from rb into out until the chain ends or an RTLE closes the list; the list's
// dotted tail, if an RTDOTE came, goes to tail. rb is left after the closing RTLE.
void readElements(const resbuf*& rb, std::optional<Value>& tail, ListBuilder& out);

Value readElement(const resbuf*& rb) {
    const resbuf* r = rb;
    rb = rb->rbnext;
    switch (r->restype) {
    case RTLB: {
        std::optional<Value> tail;
        ListBuilder items;
        readElements(rb, tail, items);
        if (tail) return items.takeDotted(std::move(*tail));
        return items.take();
    }
    case RTPOINT:
        return pointValue(r, 2);
    case RT3DPOINT:
    case RTORINT:
        return pointValue(r, 3);
    case RTSHORT:
        return Value::ofInt(r->resval.rint);
    case RTLONG:
        return Value::ofInt(r->resval.rlong);
    case RTREAL:
    case RTANG:
        return Value::ofReal(r->resval.rreal);
    case RTSTR:
        return textValue(r);
    case RTENAME:
        return Value::ofEName(r->resval.rlname);
    case RTPICKS:
        return Value::ofPickSet(r->resval.rlname);
    case RTT:
        return Value::t();
    default:  // RTNIL, and codes that carry no LISP value
        return Value::nil();
    }
}

// How many elements the list that starts at rb holds, for a list that is short: the chain is
// looked at only so far, so that deep or long chains are not walked twice.
size_t shortListLength(const resbuf* rb) {
    size_t count = 0;
    int depth = 0;
    for (int seen = 0; rb && seen < 64; rb = rb->rbnext, ++seen) {
        if (rb->restype == RTLE) {
            if (depth == 0) return count;
            --depth;
        } else if (depth == 0 && rb->restype != RTDOTE) {
            ++count;
        }
        if (rb->restype == RTLB) ++depth;
    }
    return count;
}

void readElements(const resbuf*& rb, std::optional<Value>& tail, ListBuilder& out) {
    out.reserve(shortListLength(rb));
    while (rb) {
        if (rb->restype == RTLE) {
            rb = rb->rbnext;
            break;
        }
        if (rb->restype == RTDOTE) {
            rb = rb->rbnext;
            if (rb && rb->restype != RTLE) tail = readElement(rb);
            continue;
        }
        Value v = readElement(rb);
        if (tail)  // more after the dotted tail: keep it rather than lose it
            out.push(std::move(*std::exchange(tail, std::nullopt)));
        out.push(std::move(v));
    }
}

// --- entity lists

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

Value groupValue(const resbuf* rb, GroupKind kind) {
    switch (kind) {
    case GroupKind::Text:
        return textValue(rb);
    case GroupKind::Real:
        return Value::ofReal(rb->resval.rreal);
    case GroupKind::Point:
        return pointValue(rb, 3);
    case GroupKind::Int16:
        return Value::ofInt(rb->resval.rint);
    case GroupKind::Int32:
        return Value::ofInt(rb->resval.rlong);
    case GroupKind::Int64: {
        // Carried as decimal text; a value beyond 32 bits stays that text, exact.
        const char* s = rb->resval.rstring ? rb->resval.rstring : "0";
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(s, &end, 10);
        if (errno == 0 && end != s && *end == '\0' && fitsInt32(v))
            return Value::ofInt(static_cast<int32_t>(v));
        return Value::ofStr(s);
    }
    case GroupKind::Handle:
        return Value::ofEName(rb->resval.rlname);
    case GroupKind::None:
        break;
    }
    return Value::nil();
}

// (code . value), or (code x y z) for a point.
Value pairOf(const resbuf* rb) {
    const GroupKind kind = detail::quickGroupKind(rb->restype);
    ListBuilder pair;
    if (kind == GroupKind::Point) {
        pair.reserve(4);
        pair.push(Value::ofInt(rb->restype));
        for (double c : rb->resval.rpoint) pair.push(Value::ofReal(c));
        return pair.take();
    }
    pair.reserve(1);
    pair.push(Value::ofInt(rb->restype));
    return pair.takeDotted(groupValue(rb, kind));
}

// --- entity lists back to chains

struct ListError {
    std::string* out;
    bool set = false;
    void operator()(std::string text) {
        if (set) return;
        set = true;
        if (out) *out = std::move(text);
    }
};

std::string where(size_t index, const Value& item) {
    return "entity list item " + std::to_string(index + 1) + ", " + print(item) + ": ";
}

const char* kindText(GroupKind k) {
    switch (k) {
    case GroupKind::Text: return "a text";
    case GroupKind::Real: return "a real";
    case GroupKind::Point: return "a point of two or three numbers";
    case GroupKind::Int16: return "an integer of 16 bits";
    case GroupKind::Int32: return "an integer";
    case GroupKind::Int64: return "an integer";
    case GroupKind::Handle: return "an entity name";
    case GroupKind::None: break;
    }
    return "nothing";
}

// The value part of a group element: the tail of (code . value), or the items after the code
// for (code x y z).
std::optional<Value> valuePart(const Value& item) {
    if (item.kind != Value::Kind::List || item.items().empty()) return std::nullopt;
    if (item.items().size() == 1 && item.tail()) return *item.tail();
    if (item.tail()) return std::nullopt;
    return Value::ofList(std::vector<Value>(item.items().begin() + 1, item.items().end()));
}

// One group (code and value) as a record; false with the reason in why when it does not fit.
bool appendGroup(ChainBuilder& b, short code, const Value& v, std::string* why) {
    GroupKind k = detail::groupKind(code);
    auto refuse = [&] {
        *why = "group " + std::to_string(code) + " takes " + kindText(k);
        return false;
    };
    switch (k) {
    case GroupKind::None:
        *why = "group " + std::to_string(code) + " is not a group code an entity holds";
        return false;
    case GroupKind::Text:
        if (v.kind != Value::Kind::Str) return refuse();
        b.addText(code, v.text());
        return true;
    case GroupKind::Real:
        if (!v.isNumber()) return refuse();
        if (resbuf* rb = b.add(code)) rb->resval.rreal = v.number();
        return true;
    case GroupKind::Point:
        if (!isPointList(v)) return refuse();
        b.addPoint(code, v.items()[0].number(), v.items()[1].number(),
                   v.items().size() == 3 ? v.items()[2].number() : 0.0);
        return true;
    case GroupKind::Int16:
        if (v.kind != Value::Kind::Int || v.integer < SHRT_MIN || v.integer > SHRT_MAX) return refuse();
        if (resbuf* rb = b.add(code)) rb->resval.rint = static_cast<short>(v.integer);
        return true;
    case GroupKind::Int32:
        if (v.kind != Value::Kind::Int) return refuse();
        if (resbuf* rb = b.add(code)) rb->resval.rlong = v.integer;
        return true;
    case GroupKind::Int64: {
        if (v.kind == Value::Kind::Int) {
            b.addText(code, std::to_string(v.integer));
            return true;
        }
        if (v.kind != Value::Kind::Str) return refuse();
        errno = 0;
        char* end = nullptr;
        std::strtoll(v.text().c_str(), &end, 10);
        if (errno != 0 || v.text().empty() || *end != '\0') return refuse();
        b.addText(code, v.text());
        return true;
    }
    case GroupKind::Handle:
        if (v.kind != Value::Kind::EName) return refuse();
        if (resbuf* rb = b.add(code)) {
            rb->resval.rlname[0] = v.name[0];
            rb->resval.rlname[1] = v.name[1];
        }
        return true;
    }
    return refuse();
}

// (-3 ("APP" (1000 . "a") ...) ...): the marker, then per application its 1001 name and items.
bool appendXData(ChainBuilder& b, const Value& item, std::string* why) {
    if (item.tail()) {
        *why = "extended data is (-3 (\"APP\" (code . value) ...) ...)";
        return false;
    }
    b.add(-3);
    for (size_t a = 1; a < item.items().size(); ++a) {
        const Value& app = item.items()[a];
        if (app.kind != Value::Kind::List || app.tail() || app.items().empty() ||
            app.items()[0].kind != Value::Kind::Str || app.items()[0].text().empty()) {
            *why = "extended data of an application is (\"APP\" (code . value) ...)";
            return false;
        }
        b.addText(1001, app.items()[0].text());
        for (size_t i = 1; i < app.items().size(); ++i) {
            const Value& g = app.items()[i];
            std::optional<Value> v = valuePart(g);
            if (!v || g.items()[0].kind != Value::Kind::Int || g.items()[0].integer < 1000 ||
                g.items()[0].integer == 1001 || g.items()[0].integer > SHRT_MAX) {
                *why = "extended data of " + app.items()[0].text() + " holds " + print(g) +
                       ", not a group of code 1000 or above";
                return false;
            }
            if (!appendGroup(b, static_cast<short>(g.items()[0].integer), *v, why)) return false;
        }
    }
    return true;
}

}  // namespace

resbuf* toChainOwnedBy(const std::vector<Value>& args, Owner owner) {
    // Arguments without lists, the usual ones, take one record each: made in one run, then
    // filled as appendArgument fills them.
    bool flat = true;
    for (const Value& v : args) flat = flat && v.kind != Value::Kind::List;
    if (flat && !args.empty()) {
        resbuf* head = detail::newRecords(args.size(), owner);
        if (!head) return nullptr;
        resbuf* rb = head;
        for (const Value& v : args) {
            if (!fillAtom(rb, v)) {
                detail::releaseRecords(head);
                return nullptr;
            }
            rb = rb->rbnext;
        }
        return head;
    }
    ChainBuilder b(owner);
    for (const Value& v : args) appendArgument(b, v);
    return b.failed() ? nullptr : b.take();
}

resbuf* toChain(const std::vector<Value>& args) { return toChainOwnedBy(args, Owner::Host); }

Value fromChain(const resbuf* rb) {
    ListBuilder items;
    std::optional<Value> tail;
    // A stray RTLE at the top closes nothing: read on past it, into the same list.
    while (rb) readElements(rb, tail, items);
    if (tail) return items.takeDotted(std::move(*tail));
    return items.take();
}

Value entityListFromChain(const resbuf* rb) {
    ListBuilder items;
    size_t groups = 1;  // and the extended data, if any
    for (const resbuf* p = rb; p && p->restype != -3; p = p->rbnext) ++groups;
    items.reserve(groups);
    for (; rb && rb->restype != -3; rb = rb->rbnext) items.push(pairOf(rb));
    if (!rb) return items.take();

    // Extended data: every record after the marker, grouped under its 1001 name.
    std::vector<Value> xdata{Value::ofInt(-3)};
    std::vector<Value> app;
    auto closeApp = [&] {
        if (!app.empty()) xdata.push_back(Value::ofList(std::move(app)));
        app.clear();
    };
    for (rb = rb->rbnext; rb; rb = rb->rbnext) {
        if (rb->restype == 1001) {
            closeApp();
            app.push_back(textValue(rb));
        } else if (!app.empty()) {
            app.push_back(pairOf(rb));
        }
    }
    closeApp();
    items.push(Value::ofList(std::move(xdata)));
    return items.take();
}

resbuf* chainFromEntityList(const Value& list, std::string* error) {
    ListError fail{error};
    if (list.kind != Value::Kind::List || list.tail()) {
        fail("an entity list is a list of (code . value) groups, not " + print(list));
        return nullptr;
    }
    ChainBuilder b;
    bool xdataSeen = false;
    for (size_t i = 0; i < list.items().size(); ++i) {
        const Value& item = list.items()[i];
        if (item.kind != Value::Kind::List || item.items().empty() ||
            item.items()[0].kind != Value::Kind::Int || item.items()[0].integer < SHRT_MIN ||
            item.items()[0].integer > SHRT_MAX) {
            fail(where(i, item) + "a group is (code . value) with an integer code");
            return nullptr;
        }
        short code = static_cast<short>(item.items()[0].integer);
        std::string why;
        if (xdataSeen) {
            fail(where(i, item) + "nothing may follow the extended data");
            return nullptr;
        }
        if (code == -3) {
            xdataSeen = true;
            if (!appendXData(b, item, &why)) {
                fail(where(i, item) + why);
                return nullptr;
            }
            continue;
        }
        std::optional<Value> v = valuePart(item);
        if (!v) {
            fail(where(i, item) + "a group is (code . value) or (code x y z)");
            return nullptr;
        }
        if (!appendGroup(b, code, *v, &why)) {
            fail(where(i, item) + why);
            return nullptr;
        }
    }
    if (b.failed()) {
        fail("no memory for the entity list");
        return nullptr;
    }
    return b.take();
}

}  // namespace khost::lisp
