// LISP's command, vl-cmdf and command-s with the host's commands: their values and errors, what
// the commands make and change, the undo log over them, and what the command line shows.
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using khost::lisp::Interp;
using lisptest::Case;
using lisptest::check;
using lisptest::run;

class LispCommand : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        khost::host().newDrawing();
        run(in, "(setvar \"CMDECHO\" 0)");
        khost::host().takeOutput();
    }
    void TearDown() override { khost::host().reset(); }

    // One input of the command line: its own undo step, a waiting command ended with it.
    std::string input(const std::string& text) {
        khost::UndoLog& log = khost::host().current().undo();
        log.beginStep("GROUP");
        std::string r = run(in, text);
        khost::host().endPendingCommand();
        log.endStep();
        return r;
    }

    Interp in;
};

TEST_F(LispCommand, CommandsMakeAndChangeEntities) {
    check(in, {
                  {"(command \"LINE\" '(0 0) '(10 0) \"\")", "nil"},
                  {"(cdr (assoc 11 (entget (entlast))))", "(10.0 0.0 0.0)"},
                  {"(command \"_.LINE\" \"0,0\" \"@5,0\" \"@0,5\" \"C\")", "nil"},
                  {"(cdr (assoc 10 (entget (entlast))))", "(5.0 5.0 0.0)"},
                  {"(cdr (assoc 11 (entget (entlast))))", "(0.0 0.0 0.0)"},
                  {"(command \"CIRCLE\" '(1 2) 3)", "nil"},
                  {"(cdr (assoc 40 (entget (entlast))))", "3.0"},
                  {"(command \"CIRCLE\" \"2P\" '(0 0) '(4 0))", "nil"},
                  {"(list (cdr (assoc 10 (entget (entlast)))) (cdr (assoc 40 (entget (entlast)))))", "((2.0 0.0 0.0) 2.0)"},
                  {"(command \"ARC\" '(1 0) '(0 1) '(-1 0))", "nil"},
                  {"(mapcar '(lambda (c) (cdr (assoc c (entget (entlast))))) '(40 50 51))", "(1.0 0.0 180.0)"},
                  {"(command \"POINT\" \"3,4,5\")", "nil"},
                  {"(cdr (assoc 10 (entget (entlast))))", "(3.0 4.0 5.0)"},
                  {"(command \"TEXT\" '(0 0) 2 0 \"two words\")", "nil"},
                  {"(cdr (assoc 1 (entget (entlast))))", "\"two words\""},
                  {"(vl-cmdf \"PLINE\" '(0 0) '(1 0) '(1 1) \"C\")", "T"},
                  {"(cdr (assoc 70 (entget (entlast))))", "1"},
                  {"(command \"ZOOM\" \"E\" \"REDRAW\" \"REGEN\" \"REGENALL\" \"ZOOM\" \"W\" '(0 0) '(1 1))", "nil"},
              });
}

TEST_F(LispCommand, SelectionsMoveCopyEraseAndChangeProperties) {
    check(in, {
                  {"(command \"LINE\" '(0 0) '(1 0) \"\")", "nil"},
                  {"(progn (setq e (entlast)) (type e))", "ENAME"},
                  {"(command \"MOVE\" e \"\" '(0 0) '(2 3))", "nil"},
                  {"(cdr (assoc 10 (entget e)))", "(2.0 3.0 0.0)"},
                  {"(command \"MOVE\" (ssget \"X\") \"\" \"1,1\" \"\")", "nil"},
                  {"(cdr (assoc 10 (entget e)))", "(3.0 4.0 0.0)"},
                  {"(command \"COPY\" e \"\" '(0 0) '(10 0) '(20 0) \"\")", "nil"},
                  {"(sslength (ssget \"X\"))", "3"},
                  {"(cdr (assoc 10 (entget (entlast))))", "(23.0 4.0 0.0)"},
                  {"(command \"-LAYER\" \"N\" \"A,B\" \"\")", "nil"},
                  {"(command \"CHPROP\" \"L\" \"\" \"LA\" \"B\" \"C\" \"red\" \"\")", "nil"},
                  {"(mapcar '(lambda (c) (cdr (assoc c (entget (entlast))))) '(8 62))", "(\"B\" 1)"},
                  {"(command \"CHANGE\" \"L\" \"\" \"P\" \"LA\" \"A\" \"\")", "nil"},
                  {"(cdr (assoc 8 (entget (entlast))))", "\"A\""},
                  {"(command \"ERASE\" \"L\" \"\")", "nil"},
                  {"(sslength (ssget \"X\"))", "2"},
                  {"(command \"ERASE\" \"ALL\" \"\")", "nil"},
                  {"(ssget \"X\")", "nil"},
              });
}

TEST_F(LispCommand, LayerOptions) {
    check(in, {
                  {"(command \"-LAYER\" \"M\" \"Walls\" \"C\" 3 \"\" \"\")", "nil"},
                  {"(getvar \"CLAYER\")", "\"Walls\""},
                  {"(cdr (assoc 62 (tblsearch \"LAYER\" \"Walls\")))", "3"},
                  {"(command \"LINE\" '(0 0) '(1 0) \"\")", "nil"},
                  {"(cdr (assoc 8 (entget (entlast))))", "\"Walls\""},
                  {"(command \"LAYER\" \"OFF\" \"Walls\" \"\")", "nil"},
                  {"(cdr (assoc 62 (tblsearch \"LAYER\" \"Walls\")))", "-3"},
                  {"(command \"LAYER\" \"ON\" \"W*\" \"S\" \"0\" \"F\" \"Walls\" \"\")", "nil"},
                  {"(mapcar '(lambda (c) (cdr (assoc c (tblsearch \"LAYER\" \"Walls\")))) '(62 70))", "(3 1)"},
                  {"(command \"LAYER\" \"T\" \"Walls\" \"LO\" \"Walls\" \"\")", "nil"},
                  {"(cdr (assoc 70 (tblsearch \"LAYER\" \"Walls\")))", "4"},
                  // Locked: the host refuses to change its entities.
                  {"(command \"ERASE\" \"L\" \"\")", "nil"},
                  {"(cdr (assoc 0 (entget (entlast))))", "\"LINE\""},
                  {"(command \"LAYER\" \"U\" \"Walls\" \"\")", "nil"},
                  {"(cdr (assoc 70 (tblsearch \"LAYER\" \"Walls\")))", "0"},
              });
    khost::host().takeOutput();
    check(in, {{"(command \"-LAYER\" \"LO\" \"Walls\" \"\" \"ERASE\" \"L\" \"\")", "nil"}});
    EXPECT_EQ(khost::host().takeOutput(), "1 was on a locked layer.\n");
}

TEST_F(LispCommand, RefusalsCancelTheCommandAndFailTheExpression) {
    struct Refusal {
        const char* input;
        const char* shown;
    };
    const Refusal cases[] = {
        {"(command \"FOO\")", "Unknown command \"FOO\".  Type HELP for help.\n"},
        {"(command \"CIRCLE\" \"nowhere\")", "Point or option keyword required.\n*Cancel*\n"},
        {"(command \"CIRCLE\" '(0 0) -1)", "Value must be positive and nonzero.\n*Cancel*\n"},
        {"(command \"-LAYER\" \"S\" \"NOPE\" \"\")", "Cannot find layer \"NOPE\".\n*Cancel*\n"},
        {"(command \"-LAYER\" \"M\" \"a<b\" \"\")", "Invalid layer name.\n*Cancel*\n"},
        {"(command \"INSERT\" \"DOOR\" '(0 0) 1 1 0)", "Block \"DOOR\" not found.\n*Cancel*\n"},
        {"(command \"UNDO\" 0)", "Requires a positive integer.\n*Cancel*\n"},
        {"(command-s \"CIRCLE\" '(0 0))", "*Cancel*\n"},
        {"(command-s \"LINE\" '(0 0) '(1 1))", ""},  // Escape keeps the segment given
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.input);
        khost::host().takeOutput();
        const std::string r = input(c.input);
        EXPECT_EQ(khost::host().takeOutput(), c.shown);
        if (*c.shown) {
            EXPECT_EQ(r, "; error: Function cancelled");
        }
    }
    EXPECT_EQ(run(in, "(command 'LINE)"), "; error: bad argument type: stringp LINE");
    EXPECT_EQ(run(in, "(command \"LINE\" '(0 0 0 0))"), "; error: bad argument type: point (0 0 0 0)");
}

TEST_F(LispCommand, ACommandWaitsForTheAnswersOfTheNextCall) {
    check(in, {
                  {"(progn (command \"PLINE\") (foreach p '((0 0) (4 0) (4 4)) (command p)) (command \"\") "
                   "(cdr (assoc 0 (entget (entlast)))))",
                   "\"POLYLINE\""},
                  {"(progn (command \"ERASE\") (command (entlast)) (command \"\") (entlast))", "nil"},
                  // (command) with no answers cancels the waiting one.
                  {"(progn (command \"CIRCLE\" '(0 0)) (command) (command \"POINT\" '(1 1)) (cdr (assoc 0 (entget (entlast)))))",
                   "\"POINT\""},
              });
    // Left waiting at the end of the input: LINE keeps its segments, as at Escape.
    EXPECT_EQ(input("(command \"LINE\" '(0 0) '(7 0))"), "nil");
    EXPECT_EQ(run(in, "(cdr (assoc 11 (entget (entlast))))"), "(7.0 0.0 0.0)");
    EXPECT_FALSE(khost::host().commandPending());
}

TEST_F(LispCommand, UndoTakesBackCommandsGroupsAndMarks) {
    input("(command \"LINE\" '(0 0) '(1 0) \"\")");
    input("(progn (command \"UNDO\" \"BE\") (command \"CIRCLE\" '(0 0) 1) (command \"-LAYER\" \"M\" \"G\" \"\") "
          "(command \"POINT\" '(0 0)) (command \"UNDO\" \"E\"))");
    input("(command \"UNDO\" \"M\")");
    input("(command \"POINT\" '(5 5))");
    input("(command \"POINT\" '(6 6))");
    EXPECT_EQ(run(in, "(sslength (ssget \"X\"))"), "5");
    khost::host().takeOutput();
    run(in, "(setvar \"CMDECHO\" 1)");
    input("(command \"UNDO\" \"B\")");
    EXPECT_EQ(khost::host().takeOutput(),
              "UNDO\nEnter the number of operations to undo or [Auto/Control/BEgin/End/Mark/Back] <1>: B\n"
              "POINT POINT\nMark encountered\n");
    run(in, "(setvar \"CMDECHO\" 0)");
    EXPECT_EQ(run(in, "(sslength (ssget \"X\"))"), "3");
    input("(command \"U\")");  // the group: circle, layer, point
    EXPECT_EQ(run(in, "(list (sslength (ssget \"X\")) (tblsearch \"LAYER\" \"G\"))"), "(1 nil)");
    input("(command \"UNDO\" 5)");
    EXPECT_EQ(run(in, "(ssget \"X\")"), "nil");
}

}  // namespace
