// The builtins that ask the drawing: picking an entity, the members of selection sets, the
// drawing's tables, and system variables.
#include "khost/autolisp.h"
#include "khost/dxf.h"
#include "khost/host.h"
#include "lisp_run.h"

#include "host/dxf/fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using khost::lisp::Interp;
using lisptest::check;
using lisptest::run;

class LispDrawing : public ::testing::Test {
protected:
    void SetUp() override { khost::host().reset(); }
    void TearDown() override { khost::host().reset(); }

    // The fixture drawing of the version (layers 0, WALLS and LOCKED, applications ACAD and
    // SURVEY, block DOOR), read from a file, with one line.
    void open(const std::string& version) {
        dir = dxftest::tempDir();
        const std::string path = dxftest::writeFile(
            dir + "/plan.dxf",
            dxftest::drawing(version, {{0, "LINE"}, {5, "30"}, {8, "WALLS"}, {10, "0"}, {20, "0"},
                                       {30, "0"}, {11, "1"}, {21, "1"}, {31, "0"}}));
        std::string error;
        auto d = khost::dxf::read(path, khost::host().nextDrawingId(), &error);
        ASSERT_TRUE(d) << error;
        khost::host().adoptDrawing(std::move(d));
    }

    Interp in;
    std::string dir;
};

TEST_F(LispDrawing, TablesShowTheirRecordsAsTheyAreNow) {
    for (const char* version : {"AC1009", "AC1027"}) {
        SCOPED_TRACE(version);
        open(version);
        check(in, {
            {"(tblsearch \"LAYER\" \"walls\")", "((0 . \"LAYER\") (2 . \"WALLS\") (70 . 0) (62 . 7) (6 . \"CONTINUOUS\"))"},
            {"(tblsearch \"layer\" \"LOCKED\")", "((0 . \"LAYER\") (2 . \"LOCKED\") (70 . 4) (62 . 7) (6 . \"CONTINUOUS\"))"},
            {"(tblsearch \"LAYER\" \"none\")", "nil"},
            {"(tblsearch \"APPID\" \"survey\")", "((0 . \"APPID\") (2 . \"SURVEY\") (70 . 0))"},
            {"(tblsearch \"BLOCK\" \"DOOR\")", "((0 . \"BLOCK\") (2 . \"DOOR\") (70 . 0) (10 0.0 0.0 0.0))"},
            {"(tblsearch \"STYLE\" \"STANDARD\")", "nil"},  // the file has no style table
            {"(tblsearch \"FOO\" \"x\")", "; error: bad argument value: \"FOO\""},
            {"(tblsearch \"LAYER\" 0)", "; error: bad argument type: stringp 0"},
            {"(tblsearch 'layer \"0\")", "; error: bad argument type: stringp LAYER"},
            // What changed since the file was read shows as it is now.
            {"(progn (regapp \"MINE\") (entmake '((0 . \"LINE\") (8 . \"NEW\") (10 0 0 0) (11 1 1 0))) t)", "T"},
            {"(tblsearch \"APPID\" \"MINE\")", "((0 . \"APPID\") (2 . \"MINE\") (70 . 0))"},
            {"(tblsearch \"LAYER\" \"NEW\")", "((0 . \"LAYER\") (2 . \"NEW\") (70 . 0) (62 . 7) (6 . \"CONTINUOUS\"))"},
            // tblnext steps through a table; rewound, it starts again.
            {"(cdr (assoc 2 (tblnext \"LAYER\" t)))", "\"0\""},
            {"(cdr (assoc 2 (tblnext \"LAYER\")))", "\"WALLS\""},
            {"(cdr (assoc 2 (tblnext \"LAYER\")))", "\"LOCKED\""},
            {"(cdr (assoc 2 (tblnext \"LAYER\")))", "\"NEW\""},
            {"(tblnext \"LAYER\")", "nil"},
            {"(cdr (assoc 2 (tblnext \"LAYER\" t)))", "\"0\""},
            // tblsearch with setnext sets the place of the next tblnext.
            {"(cdr (assoc 2 (tblsearch \"LAYER\" \"WALLS\" t)))", "\"WALLS\""},
            {"(cdr (assoc 2 (tblnext \"LAYER\")))", "\"LOCKED\""},
            {"(cdr (assoc 2 (tblnext \"APPID\")))", "\"ACAD\""},  // each table has its own place
            {"(tblnext \"BLOCK\" t)", "((0 . \"BLOCK\") (2 . \"DOOR\") (70 . 0) (10 0.0 0.0 0.0))"},
            {"(tblnext \"BLOCK\")", "nil"},
        });
        khost::host().current().setLayerLocked("LOCKED", false);
        EXPECT_EQ(run(in, "(cdr (assoc 70 (tblsearch \"LAYER\" \"LOCKED\")))"), "0");
    }
}

TEST_F(LispDrawing, ANewDrawingHasItsOwnTables) {
    khost::host().newDrawing();
    check(in, {
        {"(tblnext \"LAYER\" t)", "((0 . \"LAYER\") (2 . \"0\") (70 . 0) (62 . 7) (6 . \"CONTINUOUS\"))"},
        {"(tblnext \"LAYER\")", "nil"},
        {"(tblnext \"APPID\" t)", "((0 . \"APPID\") (2 . \"ACAD\") (70 . 0))"},
        {"(tblnext \"BLOCK\" t)", "nil"},
    });
}

TEST_F(LispDrawing, SystemVariables) {
    open("AC1027");
    const std::string cdate = run(in, "(> (getvar \"CDATE\") 20000101.0)");
    check(in, {
        {"(getvar \"ACADVER\")", "\"16.0\""},
        {"(getvar \"dwgcodepage\")", "\"ANSI_1252\""},
        {"(getvar \"DWGNAME\")", "\"plan.dxf\""},
        {"(getvar \"DWGPREFIX\")", ("\"" + dir + "/\"").c_str()},
        {"(getvar \"DWGTITLED\")", "1"},
        {"(getvar \"HANDSEED\")", "\"40\""},
        {"(getvar \"EXTMIN\")", "(0.0 0.0 0.0)"},  // from the file's header
        {"(> (getvar \"DATE\") 2451545.0)", "T"},
        {"(getvar \"NOSUCH\")", "nil"},
        {"(getvar 'CLAYER)", "; error: bad argument type: stringp CLAYER"},
        {"(getvar \"CLAYER\")", "\"0\""},
        {"(setvar \"CLAYER\" \"WALLS\")", "\"WALLS\""},
        {"(getvar \"clayer\")", "\"WALLS\""},
        {"(setvar \"CLAYER\" \"NONE\")", "; error: AutoCAD variable setting rejected: \"CLAYER\" \"NONE\""},
        {"(getvar \"CMDECHO\")", "1"},
        {"(setvar \"cmdecho\" 0)", "0"},
        {"(getvar \"CMDECHO\")", "0"},
        {"(setvar \"CMDECHO\" \"0\")", "; error: AutoCAD variable setting rejected: \"CMDECHO\" \"0\""},
        {"(setvar \"OSMODE\" 40000)", "; error: AutoCAD variable setting rejected: \"OSMODE\" 40000"},
        {"(setvar \"DWGNAME\" \"x.dwg\")", "; error: AutoCAD variable setting rejected: \"DWGNAME\" \"x.dwg\""},
        {"(setvar \"NOSUCH\" 1)", "; error: AutoCAD variable setting rejected: \"NOSUCH\" 1"},
        {"(setvar \"EXTMIN\" '(1 2))", "(1.0 2.0)"},
        {"(getvar \"EXTMIN\")", "(1.0 2.0)"},
        {"(setvar \"EXTMIN\" 5)", "; error: bad argument type: 2D/3D point: 5"},
        {"(setvar \"CMDECHO\")", "; error: too few arguments"},
    });
    EXPECT_EQ(cdate, "T");
    khost::host().newDrawing();
    check(in, {
        {"(getvar \"DWGNAME\")", "\"Drawing1.dwg\""},
        {"(getvar \"DWGTITLED\")", "0"},
        {"(getvar \"DWGCODEPAGE\")", "\"ANSI_949\""},
        {"(getvar \"CMDECHO\")", "1"},  // each drawing has its own
        {"(getvar \"EXTMIN\")", "nil"},
    });
}

TEST_F(LispDrawing, EntselTakesAHandleOrLast) {
    open("AC1009");
    khost::Host& h = khost::host();
    struct PickCase {
        const char* input;
        std::vector<std::string> lines;
        const char* value;
        const char* output;
    };
    // The line's name, whatever number the drawing has.
    const PickCase cases[] = {
        {"(subst 'line (handent \"30\") (entsel))", {"30"}, "(LINE (0.0 0.0 0.0))", "\nSelect object: "},
        {"(subst 'line (handent \"30\") (entsel \"Pick a wall: \"))", {"L"}, "(LINE (0.0 0.0 0.0))", "Pick a wall: "},
        {"(entsel)", {""}, "nil", "\nSelect object: "},
        {"(entsel)", {"FFFF"}, "nil", "\nSelect object: \nNo entity has the handle FFFF.\n"},
        {"(entsel)", {}, "; error: Function cancelled", "\nSelect object: "},
        {"(entsel 5)", {}, "; error: bad argument type: stringp 5", ""},
    };
    for (const PickCase& c : cases) {
        h.queueInput(c.lines);
        h.takeOutput();
        EXPECT_EQ(run(in, c.input), c.value) << c.input;
        EXPECT_EQ(h.takeOutput(), c.output) << c.input;
    }
}

TEST_F(LispDrawing, SelectionSetMembers) {
    open("AC1009");
    const std::string e = run(in, "(setq e (entlast))");
    const std::string ss = run(in, "(setq ss (ssadd e))");
    check(in, {
        {"(ssmemb e ss)", e.c_str()},
        {"(eq (entlast) e)", "T"},  // entity names are eq when they name the same entity
        {"(eq (ssname ss 0) e)", "T"},
        {"(ssdel e ss)", ss.c_str()},
        {"(ssmemb e ss)", "nil"},
        {"(ssdel e ss)", "nil"},  // no longer a member
        {"(sslength ss)", "0"},
        {"(ssdel ss e)", ("; error: bad argument type: lentityp " + ss).c_str()},
        {"(ssmemb e e)", ("; error: bad argument type: lselsetp " + e).c_str()},
    });
}

}  // namespace
