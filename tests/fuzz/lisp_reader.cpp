// Fuzz target: the AutoLISP reader. Every expression of the text is read in turn; each one, as
// prin1 prints it, must read back as the same value (reals to the six digits they print with),
// a read must move on through the text and end within it, and a text the command line would
// still collect lines for (open parentheses or an open string) must not read as complete.
#include "fuzz/check.h"
#include "khost/autolisp.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using khost::lisp::Value;

// Equal as read from text and from its printed form: reals within the digits they print with.
// Along a list iteratively; into its elements recursively, as deep as the reader nests.
bool sameAsPrinted(const Value* a, const Value* b) {
    for (;;) {
        if (a->kind == Value::Kind::Real && b->kind == Value::Kind::Real) {
            double x = a->real, y = b->real;
            return x == y || std::fabs(x - y) <= 1e-5 * std::fabs(x) + 1e-300;
        }
        if (!a->isCons() || !b->isCons()) return khost::lisp::equal(*a, *b);
        if (!sameAsPrinted(&a->car(), &b->car())) return false;
        a = &a->cdr();
        b = &b->cdr();
    }
}

// A real that prints as no number (1.#INF, -1.#IND) is read back as a symbol, as in AutoLISP.
bool printsAsNumber(const Value* v) {
    for (;;) {
        if (v->kind == Value::Kind::Real) return std::isfinite(v->real);
        if (!v->isCons()) return true;
        if (!printsAsNumber(&v->car())) return false;
        v = &v->cdr();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    bool refused = false;
    bool whole = false;  // read to the end of the text
    for (int n = 0; n < 10000; ++n) {
        const size_t before = pos;
        khost::lisp::ReadResult r = khost::lisp::read(text, pos);
        if (pos > text.size()) fuzz::fail("the read ended past the text");
        if (r.error) {
            if (r.value) fuzz::fail("a read gave both a value and an error");
            if (r.error->offset > text.size()) fuzz::fail("an error placed past the text");
            refused = whole = true;
            break;
        }
        if (!r.value) {  // nothing but blanks and comments left
            whole = true;
            break;
        }
        if (pos <= before) fuzz::fail("a read that did not move on");

        const std::string printed = khost::lisp::print(*r.value);
        if (!printsAsNumber(&*r.value)) continue;
        size_t at = 0;
        khost::lisp::ReadResult back = khost::lisp::read(printed, at);
        if (!back.value)
            fuzz::fail("the printed form " + fuzz::quoted(printed) + " does not read back: " +
                       (back.error ? back.error->message : std::string("nothing read")));
        if (!sameAsPrinted(&*r.value, &*back.value))
            fuzz::fail(fuzz::quoted(printed) + " reads back as " + fuzz::quoted(khost::lisp::print(*back.value)));
        size_t rest = at;
        if (khost::lisp::read(printed, rest).value)
            fuzz::fail("the printed form " + fuzz::quoted(printed) + " reads as more than one expression");
    }
    if (whole && !refused && khost::lisp::openDepth(text) > 0)
        fuzz::fail("a text with open parentheses or an open string read as complete");
    return 0;
}
