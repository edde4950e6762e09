// Allocation failures at every step of a call: the properties are the old ones or the new ones,
// never a part of either, and the ledger balances.
#include "lisp_fixture.h"

namespace kestavor::test {
namespace {

class AllocationFaultsTest : public LispTest {};

TEST_F(AllocationFaultsTest, ASetterThatCannotAllocateLosesNothing) {
    const Strings before = {"a=1", "b=2"};
    const struct {
        const char* function;
        Strings after;
    } cases[] = {
        {"PROP-SETVAR", {"a=1", "b=2", "c=3"}},
        {"PROP-SETLIST", {"c=3", "d=4"}},
    };
    for (const auto& c : cases) {
        for (int nth = 1; nth <= 60; ++nth) {
            khost::Entity& e = entity(before);
            const Value ent = nameOf(e);
            const std::vector<Value> args =
                std::string(c.function) == "PROP-SETVAR"
                    ? std::vector<Value>{ent, Value::ofStr("c"), Value::ofStr("3")}
                    : std::vector<Value>{ent, pairs({{"c", "3"}, {"d", "4"}})};
            const std::string survey = otherData(e);
            khost::faults().failAllocation(nth);
            const Call r = call(c.function, args);
            khost::faults().clear();
            const Strings now = stored(e);
            EXPECT_TRUE(now == before || now == c.after)
                << c.function << ", allocation " << nth << " failed: " << ::testing::PrintToString(now);
            EXPECT_EQ(otherData(e), survey) << c.function << ", allocation " << nth;
            // Running out of memory inside the module is no fault of the arguments: once the
            // notice lines are out, the module prints nothing more (the host may report its own).
            if (r.output.rfind(notice(), 0) == 0) {
                EXPECT_EQ(r.output.find("\nerror: "), std::string::npos)
                    << c.function << ", allocation " << nth << ": " << ::testing::PrintToString(r.output);
            }
            // A list handed back is the entity's list; nil otherwise.
            if (!r.value.isNil()) {
                const Call back = call("PROP-GETLIST", {ent});
                EXPECT_TRUE(khost::lisp::equal(r.value, back.value))
                    << c.function << ", allocation " << nth << ": " << show(r.value);
            }
        }
    }
}

TEST_F(AllocationFaultsTest, ACopyThatCannotAllocateLeavesEachMemberWhole) {
    for (int nth = 1; nth <= 60; ++nth) {
        khost::Entity& source = entity({"a=1", "b=2"});
        khost::Entity& m1 = entity({"c=3"});
        khost::Entity& m2 = entity({"c=3"});
        const Value set = setOf({&m1, &m2});
        khost::faults().failAllocation(nth);
        call("PROP-COPY", {nameOf(source), set});
        khost::faults().clear();
        for (const khost::Entity* m : {&m1, &m2}) {
            const Strings now = stored(*m);
            EXPECT_TRUE(now == Strings{"c=3"} || now == (Strings{"a=1", "b=2"}))
                << "allocation " << nth << ": " << ::testing::PrintToString(now);
        }
        EXPECT_EQ(stored(source), (Strings{"a=1", "b=2"})) << "allocation " << nth;
    }
}

}  // namespace
}  // namespace kestavor::test
