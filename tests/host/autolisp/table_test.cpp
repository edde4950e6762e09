// The builtins' table: every row's count of arguments is checked before its function runs, and
// no function reaches past the arguments its row lets through.
#include "autolisp/builtins.h"
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using khost::lisp::Builtin;
using khost::lisp::BuiltinRows;
using khost::lisp::Interp;
using khost::lisp::kManyArgs;
using lisptest::run;

// A call of the row's builtin with n arguments, each the LISP text arg.
std::string callOf(const Builtin& row, size_t n, const std::string& arg) {
    std::string s = "(" + std::string(row.name);
    for (size_t i = 0; i < n; ++i) s += " " + arg;
    return s + ")";
}

class BuiltinTable : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        khost::Drawing& d = khost::host().newDrawing();
        d.addEntity("LINE", {khost::Group{8, std::string("0")}, khost::Group{10, khost::Point3{0, 0, 0}},
                             khost::Group{11, khost::Point3{1, 1, 0}}});
    }
    void TearDown() override { khost::host().reset(); }

    template <typename F>
    void forEachRow(F f) {
        for (const BuiltinRows& table : khost::lisp::builtinTables())
            for (const Builtin& row : table) {
                SCOPED_TRACE(row.name);
                f(row);
            }
    }
};

TEST_F(BuiltinTable, ACountOutsideTheRowIsRefusedAsAutoLispWordsIt) {
    forEachRow([&](const Builtin& row) {
        Interp in;
        if (row.minArgs > 0) {
            EXPECT_EQ(run(in, callOf(row, row.minArgs - 1u, "1")), "; error: too few arguments");
        }
        if (row.maxArgs != kManyArgs) {
            EXPECT_EQ(run(in, callOf(row, row.maxArgs + 1u, "1")), "; error: too many arguments");
        }
    });
}

// Whatever the arguments, a builtin given a count its row allows gives a value or a LISP error:
// under the sanitizers this shows that no function reads an argument its row does not promise.
TEST_F(BuiltinTable, EveryCountTheRowAllowsRunsToAValueOrAnError) {
    forEachRow([&](const Builtin& row) {
        const size_t most = row.maxArgs == kManyArgs ? row.minArgs + 3u : row.maxArgs;
        for (size_t n = row.minArgs; n <= most; ++n)
            for (const char* arg : {"nil", "0", "'(1 2)", "'x"}) {
                Interp in;
                std::string got = run(in, callOf(row, n, arg));
                EXPECT_NE(got, "<no input>") << callOf(row, n, arg);
            }
    });
}

TEST_F(BuiltinTable, EachNameHasOneRow) {
    std::set<std::string> seen;
    forEachRow([&](const Builtin& row) {
        EXPECT_TRUE(seen.insert(row.name).second) << row.name << " has two rows";
        EXPECT_LE(row.minArgs, row.maxArgs);
    });
}

// apply and mapcar call a builtin through the same check as a call form.
TEST(BuiltinTableCalls, ACallThroughApplyIsCheckedAsAFormIs) {
    Interp in;
    lisptest::check(in, {
        {"(apply 'car '())", "; error: too few arguments"},
        {"(apply 'car '((1) (2)))", "; error: too many arguments"},
        {"(apply 'substr '(\"abc\" 2))", "\"bc\""},
        {"(mapcar 'cons '(1 2))", "; error: too few arguments"},
        {"(apply '+ '())", "0"},
    });
}

}  // namespace
