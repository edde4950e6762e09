// Allocation failures at every point of an operation: whatever record the host fails to make,
// nothing is left alive, no misuse shows in the ledger, and an entity holds either its old
// properties or the new ones in full, never a part of them.
#include "drawing_fixture.h"

#include <functional>

namespace props_test {
namespace {

using namespace kestavor;

class PropsAllocationFaultTest : public PropsTest {
protected:
    // Runs op once as it is, counting the records it makes, then once with each of those
    // allocations failing in turn. check is given op's status and whether an allocation failed.
    void sweep(const std::function<void()>& build, const std::function<int()>& op,
               const std::function<void(int status, bool faulted)>& check) {
        const size_t total = run(build, op, check, 0);
        ASSERT_GT(total, 0u);
        for (size_t nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(total) +
                         " fails");
            run(build, op, check, static_cast<int>(nth));
        }
    }

    size_t run(const std::function<void()>& build, const std::function<int()>& op,
               const std::function<void(int status, bool faulted)>& check, int nth) {
        khost::host().reset();
        dwg = &khost::host().newDrawing();
        dwg->registerApp(kOtherApp);
        dwg->addLayer("0");
        build();
        const size_t before = khost::ledger().allocated();
        if (nth > 0) khost::faults().failAllocation(nth);
        const int status = op();
        khost::faults().clear();
        const size_t made = khost::ledger().allocated() - before;
        check(status, nth > 0);
        expectLedgerBalanced();
        return made;
    }

    khost::Entity* target = nullptr;
    khost::Entity* member = nullptr;
};

TEST_F(PropsAllocationFaultTest, SetPropertyValueWritesAllOrNothing) {
    const Strings before{"a=1", "b=2", "c=3"};
    const Strings after{"a=1", "b=9", "c=3"};
    Strings othersBefore;
    sweep(
        [&] {
            target = &add("LINE", before);
            othersBefore = others(*target);
        },
        [&] { return setPropertyValue(nameOf(*target), kAppName, "b", "9"); },
        [&](int status, bool faulted) {
            if (!faulted || status == RTNORM) {
                EXPECT_EQ(status, RTNORM);
                EXPECT_EQ(stored(*target), after);
            } else {
                EXPECT_EQ(stored(*target), before);
            }
            EXPECT_EQ(others(*target), othersBefore);
        });
}

TEST_F(PropsAllocationFaultTest, WritePropertyStringsConsumesItsChainOnEveryPath) {
    resbuf* chain = nullptr;
    sweep(
        [&] {
            target = &add("CIRCLE", {"old=1"});
            ResbufList strings;
            strings.appendText("a=1", 1000);
            strings.appendText("b=2", 1000);
            chain = strings.head();
        },
        [&] { return writePropertyStrings(nameOf(*target), kAppName, chain); },
        [&](int status, bool faulted) {
            const Strings now = stored(*target);
            if (status == RTNORM) {
                EXPECT_EQ(now, (Strings{"a=1", "b=2"}));
            } else {
                EXPECT_EQ(now, Strings{"old=1"});
            }
            if (!faulted) {
                EXPECT_EQ(status, RTNORM);
            }
        });
}

TEST_F(PropsAllocationFaultTest, CopyNeverEmptiesAMember) {
    sweep(
        [&] {
            target = &add("LINE", {"a=1", "b=2"});
            member = &add("TEXT", {"m=1"});
        },
        [&] {
            ads_name ss;
            if (acedSSAdd(nameOf(*member), nullptr, ss) != RTNORM) return RTERROR - 1;
            const int status = copyPropertiesToSet(nameOf(*target), kAppName, ss);
            acedSSFree(ss);
            return status;
        },
        [&](int status, bool faulted) {
            const Strings now = stored(*member);
            EXPECT_TRUE(now == (Strings{"m=1"}) || now == (Strings{"a=1", "b=2"}))
                << "member holds " << ::testing::PrintToString(now);
            EXPECT_EQ(stored(*target), (Strings{"a=1", "b=2"}));
            if (!faulted) {
                EXPECT_EQ(now, (Strings{"a=1", "b=2"}));
            }
        });
}

TEST_F(PropsAllocationFaultTest, ConversionsGiveAllOrNothing) {
    resbuf* strings = nullptr;
    sweep(
        [&] {
            ResbufList chain;
            for (const char* t : {"a=1", "b=2", "c"}) chain.appendText(t, 1000);
            strings = chain.head();
        },
        [&] {
            resbuf* pairs = propertyStringsToPairs(strings);
            bool refused = false;
            resbuf* back = pairs != nullptr ? pairsToPropertyStrings(pairs, &refused) : nullptr;
            const Strings got = back != nullptr ? chainStrings(back) : Strings{};
            if (back != nullptr) acutRelRb(back);
            if (pairs != nullptr) acutRelRb(pairs);
            acutRelRb(strings);
            if (pairs == nullptr) return 1;
            if (back == nullptr) return refused ? -2 : 2;
            return got == Strings{"a=1", "b=2", "c="} ? 0 : -1;
        },
        [&](int status, bool faulted) {
            EXPECT_GE(status, 0) << "-1: a chain short of a record; -2: no memory taken for a "
                                    "pair too long to store";
            if (!faulted) {
                EXPECT_EQ(status, 0);
            }
        });
}

TEST_F(PropsAllocationFaultTest, SelectionFailsCleanly) {
    sweep(
        [&] {
            add("LINE", {"a=1"});
            add("CIRCLE", {});
        },
        [&] {
            ads_name ss;
            const int status = selectWithProperties("LINE", kAppName, ss);
            if (status == RTNORM) acedSSFree(ss);
            return status;
        },
        [&](int status, bool faulted) {
            if (!faulted) {
                EXPECT_EQ(status, RTNORM);
            }
        });
}

}  // namespace
}  // namespace props_test
