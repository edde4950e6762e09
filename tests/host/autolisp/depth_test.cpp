// Values of any depth and length: released, printed, compared and converted to chains and back
// without the native stack growing with them; and a cancel request stopping every long walk.
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include "autolisp/chain.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using khost::lisp::Interp;
using khost::lisp::Value;
using lisptest::run;

// ((((...)))) of depth levels around nil, built from the inside out.
Value nested(int levels, Value inner = Value::nil()) {
    Value v = std::move(inner);
    for (int i = 0; i < levels; ++i) v = Value::cons(std::move(v), Value::nil());
    return v;
}

TEST(LispDepth, DeepListsPrintAndDrop) {
    Interp in;
    EXPECT_EQ(run(in, "(progn (setq x nil) (repeat 50000 (setq x (list x))) (strlen (vl-prin1-to-string x)))"),
              std::to_string(2 * 50000 + 3));  // 50,000 pairs of parentheses around nil
    const std::string printed = khost::lisp::print(in.valueOf(khost::lisp::symbolNumber("X")));
    EXPECT_EQ(printed, std::string(50000, '(') + "nil" + std::string(50000, ')'));
    // Dropped by the evaluator: the old list goes when x is set again.
    EXPECT_EQ(run(in, "(progn (setq x nil) (repeat 100000 (setq x (list x))) (setq x nil))"), "nil");
    // A list deep in both directions, and one of a million elements.
    {
        Value v = nested(100000, Value::ofInt(1));
        for (int i = 0; i < 1000; ++i) v = Value::cons(Value::ofStr("s"), Value::cons(nested(100, Value::nil()), std::move(v)));
        Value copy = v;  // shared, not copied
        EXPECT_TRUE(copy.samePart(v));
    }
    {
        khost::lisp::ListBuilder b;
        for (int i = 0; i < 1000000; ++i) b.push(Value::ofInt(i));
        Value v = b.take();
        EXPECT_EQ(khost::lisp::listLength(v), 1000000u);
    }
}

TEST(LispDepth, DeepListsCompare) {
    Value a = nested(200000, Value::ofStr("bottom"));
    Value b = nested(200000, Value::ofStr("bottom"));
    Value c = nested(200000, Value::ofStr("other"));
    EXPECT_TRUE(khost::lisp::equal(a, b));
    EXPECT_FALSE(khost::lisp::equal(a, c));
    EXPECT_FALSE(khost::lisp::equal(a, nested(199999, Value::ofStr("bottom"))));
    // Dotted at every level: ((... . 1) . 1) . 1
    Value d = Value::ofInt(0), e = Value::ofInt(0);
    for (int i = 0; i < 100000; ++i) {
        d = Value::cons(std::move(d), Value::ofInt(1));
        e = Value::cons(std::move(e), Value::ofInt(1));
    }
    EXPECT_TRUE(khost::lisp::equal(d, e));
    const std::string printed = khost::lisp::print(d);
    EXPECT_EQ(printed.substr(printed.size() - 10), " . 1) . 1)");
}

class LispDepthChains : public ::testing::Test {
protected:
    void SetUp() override { khost::host().reset(); }
    void TearDown() override { khost::host().reset(); }
};

TEST_F(LispDepthChains, DeepListsBecomeChainsAndBack) {
    const Value deep = nested(200000, Value::ofStr("x"));
    resbuf* chain = khost::lisp::toChain({deep, Value::ofInt(7)});
    ASSERT_NE(chain, nullptr);
    size_t records = 0;
    for (const resbuf* rb = chain; rb; rb = rb->rbnext) ++records;
    EXPECT_EQ(records, 2u * 200000 + 2);  // RTLB and RTLE a level, the text, the integer
    const Value back = khost::lisp::fromChain(chain);
    EXPECT_TRUE(khost::lisp::equal(back, Value::ofList({deep, Value::ofInt(7)})));
    khost::detail::releaseRecords(chain);
    EXPECT_EQ(khost::ledger().live(), 0u);
}

// A deep list a call hands back is made again in the conses of the last one, and a short one
// after it lets the rest of the deep one go, without the native stack growing with the depth.
TEST_F(LispDepthChains, DeepListsAreMadeAgainInPlace) {
    const Value deep = nested(200000, Value::ofStr("x"));
    resbuf* deepChain = khost::lisp::toChain({deep});
    resbuf* shortChain = khost::lisp::toChain({Value::ofStr("y")});
    ASSERT_NE(deepChain, nullptr);
    ASSERT_NE(shortChain, nullptr);
    const Value deepList = Value::ofList({deep});
    const Value shortList = Value::ofList({Value::ofStr("y")});
    Value kept;
    for (int call = 0; call < 2; ++call)
        EXPECT_TRUE(khost::lisp::equal(khost::lisp::fromChainReusing(deepChain, kept), deepList)) << "call " << call;
    EXPECT_TRUE(khost::lisp::equal(khost::lisp::fromChainReusing(shortChain, kept), shortList));
    const Value held = khost::lisp::fromChainReusing(deepChain, kept);  // held: the next is made anew
    EXPECT_TRUE(khost::lisp::equal(khost::lisp::fromChainReusing(shortChain, kept), shortList));
    EXPECT_TRUE(khost::lisp::equal(held, deepList));
    khost::detail::releaseRecords(deepChain);
    khost::detail::releaseRecords(shortChain);
}

// Each builtin that walks a list asks for a cancel at every element: called directly, with no
// evaluator step before it, a pending request stops it.
TEST(LispCancel, EveryWalkOverAListStops) {
    Interp in;
    run(in, "(setq l nil) (repeat 200000 (setq l (cons 1 l))) (setq l2 (reverse l))");
    const Value list = in.valueOf(khost::lisp::symbolNumber("L"));
    const Value list2 = in.valueOf(khost::lisp::symbolNumber("L2"));
    const Value plus = *in.valueOf("+");
    const Value less = *in.valueOf("<");
    struct Case {
        const char* function;
        std::vector<Value> args;
    };
    const Case cases[] = {
        {"LENGTH", {list}},
        {"REVERSE", {list}},
        {"MEMBER", {Value::ofInt(5), list}},
        {"ASSOC", {Value::ofInt(5), list}},
        {"APPEND", {list, list}},
        {"LAST", {list}},
        {"NTH", {Value::ofInt(100000), list}},
        {"SUBST", {Value::ofInt(2), Value::ofInt(1), list}},
        {"VL-REMOVE", {Value::ofInt(1), list}},
        {"VL-POSITION", {Value::ofInt(5), list}},
        {"VL-LIST-LENGTH", {list}},
        {"VL-LIST->STRING", {list}},
        {"VL-SORT", {list, less}},
        {"MAPCAR", {plus, list}},
        {"APPLY", {plus, list}},
        {"EQUAL", {list, list2}},
        {"VL-PRIN1-TO-STRING", {nested(100000)}},
    };
    for (const Case& c : cases) {
        Value fn = *in.valueOf(c.function);
        std::vector<Value> args = c.args;
        khost::lisp::requestCancel();
        try {
            in.call(fn, args);
            ADD_FAILURE() << c.function << " ran to its end";
        } catch (const khost::lisp::LispError& e) {
            EXPECT_STREQ(e.what(), "Function cancelled") << c.function;
        }
        khost::lisp::clearCancel();
    }
    // Once cleared, the same calls run.
    EXPECT_EQ(run(in, "(length l)"), "200000");
}

// A loop that never ends on its own stops when a cancel is requested while it runs, as Ctrl-C
// requests it; the next input runs again once the request is cleared.
TEST(LispCancel, RunningLoopsStop) {
    for (const char* loop : {"(while t (setq n 1))", "(repeat 2000000000 (setq n 1))",
                             "(foreach x l (setq n x))", "(mapcar '(lambda (x) x) l)"}) {
        Interp in;
        run(in, "(setq l nil) (repeat 100000 (setq l (cons 1 l)))");
        std::thread canceller([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            khost::lisp::requestCancel();
        });
        // A loop over the list may finish before the request comes: it runs again until it does.
        std::string result;
        do result = run(in, loop);
        while (result != "; error: Function cancelled");
        canceller.join();
        khost::lisp::clearCancel();
        EXPECT_EQ(run(in, "(setq n 2)"), "2");
    }
}

}  // namespace
