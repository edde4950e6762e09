// Shared by the result-buffer list tests: a fixture that starts every test on a fresh host and
// checks the allocator's ledger at its end, and a readable rendering of chains.
#ifndef KESTAVOR_TESTS_RBLIST_CHAIN_FIXTURE_H
#define KESTAVOR_TESTS_RBLIST_CHAIN_FIXTURE_H

#include "khost/host.h"
#include "rblist/resbuf_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestavor::test {

// One record as text: "(" and ")" for the brackets, else a kind and the value, such as
// "str:a", "short:4", "long:70000", "real:2.5", "pt:1,2,3", "ename:1,2", "1000:w=1".
std::string describeRecord(const resbuf* r);
// The records of a chain from head to end, separated by blanks.
std::string describe(const resbuf* head);
// How many records follow head up to the end of the chain, head included.
int recordCount(const resbuf* head);

// A chain as the host passes LISP arguments; the test owns it and releases it.
resbuf* argumentChain(const std::vector<khost::lisp::Value>& args);

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Every record made by the test is released, and nothing was released twice or by mistake.
    void TearDown() override;

    size_t liveBefore_ = 0;
};

}  // namespace kestavor::test

#endif
