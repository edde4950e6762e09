// ResbufList on chains that the host builds from LISP values, with the allocator's ledger as the
// witness of what is made and released.
#include "rblist/chain_fixture.h"

#include <cstring>

namespace kestavor {
namespace {

using khost::ledger;
using khost::lisp::Value;
using test::argumentChain;
using test::describe;
using test::describeRecord;
using test::recordCount;

class ResbufListTest : public test::ChainTest {};

// The arguments "a", (1 2 (3)) and 4 of the examples.
resbuf* mixedArguments() {
    return argumentChain({Value::ofStr("a"),
                          Value::ofList({Value::ofInt(1), Value::ofInt(2),
                                         Value::ofList({Value::ofInt(3)})}),
                          Value::ofInt(4)});
}

TEST_F(ResbufListTest, NestedListCountsAsOneElement) {
    resbuf* args = mixedArguments();
    ASSERT_EQ(describe(args), "str:a ( short:1 short:2 ( short:3 ) ) short:4");
    ResbufList list;
    list.attach(args);
    EXPECT_EQ(list.count(), 3);

    resbuf* place = nullptr;
    ASSERT_EQ(list.at(1, &place), RTNORM);
    EXPECT_EQ(place, args->rbnext);
    EXPECT_EQ(place->restype, RTLB);
    ASSERT_EQ(list.at(2, &place), RTNORM);
    EXPECT_EQ(describeRecord(place), "short:4");
    EXPECT_EQ(ResbufList::nextElement(place), nullptr);

    resbuf* untouched = args;
    for (int index : {3, -1, 1000}) {
        place = untouched;
        EXPECT_EQ(list.at(index, &place), RTERROR) << "index " << index;
        EXPECT_EQ(place, untouched) << "the place was written for index " << index;
    }
    acutRelRb(args);
}

TEST_F(ResbufListTest, EmptyWrapper) {
    ResbufList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.tail(), nullptr);
    resbuf* place = nullptr;
    EXPECT_EQ(list.at(0, &place), RTERROR);
    EXPECT_EQ(ResbufList::nextElement(nullptr), nullptr);
    list.release();
    list.release();

    resbuf* chain = argumentChain({Value::ofStr("x"), Value::ofInt(1)});
    EXPECT_EQ(list.append(chain), chain);
    EXPECT_EQ(list.head(), chain);
    EXPECT_EQ(list.count(), 2);
    list.release();
    EXPECT_EQ(list.head(), nullptr);
    list.release();  // a second release does nothing
}

TEST_F(ResbufListTest, TailGoesByRecordsNotElements) {
    resbuf* args = argumentChain({Value::ofInt(1), Value::ofList({Value::ofInt(2)})});
    ResbufList list(nullptr);
    list.attach(args);
    ASSERT_NE(list.tail(), nullptr);
    EXPECT_EQ(list.tail()->restype, RTLE);
    EXPECT_EQ(list.tail(), args->rbnext->rbnext->rbnext);
    list.release();
}

TEST_F(ResbufListTest, AppendTakesTheWholeChainBehindTheTail) {
    ResbufList list;
    list.attach(argumentChain({Value::ofStr("a")}));
    resbuf* more = argumentChain({Value::ofInt(1), Value::ofInt(2)});
    EXPECT_EQ(list.append(more), list.head());
    EXPECT_EQ(describe(list.head()), "str:a short:1 short:2");
    list.release();
}

TEST_F(ResbufListTest, WrapperNeverAllocatesOrReleasesByItself) {
    resbuf* first = mixedArguments();
    resbuf* second = argumentChain({Value::ofStr("b")});
    const size_t live = ledger().live();
    const size_t allocated = ledger().allocated();
    {
        ResbufList list(nullptr);
        list.attach(first);
        list.attach(second);  // does not release first
        list.attach(nullptr);
        ResbufList other;
        other.attach(first);
    }
    EXPECT_EQ(ledger().live(), live);
    EXPECT_EQ(ledger().allocated(), allocated);
    EXPECT_TRUE(ledger().isLive(first));
    EXPECT_TRUE(ledger().isLive(second));

    ResbufList list;
    list.attach(first);
    resbuf* copy = list.assignCopy(second);  // first stays alive and untouched
    EXPECT_EQ(list.head(), copy);
    EXPECT_TRUE(ledger().isLive(first));
    EXPECT_EQ(describe(first), "str:a ( short:1 short:2 ( short:3 ) ) short:4");
    EXPECT_EQ(describe(copy), "str:b");
    acutRelRb(first);
    acutRelRb(second);
    list.release();
}

TEST_F(ResbufListTest, ArgumentChainLentByTheHostIsOnlyRead) {
    // A chain wrapped, counted, indexed, read and copied is the same chain afterwards.
    resbuf* args = mixedArguments();
    const std::string before = describe(args);
    {
        ResbufList list;
        list.attach(args);
        list.count();
        resbuf* copy = list.extractElement(1, true);
        acutRelRb(copy);
        TextBuffer text;
        list.getText(0, text);
    }
    EXPECT_EQ(describe(args), before);
    acutRelRb(args);
}

TEST_F(ResbufListTest, AppendTextOwnsItsTextAndReleasesWithItsRecord) {
    ResbufList list;
    char source[] = "w=1";
    list.appendText(source, 1000);
    list.appendText("tok", RTSTR);
    source[0] = 'X';  // the record keeps its own copy
    EXPECT_EQ(describe(list.head()), "1000:w=1 str:tok");
    EXPECT_NE(list.head()->resval.rstring, source);
    EXPECT_EQ(ledger().ownerOf(list.head()), khost::Owner::Module);
    EXPECT_EQ(ledger().live(), liveBefore_ + 2);
    list.release();  // one acutRelRb frees both records and both texts
    EXPECT_EQ(ledger().live(), liveBefore_);
}

TEST_F(ResbufListTest, AppendTextStoresAnyLength) {
    const std::string longText(4000, 'q');
    ResbufList list;
    list.appendText(longText.c_str(), 1000);
    EXPECT_EQ(std::string(list.head()->resval.rstring), longText);
    list.release();
}

TEST_F(ResbufListTest, CopyOfATextRecordOwnsItsText) {
    // Text kinds by result type and by group code: each copy lives on when the source is gone.
    for (short code : {short(RTSTR), short(1000), short(1001), short(0), short(9), short(300)}) {
        ResbufList source;
        source.appendText("value", code);
        ResbufList copy;
        copy.appendCopy(source.head());
        ASSERT_NE(copy.head(), nullptr);
        EXPECT_NE(copy.head()->resval.rstring, source.head()->resval.rstring) << "code " << code;
        source.release();
        EXPECT_EQ(copy.head()->restype, code);
        EXPECT_STREQ(copy.head()->resval.rstring, "value") << "code " << code;
        copy.release();
    }
}

TEST_F(ResbufListTest, CopyOfOtherRecordsCarriesTheWholeValue) {
    const ads_name ename = {7, 123456};
    const ads_name ss = {-1, 99};
    resbuf* args = argumentChain({Value::ofEName(ename), Value::ofPickSet(ss), Value::point(1, 2.5, -3),
                                  Value::ofInt(-2), Value::ofInt(70000), Value::ofReal(0.125),
                                  Value::t(), Value::nil()});
    const std::string expected =
        "ename:7,123456 ss:-1,99 pt:1,2.5,-3 short:-2 long:70000 real:0.125 T nil";
    ASSERT_EQ(describe(args), expected);
    ResbufList copy;
    for (const resbuf* r = args; r != nullptr; r = r->rbnext) copy.appendCopy(r);
    acutRelRb(args);
    EXPECT_EQ(describe(copy.head()), expected);
    copy.release();
}

TEST_F(ResbufListTest, CopyChain) {
    EXPECT_EQ(ResbufList::copyChain(nullptr), nullptr);
    resbuf* args = mixedArguments();
    resbuf* copy = ResbufList::copyChain(args);
    EXPECT_EQ(describe(copy), describe(args));
    for (const resbuf *a = args, *b = copy; a && b; a = a->rbnext, b = b->rbnext) {
        EXPECT_NE(a, b) << "a record was shared, not copied";
    }
    EXPECT_EQ(ledger().live(), liveBefore_ + 2 * recordCount(args));
    acutRelRb(args);
    EXPECT_EQ(describe(copy), "str:a ( short:1 short:2 ( short:3 ) ) short:4");
    acutRelRb(copy);
}

TEST_F(ResbufListTest, CopyElement) {
    resbuf* args = mixedArguments();
    resbuf* list = args->rbnext;
    const struct {
        const resbuf* element;
        bool withoutBrackets;
        const char* expected;
    } cases[] = {
        {args, false, "str:a"},
        {args, true, "str:a"},
        {list, false, "( short:1 short:2 ( short:3 ) )"},
        {list, true, "short:1 short:2 ( short:3 )"},  // nested lists keep their brackets
        {ResbufList::nextElement(list), false, "short:4"},
    };
    for (const auto& c : cases) {
        resbuf* copy = ResbufList::copyElement(c.element, c.withoutBrackets);
        EXPECT_EQ(describe(copy), c.expected) << "without brackets: " << c.withoutBrackets;
        acutRelRb(copy);
    }
    EXPECT_EQ(ResbufList::copyElement(nullptr, false), nullptr);
    acutRelRb(args);
}

TEST_F(ResbufListTest, ExtractElement) {
    resbuf* args = mixedArguments();
    ResbufList list;
    list.attach(args);
    const struct {
        int index;
        bool dropBrackets;
        const char* expected;
    } cases[] = {
        {1, true, "short:1 short:2 ( short:3 )"},
        {1, false, "( short:1 short:2 ( short:3 ) )"},
        {0, true, "str:a"},
        {2, true, "short:4"},
        {2, false, "short:4"},
    };
    for (const auto& c : cases) {
        const size_t live = ledger().live();
        resbuf* copy = list.extractElement(c.index, c.dropBrackets);
        EXPECT_EQ(describe(copy), c.expected) << "index " << c.index << " drop " << c.dropBrackets;
        // Exactly the records of the result are alive: the dropped brackets are gone.
        EXPECT_EQ(ledger().live(), live + recordCount(copy)) << "index " << c.index;
        acutRelRb(copy);
    }
    const size_t allocated = ledger().allocated();
    EXPECT_EQ(list.extractElement(3, true), nullptr);
    EXPECT_EQ(list.extractElement(-1, false), nullptr);
    EXPECT_EQ(ledger().allocated(), allocated) << "a refused index allocated records";
    EXPECT_EQ(describe(args), "str:a ( short:1 short:2 ( short:3 ) ) short:4");
    list.release();
}

TEST_F(ResbufListTest, ExtractWithBracketsDroppedReleasesOnlyTheOuterBrackets) {
    // The last record of the result is the closing bracket of the last nested list, which must
    // stay; the outer brackets are freed one by one, each unlinked first.
    const struct {
        Value arg;
        const char* expected;
    } cases[] = {
        {Value::ofList({Value::ofStr("x")}), "str:x"},
        {Value::ofList({Value::ofList({Value::ofStr("a")})}), "( str:a )"},
        {Value::ofList({Value::ofList({Value::ofStr("n"), Value::ofStr("v")}),
                        Value::ofList({Value::ofStr("m"), Value::ofInt(5)})}),
         "( str:n str:v ) ( str:m short:5 )"},
        {Value::ofList({Value::ofStr("a"), Value::ofList({Value::ofList({Value::ofStr("b")})})}),
         "str:a ( ( str:b ) )"},
    };
    for (const auto& c : cases) {
        ResbufList list;
        list.attach(argumentChain({c.arg}));
        const size_t live = ledger().live();
        resbuf* inner = list.extractElement(0, true);
        EXPECT_EQ(describe(inner), c.expected);
        EXPECT_EQ(ledger().live(), live + recordCount(inner));
        for (const resbuf* r = inner; r != nullptr; r = r->rbnext) {
            EXPECT_TRUE(ledger().isLive(r)) << "a record of the result was released";
        }
        acutRelRb(inner);
        list.release();
    }
}

TEST_F(ResbufListTest, ExtractOfAnEmptyListWithBracketsDroppedIsEmpty) {
    ResbufList list;
    list.attach(acutBuildList(RTSTR, "a", RTLB, RTLE, 0));
    ASSERT_EQ(describe(list.head()), "str:a ( )");
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.extractElement(1, true), nullptr);
    resbuf* withBrackets = list.extractElement(1, false);
    EXPECT_EQ(describe(withBrackets), "( )");
    acutRelRb(withBrackets);
    list.release();
}

// Chains that end inside a list: nothing is read past the last record.
TEST_F(ResbufListTest, ChainEndingInsideAList) {
    const struct {
        resbuf* (*build)();
        int count;
        const char* extracted;  // the last element with its brackets dropped
        const char* copied;     // the last element with its brackets
    } cases[] = {
        {[] { return acutBuildList(RTSTR, "a", RTLB, 0); }, 2, "", "("},
        {[] { return acutBuildList(RTSTR, "a", RTLB, RTSHORT, 1, RTSHORT, 2, 0); }, 2,
         "short:1 short:2", "( short:1 short:2"},
        {[] { return acutBuildList(RTLB, RTLB, RTSHORT, 1, RTLE, RTSHORT, 2, 0); }, 1,
         "( short:1 ) short:2", "( ( short:1 ) short:2"},
        {[] { return acutBuildList(RTLB, RTSHORT, 1, RTLB, RTSHORT, 2, 0); }, 1,
         "short:1 ( short:2", "( short:1 ( short:2"},
    };
    for (const auto& c : cases) {
        ResbufList list;
        list.attach(c.build());
        ASSERT_NE(list.head(), nullptr);
        const std::string before = describe(list.head());
        EXPECT_EQ(list.count(), c.count) << before;
        resbuf* last = nullptr;
        ASSERT_EQ(list.at(c.count - 1, &last), RTNORM) << before;
        EXPECT_EQ(ResbufList::nextElement(last), nullptr) << before;
        resbuf* place = nullptr;
        EXPECT_EQ(list.at(c.count, &place), RTERROR) << before;

        resbuf* copy = ResbufList::copyElement(last, false);
        EXPECT_EQ(describe(copy), c.copied) << before;
        acutRelRb(copy);
        const size_t live = ledger().live();
        resbuf* extracted = list.extractElement(c.count - 1, true);
        EXPECT_EQ(describe(extracted), c.extracted) << before;
        EXPECT_EQ(ledger().live(), live + recordCount(extracted)) << before;
        acutRelRb(extracted);
        resbuf* whole = ResbufList::copyChain(list.head());
        EXPECT_EQ(describe(whole), before);
        acutRelRb(whole);
        EXPECT_EQ(describe(list.head()), before) << "the chain was changed";
        list.release();
    }
}

TEST_F(ResbufListTest, DeepNestingIsSteppedWithoutRecursion) {
    // A list nested far deeper than any drawing needs is still one element.
    constexpr int kDepth = 30000;
    resbuf* head = acutNewRb(RTLB);
    resbuf* tail = head;
    auto link = [&tail](resbuf* r) {
        tail->rbnext = r;
        tail = r;
    };
    for (int i = 1; i < kDepth; ++i) link(acutNewRb(RTLB));
    link(acutBuildList(RTSTR, "core", 0));
    for (int i = 0; i < kDepth; ++i) link(acutNewRb(RTLE));
    link(acutNewRb(RTSHORT));
    ResbufList list;
    list.attach(head);
    EXPECT_EQ(list.count(), 2);
    resbuf* inner = list.extractElement(0, true);
    EXPECT_EQ(recordCount(inner), 2 * kDepth - 1);
    acutRelRb(inner);
    list.release();
}

// An allocation that fails links no null record and leaves nothing behind.
TEST_F(ResbufListTest, FailedAllocationInAppendLinksNothing) {
    ResbufList list;
    list.appendText("keep", 1000);
    resbuf* source = argumentChain({Value::ofStr("s")});
    const std::string before = describe(list.head());
    const size_t live = ledger().live();

    khost::faults().failAllocation(1);
    EXPECT_EQ(list.appendText("lost", 1000), nullptr);
    khost::faults().clear();
    khost::faults().failAllocation(1);
    EXPECT_EQ(list.appendCopy(source), nullptr);
    khost::faults().clear();

    EXPECT_EQ(describe(list.head()), before);
    EXPECT_EQ(list.tail()->rbnext, nullptr);
    EXPECT_EQ(ledger().live(), live);
    ResbufList empty;
    khost::faults().failAllocation(1);
    EXPECT_EQ(empty.appendText("lost", RTSTR), nullptr);
    khost::faults().clear();
    EXPECT_EQ(empty.head(), nullptr);
    acutRelRb(source);
    list.release();
}

TEST_F(ResbufListTest, FailedAllocationInACopyLeavesNoPartialCopy) {
    resbuf* args = mixedArguments();  // 9 records, of which the list element has 7
    ResbufList list;
    list.attach(args);
    for (int nth = 1; nth <= 9; ++nth) {
        const size_t live = ledger().live();
        khost::faults().failAllocation(nth);
        resbuf* chain = ResbufList::copyChain(args);
        khost::faults().clear();
        EXPECT_EQ(chain, nullptr) << "allocation " << nth << " failed: " << describe(chain);
        if (chain != nullptr) acutRelRb(chain);
        EXPECT_EQ(ledger().live(), live) << "allocation " << nth;
    }
    for (int nth = 1; nth <= 7; ++nth) {
        for (bool drop : {false, true}) {
            const size_t live = ledger().live();
            khost::faults().failAllocation(nth);
            resbuf* element = list.extractElement(1, drop);
            khost::faults().clear();
            EXPECT_EQ(element, nullptr) << "allocation " << nth << ": " << describe(element);
            if (element != nullptr) acutRelRb(element);
            EXPECT_EQ(ledger().live(), live) << "allocation " << nth;
        }
    }
    ResbufList holder;
    holder.appendText("x", RTSTR);
    resbuf* held = holder.head();
    khost::faults().failAllocation(1);
    EXPECT_EQ(holder.assignCopy(args), nullptr);
    khost::faults().clear();
    EXPECT_TRUE(ledger().isLive(held));
    acutRelRb(held);
    list.release();
}

TEST(PointValue, HoldsThreeRealsLikeAnAdsPoint) {
    const PointValue zero(0.0);
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    EXPECT_EQ(zero.z, 0.0);
    static_assert(sizeof(PointValue) == sizeof(ads_point), "laid out as ads_point");
    const ads_point p = {1.5, -2.0, 1e300};
    PointValue v(0.0);
    v = p;
    const PointValue copy(v);
    ads_point out = {0, 0, 0};
    copy.copyTo(out);
    EXPECT_EQ(std::memcmp(out, p, sizeof p), 0);
}

}  // namespace
}  // namespace kestavor
