// LISP values: construction, equality, the AutoLISP printer and the reader.
#include "khost/autolisp.h"

#include "autolisp/builtins.h"
#include "internal.h"
#include "khost/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A loop makes and drops texts and conses by the thousand: the parts dropped are kept for the
// next values (texts up to a bounded number per thread, conses all of them) rather than each
// going back to the allocator. Under the sanitizers every part is a heap block of its own and
// goes back, so that a use after release is still caught.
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

#if defined(__ELF__)
#define KHOST_TLS_FAST __attribute__((tls_model("initial-exec")))
#else
#define KHOST_TLS_FAST
#endif

#if KHOST_LISP_KEEP_PARTS
constexpr uint32_t kTextsKept = 256;
constexpr size_t kTextKept = 64;   // bytes of text a kept part holds on to
// Kept parts, linked through their link field: texts constructed and empty, conses with both
// fields nil.
KHOST_TLS_FAST thread_local Value::Part* keptTexts = nullptr;
KHOST_TLS_FAST thread_local uint32_t keptTextCount = 0;
KHOST_TLS_FAST thread_local Value::Part* keptConses = nullptr;
// Conses come from blocks of kConsesPerBlock, handed out in turn; a cons released joins the kept
// ones and is made again from there. Blocks are never given back: the conses a session holds at
// its peak stay for its next lists, as the heap of a LISP does.
constexpr size_t kConsesPerBlock = 1024;
KHOST_TLS_FAST thread_local Value::Cons* blockNext = nullptr;
KHOST_TLS_FAST thread_local Value::Cons* blockEnd = nullptr;
#endif

// Conses whose count fell to nothing while another was being released: their fields are
// released in turn by the loop below, so that releasing a list of any depth or length takes no
// native stack beyond one level.
KHOST_TLS_FAST thread_local Value::Part* dying = nullptr;
KHOST_TLS_FAST thread_local bool releasing = false;

}  // namespace

Value::Cons* Value::newCons() {
#if KHOST_LISP_KEEP_PARTS
    if (Part* p = keptConses) {
        keptConses = p->link;
        p->refs = 1;
        return static_cast<Cons*>(p);
    }
    if (blockNext == blockEnd) {
        blockNext = new Cons[kConsesPerBlock];
        blockEnd = blockNext + kConsesPerBlock;
    }
    return blockNext++;
#else
    return new Cons;
#endif
}

namespace {

Value::Text* newText() {
#if KHOST_LISP_KEEP_PARTS
    if (Value::Part* p = keptTexts) {
        keptTexts = p->link;
        --keptTextCount;
        p->refs = 1;
        return static_cast<Value::Text*>(p);
    }
#endif
    return new Value::Text;
}

void freeCons(Value::Cons* c) noexcept {
#if KHOST_LISP_KEEP_PARTS
    c->link = keptConses;
    keptConses = c;
#else
    delete c;
#endif
}

}  // namespace

void Value::destroy(Kind kind, Part* p) noexcept {
    switch (kind) {
    case Kind::Str: {
        auto* t = static_cast<Text*>(p);
#if KHOST_LISP_KEEP_PARTS
        if (keptTextCount < kTextsKept) {
            if (t->text.capacity() > kTextKept) std::string().swap(t->text);
            t->text.clear();
            t->link = keptTexts;
            keptTexts = t;
            ++keptTextCount;
            return;
        }
#endif
        delete t;
        return;
    }
    case Kind::Func:
        delete static_cast<Function*>(p);
        return;
    case Kind::File:
        delete static_cast<FilePart*>(p);
        return;
    case Kind::Object:
        delete static_cast<ObjectPart*>(p);
        return;
    case Kind::List: {
        p->link = dying;
        dying = p;
        if (releasing) return;  // the loop that runs below this call takes it
        releasing = true;
        // Each field loses its part: a cons left without holders waits in dying, any other part
        // goes at once (a function's body releases its own values, whose conses join dying).
        auto releaseField = [](Value& v) noexcept {
            const Kind k = v.kind;
            v.kind = Kind::Nil;
            if (k < Kind::Str) return;
            Part* f = v.part_;
            if (--f->refs != 0) return;
            if (k == Kind::List) {
                f->link = dying;
                dying = f;
            } else {
                destroy(k, f);
            }
        };
        while (Part* d = dying) {
            dying = d->link;
            auto* c = static_cast<Cons*>(d);
            releaseField(c->car);
            releaseField(c->cdr);
            freeCons(c);
        }
        releasing = false;
        return;
    }
    default:
        return;
    }
}

Value Value::ofStr(std::string s) {
    Text* t = newText();
    t->text = std::move(s);
    return ofPart(Kind::Str, t);
}

Value Value::ofStr(const char* s) { return ofStr(s, std::strlen(s)); }

Value Value::ofStr(const char* s, size_t n) {
    Text* t = newText();
    t->text.append(s, n);  // a kept text is empty with its room: appending copies in place
    return ofPart(Kind::Str, t);
}

Value Value::ofSym(std::string name) {
    return symbol(symbolNumber(khost::text::foldName(name, detail::currentIsDbcs())));
}

Value Value::ofList(std::vector<Value> items) { return dotted(std::move(items), nil()); }

Value Value::dotted(std::vector<Value> items, Value tail) {
    Value list = std::move(tail);
    for (size_t i = items.size(); i-- > 0;) list = cons(std::move(items[i]), std::move(list));
    return list;
}

Value Value::point(double x, double y, double z) {
    return cons(ofReal(x), cons(ofReal(y), cons(ofReal(z), nil())));
}

Value Value::ofFunc(std::shared_ptr<Callable> f) {
    auto* p = new Function;
    p->func = std::move(f);
    return ofPart(Kind::Func, p);
}

Value Value::ofFile(std::shared_ptr<File> f) {
    auto* p = new FilePart;
    p->file = std::move(f);
    return ofPart(Kind::File, p);
}

Value Value::ofObject(std::shared_ptr<Object> o) {
    auto* p = new ObjectPart;
    p->object = std::move(o);
    return ofPart(Kind::Object, p);
}

size_t listLength(const Value& list) {
    size_t n = 0;
    for (const Value* at = &list; at->isCons(); at = &at->cdr()) ++n;
    return n;
}

namespace {

// Steps of a walk over data between looks at the cancel flag: a walk over a value shared many
// times over (a list of itself twice, twenty times) can take longer than anyone waits.
constexpr uint32_t kStepsBetweenChecks = 1u << 16;

inline void countStep(uint32_t& steps) {
    if (++steps % kStepsBetweenChecks == 0 && cancelRequested()) throw LispError("Function cancelled");
}

// equal for two values of which neither is a cons, or one is. A fuzz that is no number (NaN):
// numbers compare exactly.
bool atomsEqual(const Value& a, const Value& b, double fuzz) {
    if (a.isNumber() && b.isNumber()) {
        if (!std::isnan(fuzz)) return std::fabs(a.number() - b.number()) <= fuzz;
        if (a.kind == Value::Kind::Int && b.kind == Value::Kind::Int) return a.integer == b.integer;
        return a.number() == b.number();
    }
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::Kind::Nil:
    case Value::Kind::T:
        return true;
    case Value::Kind::Str:
        return a.samePart(b) || a.text() == b.text();
    case Value::Kind::Sym:
        return a.integer == b.integer;
    case Value::Kind::EName:
    case Value::Kind::PickSet:
        return a.name[0] == b.name[0] && a.name[1] == b.name[1];
    case Value::Kind::Func:
    case Value::Kind::File:
        return a.samePart(b);
    case Value::Kind::Object:
        return a.object()->same(*b.object());
    default:
        return false;
    }
}

bool equalWithin(const Value& a, const Value& b, double fuzz) {
    if (!a.isCons() || !b.isCons()) return atomsEqual(a, b, fuzz);
    // The pairs of cdrs still to compare, most recent last: cars are followed at once, so the
    // stack grows with the depth of the cars and not with the length of lists.
    std::vector<std::pair<const Value*, const Value*>> later;
    const Value* x = &a;
    const Value* y = &b;
    uint32_t steps = 0;
    for (;;) {
        countStep(steps);
        if (x->isCons() && y->isCons()) {
            if (!x->samePart(*y)) {
                const Value& xd = x->cdr();
                const Value& yd = y->cdr();
                if (xd.isCons() || yd.isCons())
                    later.emplace_back(&xd, &yd);
                else if (!atomsEqual(xd, yd, fuzz))
                    return false;
                x = &x->car();
                y = &y->car();
                continue;
            }
        } else if (!atomsEqual(*x, *y, fuzz)) {
            return false;
        }
        if (later.empty()) return true;
        x = later.back().first;
        y = later.back().second;
        later.pop_back();
    }
}

}  // namespace

bool equal(const Value& a, const Value& b) { return equalWithin(a, b, std::nan("")); }

bool eq(const Value& a, const Value& b) {
    if (a.isCons() || b.isCons()) return a.samePart(b);
    return atomsEqual(a, b, std::nan(""));
}
bool equal(const Value& a, const Value& b, double fuzz) { return equalWithin(a, b, fuzz); }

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

// In a double-byte code page a character of two bytes is written as it is: its trail byte may be
// a backslash or look like another ASCII character, and is neither. A lead byte before a
// character written with an escape is itself written as its octal escape, so that it cannot
// pair with the escape's backslash when read back.
void quoteString(std::string& out, const std::string& s) {
    const bool dbcs = detail::currentIsDbcs();
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (khost::text::startsPair(s, i, dbcs)) {
            out += c;
            out += s[++i];
            continue;
        }
        if (khost::text::isLeadByte(static_cast<unsigned char>(c), dbcs) && i + 1 < s.size() &&
            std::strchr("\"\n\r\t\x1b", s[i + 1]) && s[i + 1] != '\0') {
            const auto b = static_cast<unsigned char>(c);
            out += '\\';
            out += static_cast<char>('0' + (b >> 6));
            out += static_cast<char>('0' + ((b >> 3) & 7));
            out += static_cast<char>('0' + (b & 7));
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\':
            // A character's escape is written as it is, as the reader keeps it.
            if (uint32_t u = 0; khost::text::readEscape(s, i, u))
                out += '\\';
            else
                out += "\\\\";
            break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\x1b': out += "\\e"; break;
        default: out += c;
        }
    }
    out += '"';
}

void printAtom(std::string& out, const Value& v, bool quoted) {
    switch (v.kind) {
    case Value::Kind::Nil: out += "nil"; break;
    case Value::Kind::T: out += "T"; break;
    case Value::Kind::Int: out += std::to_string(v.integer); break;
    case Value::Kind::Real: out += printReal(v.real); break;
    case Value::Kind::Str:
        if (quoted)
            quoteString(out, v.text());
        else
            out += v.text();
        break;
    case Value::Kind::Sym: out += v.text(); break;
    case Value::Kind::EName: out += "<Entity name: " + printName(v.name) + ">"; break;
    case Value::Kind::PickSet: out += "<Selection set: " + printName(v.name) + ">"; break;
    case Value::Kind::Func: {
        if (v.func()->kind == Callable::Kind::CatchError) {
            out += "#<%catch-all-apply-error%>";
            break;
        }
        char buf[48];
        std::snprintf(buf, sizeof buf, "#<SUBR @%p>", static_cast<const void*>(v.func()));
        out += buf;
        break;
    }
    case Value::Kind::File:
        out += "#<file ";
        quoteString(out, v.file()->name);
        out += '>';
        break;
    case Value::Kind::Object: out += v.object()->printed(); break;
    case Value::Kind::List: break;  // printed by printInto
    }
}

void printInto(std::string& out, const Value& v, bool quoted) {
    if (!v.isCons()) return printAtom(out, v, quoted);
    // The rest of each list being printed, innermost last: a list of any depth takes no native
    // stack.
    std::vector<const Value*> open;
    out += '(';
    open.push_back(&v);
    bool first = true;
    uint32_t steps = 0;
    while (!open.empty()) {
        countStep(steps);
        const Value*& rest = open.back();
        if (rest->isCons()) {
            if (!first) out += ' ';
            first = false;
            const Value& item = rest->car();
            rest = &rest->cdr();
            if (item.isCons()) {
                out += '(';
                open.push_back(&item);
                first = true;
            } else {
                printAtom(out, item, quoted);
            }
            continue;
        }
        if (!rest->isNil()) {
            out += " . ";
            printAtom(out, *rest, quoted);
        }
        out += ')';
        open.pop_back();
        first = false;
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
    // Texts are in the drawing's code page: in a double-byte one, a character of two bytes in a
    // string is taken whole, its trail byte never a backslash or a quote.
    bool dbcs = detail::currentIsDbcs();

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
            if (khost::text::startsPair(text, pos - 1, dbcs)) {
                s += c;
                s += text[pos++];
                continue;
            }
            if (c != '\\') {
                s += c;
                continue;
            }
            if (pos >= text.size()) break;
            // The escape of a character the drawing's code page lacks is the character's
            // text, kept as it is: \U+ and four upper-case hexadecimal digits.
            if (uint32_t u = 0; khost::text::readEscape(text, pos - 1, u)) {
                s.append(text, pos - 1, khost::text::kEscapeSize);
                pos += khost::text::kEscapeSize - 1;
                continue;
            }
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
        ListBuilder items;
        for (;;) {
            skipBlank(text, pos);
            if (pos >= text.size()) return fail("malformed list on input", start);
            char c = text[pos];
            if (c == ')') {
                ++pos;
                out = items.take();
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
                out = items.takeDotted(std::move(tail));
                return true;
            }
            Value item;
            if (!readOne(item)) return false;
            items.push(std::move(item));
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
            static const int32_t quote = symbolNumber("QUOTE");
            out = Value::cons(Value::symbol(quote), Value::cons(std::move(quoted), Value::nil()));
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
        tok = khost::text::foldName(tok, detail::currentIsDbcs());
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
    DepthScan scan;
    return openDepth(text, scan);
}

int openDepth(std::string_view text, DepthScan& scan) {
    using In = DepthScan::In;
    const bool dbcs = detail::currentIsDbcs();
    size_t pos = scan.pos;
    // Where what a byte means depends on the byte after it (an escape, a lead byte, a ';' that
    // may open a block comment), the scan stops before it until that byte is there.
    while (pos < text.size()) {
        if (scan.in == In::Code) {
            const char c = text[pos];
            if (c == ';') {
                if (pos + 1 >= text.size()) break;
                const bool block = text[pos + 1] == '|';
                scan.in = block ? In::BlockComment : In::LineComment;
                pos += block ? 2 : 1;
            } else if (c == '"') {
                scan.in = In::String;
                ++pos;
            } else {
                if (c == '(') ++scan.depth;
                if (c == ')') --scan.depth;
                ++pos;
            }
        } else if (scan.in == In::LineComment) {
            const size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) {
                pos = text.size();
                break;
            }
            pos = end + 1;
            scan.in = In::Code;
        } else if (scan.in == In::BlockComment) {
            const size_t end = text.find("|;", pos);
            if (end == std::string_view::npos) {
                // A '|' at the end may begin the comment's end.
                pos = std::max(pos, text.size() - 1);
                break;
            }
            pos = end + 2;
            scan.in = In::Code;
        } else {
            while (pos < text.size() && text[pos] != '"') {
                const bool escape = text[pos] == '\\';
                if ((escape || khost::text::isLeadByte(static_cast<unsigned char>(text[pos]), dbcs)) &&
                    pos + 1 >= text.size())
                    break;
                pos += escape || khost::text::startsPair(text, pos, dbcs) ? 2 : 1;
            }
            if (pos >= text.size() || text[pos] != '"') break;
            ++pos;
            scan.in = In::Code;
        }
    }
    scan.pos = pos;
    // An open string keeps the expression open: its parentheses are text.
    if (scan.in == In::String) return scan.depth > 0 ? scan.depth : 1;
    return scan.depth;
}

}  // namespace khost::lisp
