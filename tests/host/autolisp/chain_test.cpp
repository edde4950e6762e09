// LISP values to result-buffer chains and back, and entity lists as entget shows them.
#include "host/runtime/probe.h"

#include "internal.h"

using namespace khost;
using lisp::Value;

namespace {

class ChainTest : public hostrt::HostTest {
protected:
    // A chain of records made one by one, released at the end of the test.
    resbuf* add(short type) {
        resbuf* rb = detail::newRecord(type, Owner::Host);
        (tail_ ? tail_->rbnext : head_) = rb;
        tail_ = rb;
        return rb;
    }
    void addText(short type, const char* s) { add(type)->resval.rstring = detail::copyText(s); }
    void addPoint(short type, double x, double y, double z) {
        resbuf* rb = add(type);
        rb->resval.rpoint[0] = x;
        rb->resval.rpoint[1] = y;
        rb->resval.rpoint[2] = z;
    }
    void addName(short type, int32_t a, int32_t b) {
        resbuf* rb = add(type);
        rb->resval.rlname[0] = a;
        rb->resval.rlname[1] = b;
    }
    void TearDown() override {
        detail::releaseRecords(head_);
        HostTest::TearDown();
    }

    static Value parse(const char* text) {
        size_t pos = 0;
        lisp::ReadResult r = lisp::read(text, pos);
        EXPECT_TRUE(r.value.has_value()) << text;
        return r.value.value_or(Value::nil());
    }

    resbuf* head_ = nullptr;
    resbuf* tail_ = nullptr;
};

Value num(int32_t i) { return Value::ofInt(i); }
Value real(double r) { return Value::ofReal(r); }
Value str(const char* s) { return Value::ofStr(s); }
Value list(std::vector<Value> items) { return Value::ofList(std::move(items)); }
Value pair(Value a, Value b) { return Value::dotted({std::move(a)}, std::move(b)); }

#define EXPECT_LISP_EQ(got, want)                                                              \
    EXPECT_TRUE(lisp::equal((got), (want)))                                                    \
        << "got " << lisp::print(got) << ", expected " << lisp::print(want)

TEST_F(ChainTest, ArgumentsComeBackAsTheListOfThemselves) {
    ads_name n = {4, 8};
    std::vector<Value> args = {num(1),
                               num(100000),
                               real(-0.5),
                               str("text"),
                               Value::nil(),
                               Value::t(),
                               Value::ofEName(n),
                               Value::ofPickSet(n),
                               list({str("a"), list({str("b"), num(2), str("c")})}),
                               pair(str("k"), str("v")),
                               Value::dotted({num(1), num(2)}, str("tail")),
                               Value::point(1, 2, 3)};
    resbuf* chain = lisp::toChain(args);
    ASSERT_NE(chain, nullptr);
    EXPECT_LISP_EQ(lisp::fromChain(chain), list(args));
    detail::releaseRecords(chain);
    EXPECT_EQ(ledger().live(), 0u);
}

TEST_F(ChainTest, PointArgumentsComeBackAsReals) {
    resbuf* chain = lisp::toChain({list({num(1), num(2)})});
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->restype, RTPOINT);
    EXPECT_LISP_EQ(lisp::fromChain(chain), list({list({real(1), real(2)})}));
    detail::releaseRecords(chain);
}

TEST_F(ChainTest, AnAllocationFailureGivesNoChainAndLeavesNothing) {
    faults().failAllocation(3);
    EXPECT_EQ(lisp::toChain({str("a"), list({num(1), str("b"), str("c"), str("d")})}), nullptr);
    EXPECT_EQ(ledger().live(), 0u);
    // Arguments without lists are made in one run: a failure within it leaves nothing either.
    faults().failAllocation(2);
    EXPECT_EQ(lisp::toChain({str("a"), num(1), str("b")}), nullptr);
    EXPECT_EQ(ledger().live(), 0u);
}

TEST_F(ChainTest, ModuleChainsBecomeValues) {
    EXPECT_LISP_EQ(lisp::fromChain(nullptr), Value::nil());
    add(RTSHORT)->resval.rint = -3;
    add(RTANG)->resval.rreal = 1.5;
    add(RTLONG)->resval.rlong = 1 << 20;
    addPoint(RTPOINT, 1, 2, 99);
    add(RTLB);
    add(RTLB);
    add(RTNIL);
    add(RTLE);
    add(RTT);
    add(RTLE);
    add(RTSTR);  // a text record without its text
    EXPECT_LISP_EQ(lisp::fromChain(head_),
                   list({num(-3), real(1.5), num(1 << 20), list({real(1), real(2)}),
                         list({list({Value::nil()}), Value::t()}), str("")}));
}

TEST_F(ChainTest, AnUnclosedListEndsWithTheChain) {
    add(RTLB);
    addText(RTSTR, "a");
    EXPECT_LISP_EQ(lisp::fromChain(head_), list({list({str("a")})}));
}

// Lists with dotted tails and stray closings, each read twice so that the second reading is
// built in the parts the first one dropped.
TEST_F(ChainTest, DottedTailsAndStrayClosingsBecomeTheirLists) {
    struct Case {
        const char* shape;
        std::vector<short> types;  // RTSTR records carry "s", RTSHORT records 1
        const char* printed;
    };
    const Case cases[] = {
        {"a pair", {RTLB, RTSTR, RTDOTE, RTSHORT, RTLE}, "((\"s\" . 1))"},
        {"a pair at the top", {RTSTR, RTDOTE, RTSHORT}, "(\"s\" . 1)"},
        {"a dotted list tail joins", {RTLB, RTSHORT, RTDOTE, RTLB, RTSTR, RTSHORT, RTLE, RTLE},
         "((1 \"s\" 1))"},
        {"more after the tail is kept", {RTLB, RTSHORT, RTDOTE, RTSTR, RTSHORT, RTLE}, "((1 \"s\" 1))"},
        {"a stray closing at the top", {RTSHORT, RTLE, RTSTR}, "(1 \"s\")"},
        {"nested pairs", {RTLB, RTLB, RTSTR, RTDOTE, RTSHORT, RTLE, RTLB, RTSTR, RTSHORT, RTLE, RTLE},
         "(((\"s\" . 1) (\"s\" 1)))"},
    };
    for (const Case& c : cases) {
        detail::releaseRecords(head_);
        head_ = tail_ = nullptr;
        for (short t : c.types) {
            if (t == RTSTR)
                addText(t, "s");
            else if (t == RTSHORT)
                add(t)->resval.rint = 1;
            else
                add(t);
        }
        for (int reading = 0; reading < 2; ++reading)
            EXPECT_EQ(lisp::print(lisp::fromChain(head_)), c.printed) << c.shape << ", reading " << reading;
    }
}

TEST_F(ChainTest, EntityDataShowsAsEntgetShowsItAndGoesBack) {
    addName(-1, 1, 5);
    addText(0, "LINE");
    addText(5, "1A");
    addName(330, 1, 0x40000000);
    addText(8, "Walls");
    addPoint(10, 1, 2, 3);
    add(62)->resval.rint = 5;
    add(90)->resval.rlong = 100000;
    add(40)->resval.rreal = 2.5;
    addText(160, "5000000000");
    add(-3);
    addText(1001, "Kestavor");
    addText(1000, "Width=2.5");
    add(1070)->resval.rint = 7;
    addText(1001, "OTHER");
    addPoint(1010, 4, 5, 6);

    ads_name self = {1, 5}, owner = {1, 0x40000000};
    Value want = list({pair(num(-1), Value::ofEName(self)), pair(num(0), str("LINE")),
                       pair(num(5), str("1A")), pair(num(330), Value::ofEName(owner)),
                       pair(num(8), str("Walls")), list({num(10), real(1), real(2), real(3)}),
                       pair(num(62), num(5)), pair(num(90), num(100000)), pair(num(40), real(2.5)),
                       pair(num(160), str("5000000000")),
                       list({num(-3),
                             list({str("Kestavor"), pair(num(1000), str("Width=2.5")),
                                   pair(num(1070), num(7))}),
                             list({str("OTHER"), list({num(1010), real(4), real(5), real(6)})})})});
    Value got = lisp::entityListFromChain(head_);
    EXPECT_LISP_EQ(got, want);

    std::string error;
    resbuf* back = lisp::chainFromEntityList(got, &error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_LISP_EQ(lisp::entityListFromChain(back), want);
    // Record for record the same types.
    const resbuf* a = head_;
    const resbuf* b = back;
    for (; a && b; a = a->rbnext, b = b->rbnext) EXPECT_EQ(a->restype, b->restype);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    detail::releaseRecords(back);
}

TEST_F(ChainTest, ATwoNumberPointGetsZeroZ) {
    std::string error;
    resbuf* rb = lisp::chainFromEntityList(parse("((10 1 2))"), &error);
    ASSERT_NE(rb, nullptr) << error;
    EXPECT_EQ(rb->restype, 10);
    EXPECT_EQ(rb->resval.rpoint[0], 1.0);
    EXPECT_EQ(rb->resval.rpoint[2], 0.0);
    detail::releaseRecords(rb);
}

struct BadList {
    const char* text;
    const char* error;  // a part of the error text
};

class MalformedEntityListTest : public ChainTest, public ::testing::WithParamInterface<BadList> {};

TEST_P(MalformedEntityListTest, GivesNoChainAndSaysWhatAndWhere) {
    std::string error;
    EXPECT_EQ(lisp::chainFromEntityList(parse(GetParam().text), &error), nullptr);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << "got: " << error;
    EXPECT_EQ(ledger().live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, MalformedEntityListTest,
    ::testing::Values(
        BadList{"\"LINE\"", "an entity list is a list"},
        BadList{"((0 . \"LINE\") 5)", "entity list item 2, 5: a group is (code . value)"},
        BadList{"((0 . \"LINE\") (8 . 5))", "item 2, (8 . 5): group 8 takes a text"},
        BadList{"((70 . 70000))", "group 70 takes an integer of 16 bits"},
        BadList{"((10 1 2 3 4))", "group 10 takes a point"},
        BadList{"((-77 . 1))", "group -77 is not a group code an entity holds"},
        BadList{"((\"x\" . 1))", "a group is (code . value) with an integer code"},
        BadList{"((-3 (\"APP\" (8 . \"x\"))))", "not a group of code 1000 or above"},
        BadList{"((-3 (5)))", "extended data of an application is"},
        BadList{"((-3 (\"APP\" (1000 . \"a\"))) (8 . \"0\"))", "nothing may follow the extended data"},
        BadList{"((160 . \"12x\"))", "group 160 takes an integer"}),
    [](const ::testing::TestParamInfo<BadList>& p) { return "Case" + std::to_string(p.index); });

}  // namespace
