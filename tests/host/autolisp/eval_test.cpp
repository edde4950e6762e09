// The evaluator: special forms, builtins, errors, and calls of a module's functions.
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include <gtest/gtest.h>

namespace {

using khost::lisp::Interp;
using khost::lisp::LispError;
using khost::lisp::Value;

using lisptest::check;
using lisptest::run;

TEST(LispEval, Arithmetic) {
    Interp in;
    check(in, {
        {"(+ 1 2 3)", "6"},
        {"(+)", "0"},
        {"(- 10)", "-10"},
        {"(- 10 2.5)", "7.5"},
        {"(* 2 3)", "6"},
        {"(/ 7 2)", "3"},
        {"(/ 7 2.0)", "3.5"},
        {"(/ -7 2)", "-3"},
        {"(rem 7 3)", "1"},
        {"(1+ 1)", "2"},
        {"(1- 1.5)", "0.5"},
        {"(* 65536 65536)", "0"},          // 32-bit integers wrap
        {"(+ 2147483647 1)", "-2147483648"},
        {"(abs -3)", "3"},
        {"(max 1 2.0)", "2.0"},
        {"(min 3 1 2)", "1"},
        {"(fix 2.7)", "2"},
        {"(float 2)", "2.0"},
        {"(/ 1 0)", "; error: divide by zero"},
        {"(/ 1.0 0)", "; error: divide by zero"},
        {"(rem 1 0)", "; error: divide by zero"},
        {"(/ -2147483648 -1)", "-2147483648"},
        {"(+ 1 \"a\")", "; error: bad argument type: numberp: \"a\""},
    });
}

TEST(LispEval, Comparison) {
    Interp in;
    check(in, {
        {"(= 1 1.0)", "T"},
        {"(= 1 2)", "nil"},
        {"(= \"a\" \"a\")", "T"},
        {"(/= 1 2)", "T"},
        {"(= 'a 'a)", "T"},
        {"(= 'a \"a\")", "nil"},
        {"(< 1 2 3)", "T"},
        {"(< 1 3 2)", "nil"},
        {"(>= 3 3 1)", "T"},
        {"(< \"abc\" \"abd\")", "T"},
        {"(< 1 \"a\")", "; error: bad argument type: numberp: \"a\""},
    });
}

TEST(LispEval, Lists) {
    Interp in;
    check(in, {
        {"(car '(1 2 3))", "1"},
        {"(cdr '(1 2 3))", "(2 3)"},
        {"(cdr '(1 . 2))", "2"},
        {"(cadr '(1 2 3))", "2"},
        {"(caddr '(1 2 3))", "3"},
        {"(cddr '(1 2 3))", "(3)"},
        {"(car nil)", "nil"},
        {"(car 1)", "; error: bad argument type: consp 1"},
        {"(nth 1 '(a b c))", "B"},
        {"(nth 5 '(a b c))", "nil"},
        {"(last '(a b c))", "C"},
        {"(length '(a b c))", "3"},
        {"(length nil)", "0"},
        {"(list 1 \"a\" 'b)", "(1 \"a\" B)"},
        {"(list)", "nil"},
        {"(cons 1 '(2))", "(1 2)"},
        {"(cons 1 2)", "(1 . 2)"},
        {"(cons 1 nil)", "(1)"},
        {"(append '(1) '(2 3) nil '(4))", "(1 2 3 4)"},
        {"(reverse '(1 2 3))", "(3 2 1)"},
        {"(assoc 8 '((0 . \"LINE\") (8 . \"0\")))", "(8 . \"0\")"},
        {"(assoc 9 '((0 . \"LINE\")))", "nil"},
        {"(member 2 '(1 2 3))", "(2 3)"},
        {"(mapcar '1+ '(1 2 3))", "(2 3 4)"},
        {"(mapcar '+ '(1 2 3) '(10 20))", "(11 22)"},
        {"(mapcar '(lambda (x) (* x x)) '(1 2 3))", "(1 4 9)"},
        {"(apply '+ '(1 2 3))", "6"},
        {"(apply 'max (list 1 5 2))", "5"},
        {"(mapcar 'nosuch '(1))", "; error: no function definition: NOSUCH"},
    });
}

TEST(LispEval, PredicatesAndStrings) {
    Interp in;
    check(in, {
        {"(null nil)", "T"},
        {"(not 1)", "nil"},
        {"(atom 'a)", "T"},
        {"(atom '(1))", "nil"},
        {"(listp nil)", "T"},
        {"(numberp 1.5)", "T"},
        {"(type 1)", "INT"},
        {"(type 1.0)", "REAL"},
        {"(type \"a\")", "STR"},
        {"(type 'a)", "SYM"},
        {"(type '(1))", "LIST"},
        {"(type car)", "SUBR"},
        {"(type nil)", "nil"},
        {"(eq 'a 'a)", "T"},
        {"(equal '(1 (2 \"x\")) '(1 (2 \"x\")))", "T"},
        {"(equal 1.0 1.05 0.1)", "T"},
        {"(strcat \"ab\" \"cd\")", "\"abcd\""},
        {"(strcat)", "\"\""},
        {"(strlen \"abc\")", "3"},
        {"(substr \"Kestavor\" 3 4)", "\"stav\""},
        {"(substr \"Kestavor\" 5)", "\"avor\""},
        {"(substr \"abc\" 9)", "\"\""},
        {"(substr \"abc\" 0)", "; error: bad argument value: 0"},
        {"(itoa -12)", "\"-12\""},
        {"(atoi \"42abc\")", "42"},
        {"(atoi \"x\")", "0"},
        {"(atof \"2.5\")", "2.5"},
        {"(rtos 2.5)", "\"2.5000\""},
        {"(rtos 2.5 2 1)", "\"2.5\""},
        {"(rtos 1234.5 1 2)", "\"1.23E+03\""},
        {"(rtos 1 4)", "; error: bad argument value: rtos mode 4 (1 scientific and 2 decimal are supported)"},
        {"(strcat \"a\" 1)", "; error: bad argument type: stringp 1"},
        {"(itoa 1.5)", "; error: bad argument type: fixnump: 1.5"},
    });
}

TEST(LispEval, SpecialForms) {
    Interp in;
    check(in, {
        {"(setq a 1 b (+ a 1))", "2"},
        {"b", "2"},
        {"unbound", "nil"},
        {"(if (= a 1) \"one\" \"other\")", "\"one\""},
        {"(if nil 1)", "nil"},
        {"(cond ((= a 2) 'two) ((= a 1) 'one) (t 'none))", "ONE"},
        {"(cond ((+ 1 2)))", "3"},
        {"(cond (nil 1))", "nil"},
        {"(progn (setq i 0) (while (< i 5) (setq i (1+ i))) i)", "5"},
        {"(progn (setq n 0) (repeat 4 (setq n (+ n 2))) n)", "8"},
        {"(progn (setq s 0) (foreach x '(1 2 3) (setq s (+ s x))) s)", "6"},
        {"(and 1 2)", "T"},
        {"(and 1 nil 2)", "nil"},
        {"(or nil 2)", "T"},
        {"(or)", "nil"},
        {"(and)", "T"},
        {"(quote (a b))", "(A B)"},
        {"((lambda (x y) (+ x y)) 1 2)", "3"},
        {"(setq)", "; error: too few arguments"},
        {"(setq a)", "; error: too few arguments"},
        {"(setq 1 2)", "; error: bad argument type: symbolp 1"},
        {"(repeat 1.5 1)", "; error: bad argument type: fixnump: 1.5"},
    });
}

TEST(LispEval, DefunBindsArgumentsAndLocalsDynamically) {
    Interp in;
    check(in, {
        {"(defun sq (x) (* x x))", "SQ"},
        {"(sq 7)", "49"},
        {"(setq x 100 tmp \"outer\")", "\"outer\""},
        {"(defun f (x / tmp) (setq tmp (* x 2)) (g))", "F"},
        {"(defun g () (list x tmp))", "G"},
        {"(f 3)", "(3 6)"},             // g sees f's bindings
        {"(list x tmp)", "(100 \"outer\")"},  // and they are put back after the call
        {"(defun fact (n) (if (< n 2) 1 (* n (fact (1- n)))))", "FACT"},
        {"(fact 10)", "3628800"},
        {"(sq)", "; error: too few arguments"},
        {"(sq 1 2)", "; error: too many arguments"},
        {"(defun bad (1) 1)", "; error: bad argument list: (1)"},
        {"(defun e (x) (car x))", "E"},
        {"(e 5)", "; error: bad argument type: consp 5"},
    });
}

TEST(LispEval, BindingsComeBackAfterAnError) {
    Interp in;
    run(in, "(setq v 'outer) (defun boom (v) (car v))");
    EXPECT_EQ(run(in, "(boom 1)"), "; error: bad argument type: consp 1");
    EXPECT_EQ(run(in, "v"), "OUTER");
    EXPECT_EQ(run(in, "(foreach v '(1 2) (car v))"), "; error: bad argument type: consp 1");
    EXPECT_EQ(run(in, "v"), "OUTER");
}

TEST(LispEval, CallErrors) {
    Interp in;
    check(in, {
        {"(nosuch 1)", "; error: no function definition: NOSUCH"},
        {"(1 2)", "; error: bad function: 1"},
        {"(setq notfn 5)", "5"},
        {"(notfn)", "; error: bad function: 5"},
        {"(car)", "; error: too few arguments"},
        {"(car '(1) '(2))", "; error: too many arguments"},
        {"(car '(1)", "; error: malformed list on input"},
        {"(defun loop (n) (loop n))", "LOOP"},
        {"(loop 1)", "; error: stack limit reached"},
    });
}

TEST(LispEval, OutputFunctions) {
    Interp in;
    std::string out;
    in.setOutput([&out](const std::string& s) { out += s; });
    EXPECT_EQ(run(in, "(princ \"a\\tb\")"), "\"a\\tb\"");
    EXPECT_EQ(run(in, "(prin1 \"q\")"), "\"q\"");
    EXPECT_EQ(run(in, "(print 1)"), "1");
    EXPECT_EQ(run(in, "(terpri)"), "nil");
    EXPECT_EQ(run(in, "(princ)"), "<no value>");
    EXPECT_EQ(out, "a\tb\"q\"\n1 \n");
}

TEST(LispEval, LoadEvaluatesAFileAndGivesItsLastValue) {
    Interp in;
    std::vector<std::string> asked;
    in.setFileReader([&asked](const std::string& path, std::string* error) -> std::optional<std::string> {
        asked.push_back(path);
        if (path == "lib.lsp") return std::string("(defun twice (x) (* 2 x))\n(setq loaded 'yes)\n");
        if (path == "broken.lsp") return std::string("(setq part 1)\n(car 5)\n");
        *error = "missing";
        return std::nullopt;
    });
    EXPECT_EQ(run(in, "(load \"lib\")"), "YES");
    EXPECT_EQ(asked, (std::vector<std::string>{"lib", "lib.lsp"}));
    EXPECT_EQ(run(in, "(twice 4)"), "8");
    EXPECT_EQ(run(in, "(load \"none.lsp\")"), "; error: LOAD failed: \"none.lsp\"");
    EXPECT_EQ(run(in, "(load \"none.lsp\" 'fallback)"), "FALLBACK");
    EXPECT_EQ(run(in, "(load \"broken.lsp\")"), "; error: bad argument type: consp 5");
    EXPECT_EQ(run(in, "part"), "1");
}

// A module linked into the test: it defines PROP-GETSTR (code 0) and KESTAVOR (code 1) while
// defined is set, notes every call with its arguments, and hands back the text "value" from
// PROP-GETSTR, or the count of its calls when counting is set, and no value from KESTAVOR.
struct FakeModule {
    static inline std::vector<std::string> calls;
    static inline bool defined = true;
    static inline bool counting = false;

    static int32_t entry(int32_t msg, void*) {
        if (msg == AcRx::kLoadDwgMsg && defined) {
            acedDefun("PROP-GETSTR", 0);
            acedDefun("KESTAVOR", 1);
        } else if (msg == AcRx::kInvkSubrMsg) {
            int code = acedGetFunCode();
            std::string s = code == 0 ? "PROP-GETSTR" : "KESTAVOR";
            for (const resbuf* rb = acedGetArgs(); rb; rb = rb->rbnext) {
                if (rb->restype == RTSHORT) s += " " + std::to_string(rb->resval.rint);
                if (rb->restype == RTSTR) s += " \"" + std::string(rb->resval.rstring) + "\"";
            }
            calls.push_back(s);
            if (code == 1)
                acedRetVoid();
            else if (counting)
                acedRetInt(int(calls.size()));
            else
                acedRetStr("value");
        }
        return AcRx::kRetOK;
    }
    static int32_t version(int32_t) { return ACRX_API_VERSION; }
    static void ptp() {}

    // Attaches the module to a fresh host with one drawing.
    FakeModule() {
        calls.clear();
        defined = true;
        counting = false;
        khost::host().reset();
        khost::host().newDrawing();
        std::string error;
        EXPECT_TRUE(khost::host().attachModule("fake", entry, version, ptp, &error)) << error;
    }
    ~FakeModule() { khost::host().reset(); }
    // Takes the definitions back (defined false) or gives them again, as message 3 does.
    void define(bool on) {
        defined = on;
        if (!on)
            for (const auto& d : khost::host().definitions()) acedUndef(d.first.c_str(), short(d.second));
        else
            khost::host().sendMessage(AcRx::kLoadDwgMsg);
    }
};

TEST(LispEval, ModuleFunctionsAreCalledWithEvaluatedArguments) {
    FakeModule module;
    Interp in;
    EXPECT_EQ(run(in, "(prop-getstr (+ 1 2) \"Width\")"), "\"value\"");
    EXPECT_EQ(run(in, "(kestavor)"), "<no value>");
    EXPECT_EQ(run(in, "(mapcar 'prop-getstr '(1 2))"), "(\"value\" \"value\")");
    EXPECT_EQ(run(in, "(type prop-getstr)"), "EXRXSUBR");
    EXPECT_EQ(module.calls, (std::vector<std::string>{"PROP-GETSTR 3 \"Width\"", "KESTAVOR",
                                                      "PROP-GETSTR 1", "PROP-GETSTR 2"}));
    // A user's own definition of the name comes first.
    run(in, "(defun prop-getstr (e n) \"mine\")");
    EXPECT_EQ(run(in, "(prop-getstr 1 \"Width\")"), "\"mine\"");
    EXPECT_EQ(module.calls.size(), 4u);
}

// Calls at every depth keep their own arguments: a call among the arguments of another, a
// recursive function and a builtin that calls back into the evaluator.
TEST(LispEval, NestedCallsKeepTheirOwnArguments) {
    Interp in;
    check(in, {
                  {"(list (list 1 (list 2 3)) (+ 4 (* 5 6)) (list))", "((1 (2 3)) 34 nil)"},
                  {"(defun fact (n) (if (< n 2) 1 (* n (fact (- n 1)))))", "FACT"},
                  {"(list (fact 5) (fact 3) (fact 1))", "(120 6 1)"},
                  {"(mapcar '(lambda (x) (list x (fact x))) '(2 3 4))", "((2 2) (3 6) (4 24))"},
                  {"(apply 'list (list (fact 2) (apply '+ '(1 2))))", "(2 3)"},
                  // After an error deep inside, the next input starts clean.
                  {"(list 1 (list 2 (car 5)))", "; error: bad argument type: consp 5"},
                  {"(list 7 (list 8 9))", "(7 (8 9))"},
                  {"(defun down (n) (if (> n 0) (list n (down (- n 1)))))", "DOWN"},
                  {"(down 3)", "(3 (2 (1 nil)))"},
                  {"(down 5000)", "; error: stack limit reached"},
                  {"(down 2)", "(2 (1 nil))"},
              });
}

// A module function's value keeps its name: once the module no longer defines the name, calling
// it is refused as calling any undefined function is.
TEST(LispEval, AModuleFunctionNoLongerDefinedIsRefused) {
    FakeModule module;
    FakeModule::counting = true;
    Interp in;
    EXPECT_EQ(run(in, "(type (setq f prop-getstr))"), "EXRXSUBR");
    EXPECT_EQ(run(in, "(f)"), "1");
    EXPECT_EQ(run(in, "(prop-getstr)"), "2");
    module.define(false);
    EXPECT_EQ(run(in, "(f)"), "; error: no function definition: PROP-GETSTR");
    EXPECT_EQ(run(in, "(prop-getstr)"), "; error: no function definition: PROP-GETSTR");
    EXPECT_EQ(run(in, "prop-getstr"), "nil");
    module.define(true);
    EXPECT_EQ(run(in, "(f)"), "3");
}

}  // namespace

namespace {

// A cancel request abandons the running input at its next step; once cleared, inputs run again.
TEST(LispEval, ACancelRequestAbandonsTheInput) {
    Interp in;
    khost::lisp::requestCancel();
    EXPECT_EQ(run(in, "(setq n 0)"), "; error: Function cancelled");
    EXPECT_EQ(run(in, "(repeat 3 (setq n 1))"), "; error: Function cancelled");
    khost::lisp::clearCancel();
    EXPECT_EQ(run(in, "(setq n 0)"), "0");
    EXPECT_EQ(run(in, "(repeat 3 (setq n (1+ n)))"), "3");
}

}  // namespace
