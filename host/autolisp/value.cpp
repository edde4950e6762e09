// LISP values: construction, equality, the AutoLISP printer and the reader.
#include "khost/autolisp.h"

#include "db/db.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>

namespace khost::lisp {

// --- the symbol table

namespace {

// Names are kept in a deque, whose elements never move, and found by a hash of the name. The
// reader and the builtins make symbols; a lock keeps the table whole should two threads do so.
struct SymbolTable {
    std::mutex lock;
    std::deque<std::string> names;
    std::unordered_map<std::string_view, int32_t> numbers;

    SymbolTable() { add(""); }
    int32_t add(std::string_view name) {
        names.emplace_back(name);
        int32_t n = int32_t(names.size() - 1);
        numbers.emplace(names.back(), n);
        return n;
    }
};

SymbolTable& symbols() {
    static SymbolTable* table = new SymbolTable;  // never destroyed: values may outlive statics
    return *table;
}

}  // namespace

int32_t symbolNumber(std::string_view upperName) {
    SymbolTable& t = symbols();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.numbers.find(upperName);
    if (it != t.numbers.end()) return it->second;
    return t.add(upperName);
}

const std::string& symbolName(int32_t number) {
    SymbolTable& t = symbols();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.names.at(size_t(number));
}

int32_t symbolCount() {
    SymbolTable& t = symbols();
    std::lock_guard<std::mutex> hold(t.lock);
    return int32_t(t.names.size());
}

// --- values

namespace {

// A loop makes and drops texts and lists by the thousand: the heap parts dropped are kept for
// the next values, a bounded number per thread, rather than each going back to the allocator.
// Under the sanitizers every part goes back, so that a use after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define KHOST_LISP_KEEP_PARTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KHOST_LISP_KEEP_PARTS 0
#endif
#endif
#ifndef KHOST_LISP_KEEP_PARTS
#define KHOST_LISP_KEEP_PARTS 1
#endif

#if KHOST_LISP_KEEP_PARTS
#if defined(__ELF__)
#define KHOST_TLS_FAST __attribute__((tls_model("initial-exec")))
#else
#define KHOST_TLS_FAST
#endif
constexpr uint32_t kPartsKept = 256;
constexpr size_t kItemsKept = 8;   // elements whose block a kept list part holds on to
constexpr size_t kTextKept = 64;   // bytes of text a kept part holds on to
KHOST_TLS_FAST thread_local void* keptParts = nullptr;  // a Value::Shared, private to it
KHOST_TLS_FAST thread_local uint32_t keptPartCount = 0;
#endif

}  // namespace

// Kept parts stay constructed and empty, with their small blocks: a text assigned or a list
// built in one reuses them.
Value::Shared* Value::newShared() {
#if KHOST_LISP_KEEP_PARTS
    if (auto* s = static_cast<Shared*>(keptParts)) {
        keptParts = s->nextKept;
        s->nextKept = nullptr;
        --keptPartCount;
        return s;
    }
#endif
    return new Shared;
}

void Value::destroy(Shared* s) noexcept {
#if KHOST_LISP_KEEP_PARTS
    if (keptPartCount < kPartsKept) {
        // The elements' own parts go first; each field is emptied only when it holds something.
        if (!s->items.empty()) s->items.clear();
        if (!s->tail.isNil()) s->tail = Value();
        if (s->func) s->func.reset();
        if (keptPartCount < kPartsKept) {
            if (s->items.capacity() > kItemsKept) std::vector<Value>().swap(s->items);
            if (s->text.capacity() > kTextKept) std::string().swap(s->text);
            s->text.clear();
            s->refs = 1;
            s->nextKept = static_cast<Shared*>(keptParts);
            keptParts = s;
            ++keptPartCount;
            return;
        }
    }
#endif
    delete s;
}

ListBuilder::ListBuilder() {
    list_.shared_ = Value::newShared();
    list_.kind = Value::Kind::List;
}

Value ListBuilder::take() {
    if (empty()) return Value::nil();
    return std::move(list_);
}

Value ListBuilder::takeDotted(Value tail) {
    // An atom after elements is the tail as it stands, set in place; a list tail joins the list.
    if (tail.kind != Value::Kind::List && !empty()) {
        if (!tail.isNil()) list_.shared_->tail = std::move(tail);
        return std::move(list_);
    }
    std::vector<Value> items = std::move(list_.shared_->items);
    return Value::dotted(std::move(items), std::move(tail));
}

Value Value::ofStr(std::string s) {
    Value v;
    v.shared_ = newShared();
    v.shared_->text = std::move(s);
    v.kind = Kind::Str;
    return v;
}

Value Value::ofStr(const char* s) {
    Value v;
    v.shared_ = newShared();
    v.kind = Kind::Str;
    v.shared_->text.assign(s);
    return v;
}

Value Value::ofSym(std::string name) {
    return symbol(symbolNumber(detail::foldName(name, detail::currentIsDbcs())));
}

Value Value::ofList(std::vector<Value> items) {
    if (items.empty()) return nil();
    Value v;
    v.shared_ = newShared();
    v.shared_->items = std::move(items);
    v.kind = Kind::List;
    return v;
}

Value Value::dotted(std::vector<Value> items, Value tail) {
    // A list tail joins the list: (a . (b c)) is (a b c).
    while (tail.kind == Kind::List) {
        Shared& s = *tail.shared_;
        if (s.refs == 1) {  // no one else sees it: take its elements
            items.insert(items.end(), std::make_move_iterator(s.items.begin()),
                         std::make_move_iterator(s.items.end()));
        } else {
            items.insert(items.end(), s.items.begin(), s.items.end());
        }
        if (s.tail.isNil()) return ofList(std::move(items));
        Value next = s.refs == 1 ? std::move(s.tail) : s.tail;
        tail = std::move(next);
    }
    if (tail.isNil()) return ofList(std::move(items));
    if (items.empty()) return tail;
    Value v = ofList(std::move(items));
    v.shared_->tail = std::move(tail);
    return v;
}

Value Value::point(double x, double y, double z) {
    ListBuilder b;
    b.reserve(3);
    b.push(ofReal(x));
    b.push(ofReal(y));
    b.push(ofReal(z));
    return b.take();
}

Value Value::ofFunc(std::shared_ptr<Callable> f) {
    Value v;
    v.shared_ = newShared();
    v.shared_->func = std::move(f);
    v.kind = Kind::Func;
    return v;
}

bool equal(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        if (a.kind == Value::Kind::Int && b.kind == Value::Kind::Int) return a.integer == b.integer;
        return a.number() == b.number();
    }
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::Kind::Nil:
    case Value::Kind::T:
        return true;
    case Value::Kind::Str:
        return a.text() == b.text();
    case Value::Kind::Sym:
        return a.integer == b.integer;
    case Value::Kind::EName:
    case Value::Kind::PickSet:
        return a.name[0] == b.name[0] && a.name[1] == b.name[1];
    case Value::Kind::Func:
        return a.func() == b.func();
    case Value::Kind::List: {
        const auto& x = a.items();
        const auto& y = b.items();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i])) return false;
        if (bool(a.tail()) != bool(b.tail())) return false;
        return !a.tail() || equal(*a.tail(), *b.tail());
    }
    default:
        return false;
    }
}

namespace {

std::string printReal(double r) {
    if (std::isnan(r)) return "-1.#IND";
    if (std::isinf(r)) return r > 0 ? "1.#INF" : "-1.#INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", r);
    std::string s = buf;
    // Always a decimal point: 2.0, 1.0e+06.
    if (s.find('.') == std::string::npos) {
        size_t e = s.find('e');
        if (e == std::string::npos)
            s += ".0";
        else
            s.insert(e, ".0");
    }
    return s;
}

std::string printName(const int32_t name[2]) {
    char buf[32];
    uint64_t combined = (uint64_t(uint32_t(name[0])) << 32) | uint32_t(name[1]);
    std::snprintf(buf, sizeof buf, "%" PRIx64, combined);
    return buf;
}

std::string quoteString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\x1b': out += "\\e"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

void printInto(std::string& out, const Value& v, bool quoted) {
    switch (v.kind) {
    case Value::Kind::Nil: out += "nil"; break;
    case Value::Kind::T: out += "T"; break;
    case Value::Kind::Int: out += std::to_string(v.integer); break;
    case Value::Kind::Real: out += printReal(v.real); break;
    case Value::Kind::Str: out += quoted ? quoteString(v.text()) : v.text(); break;
    case Value::Kind::Sym: out += v.text(); break;
    case Value::Kind::EName: out += "<Entity name: " + printName(v.name) + ">"; break;
    case Value::Kind::PickSet: out += "<Selection set: " + printName(v.name) + ">"; break;
    case Value::Kind::Func: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "#<SUBR @%p>", static_cast<const void*>(v.func()));
        out += buf;
        break;
    }
    case Value::Kind::List:
        out += '(';
        for (size_t i = 0; i < v.items().size(); ++i) {
            if (i) out += ' ';
            printInto(out, v.items()[i], quoted);
        }
        if (v.tail()) {
            out += " . ";
            printInto(out, *v.tail(), quoted);
        }
        out += ')';
        break;
    }
}

}  // namespace

std::string print(const Value& v) {
    std::string out;
    printInto(out, v, true);
    return out;
}

std::string princ(const Value& v) {
    std::string out;
    printInto(out, v, false);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The reader

namespace {

bool isDelimiter(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == '\'' ||
           c == '"' || c == ';';
}

// Skips white space and comments: ; to the end of the line, ;| ... |; inline.
void skipBlank(std::string_view text, size_t& pos) {
    while (pos < text.size()) {
        char c = text[pos];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++pos;
        } else if (c == ';') {
            if (pos + 1 < text.size() && text[pos + 1] == '|') {
                size_t end = text.find("|;", pos + 2);
                pos = end == std::string_view::npos ? text.size() : end + 2;
            } else {
                size_t end = text.find('\n', pos);
                pos = end == std::string_view::npos ? text.size() : end + 1;
            }
        } else {
            break;
        }
    }
}

// A token that is a number: an integer (a real when it does not fit 32 bits) or a real.
std::optional<Value> parseNumber(const std::string& tok) {
    bool digit = false;
    for (char c : tok) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            return std::nullopt;
    }
    if (!digit) return std::nullopt;
    const char* s = tok.c_str();
    char* end = nullptr;
    bool integral = tok.find_first_of(".eE") == std::string::npos;
    if (integral) {
        errno = 0;
        long long n = std::strtoll(s, &end, 10);
        if (*end != '\0') return std::nullopt;
        if (errno == 0 && n >= INT32_MIN && n <= INT32_MAX) return Value::ofInt(int32_t(n));
    }
    double r = std::strtod(s, &end);
    if (*end != '\0') return std::nullopt;
    return Value::ofReal(r);
}

// Nesting the reader follows before it refuses the text, well inside the native stack.
constexpr int kMaxNesting = 1000;

struct Reader {
    std::string_view text;
    size_t pos;
    std::optional<ReadError> error;
    int nesting = 0;

    bool fail(std::string message, size_t at) {
        if (!error) error = ReadError{std::move(message), at};
        return false;
    }

    bool readString(Value& out) {
        size_t start = pos++;
        std::string s;
        while (pos < text.size()) {
            char c = text[pos++];
            if (c == '"') {
                out = Value::ofStr(std::move(s));
                return true;
            }
            if (c != '\\') {
                s += c;
                continue;
            }
            if (pos >= text.size()) break;
            char e = text[pos++];
            switch (e) {
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'e': s += '\x1b'; break;
            default:
                if (e >= '0' && e <= '7') {
                    int code = e - '0';
                    for (int i = 0; i < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++i)
                        code = code * 8 + (text[pos++] - '0');
                    s += static_cast<char>(code & 0xFF);
                } else {
                    s += e;  // \\ \" and any other character stand for themselves
                }
            }
        }
        return fail("malformed string on input", start);
    }

    bool readList(Value& out) {
        size_t start = pos++;
        std::vector<Value> items;
        for (;;) {
            skipBlank(text, pos);
            if (pos >= text.size()) return fail("malformed list on input", start);
            char c = text[pos];
            if (c == ')') {
                ++pos;
                out = Value::ofList(std::move(items));
                return true;
            }
            if (c == '.' && pos + 1 <= text.size() &&
                (pos + 1 == text.size() || isDelimiter(text[pos + 1]))) {
                size_t dot = pos++;
                if (items.empty()) return fail("misplaced dot on input", dot);
                Value tail;
                skipBlank(text, pos);
                if (pos >= text.size()) return fail("malformed list on input", start);
                if (text[pos] == ')') return fail("misplaced dot on input", dot);
                if (!readOne(tail)) return false;
                skipBlank(text, pos);
                if (pos >= text.size()) return fail("malformed list on input", start);
                if (text[pos] != ')') return fail("misplaced dot on input", dot);
                ++pos;
                out = Value::dotted(std::move(items), std::move(tail));
                return true;
            }
            Value item;
            if (!readOne(item)) return false;
            items.push_back(std::move(item));
        }
    }

    // Reads one expression at pos; pos is at a non-blank character.
    bool readOne(Value& out) {
        if (nesting >= kMaxNesting) return fail("too deeply nested on input", pos);
        ++nesting;
        bool ok = readNested(out);
        --nesting;
        return ok;
    }

    bool readNested(Value& out) {
        char c = text[pos];
        if (c == '(') return readList(out);
        if (c == ')') return fail("extra right paren on input", pos);
        if (c == '"') return readString(out);
        if (c == '\'') {
            size_t start = pos++;
            skipBlank(text, pos);
            if (pos >= text.size()) return fail("malformed list on input", start);
            Value quoted;
            if (!readOne(quoted)) return false;
            std::vector<Value> items;
            items.reserve(2);
            items.push_back(Value::ofSym("QUOTE"));
            items.push_back(std::move(quoted));
            out = Value::ofList(std::move(items));
            return true;
        }
        size_t start = pos;
        while (pos < text.size() && !isDelimiter(text[pos])) ++pos;
        std::string tok(text.substr(start, pos - start));
        if (tok == ".") return fail("misplaced dot on input", start);
        if (auto n = parseNumber(tok)) {
            out = *n;
            return true;
        }
        tok = detail::foldName(tok, detail::currentIsDbcs());
        if (tok == "NIL")
            out = Value::nil();
        else if (tok == "T")
            out = Value::t();
        else
            out = Value::symbol(symbolNumber(tok));
        return true;
    }
};

}  // namespace

ReadResult read(std::string_view text, size_t& pos) {
    ReadResult result;
    skipBlank(text, pos);
    if (pos >= text.size()) return result;
    Reader r{text, pos, std::nullopt};
    Value v;
    if (r.readOne(v)) {
        pos = r.pos;
        result.value = std::move(v);
    } else {
        result.error = r.error;
        pos = text.size();
    }
    return result;
}

int openDepth(std::string_view text) {
    int depth = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ';') {
            skipBlank(text, pos);
            continue;
        }
        if (c == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"') pos += text[pos] == '\\' ? 2 : 1;
            // An open string keeps the expression open: its parentheses are text.
            if (pos >= text.size()) return depth > 0 ? depth : 1;
            ++pos;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        ++pos;
    }
    return depth;
}

}  // namespace khost::lisp
