// The builtins programs of shared libraries lean on: error handlers (*error*, vl-catch-all-apply,
// exit), set and atoms-family, the environment, prompt and alert, and menucmd's DIESEL.
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include "host/runtime/probe.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using khost::lisp::Interp;
using lisptest::check;
using lisptest::run;

class LispProgram : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        khost::host().newDrawing();
        in.setOutput([this](const std::string& s) { printed += s; });
    }
    void TearDown() override { khost::host().reset(); }

    Interp in;
    std::string printed;
};

// A command written as shared libraries write them: *error* bound as a local puts back the
// variable the command changed, and sees the command's locals when the error comes.
TEST_F(LispProgram, AnErrorHandlerBoundAsALocalRunsWithTheLocalsOfTheFailedCommand) {
    const char* program = R"(
        (defun c:tagall (/ *error* oldecho count)
          (defun *error* (msg)
            (setvar "CMDECHO" oldecho)
            (princ (strcat "\nTAGALL stopped after " (itoa count) ": " msg))
            (princ))
          (setq oldecho (getvar "CMDECHO") count 2)
          (setvar "CMDECHO" 0)
          (car 5)
          (princ "not reached"))
    )";
    run(in, program);
    try {
        in.evalText("(c:tagall)", nullptr);
        FAIL() << "the error did not abandon the input";
    } catch (const khost::lisp::LispError& e) {
        EXPECT_TRUE(e.handled);
        EXPECT_STREQ(e.what(), "bad argument type: consp 5");
    }
    EXPECT_EQ(printed, "\nTAGALL stopped after 2: bad argument type: consp 5");
    check(in, {
        {"(getvar \"CMDECHO\")", "1"},  // put back by the handler
        {"*error*", "nil"},             // the local binding is gone again
    });
}

TEST_F(LispProgram, AGlobalHandlerTakesEveryErrorOnceAndExitCallsIt) {
    check(in, {
        {"(defun *error* (m) (setq seen (cons m seen)) (princ))", "*ERROR*"},
        {"(progn (exit) 1)", "; error: quit / exit abort"},
        {"(quit)", "; error: quit / exit abort"},
        {"(defun f () (g)) (defun g () (/ 1 0))", "G"},
        {"(f)", "; error: divide by zero"},  // called once, not once per function it leaves
        {"seen", "(\"divide by zero\" \"quit / exit abort\" \"quit / exit abort\")"},
        // An error of the handler itself is the one that stands.
        {"(defun *error* (m) (car m))", "*ERROR*"},
        {"(car 1)", "; error: bad argument type: consp \"bad argument type: consp 1\""},
        {"(setq *error* nil)", "nil"},
    });
}

TEST_F(LispProgram, CatchAllApplyGivesTheValueOrAnErrorObject) {
    check(in, {
        {"(defun *error* (m) (setq handled t))", "*ERROR*"},
        {"(vl-catch-all-apply '+ '(1 2))", "3"},
        {"(setq r (vl-catch-all-apply '/ '(1 0)))", "#<%catch-all-apply-error%>"},
        {"(vl-catch-all-error-p r)", "T"},
        {"(vl-catch-all-error-message r)", "\"divide by zero\""},
        {"(type r)", "VL-CATCH-ALL-APPLY-ERROR"},
        {"handled", "nil"},  // a caught error calls no handler
        {"(vl-catch-all-error-p 3)", "nil"},
        {"(vl-catch-all-error-message 3)", "; error: bad argument type: vl-catch-all-apply-error 3"},
        {"(vl-catch-all-error-message (vl-catch-all-apply '(lambda () (exit)) nil))", "\"quit / exit abort\""},
        {"(vl-catch-all-apply 'car 5)", "; error: bad argument type: listp 5"},
        {"(setq *error* nil)", "nil"},
    });
}

TEST_F(LispProgram, SetAtomsFamilyAndTheEnvironment) {
    check(in, {
        {"(set 'x 5)", "5"},
        {"x", "5"},
        {"(set (read \"Y\") \"a\")", "\"a\""},
        {"y", "\"a\""},
        {"(set \"x\" 1)", "; error: bad argument type: symbolp \"x\""},
        {"(set nil 1)", "; error: bad argument type: symbolp nil"},
        {"(atoms-family 1 '(\"car\" \"x\" \"no-such-thing\"))", "(\"CAR\" \"X\" nil)"},
        {"(atoms-family 0 '(\"x\"))", "(X)"},
        {"(and (member 'CAR (atoms-family 0)) (member \"SETQ\" (atoms-family 1)) t)", "nil"},  // setq is a form
        {"(and (member \"CAR\" (atoms-family 1)) t)", "T"},
        {"(atoms-family 2)", "; error: bad argument value: 2"},
        {"(setenv \"KESTAVOR_TEST_VAR\" \"on\")", "\"on\""},
        {"(getenv \"KESTAVOR_TEST_VAR\")", "\"on\""},
        {"(getenv \"KESTAVOR_NO_SUCH_VAR\")", "nil"},
        {"(setenv \"A=B\" \"x\")", "; error: bad argument value: \"A=B\""},
        {"(getenv 1)", "; error: bad argument type: stringp 1"},
    });
}

TEST_F(LispProgram, ArxloadLoadsAModuleOfThisHostOrSaysWhy) {
    const std::string missing = run(in, "(arxload \"/no/such/folder/tools\")");
    EXPECT_EQ(missing.rfind("; error: ARXLOAD failed: \"/no/such/folder/tools\": ", 0), 0u) << missing;
    check(in, {
        {"(arxload \"/no/such/folder/tools\" 'none)", "NONE"},
        {"(arx)", "nil"},
        {"(arxload 5)", "; error: bad argument type: stringp 5"},
    });
    const std::string probe = PROBE_MODULE;
    const std::string file = probe.substr(probe.find_last_of('/') + 1);
    check(in, {
        {("(arxload \"" + probe + "\")").c_str(), ("\"" + probe + "\"").c_str()},
        {("(arxload \"" + probe + "\")").c_str(), ("\"" + probe + "\"").c_str()},  // loaded already
        {"(arx)", ("(\"" + file + "\")").c_str()},
    });
}

TEST_F(LispProgram, PromptAndAlertPrintTheirText) {
    check(in, {
        {"(prompt \"\\nSelect walls: \")", "nil"},
        {"(alert \"Done.\")", "nil"},
        {"(prompt 1)", "; error: bad argument type: stringp 1"},
    });
    EXPECT_EQ(printed, "\nSelect walls: Done.\n");
}

TEST_F(LispProgram, MenucmdEvaluatesDiesel) {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const std::string year = std::to_string(local.tm_year + 1900);
    check(in, {
        {"(menucmd \"m=$(edtime,0,yyyy)\")", ("\"" + year + "\"").c_str()},
        {"(= (menucmd \"M=$(edtime,$(getvar,date),YYYY)\") (menucmd \"M=$(edtime,0,YYYY)\"))", "T"},
        {"(menucmd \"M=$(edtime,2451545.5,DDDD D MONTH YY MO-DD HH:MM:SS MSEC AM/PM)\")", "\"Sunday 2 January 00 01-02 00:00:00 000 AM\""},
        {"(menucmd \"M=$(edtime,2451546.25,DDD MON H a/p)\")", "\"Sun Jan 18 p\""},
        {"(menucmd \"M=$(+,1,2,3.5)\")", "\"6.5\""},
        {"(menucmd \"M=$(/,1,4)\")", "\"0.25\""},
        {"(menucmd \"M=$(/,1,0)\")", "\"$(/,?\?)\""},
        {"(menucmd \"M=$(if,$(eq,$(getvar,cecolor),BYLAYER),by layer,other)\")", "\"by layer\""},
        {"(menucmd \"M=$(if,$(=,$(getvar,cmdecho),0),quiet)\")", "\"\""},
        {"(menucmd \"M=Version $(getvar,acadver) of $(upper,kestavor)\")", "\"Version 16.0 of KESTAVOR\""},
        {"(menucmd \"M=$(substr,abcdef,2,3)/$(strlen,abc)/$(index,1,\\\"a,b,c\\\")/$(nth,2,x,y,z)\")", "\"bcd/3/b/z\""},
        {"(menucmd \"M=$(nosuch,1)\")", "\"$(NOSUCH)?\?\""},
        {"(menucmd \"M=$(+,1\")", "\"$(+,1\""},  // not closed: text as it is
        {"(menucmd \"P1=+custom.pop1\")", "nil"},
        {"(menucmd 1)", "; error: bad argument type: stringp 1"},
    });
}

TEST_F(LispProgram, TransIntersAndBoole) {
    check(in, {
        {"(trans '(1 2 3) 0 1)", "(1.0 2.0 3.0)"},  // no UCS here: the world
        {"(trans '(1 2) 1 0)", "(1.0 2.0 0.0)"},
        {"(trans '(1 2 3) 0 '(0 0 -1))", "(-1.0 2.0 -3.0)"},  // a mirrored extrusion
        {"(trans (trans '(4 5 6) 0 '(1 1 1)) '(1 1 1) 0)", "(4.0 5.0 6.0)"},
        {"(trans '(1 2) 0 nil)", "; error: bad argument type: coordinate system nil"},
        {"(trans '(1 2) 0 7)", "; error: bad argument value: 7"},
        {"(trans '(1 2) 0 '(0 0 0))", "; error: bad argument value: (0 0 0)"},
        {"(trans '(1 2) 0 \"UCS\")", "; error: bad argument type: coordinate system \"UCS\""},
        {"(inters '(0 0) '(2 2) '(0 2) '(2 0))", "(1.0 1.0)"},
        {"(inters '(0 0) '(0.5 0.5) '(0 2) '(2 0))", "nil"},  // beyond the first segment
        {"(inters '(0 0) '(0.5 0.5) '(0 2) '(2 0) nil)", "(1.0 1.0)"},
        {"(inters '(0 0) '(1 0) '(0 1) '(1 1) nil)", "nil"},  // parallel
        {"(inters '(0 0 0) '(2 2 2) '(0 2 0) '(2 0 2))", "(1.0 1.0 1.0)"},
        {"(inters '(0 0 0) '(2 0 0) '(1 -1 1) '(1 1 1))", "nil"},  // skew
        {"(inters '(0 0) '(0 0) '(0 2) '(2 0))", "nil"},
        {"(boole 1 12 5)", "4"},
        {"(boole 6 6 5)", "3"},
        {"(boole 7 8 1 2)", "11"},
        {"(boole 8 0 0)", "-1"},
        {"(boole 1 5)", "5"},
        {"(boole 1 1.0 2)", "; error: bad argument type: fixnump: 1.0"},
        {"(vl-filename-directory \"c:\\\\acad\\\\lisp\\\\tools.lsp\")", "\"c:\\\\acad\\\\lisp\""},
        {"(vl-filename-directory \"/srv/plans/a.dxf\")", "\"/srv/plans\""},
        {"(vl-filename-directory \"a.dxf\")", "\"\""},
    });
}

}  // namespace
