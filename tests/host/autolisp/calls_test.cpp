// LISP definitions per drawing and calls of module functions: the argument chain the module
// sees, each kind of result, the function code, and the ledger after a call.
#include "host/runtime/probe.h"

#include "host/autolisp/lisp_run.h"
#include "internal.h"

using namespace khost;
using lisp::Value;

namespace {

const resbuf* lastArgs() {
    auto fn = reinterpret_cast<const resbuf* (*)()>(hostrt::probeSymbol(PROBE_MODULE, "probe_lastArgs"));
    return fn ? fn() : nullptr;
}

class CallTest : public hostrt::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        drawing = &host().newDrawing();
        drawing->addEntity("LINE", {});
        load(PROBE_MODULE);
    }

    Value call(const std::string& name, std::vector<Value> args = {}) {
        CallResult r = host().callFunction(name, args);
        EXPECT_TRUE(r.defined) << name;
        EXPECT_TRUE(r.value.has_value()) << name << " gave no value";
        return r.value.value_or(Value::ofStr("<no value>"));
    }

    std::string argShapes(std::vector<Value> args) {
        Value v = call("PROBE-ARGS", std::move(args));
        return v.kind == Value::Kind::Str ? v.text() : "not a text: " + lisp::print(v);
    }

    Drawing* drawing = nullptr;
};

Value list(std::vector<Value> items) { return Value::ofList(std::move(items)); }
Value num(int32_t i) { return Value::ofInt(i); }
Value str(const char* s) { return Value::ofStr(s); }

TEST_F(CallTest, DefinitionsBelongToTheDrawingCurrentAtMessage3) {
    using Defs = std::vector<std::pair<std::string, int>>;
    Defs all = {{"PROBE-ARGS", 0}, {"PROBE-RET", 1}, {"PROBE-LEAK", 2}, {"PROBE-CODE", 3},
                {"PROBE-FREEARGS", 4}, {"PROBE-ECHO", 6}, {"PROBE-UNDEF", 7}, {"PROBE-DIRECT", 5}};
    EXPECT_EQ(host().definitions(), all);

    faults().refuseDefun("probe-code");
    Drawing& other = host().newDrawing();
    Defs withoutCode = all;
    withoutCode.erase(withoutCode.begin() + 3);
    EXPECT_EQ(host().definitions(), withoutCode);
    EXPECT_FALSE(host().callFunction("PROBE-CODE", {}).defined);

    detail::makeCurrent(*drawing);
    EXPECT_EQ(host().functionCode("probe-code"), 3);
    detail::makeCurrent(other);
    EXPECT_FALSE(host().isDefined("PROBE-CODE"));
}

// LISP finds a name's definition in the drawing current at each call, however often it called
// the name before.
TEST_F(CallTest, LispCallsTheDefinitionOfTheCurrentDrawing) {
    lisp::Interp in;
    lisptest::check(in, {{"(probe-code)", "3"}, {"(type probe-code)", "EXRXSUBR"}});
    faults().refuseDefun("probe-code");
    Drawing& other = host().newDrawing();
    lisptest::check(in, {{"(probe-code)", "; error: no function definition: PROBE-CODE"},
                         {"(boundp 'probe-code)", "nil"},
                         {"(probe-args 1)", "\"SHORT:1\""}});
    detail::makeCurrent(*drawing);
    lisptest::check(in, {{"(probe-code)", "3"}, {"(boundp 'probe-code)", "T"}});
    detail::makeCurrent(other);
    lisptest::check(in, {{"(probe-code)", "; error: no function definition: PROBE-CODE"}});
}

TEST_F(CallTest, ANameUndefinedAfterItWasLookedUpIsNoLongerDefined) {
    EXPECT_TRUE(host().isDefined("PROBE-RET"));
    EXPECT_EQ(host().functionCode("PROBE-RET"), 1);
    EXPECT_EQ(acedUndef("PROBE-RET", 1), RTNORM);
    EXPECT_FALSE(host().isDefined("PROBE-RET"));
    EXPECT_FALSE(host().callFunction("PROBE-RET", {}).defined);
    // The definitions after it moved in their table: each is still found as itself.
    EXPECT_EQ(host().functionCode("PROBE-LEAK"), 2);
    EXPECT_EQ(host().functionCode("PROBE-CODE"), 3);
}

TEST_F(CallTest, DefiningANameAgainRedefinesIt) {
    host().sendMessage(AcRx::kLoadDwgMsg);
    EXPECT_EQ(host().definitions().size(), 8u);
}

TEST_F(CallTest, ARegisteredFunctionIsCalledDirectly) {
    EXPECT_TRUE(lisp::equal(call("PROBE-DIRECT"), str("direct")));
    EXPECT_EQ(hostrt::probeLog().find("invoke code=5"), std::string::npos) << hostrt::probeLog();
}

TEST_F(CallTest, ARefusedRegistrationIsReported) {
    faults().refuseRegFunc(5);
    host().newDrawing();
    EXPECT_NE(hostrt::probeLog().find("regfunc refused\n"), std::string::npos) << hostrt::probeLog();
    EXPECT_EQ(acedRegFunc(nullptr, 6), RTERROR);
}

TEST_F(CallTest, DefinitionsFromOutsideAModuleAreRefused) {
    EXPECT_EQ(acedDefun("STRAY", 0), RTERROR);
    EXPECT_FALSE(host().isDefined("STRAY"));
}

TEST_F(CallTest, AnUndefinedNameIsNotCalled) {
    CallResult r = host().callFunction("NO-SUCH", {});
    EXPECT_FALSE(r.defined);
    EXPECT_FALSE(r.value.has_value());
}

struct ArgCase {
    const char* what;
    std::vector<Value> args;
    const char* shapes;
};

class ArgumentChainTest : public CallTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentChainTest, AsAutoLispPassesIt) { EXPECT_EQ(argShapes(GetParam().args), GetParam().shapes); }

ads_name someName = {3, 17};

INSTANTIATE_TEST_SUITE_P(
    Calls, ArgumentChainTest,
    ::testing::Values(
        ArgCase{"no arguments", {}, ""},
        ArgCase{"16-bit integers", {num(5), num(32767), num(-32768)}, "SHORT:5 SHORT:32767 SHORT:-32768"},
        ArgCase{"32-bit integers", {num(32768), num(-32769), num(70000)}, "LONG:32768 LONG:-32769 LONG:70000"},
        ArgCase{"real and text", {Value::ofReal(2.5), str("abc")}, "REAL:2.5 STR:abc"},
        ArgCase{"points", {list({num(1), num(2)}), list({num(1), Value::ofReal(2.5), num(3)})},
                "POINT:1,2 3DPOINT:1,2.5,3"},
        ArgCase{"four numbers are a list", {list({num(1), num(2), num(3), num(4)})},
                "LB SHORT:1 SHORT:2 SHORT:3 SHORT:4 LE"},
        ArgCase{"nested list with a point", {list({list({num(1), num(2), num(3)}), list({str("x"), num(1)})})},
                "LB 3DPOINT:1,2,3 LB STR:x SHORT:1 LE LE"},
        ArgCase{"dotted pair", {Value::dotted({str("k")}, str("v"))}, "LB STR:k DOTE STR:v LE"},
        ArgCase{"nil and T", {Value::nil(), Value::t()}, "NIL T"},
        ArgCase{"names", {Value::ofEName(someName), Value::ofPickSet(someName)}, "ENAME:3,17 PICKS:17"},
        ArgCase{"a quoted symbol is its name", {Value::ofSym("width"), num(1)}, "STR:WIDTH SHORT:1"},
        ArgCase{"atoms beside a list", {str("a"), list({num(1), num(2), num(3), num(4)}), num(7)},
                "STR:a LB SHORT:1 SHORT:2 SHORT:3 SHORT:4 LE SHORT:7"}),
    [](const ::testing::TestParamInfo<ArgCase>& p) {
        std::string n = p.param.what;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

struct ResultCase {
    const char* kind;
    std::optional<Value> value;
};

class ResultTest : public CallTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTest, BecomesTheLispValue) {
    CallResult r = host().callFunction("PROBE-RET", {str(GetParam().kind)});
    ASSERT_TRUE(r.defined);
    const std::optional<Value>& want = GetParam().value;
    ASSERT_EQ(r.value.has_value(), want.has_value())
        << (r.value ? "got " + lisp::print(*r.value) : std::string("got no value"));
    if (want) {
        EXPECT_TRUE(lisp::equal(*r.value, *want))
            << "got " << lisp::print(*r.value) << ", expected " << lisp::print(*want);
    }
    EXPECT_TRUE(ledger().errors().empty()) << ledger().errors().front();
}

ads_name resultName = {7, 9};

INSTANTIATE_TEST_SUITE_P(
    Calls, ResultTest,
    ::testing::Values(
        ResultCase{"str", str("text")}, ResultCase{"int", num(70000)},
        ResultCase{"real", Value::ofReal(2.5)}, ResultCase{"point", Value::point(1, 2, 3)},
        ResultCase{"name", Value::ofEName(resultName)}, ResultCase{"picks", Value::ofPickSet(resultName)},
        ResultCase{"list", list({list({str("a"), num(1)}), Value::ofReal(2.5),
                                 Value::dotted({str("k")}, str("v")), Value::t(), Value::nil()})},
        ResultCase{"nil", Value::nil()}, ResultCase{"t", Value::t()},
        ResultCase{"void", std::nullopt},
        ResultCase{"none", Value::nil()},     // no result operation at all
        ResultCase{"twice", num(2)},          // the last result stands
        ResultCase{"badname", Value::nil()}), // a name of another type is refused
    [](const ::testing::TestParamInfo<ResultCase>& p) { return std::string(p.param.kind); });

TEST_F(CallTest, TheFunctionCodeIsTheDefinedOneDuringTheCallOnly) {
    EXPECT_TRUE(lisp::equal(call("PROBE-CODE"), num(3)));
    EXPECT_LT(acedGetFunCode(), 0);
    EXPECT_EQ(acedGetArgs(), nullptr);
    EXPECT_EQ(acedRetInt(1), RTERROR);
}

TEST_F(CallTest, TheLentChainIsReleasedByTheHostAfterTheCall) {
    size_t before = ledger().live();
    call("PROBE-ARGS", {str("a"), list({num(1), str("b")})});
    const resbuf* args = lastArgs();
    ASSERT_NE(args, nullptr);
    EXPECT_FALSE(ledger().isLive(args));
    EXPECT_EQ(ledger().live(), before);
    EXPECT_TRUE(ledger().errors().empty()) << ledger().errors().front();
}

TEST_F(CallTest, ARecordTheModuleForgotIsNotedWithTheFunctionName) {
    call("PROBE-LEAK");
    ASSERT_EQ(ledger().errors().size(), 1u);
    EXPECT_NE(ledger().errors()[0].find("PROBE-LEAK"), std::string::npos) << ledger().errors()[0];
    // Only records of the call count: a second, clean call adds nothing.
    ledger().clearErrors();
    call("PROBE-CODE");
    EXPECT_TRUE(ledger().errors().empty()) << ledger().errors().front();
}

TEST_F(CallTest, AModuleReleasingTheLentChainIsRefusedAndTheHostStillReleasesIt) {
    Value v = call("PROBE-FREEARGS", {str("a"), num(1)});
    EXPECT_TRUE(lisp::equal(v, num(RTERROR))) << lisp::print(v);
    EXPECT_FALSE(ledger().errors().empty());
    EXPECT_EQ(ledger().live(Owner::Lent), 0u);
}

TEST_F(CallTest, NoMemoryForTheArgumentsCallsNothing) {
    faults().failAllocation(2);
    CallResult r = host().callFunction("PROBE-ARGS", {str("a"), str("b")});
    EXPECT_TRUE(r.defined);
    EXPECT_FALSE(r.value.has_value());
    EXPECT_NE(host().takeOutput().find("no memory for the arguments of PROBE-ARGS"), std::string::npos);
    EXPECT_EQ(ledger().live(), 0u);
    EXPECT_EQ(hostrt::probeLog().find("invoke"), std::string::npos);
}

// A list a call hands back is made in the conses and texts of the one before where LISP let go
// of them: whatever LISP still holds of an earlier result stays as it was, whatever the shapes.
TEST_F(CallTest, AHandedBackListLeavesWhatLispHoldsOfTheOneBefore) {
    lisp::Interp in;
    lisptest::check(in, {
        {"(probe-echo \"a\" \"b\")", "(\"a\" \"b\")"},
        {"(probe-echo \"c\" '(\"d\" \"e\") \"f\")", "(\"c\" (\"d\" \"e\") \"f\")"},  // longer, deeper
        {"(setq inner (cadr (probe-echo \"g\" '(\"h\" \"i\"))))", "(\"h\" \"i\")"},
        {"(setq text (car (probe-echo \"j\" '(\"k\" \"l\"))))", "\"j\""},
        {"(probe-echo \"m\" '(\"n\" \"o\"))", "(\"m\" (\"n\" \"o\"))"},
        {"(setq whole (probe-echo 1 2.5 '(3 \"p\")))", "(1 2.5 (3 \"p\"))"},
        {"(probe-echo \"q\")", "(\"q\")"},
        {"(setq tail (cddr (probe-echo \"r\" \"s\" \"t\")))", "(\"t\")"},
        {"(probe-echo \"u\" \"v\" \"w\" \"x\")", "(\"u\" \"v\" \"w\" \"x\")"},
        {"(list inner text whole tail)", "((\"h\" \"i\") \"j\" (1 2.5 (3 \"p\")) (\"t\"))"},
        {"(probe-echo '(\"k\" . \"v\") \"w\")", "((\"k\" . \"v\") \"w\")"},  // dotted: read anew
        {"(probe-echo nil t '((1 2 3 4)) \"x\")", "(nil T ((1 2 3 4)) \"x\")"},
        {"(probe-echo '(1 2) \"y\")", "((1.0 2.0) \"y\")"},  // a text where a list was
        {"(probe-echo \"z\")", "(\"z\")"},                   // shorter
        {"(probe-echo)", "nil"},
        {"(probe-echo \"after nil\")", "(\"after nil\")"},
        {"(foreach x '(\"a\" \"b\") (probe-echo x))", "(\"b\")"},  // the last step's value
        {"(setq n 0 all nil)", "nil"},
        {"(while (< (setq n (1+ n)) 4) (setq all (cons (probe-echo n) all)))", "((3) (2) (1))"},
        {"(list inner text whole tail)", "((\"h\" \"i\") \"j\" (1 2.5 (3 \"p\")) (\"t\"))"},
    });
    EXPECT_TRUE(ledger().errors().empty()) << ledger().errors().front();
}

// The definition of a module's function is looked up before its arguments are evaluated, and
// again after them when they ran code, which may have taken it back.
TEST_F(CallTest, AFunctionTakenBackByItsArgumentsIsNotCalled) {
    lisp::Interp in;
    std::string printed;
    in.setOutput([&](const std::string& s) { printed += s; });
    lisptest::check(in, {
        {"(probe-code (probe-undef \"PROBE-ARGS\"))", "3"},
        {"(probe-args (princ \"x\"))", "; error: no function definition: PROBE-ARGS"},
        {"(probe-ret (probe-undef \"PROBE-RET\"))", "; error: no function definition: PROBE-RET"},
    });
    EXPECT_EQ(printed, "");  // the arguments of an undefined name are not evaluated
    EXPECT_EQ(hostrt::probeLog().find("invoke code=0"), std::string::npos) << hostrt::probeLog();
    EXPECT_EQ(hostrt::probeLog().find("invoke code=1"), std::string::npos) << hostrt::probeLog();
}

TEST_F(CallTest, ACommandRunsOutsideAnyCall) {
    host().takeOutput();
    EXPECT_TRUE(host().runCommand("probelocal"));
    EXPECT_NE(hostrt::probeLog().find("command code=-5001 args=none\n"), std::string::npos)
        << hostrt::probeLog();
}

}  // namespace
