// LISP values and result-buffer chains: the arguments of a call, what a module hands back, and
// entity lists as entget shows them and entmod and entmake take them.
#include "internal.h"
#include "khost/text.h"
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
    const Value* at = &v;
    size_t n = 0;
    for (; at->isCons(); at = &at->cdr()) {
        if (++n > 3 || !at->car().isNumber()) return false;
    }
    return at->isNil() && n >= 2;
}

void addPointList(ChainBuilder& b, const Value& v) {
    const Value& x = v.car();
    const Value& y = v.cdr().car();
    const Value& rest = v.cdr().cdr();
    b.addPoint(rest.isCons() ? RT3DPOINT : RTPOINT, x.number(), y.number(), rest.isCons() ? rest.car().number() : 0.0);
}

// Fills a record made for an argument that is no list; false when its text could not be
// copied. Always inlined: the arguments of every call are filled here.
[[gnu::always_inline]] inline bool fillAtom(resbuf* rb, const Value& v) {
    switch (v.kind) {
    case Value::Kind::Nil:
    case Value::Kind::Func:  // a function or a file has no result-buffer form; the module sees nil
    case Value::Kind::File:
    case Value::Kind::Object:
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
    case Value::Kind::Sym: {  // a quoted symbol reaches a module as its name
        const std::string& text = v.kind == Value::Kind::Str ? static_cast<const Value::Text*>(v.part_)->text : v.text();
        rb->restype = RTSTR;
        rb->resval.rstring = detail::copyText(text.data(), text.size());
        return rb->resval.rstring != nullptr;
    }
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

void appendAtom(ChainBuilder& b, const Value& v) {
    if (resbuf* rb = b.add(RTNIL); rb != nullptr && !fillAtom(rb, v)) b.fail();
}

// One argument: an atom or a point as one record, any other list between RTLB and RTLE. The
// lists being walked are kept on a stack of their own, so that a list of any depth takes no
// native stack.
void appendArgument(ChainBuilder& b, const Value& v) {
    if (!v.isCons()) return appendAtom(b, v);
    if (isPointList(v)) return addPointList(b, v);
    std::vector<const Value*> open{&v};
    b.add(RTLB);
    while (!open.empty() && !b.failed()) {
        const Value*& rest = open.back();
        if (rest->isCons()) {
            const Value& item = rest->car();
            rest = &rest->cdr();
            if (!item.isCons()) {
                appendAtom(b, item);
            } else if (isPointList(item)) {
                addPointList(b, item);
            } else {
                b.add(RTLB);
                open.push_back(&item);
            }
            continue;
        }
        if (!rest->isNil()) {
            b.add(RTDOTE);
            appendAtom(b, *rest);
        }
        b.add(RTLE);
        open.pop_back();
    }
}

Value pointValue(const resbuf* rb, size_t dims) {
    Value p = dims == 3 ? Value::cons(Value::ofReal(rb->resval.rpoint[2]), Value::nil()) : Value::nil();
    p = Value::cons(Value::ofReal(rb->resval.rpoint[1]), std::move(p));
    return Value::cons(Value::ofReal(rb->resval.rpoint[0]), std::move(p));
}

Value textValue(const resbuf* rb) { return Value::ofStr(rb->resval.rstring ? rb->resval.rstring : ""); }

// The value of one record that is no RTLB, RTLE or RTDOTE.
Value atomValue(const resbuf* r) {
    switch (r->restype) {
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

// A list being read from a chain: its elements so far and its dotted tail, if an RTDOTE came.
// isTail: the list came after an RTDOTE, and becomes the tail of the list it is in.
struct OpenList {
    ListBuilder items;
    std::optional<Value> tail;
    bool isTail = false;

    // More after a dotted tail, or a second tail: the tail so far is kept as an element rather
    // than lost.
    void add(Value v) {
        if (tail) items.push(std::move(*std::exchange(tail, std::nullopt)));
        items.push(std::move(v));
    }
    void setTail(Value v) {
        if (tail) items.push(std::move(*tail));
        tail = std::move(v);
    }
    Value take() { return tail ? items.takeDotted(std::move(*tail)) : items.take(); }
};

// Closes the innermost open list into the one around it.
void closeList(std::vector<OpenList>& open) {
    Value done = open.back().take();
    const bool isTail = open.back().isTail;
    open.pop_back();
    if (isTail)
        open.back().setTail(std::move(done));
    else
        open.back().add(std::move(done));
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
    return Value::cons(Value::ofInt(rb->restype), kind == GroupKind::Point ? pointValue(rb, 3) : groupValue(rb, kind));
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

// A group element of an entity list: (code . value), or (code x y z) for a point, whose value is
// the list of its coordinates; null for an element that is no such pair.
const Value* valuePart(const Value& item) {
    if (!item.isCons()) return nullptr;
    return &item.cdr();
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
    case GroupKind::Point: {
        if (!isPointList(v)) return refuse();
        const Value& rest = v.cdr().cdr();
        b.addPoint(code, v.car().number(), v.cdr().car().number(), rest.isCons() ? rest.car().number() : 0.0);
        return true;
    }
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
    if (!item.listEnd().isNil()) {
        *why = "extended data is (-3 (\"APP\" (code . value) ...) ...)";
        return false;
    }
    b.add(-3);
    for (const Value& app : item.cdr().elements()) {
        const Value& name = app.car();
        if (!app.isCons() || !app.listEnd().isNil() || name.kind != Value::Kind::Str || name.text().empty()) {
            *why = "extended data of an application is (\"APP\" (code . value) ...)";
            return false;
        }
        b.addText(1001, name.text());
        for (const Value& g : app.cdr().elements()) {
            const Value* v = valuePart(g);
            const Value& code = g.car();
            if (!v || code.kind != Value::Kind::Int || code.integer < 1000 || code.integer == 1001 ||
                code.integer > SHRT_MAX) {
                *why = "extended data of " + name.text() + " holds " + print(g) +
                       ", not a group of code 1000 or above";
                return false;
            }
            if (!appendGroup(b, static_cast<short>(code.integer), *v, why)) return false;
        }
    }
    return true;
}

}  // namespace

resbuf* toChainOwnedBy(const std::vector<Value>& args, Owner owner) {
    // Arguments without lists, the usual ones, take one record each: made in one run, then
    // filled as appendArgument fills them.
    bool flat = true;
    for (const Value& v : args) flat = flat && !v.isCons();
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

namespace {

// Where the elements after each open list go, innermost last: a few in place, the rest (a list of
// any depth) on the heap.
class OpenPlaces {
public:
    bool empty() const { return depth_ == 0; }
    void push(Value* after) {
        if (depth_ < kInPlace)
            inPlace_[depth_] = after;
        else
            deeper_.push_back(after);
        ++depth_;
    }
    Value* pop() {
        --depth_;
        if (depth_ < kInPlace) return inPlace_[depth_];
        Value* after = deeper_.back();
        deeper_.pop_back();
        return after;
    }

private:
    static constexpr size_t kInPlace = 16;
    Value* inPlace_[kInPlace];
    std::vector<Value*> deeper_;
    size_t depth_ = 0;
};

// The chains modules hand back, atoms and lists with at most a dotted atom at the end of a list,
// read in one walk: each value is linked where it goes. False for any other chain (a list after a
// dot, more after a dotted tail), which the reader of every chain takes instead; result is then
// whatever was read so far.
bool fromPlainChain(const resbuf* rb, Value& result) {
    ListLinker list(result);
    OpenPlaces open;
    bool tailSet = false;  // the list being read has its dotted tail: only its end may follow
    for (; rb; rb = rb->rbnext) {
        switch (rb->restype) {
        case RTLB:
            if (tailSet) return false;
            open.push(list.open());
            break;
        case RTLE:
            // A stray RTLE at the top closes nothing: read on past it, into the same list.
            if (!open.empty()) {
                list.close(open.pop());
                tailSet = false;
            }
            break;
        case RTDOTE: {
            const resbuf* next = rb->rbnext;
            if (!next || next->restype == RTLE) break;  // a dot with nothing after it
            if (tailSet || next->restype == RTLB || next->restype == RTDOTE) return false;
            list.setTail(atomValue(next));
            tailSet = true;
            rb = next;
            break;
        }
        default:
            if (tailSet) return false;
            list.push(atomValue(rb));
        }
    }
    return true;
}

}  // namespace

Value fromChain(const resbuf* rb) {
    Value plain;
    if (fromPlainChain(rb, plain)) return plain;
    plain = Value::nil();

    // The lists being read, innermost last; the first is the value's own. A list of any depth
    // takes no native stack.
    std::vector<OpenList> open;
    open.emplace_back();
    while (rb) {
        const resbuf* r = rb;
        rb = rb->rbnext;
        switch (r->restype) {
        case RTLB:
            open.emplace_back();
            break;
        case RTLE:
            // A stray RTLE at the top closes nothing: read on past it, into the same list.
            if (open.size() > 1) closeList(open);
            break;
        case RTDOTE:
            if (!rb || rb->restype == RTLE) break;
            if (rb->restype == RTLB) {  // a list after the dot: it continues the list
                rb = rb->rbnext;
                open.emplace_back();
                open.back().isTail = true;
                break;
            }
            open.back().setTail(atomValue(rb));
            rb = rb->rbnext;
            break;
        default:
            open.back().add(atomValue(r));
        }
    }
    // An unclosed list ends with the chain.
    while (open.size() > 1) closeList(open);
    return open.back().take();
}

namespace {

// The cons at a place of a list held once, kept where it is held once too; else a new one put
// there, car and cdr nil, in place of what the place held.
Value::Cons* consAt(Value& at) {
    if (!at.isCons() || at.part_->refs != 1) at = Value::cons(Value::nil(), Value::nil());
    return static_cast<Value::Cons*>(at.part_);
}

// A list being read again ends at this place: what the last one had beyond it goes.
inline void endAt(Value& at) {
    if (!at.isNil()) at = Value::nil();
}

// A record's value put into a place held once; a text held once takes the new text in place,
// and is left as it is when it is the same, as the names and values of properties come back
// call after call.
void setAtom(Value& at, const resbuf* rb) {
    if (rb->restype == RTSTR && at.kind == Value::Kind::Str && at.part_->refs == 1) {
        std::string& text = static_cast<Value::Text*>(at.part_)->text;
        const char* s = rb->resval.rstring ? rb->resval.rstring : "";
        // A text read from a chain holds no zero byte, so s ends where the two part at the latest.
        const size_t n = text.size();
        size_t i = 0;
        while (i < n && text[i] == s[i]) ++i;
        if (i == n && s[i] == '\0') return;
        text.assign(s);
        return;
    }
    at = atomValue(rb);
}

// Reads a plain chain (as fromPlainChain) into root, using the conses and texts of the list root
// holds wherever no one else holds them, from root down; what is left over is released. False
// for a chain of any other kind, with root then holding whatever was read so far.
bool refill(const resbuf* rb, Value& root) {
    Value* at = &root;
    OpenPlaces open;
    for (; rb; rb = rb->rbnext) {
        switch (rb->restype) {
        case RTLB: {
            Value::Cons* c = consAt(*at);
            open.push(&c->cdr);
            at = &c->car;
            break;
        }
        case RTLE:
            // A stray RTLE at the top closes nothing: read on past it, into the same list.
            if (!open.empty()) {
                endAt(*at);
                at = open.pop();
            }
            break;
        case RTDOTE:
            return false;
        default: {
            Value::Cons* c = consAt(*at);
            setAtom(c->car, rb);
            at = &c->cdr;
        }
        }
    }
    // An unclosed list ends with the chain.
    endAt(*at);
    while (!open.empty()) endAt(*open.pop());
    return true;
}

}  // namespace

Value fromChainReusing(const resbuf* rb, Value& kept) {
    if (!refill(rb, kept)) kept = fromChain(rb);
    return kept;
}

Value entityListFromChain(const resbuf* rb) { return entityListFromChain(rb, ImpliedGroups{}); }

Value entityListFromChain(const resbuf* rb, const ImpliedGroups& implied) {
    ListBuilder items;
    bool placed = !implied.space && !implied.layout;
    auto placeSpace = [&] {
        if (placed) return;
        placed = true;
        if (implied.space) items.push(Value::cons(Value::ofInt(67), Value::ofInt(0)));
        if (implied.layout) items.push(Value::cons(Value::ofInt(410), Value::ofStr(*implied.layout)));
    };
    for (; rb && rb->restype != -3; rb = rb->rbnext) {
        if (rb->restype == 8) placeSpace();
        items.push(pairOf(rb));
    }
    placeSpace();
    if (implied.extrusion) items.push(Value::cons(Value::ofInt(210), Value::point(0, 0, 1)));
    if (!rb) return items.take();

    // Extended data: every record after the marker, grouped under its 1001 name.
    ListBuilder xdata;
    xdata.push(Value::ofInt(-3));
    ListBuilder app;
    auto closeApp = [&] {
        if (!app.empty()) xdata.push(app.take());
    };
    for (rb = rb->rbnext; rb; rb = rb->rbnext) {
        if (rb->restype == 1001) {
            closeApp();
            app.push(textValue(rb));
        } else if (!app.empty()) {
            app.push(pairOf(rb));
        }
    }
    closeApp();
    items.push(xdata.take());
    return items.take();
}

resbuf* chainFromEntityList(const Value& list, std::string* error) {
    ListError fail{error};
    if (!list.isCons() || !list.listEnd().isNil()) {
        fail("an entity list is a list of (code . value) groups, not " + print(list));
        return nullptr;
    }
    ChainBuilder b;
    bool xdataSeen = false;
    size_t i = 0;
    for (auto it = list.elements().begin(); it != Value::End{}; ++it, ++i) {
        const Value& item = *it;
        const Value& codeValue = item.car();
        if (!item.isCons() || codeValue.kind != Value::Kind::Int || codeValue.integer < SHRT_MIN ||
            codeValue.integer > SHRT_MAX) {
            fail(where(i, item) + "a group is (code . value) with an integer code");
            return nullptr;
        }
        short code = static_cast<short>(codeValue.integer);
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
        if (!appendGroup(b, code, *valuePart(item), &why)) {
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
