// The function table and the module's ten entries.
#include "framework/function_table.h"
#include "framework/handlers.h"

#include <gtest/gtest.h>

#include <string>

namespace kestavor {
namespace {

int handlerA() { return 1; }
int handlerB() { return 2; }

TEST(FunctionTable, StartsEmpty) {
    FunctionTable t;
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.entries, nullptr);
}

TEST(FunctionTable, AddAppendsInOrderSoThePositionIsTheCode) {
    FunctionTable t;
    EXPECT_EQ(t.add("ONE", handlerA, kLispFunction), 1);
    EXPECT_EQ(t.add("TWO", handlerB, kCommand), 1);
    EXPECT_EQ(t.add("THREE", handlerA, kRegisteredFunction), 1);
    ASSERT_EQ(t.count(), 3);
    EXPECT_STREQ(t.at(0).name, "ONE");
    EXPECT_EQ(t.at(0).handler, handlerA);
    EXPECT_EQ(t.at(0).kind, kLispFunction);
    EXPECT_STREQ(t.at(1).name, "TWO");
    EXPECT_EQ(t.at(1).handler, handlerB);
    EXPECT_EQ(t.at(1).kind, kCommand);
    EXPECT_STREQ(t.at(2).name, "THREE");
    EXPECT_EQ(t.at(2).kind, kRegisteredFunction);
}

TEST(FunctionTable, EntryWithoutNameOrHandlerIsRefusedAndChangesNothing) {
    FunctionTable t;
    ASSERT_EQ(t.add("ONE", handlerA, kLispFunction), 1);
    FunctionEntry* block = t.entries;
    EXPECT_EQ(t.add(nullptr, handlerA, kLispFunction), 0);
    EXPECT_EQ(t.add("NONE", nullptr, kLispFunction), 0);
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(t.entries, block);
}

TEST(FunctionTable, ClearEmptiesAndTheTableCanBeFilledAgain) {
    FunctionTable t;
    t.add("ONE", handlerA, kLispFunction);
    t.clear();
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.entries, nullptr);
    t.clear();  // clearing an empty table is harmless
    EXPECT_EQ(t.add("TWO", handlerB, kLispFunction), 1);
    EXPECT_STREQ(t.at(0).name, "TWO");
}

TEST(AddLispFunctions, AppendsTheNineFunctionsInCodeOrder) {
    struct Expected {
        const char* name;
        FunctionHandler handler;
    };
    const Expected expected[] = {
        {"PROP-SETVAR", propSetVar},     {"PROP-SETLIST", propSetList},
        {"PROP-GETSTR", propGetStr},     {"PROP-GETINT", propGetInt},
        {"PROP-GETREAL", propGetReal},   {"PROP-GETPOINT", propGetPoint},
        {"PROP-GETLIST", propGetList},   {"PROP-COPY", propCopy},
        {"PROP-SELECT", propSelect},
    };
    FunctionTable t;
    t.add("FIRST", handlerA, kCommand);
    addLispFunctions(&t);
    ASSERT_EQ(t.count(), 10);
    for (int i = 0; i < 9; ++i) {
        const FunctionEntry& e = t.at(i + 1);
        EXPECT_STREQ(e.name, expected[i].name) << "code " << i + 1;
        EXPECT_EQ(e.handler, expected[i].handler) << expected[i].name;
        EXPECT_EQ(e.kind, kLispFunction) << expected[i].name;
    }
}

TEST(AddLispFunctions, NoTableDoesNothing) { addLispFunctions(nullptr); }

}  // namespace
}  // namespace kestavor
