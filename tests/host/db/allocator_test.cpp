// The result-buffer allocator and its ledger: who owns what, wrong releases recorded instead of
// corrupting the heap, failed allocations leaving nothing behind, texts freed with records.
#include "support.h"

#include <algorithm>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hostdb_test {
namespace {

using khost::Owner;
using khost::ledger;
using khost::detail::GroupKind;

class AllocatorTest : public HostTest {
protected:
    // The errors recorded so far, taken so that TearDown sees a clean ledger.
    std::vector<std::string> takeErrors() {
        std::vector<std::string> e = ledger().errors();
        ledger().clearErrors();
        return e;
    }
};

TEST_F(AllocatorTest, NewRecordIsModuleOwnedZeroedAndReleasedWithItsText) {
    resbuf* rb = acutNewRb(RTSTR);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->restype, RTSTR);
    EXPECT_EQ(rb->rbnext, nullptr);
    EXPECT_EQ(rb->resval.rstring, nullptr);
    EXPECT_EQ(ledger().ownerOf(rb), Owner::Module);
    rb->resval.rstring = static_cast<char*>(std::malloc(6));
    std::strcpy(rb->resval.rstring, "width");  // the module's own text, freed by the host
    EXPECT_EQ(acutRelRb(rb), RTNORM);
    EXPECT_FALSE(ledger().isLive(rb));
    EXPECT_EQ(ledger().live(), 0u);
}

TEST_F(AllocatorTest, ReleaseGoesFromTheRecordToTheEndOfTheChain) {
    resbuf* chain = acutBuildList(RTSTR, "a", RTSHORT, 1, RTSTR, "b", 0);
    ASSERT_NE(chain, nullptr);
    resbuf* second = chain->rbnext;
    chain->rbnext = nullptr;
    EXPECT_EQ(acutRelRb(second), RTNORM);
    EXPECT_EQ(ledger().live(), 1u);
    EXPECT_TRUE(ledger().isLive(chain));
    EXPECT_EQ(acutRelRb(chain), RTNORM);
}

TEST_F(AllocatorTest, SecondReleaseIsRecordedAndFreesNothing) {
    resbuf* first = acutBuildList(RTSTR, "a", 0);
    resbuf* other = acutBuildList(RTSTR, "b", 0);
    ASSERT_EQ(acutRelRb(first), RTNORM);
    EXPECT_EQ(acutRelRb(first), RTERROR);
    auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("already released"), std::string::npos) << errors[0];
    EXPECT_TRUE(ledger().isLive(other));
    EXPECT_STREQ(other->resval.rstring, "b");
    acutRelRb(other);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(AllocatorTest, ReadingAReleasedRecordIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    resbuf* rb = acutBuildList(RTSHORT, 5, 0);
    acutRelRb(rb);
    volatile short* type = &rb->restype;
    EXPECT_DEATH((void)*type, "use-after-poison");
}
#endif

TEST_F(AllocatorTest, ReleaseOfAPointerTheHostNeverMadeIsRecorded) {
    resbuf onStack{};
    onStack.restype = RTSHORT;
    EXPECT_EQ(acutRelRb(&onStack), RTERROR);
    auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("not a record of the host"), std::string::npos) << errors[0];
}

TEST_F(AllocatorTest, PointersIntoARecordOrLongReleasedAreStillRecognised) {
    resbuf* first = acutBuildList(RTSTR, "first", 0);
    auto* inside = reinterpret_cast<resbuf*>(reinterpret_cast<char*>(first) + 8);
    EXPECT_EQ(acutRelRb(inside), RTERROR);
    EXPECT_TRUE(ledger().isLive(first));
    ASSERT_EQ(acutRelRb(first), RTNORM);
    // Thousands of records made and released since, across several slabs of them.
    for (int i = 0; i < 20000; ++i) acutRelRb(acutBuildList(RTSHORT, i, 0));
    EXPECT_EQ(acutRelRb(first), RTERROR);
    auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("not a record of the host"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("already released"), std::string::npos) << errors[1];
    EXPECT_EQ(ledger().live(), 0u);
}

TEST_F(AllocatorTest, LentRecordsAreNotReleasedEvenBehindTheModulesOwn) {
    resbuf* lent = khost::detail::newRecord(RTSHORT, Owner::Lent);
    resbuf* own = acutNewRb(RTSHORT);
    own->rbnext = lent;  // a module linked the argument chain behind its own record
    EXPECT_EQ(acutRelRb(own), RTERROR);
    EXPECT_EQ(acutRelRb(lent), RTERROR);
    auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("lent"), std::string::npos) << errors[0];
    EXPECT_TRUE(ledger().isLive(own));
    EXPECT_TRUE(ledger().isLive(lent));
    own->rbnext = nullptr;
    EXPECT_EQ(acutRelRb(own), RTNORM);
    khost::detail::releaseRecords(lent);
}

TEST_F(AllocatorTest, ChainThatLoopsIsRecordedAndKept) {
    resbuf* chain = acutBuildList(RTSHORT, 1, RTSHORT, 2, 0);
    chain->rbnext->rbnext = chain;
    EXPECT_EQ(acutRelRb(chain), RTERROR);
    auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("links back"), std::string::npos) << errors[0];
    EXPECT_EQ(ledger().live(), 2u);
    chain->rbnext->rbnext = nullptr;
    acutRelRb(chain);
}

TEST_F(AllocatorTest, OwnershipCanBeHandedOverAndCounted) {
    resbuf* chain = acutBuildList(RTSHORT, 1, RTSHORT, 2, 0);
    size_t mark = ledger().allocated();
    resbuf* later = acutNewRb(RTNIL);
    khost::detail::setOwner(chain, Owner::Lent);
    EXPECT_EQ(ledger().live(Owner::Lent), 2u);
    EXPECT_EQ(ledger().live(Owner::Module), 1u);
    EXPECT_EQ(khost::detail::moduleRecordsSince(mark), std::vector<const resbuf*>{later});
    khost::detail::releaseRecords(chain);
    acutRelRb(later);
    EXPECT_EQ(ledger().allocated(), 3u);
}

TEST_F(AllocatorTest, BuildListTakesEachValueByTheKindOfItsType) {
    const ads_point p = {1.5, -2, 3};
    const ads_name n = {7, 9};
    resbuf* chain = acutBuildList(RTSTR, "txt", RTSHORT, -3, RTLONG, int32_t(70000), RTREAL, 2.5,
                                  RT3DPOINT, p, RTENAME, n, RTLB, RTLE, -3, 1000, "x=1",
                                  1070, 12, 1071, int32_t(-80000), 1040, 0.25, 1010, p, 330, n,
                                  160, "9007199254740993", RTDXF0, "LINE", RTNONE);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(codes(chain), (std::vector<int>{RTSTR, RTSHORT, RTLONG, RTREAL, RT3DPOINT, RTENAME,
                                              RTLB, RTLE, -3, 1000, 1070, 1071, 1040, 1010, 330,
                                              160, RTDXF0}));
    const resbuf* r = chain;
    EXPECT_STREQ(r->resval.rstring, "txt");
    r = r->rbnext;
    EXPECT_EQ(r->resval.rint, -3);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rlong, 70000);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rreal, 2.5);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rpoint[0], 1.5);
    EXPECT_EQ(r->resval.rpoint[1], -2.0);
    EXPECT_EQ(r->resval.rpoint[2], 3.0);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rlname[0], 7);
    EXPECT_EQ(r->resval.rlname[1], 9);
    r = r->rbnext->rbnext->rbnext->rbnext;  // past RTLB, RTLE, -3
    EXPECT_STREQ(r->resval.rstring, "x=1");
    r = r->rbnext;
    EXPECT_EQ(r->resval.rint, 12);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rlong, -80000);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rreal, 0.25);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rpoint[2], 3.0);
    r = r->rbnext;
    EXPECT_EQ(r->resval.rlname[1], 9);
    r = r->rbnext;
    EXPECT_STREQ(r->resval.rstring, "9007199254740993");
    r = r->rbnext;
    EXPECT_STREQ(r->resval.rstring, "LINE");
    EXPECT_EQ(acutRelRb(chain), RTNORM);
}

TEST_F(AllocatorTest, BuildListCopiesItsTexts) {
    char name[] = "Kestavor";
    resbuf* rb = acutBuildList(1001, name, 0);
    name[0] = 'X';
    EXPECT_STREQ(rb->resval.rstring, "Kestavor");
    acutRelRb(rb);
}

TEST_F(AllocatorTest, BuildListRefusesWhatItCannotRead) {
    EXPECT_EQ(acutBuildList(RTSTR, "a", 80, 1, 0), nullptr);        // 80 holds no value
    EXPECT_EQ(acutBuildList(RTSTR, "a", 5555, 1, 0), nullptr);      // no such result type
    EXPECT_EQ(acutBuildList(RTSTR, static_cast<const char*>(nullptr), 0), nullptr);
    EXPECT_EQ(ledger().live(), 0u);
}

TEST_F(AllocatorTest, FailedAllocationAtAnyPointLeavesNothingBehind) {
    for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        khost::faults().failAllocation(nth);
        EXPECT_EQ(acutBuildList(RTLB, RTSTR, "name", RTSTR, "value", RTLE, RTNONE), nullptr);
        EXPECT_EQ(ledger().live(), 0u);
        // The fault fires once: the next list is built whole.
        resbuf* again = acutBuildList(RTSTR, "ok", 0);
        EXPECT_NE(again, nullptr);
        acutRelRb(again);
    }
    khost::faults().failAllocation(1);
    EXPECT_EQ(acutNewRb(RTSHORT), nullptr);
}

// Texts of released records are handed out again: whatever their sizes, and whether the host
// or the module made them, every new text holds its whole value.
TEST_F(AllocatorTest, TextsOfEverySizeComeBackWhole) {
    for (int round = 0; round < 3; ++round) {
        std::vector<resbuf*> records;
        for (size_t n = 0; n < 300; n += 1 + n / 8) {
            const std::string value(n, static_cast<char>('a' + n % 26));
            resbuf* rb = acutBuildList(RTSTR, value.c_str(), 0);
            ASSERT_NE(rb, nullptr);
            if (n % 3 == 0) {  // the module puts a text of its own, of another size, in its place
                std::free(rb->resval.rstring);
                rb->resval.rstring = static_cast<char*>(std::malloc(n / 2 + 1));
                std::memset(rb->resval.rstring, 'm', n / 2);
                rb->resval.rstring[n / 2] = '\0';
            }
            records.push_back(rb);
        }
        for (resbuf* rb : records) {
            const size_t length = std::strlen(rb->resval.rstring);
            EXPECT_TRUE(length == 0 || rb->resval.rstring[length - 1] != '\0');
            EXPECT_EQ(acutRelRb(rb), RTNORM);
        }
        for (size_t n = 0; n < 300; n += 7) {
            const std::string value(n, 'z');
            resbuf* rb = acutBuildList(RTSTR, value.c_str(), 0);
            ASSERT_NE(rb, nullptr);
            EXPECT_EQ(rb->resval.rstring, value);
#if defined(__GLIBC__)
            EXPECT_GE(malloc_usable_size(rb->resval.rstring), n + 1) << "a text of " << n << " bytes";
#endif
            EXPECT_EQ(acutRelRb(rb), RTNORM);
        }
    }
}

// A record of a type that holds no text is released without its value being taken for one,
// whatever its bytes are: at the ends of the codes' range as well as among the groups.
TEST_F(AllocatorTest, ValuesThatAreNoTextsAreNeverFreed) {
    char notAHeapBlock[8] = "value";
    for (int code : {-32768, -9, -3, 90, 1072, 5000, 5003, 5004, 5006, 32767}) {
        resbuf* rb = acutNewRb(code);
        ASSERT_NE(rb, nullptr) << "code " << code;
        rb->resval.rstring = notAHeapBlock;
        EXPECT_EQ(acutRelRb(rb), RTNORM) << "code " << code;
    }
    EXPECT_STREQ(notAHeapBlock, "value");
}

TEST_F(AllocatorTest, ResetFreesWhatWasLeftAndEmptiesTheLedger) {
    acutBuildList(RTSTR, "left behind", 0);
    khost::host().reset();
    EXPECT_EQ(ledger().live(), 0u);
    EXPECT_EQ(ledger().allocated(), 0u);
}

// Both details of the ledger, each test of them starting from the full one and going back to it.
class LedgerDetailTest : public AllocatorTest, public ::testing::WithParamInterface<khost::Ledger::Detail> {
protected:
    void SetUp() override {
        AllocatorTest::SetUp();
        ASSERT_TRUE(ledger().setDetail(GetParam()));
    }
    void TearDown() override {
        AllocatorTest::TearDown();
        ledger().setDetail(khost::Ledger::Detail::Full);
    }
};

std::string detailName(const ::testing::TestParamInfo<khost::Ledger::Detail>& info) {
    return info.param == khost::Ledger::Detail::Full ? "Full" : "Light";
}

INSTANTIATE_TEST_SUITE_P(Details, LedgerDetailTest,
                         ::testing::Values(khost::Ledger::Detail::Full, khost::Ledger::Detail::Light), detailName);

// A chain's records with their texts, to tell that a refused release left it as it was.
std::vector<std::string> texts(const resbuf* rb, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n && rb != nullptr; ++i, rb = rb->rbnext)
        out.push_back(rb->resval.rstring != nullptr ? rb->resval.rstring : "-");
    return out;
}

struct WrongRelease {
    const char* what;
    const char* fault;  // what the ledger's error says
};

// Each case starts from the module's chain "one" -> "two" -> "three", a lent record and a record
// released before; the release given is refused, the ledger says why, and every record that was
// live is live still, with its text.
TEST_P(LedgerDetailTest, EveryWrongReleaseIsRefusedAndLeavesTheChainAsItWas) {
    const WrongRelease cases[] = {
        {"a record released twice", "record 0 of the chain"},
        {"a chain whose second record was released", "record 1 of the chain"},
        {"the host's lent record behind the module's own", "is lent by the host"},
        {"a record on the stack", "is not a record of the host"},
        {"a pointer into a record", "is not a record of the host"},
        {"a pointer no allocator made", "is not a record of the host"},
        {"a chain that links back into itself", "links back into its own chain"},
    };
    for (const WrongRelease& c : cases) {
        SCOPED_TRACE(c.what);
        resbuf* chain = acutBuildList(RTSTR, "one", RTSTR, "two", RTSTR, "three", 0);
        ASSERT_NE(chain, nullptr);
        resbuf* third = chain->rbnext->rbnext;
        resbuf* lent = khost::detail::newRecord(RTSTR, Owner::Lent);
        lent->resval.rstring = khost::detail::copyText("lent");
        resbuf* first = acutBuildList(RTSTR, "first", 0);
        resbuf* released = acutBuildList(RTSTR, "gone", 0);
        ASSERT_EQ(acutRelRb(released), RTNORM);
        resbuf onStack{};

        const std::string what = c.what;
        resbuf* given = chain;
        if (what == "a record released twice") {
            given = released;
        } else if (what == "a chain whose second record was released") {
            given = first;
            first->rbnext = released;
        } else if (what == "the host's lent record behind the module's own") {
            third->rbnext = lent;
        } else if (what == "a record on the stack") {
            given = &onStack;
        } else if (what == "a pointer into a record") {
            given = reinterpret_cast<resbuf*>(reinterpret_cast<char*>(chain->rbnext) + 8);
        } else if (what == "a pointer no allocator made") {
            given = reinterpret_cast<resbuf*>(uintptr_t{0x40});
        } else {
            third->rbnext = chain;
        }
        const size_t live = ledger().live();

        EXPECT_EQ(acutRelRb(given), RTERROR);
        std::vector<std::string> errors = takeErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.fault), std::string::npos) << errors[0];
        EXPECT_EQ(ledger().live(), live);
        EXPECT_EQ(texts(chain, 3), (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_EQ(texts(first, 1), std::vector<std::string>{"first"});
        EXPECT_EQ(texts(lent, 1), std::vector<std::string>{"lent"});
        EXPECT_EQ(ledger().ownerOf(lent), Owner::Lent);

        // What was refused is released as it should be.
        third->rbnext = nullptr;
        first->rbnext = nullptr;
        EXPECT_EQ(acutRelRb(chain), RTNORM);
        EXPECT_EQ(acutRelRb(first), RTNORM);
        khost::detail::releaseRecords(lent);
        EXPECT_EQ(ledger().live(), 0u);
        EXPECT_TRUE(takeErrors().empty());
    }
}

// A chain longer than the quarantine's room and than the texts one walk keeps at hand, released
// once the quarantine has turned: every record and text goes back, and the records made after
// it are each a record of its own.
TEST_P(LedgerDetailTest, AChainOfThousandsIsReleasedWholeAndItsSlotsComeBackOnce) {
    for (int i = 0; i < 6000; ++i) acutRelRb(acutBuildList(RTSHORT, i, 0));
    resbuf* head = nullptr;
    for (int i = 0; i < 10000; ++i) {
        resbuf* rb = acutBuildList(RTSTR, ("text " + std::to_string(i)).c_str(), 0);
        ASSERT_NE(rb, nullptr);
        rb->rbnext = head;
        head = rb;
    }
    EXPECT_EQ(acutRelRb(head), RTNORM);
    EXPECT_EQ(ledger().live(), 0u);
    std::vector<resbuf*> made;
    for (int i = 0; i < 30000; ++i) made.push_back(acutBuildList(RTSTR, "again", 0));
    std::vector<resbuf*> distinct = made;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "a slot handed out twice";
    for (resbuf* rb : made) {
        ASSERT_TRUE(ledger().isLive(rb));
        ASSERT_STREQ(rb->resval.rstring, "again");
        ASSERT_EQ(acutRelRb(rb), RTNORM);
    }
    EXPECT_EQ(ledger().live(), 0u);
}

TEST_P(LedgerDetailTest, CountsOwnersAndLiveRecords) {
    resbuf* chain = acutBuildList(RTSTR, "a", RTSHORT, 1, 0);
    resbuf* host = khost::detail::newRecord(RTSHORT, Owner::Host);
    EXPECT_EQ(ledger().live(Owner::Module), 2u);
    EXPECT_EQ(ledger().live(Owner::Host), 1u);
    EXPECT_EQ(ledger().ownerOf(chain->rbnext), Owner::Module);
    khost::detail::setOwner(chain, Owner::Lent);
    EXPECT_EQ(ledger().live(Owner::Lent), 2u);
    EXPECT_EQ(ledger().live(Owner::Module), 0u);
    khost::detail::releaseRecords(chain);
    EXPECT_FALSE(ledger().isLive(chain));
    EXPECT_EQ(ledger().ownerOf(host), Owner::Host);
    khost::detail::releaseRecords(host);
    EXPECT_EQ(ledger().live(), 0u);
    EXPECT_EQ(ledger().allocated(), 3u);
}

TEST_P(LedgerDetailTest, WhatACallLeftAliveIsNamedOrCounted) {
    resbuf* before = acutNewRb(RTSHORT);  // held from before the mark: not the call's
    const khost::detail::RecordMark mark = khost::detail::recordMark();
    resbuf* left = acutBuildList(RTSTR, "left", RTSHORT, 2, 0);
    acutRelRb(acutNewRb(RTNIL));  // made and given back within the call
    std::vector<std::string> expected = {"a record of type 5005", "a record of type 5003"};
    if (GetParam() == khost::Ledger::Detail::Light) expected = {"2 records"};
    EXPECT_EQ(khost::detail::recordsLeftSince(mark), expected);
    acutRelRb(left);
    EXPECT_TRUE(khost::detail::recordsLeftSince(mark).empty());
    acutRelRb(before);
}

TEST_F(AllocatorTest, TheDetailChangesOnlyWhileNoRecordIsLive) {
    resbuf* rb = acutNewRb(RTSHORT);
    EXPECT_FALSE(ledger().setDetail(khost::Ledger::Detail::Light));
    EXPECT_EQ(ledger().detail(), khost::Ledger::Detail::Full);
    acutRelRb(rb);
    EXPECT_TRUE(ledger().setDetail(khost::Ledger::Detail::Light));
    khost::host().reset();  // keeps the detail
    EXPECT_EQ(ledger().detail(), khost::Ledger::Detail::Light);
    EXPECT_TRUE(ledger().setDetail(khost::Ledger::Detail::Full));
}

struct KindCase {
    short code;
    GroupKind kind;
};

TEST(GroupKinds, FollowTheDxfTableAtEveryRangeBoundary) {
    const KindCase cases[] = {
        {-4, GroupKind::Text},    {-3, GroupKind::None},   {-2, GroupKind::Handle},
        {-1, GroupKind::Handle},  {0, GroupKind::Text},    {5, GroupKind::Text},
        {9, GroupKind::Text},     {10, GroupKind::Point},  {18, GroupKind::Point},
        {20, GroupKind::Real},    {38, GroupKind::Real},   {39, GroupKind::Real},
        {40, GroupKind::Real},    {59, GroupKind::Real},   {60, GroupKind::Int16},
        {79, GroupKind::Int16},   {80, GroupKind::None},   {89, GroupKind::None},
        {90, GroupKind::Int32},   {99, GroupKind::Int32},  {100, GroupKind::Text},
        {101, GroupKind::None},   {102, GroupKind::Text},  {105, GroupKind::Text},
        {110, GroupKind::Point},  {112, GroupKind::Point}, {113, GroupKind::Real},
        {139, GroupKind::Real},   {149, GroupKind::Real},  {150, GroupKind::None},
        {160, GroupKind::Int64},  {169, GroupKind::Int64}, {170, GroupKind::Int16},
        {180, GroupKind::None},   {210, GroupKind::Point}, {220, GroupKind::Real},
        {239, GroupKind::Real},   {240, GroupKind::None},  {270, GroupKind::Int16},
        {290, GroupKind::Int16},  {299, GroupKind::Int16}, {300, GroupKind::Text},
        {310, GroupKind::Text},   {319, GroupKind::Text},  {320, GroupKind::Handle},
        {330, GroupKind::Handle}, {369, GroupKind::Handle}, {370, GroupKind::Int16},
        {389, GroupKind::Int16},  {390, GroupKind::Handle}, {400, GroupKind::Int16},
        {410, GroupKind::Text},   {420, GroupKind::Int32}, {430, GroupKind::Text},
        {440, GroupKind::Int32},  {459, GroupKind::Int32}, {460, GroupKind::Real},
        {470, GroupKind::Text},   {480, GroupKind::Handle}, {481, GroupKind::Handle},
        {482, GroupKind::None},   {998, GroupKind::None},  {999, GroupKind::Text},
        {1000, GroupKind::Text},  {1001, GroupKind::Text}, {1004, GroupKind::Text},
        {1005, GroupKind::Text},  {1009, GroupKind::Text}, {1010, GroupKind::Point},
        {1013, GroupKind::Point}, {1014, GroupKind::Real}, {1020, GroupKind::Real},
        {1040, GroupKind::Real},  {1059, GroupKind::Real}, {1060, GroupKind::Int16},
        {1070, GroupKind::Int16}, {1071, GroupKind::Int32}, {1072, GroupKind::None},
        // The ends of the codes' range, and result type codes, which are no groups.
        {-32768, GroupKind::None}, {-6, GroupKind::None}, {-5, GroupKind::None},
        {5005, GroupKind::None},  {32767, GroupKind::None},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(khost::detail::groupKind(c.code), c.kind) << "group " << c.code;
    }
}

TEST(GroupKinds, RecordsHoldTextExactlyWhenTheirKindIsTextual) {
    for (int code = -10; code < 1100; ++code) {
        GroupKind k = khost::detail::groupKind(static_cast<short>(code));
        bool textual = k == GroupKind::Text || k == GroupKind::Int64;
        EXPECT_EQ(khost::detail::holdsText(static_cast<short>(code)), textual) << "group " << code;
    }
    for (int code : {-32768, -9, 5000, 5004, 5006, 5019, 5021, 32767}) {
        EXPECT_FALSE(khost::detail::holdsText(static_cast<short>(code))) << "code " << code;
    }
    EXPECT_TRUE(khost::detail::holdsText(RTSTR));
    EXPECT_TRUE(khost::detail::holdsText(RTDXF0));
    EXPECT_FALSE(khost::detail::holdsText(RTENAME));
    EXPECT_FALSE(khost::detail::holdsText(RTLB));
}

}  // namespace
}  // namespace hostdb_test
