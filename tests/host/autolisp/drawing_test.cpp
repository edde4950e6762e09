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
        {"(getvar 'CLAYER)", "\"0\""},  // a symbol names the variable, as the reference's examples write it
        {"(getvar 1)", "; error: bad argument type: stringp 1"},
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

// The variables scripts read and set, each of its documented kind and default; the settable ones
// keep what they are given within their range, the read-only ones refuse as the CAD program does.
TEST_F(LispDrawing, SystemVariablesScriptsUse) {
    open("AC1009");
    khost::host().current().addLayer("ICE", 1);  // frozen
    check(in, {
        {"(getvar 'cecolor)", "\"BYLAYER\""},
        {"(getvar \"CTAB\")", "\"Model\""},
        {"(type (getvar \"VIEWSIZE\"))", "REAL"},
        {"(length (getvar \"VIEWCTR\"))", "3"},
        {"(length (getvar \"SCREENSIZE\"))", "2"},
        {"(getvar \"UNDOCTL\")", "5"},
        {"(getvar \"CMDACTIVE\")", "0"},
        {"(getvar \"ATTREQ\")", "1"},
        {"(getvar \"ATTDIA\")", "0"},
        {"(getvar \"BLIPMODE\")", "0"},
        {"(getvar \"PICKBOX\")", "3"},
        {"(getvar \"FILEDIA\")", "1"},
        {"(getvar \"EXPERT\")", "0"},
        {"(getvar \"NOMUTT\")", "0"},
        {"(getvar \"LUNITS\")", "2"},
        {"(getvar \"DIMSCALE\")", "1.0"},
        {"(getvar \"TEXTSIZE\")", "0.2"},
        {"(type (getvar \"MILLISECS\"))", "INT"},
        {"(list (getvar \"USERI1\") (getvar \"USERR5\") (getvar \"USERS3\"))", "(0 0.0 \"\")"},
        // Settable ones keep their value.
        {"(setvar 'cmdecho 0)", "0"},
        {"(getvar 'CMDECHO)", "0"},
        {"(setvar \"CECOLOR\" \"red\")", "\"1\""},
        {"(setvar \"CECOLOR\" \"bylayer\")", "\"BYLAYER\""},
        {"(setvar \"CECOLOR\" \"42\")", "\"42\""},
        {"(setvar \"CECOLOR\" \"rgb:10,20,30\")", "\"RGB:10,20,30\""},
        {"(setvar \"CTAB\" \"layout1\")", "\"Layout1\""},
        {"(setvar \"CTAB\" \"MODEL\")", "\"Model\""},
        {"(setvar \"CLAYER\" \"walls\")", "\"WALLS\""},
        {"(setvar \"DIMSCALE\" 48)", "48.0"},
        {"(setvar \"USERS1\" \"kept\")", "\"kept\""},
        {"(getvar \"users1\")", "\"kept\""},
        {"(setvar \"USERI2\" -7)", "-7"},
        {"(setvar \"PICKBOX\" 50)", "50"},
        // Refusals: a value out of range or of another kind, and the read-only ones.
        {"(setvar \"CMDECHO\" 2)", "; error: AutoCAD variable setting rejected: \"CMDECHO\" 2"},
        {"(setvar \"CMDECHO\" 1.0)", "; error: AutoCAD variable setting rejected: \"CMDECHO\" 1.0"},
        {"(setvar \"PICKBOX\" 51)", "; error: AutoCAD variable setting rejected: \"PICKBOX\" 51"},
        {"(setvar \"CECOLOR\" \"256x\")", "; error: AutoCAD variable setting rejected: \"CECOLOR\" \"256x\""},
        {"(setvar \"CECOLOR\" 1)", "; error: AutoCAD variable setting rejected: \"CECOLOR\" 1"},
        {"(setvar \"CTAB\" \"Sheet9\")", "; error: AutoCAD variable setting rejected: \"CTAB\" \"Sheet9\""},
        {"(setvar \"CLAYER\" \"ICE\")", "; error: AutoCAD variable setting rejected: \"CLAYER\" \"ICE\""},
        {"(setvar \"DIMSCALE\" -1)", "; error: AutoCAD variable setting rejected: \"DIMSCALE\" -1"},
        {"(setvar 'viewsize 5.0)", "; error: AutoCAD variable setting rejected: VIEWSIZE 5.0"},
        {"(setvar \"DATE\" 1.0)", "; error: AutoCAD variable setting rejected: \"DATE\" 1.0"},
        {"(setvar \"MILLISECS\" 0)", "; error: AutoCAD variable setting rejected: \"MILLISECS\" 0"},
        {"(setvar \"UNDOCTL\" 1)", "; error: AutoCAD variable setting rejected: \"UNDOCTL\" 1"},
        {"(getvar \"CECOLOR\")", "\"RGB:10,20,30\""},  // a refusal changes nothing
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

namespace {

// A drawing of a line in model space, one in paper space (67 1) and one on the frozen layer ICE.
class LispSpace : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        khost::Drawing& d = khost::host().newDrawing();
        d.addLayer("ICE", 1);
        using khost::Group;
        using khost::Point3;
        model = &d.addEntity("LINE", {Group{8, std::string("0")}, Group{10, Point3{0, 0, 0}}, Group{11, Point3{1, 0, 0}}});
        paper = &d.addEntity("CIRCLE", {Group{67, int16_t(1)}, Group{8, std::string("0")}, Group{10, Point3{0, 0, 0}},
                                        Group{40, 1.0}});
        d.addEntity("POINT", {Group{8, std::string("ICE")}, Group{10, Point3{5, 5, 0}}});
    }
    void TearDown() override { khost::host().reset(); }

    bool holds(const khost::Entity& e, int16_t code) {
        for (const khost::Group& g : e.data)
            if (g.code == code) return true;
        return false;
    }

    Interp in;
    khost::Entity* model = nullptr;
    khost::Entity* paper = nullptr;
};

TEST_F(LispSpace, EntgetShowsTheSpaceLayoutAndExtrusion) {
    check(in, {
        {"(cdr (entget (entnext)))", "((0 . \"LINE\") (5 . \"20\") (67 . 0) (410 . \"Model\") (8 . \"0\") (10 0.0 0.0 0.0) (11 1.0 0.0 0.0) (210 0.0 0.0 1.0))"},
        {"(cdr (entget (entnext (entnext))))", "((0 . \"CIRCLE\") (5 . \"21\") (67 . 1) (410 . \"Layout1\") (8 . \"0\") (10 0.0 0.0 0.0) (40 . 1.0) (210 0.0 0.0 1.0))"},
        {"(assoc 210 (entget (entlast)))", "(210 0.0 0.0 1.0)"},
        {"(cons 410 (getvar \"CTAB\"))", "(410 . \"Model\")"},
        {"(layoutlist)", "(\"Layout1\" \"Layout2\")"},
    });
}

TEST_F(LispSpace, AListEntgetGaveWritesBackNoGroupTheEntityLacked) {
    check(in, {
        {"(cdr (setq ed (entget (entnext))))", "((0 . \"LINE\") (5 . \"20\") (67 . 0) (410 . \"Model\") (8 . \"0\") (10 0.0 0.0 0.0) (11 1.0 0.0 0.0) (210 0.0 0.0 1.0))"},
        {"(progn (entmod (subst '(10 2.0 2.0 0.0) (assoc 10 ed) ed)) (cdr (assoc 10 (entget (entnext)))))", "(2.0 2.0 0.0)"},
    });
    EXPECT_FALSE(holds(*model, 67));
    EXPECT_FALSE(holds(*model, 410));
    EXPECT_FALSE(holds(*model, 210));
    // A changed extrusion is the user's: kept.
    EXPECT_EQ(run(in, "(progn (entmod (subst '(210 0.0 0.0 -1.0) (assoc 210 ed) ed)) (cdr (assoc 210 (entget (entnext)))))"),
              "(0.0 0.0 -1.0)");
    check(in, {
        {"(progn (entmake '((0 . \"LINE\") (100 . \"AcDbEntity\") (67 . 0) (410 . \"Model\") (8 . \"0\") (10 0 0 0) (11 1 1 0) (210 0.0 0.0 1.0))) (cdr (entget (entlast))))",
         "((0 . \"LINE\") (5 . \"23\") (100 . \"AcDbEntity\") (67 . 0) (410 . \"Model\") (8 . \"0\") (10 0.0 0.0 0.0) (11 1.0 1.0 0.0) (210 0.0 0.0 1.0))"},
    });
    ads_name last;
    ASSERT_EQ(acdbEntLast(last), RTNORM);
    const khost::Entity* made = khost::host().current().entity(last);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(holds(*made, 410));
    EXPECT_FALSE(holds(*made, 67));
}

TEST_F(LispSpace, EntmakeTakesTheCurrentLayerAndColor) {
    khost::host().current().addLayer("WALLS");
    check(in, {
        {"(entmake '((0 . \"POINT\") (10 1 1 0)))", "((0 . \"POINT\") (10 1 1 0))"},
        {"(assoc 8 (entget (entlast)))", "(8 . \"0\")"},
        {"(assoc 62 (entget (entlast)))", "nil"},
        {"(setvar \"CLAYER\" \"walls\")", "\"WALLS\""},
        {"(setvar \"CECOLOR\" \"1\")", "\"1\""},
        {"(entmake '((0 . \"POINT\") (10 1 1 0)))", "((0 . \"POINT\") (10 1 1 0))"},
        {"(mapcar '(lambda (c) (assoc c (entget (entlast)))) '(8 62))", "((8 . \"WALLS\") (62 . 1))"},
        // What the list gives comes first.
        {"(entmake '((0 . \"POINT\") (8 . \"0\") (62 . 3) (10 1 1 0)))", "((0 . \"POINT\") (8 . \"0\") (62 . 3) (10 1 1 0))"},
        {"(mapcar '(lambda (c) (assoc c (entget (entlast)))) '(8 62))", "((8 . \"0\") (62 . 3))"},
    });
}

TEST_F(LispSpace, SsgetFiltersOnTheSpaceAndTakesTheWholeDrawingModes) {
    check(in, {
        {"(sslength (ssget \"X\" '((410 . \"Model\"))))", "2"},
        {"(sslength (ssget \"_X\" '((67 . 1))))", "1"},
        {"(sslength (ssget \"x\" (list (cons 410 (getvar \"CTAB\")) '(0 . \"LINE\"))))", "1"},
        {"(sslength (ssget \"X\" '((210 0.0 0.0 1.0))))", "3"},
        {"(sslength (ssget \"X\"))", "3"},
        {"(sslength (ssget \"A\"))", "2"},  // not the point on the frozen layer
        {"(sslength (ssget \"_A\" '((0 . \"LINE\"))))", "1"},
        {"(ssget)", "; error: ssget: a selection needs a mode here, \"X\" or \"A\" (the whole drawing): there is no screen to pick on"},
        {"(ssget '((0 . \"LINE\")))", "; error: ssget: a selection needs a mode here, \"X\" or \"A\" (the whole drawing): there is no screen to pick on"},
        {"(ssget \"W\" '(0 0) '(5 5))", "; error: ssget mode \"W\": a selection needs a mode here, \"X\" or \"A\" (the whole drawing): there is no screen to pick on"},
        {"(ssget \"_:S\")", "; error: ssget mode \"_:S\": a selection needs a mode here, \"X\" or \"A\" (the whole drawing): there is no screen to pick on"},
        {"(ssget 5)", "; error: bad argument type: stringp 5"},
    });
}

}  // namespace

namespace {

// A drawing whose file holds a root dictionary with a group dictionary and an xrecord, and two
// layouts beside the model's.
class LispObjects : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        dxftest::Tags all = dxftest::head("AC1027");
        const dxftest::Tags rest = {
            {0, "LINE"}, {5, "30"}, {8, "0"}, {10, "0"}, {20, "0"}, {30, "0"}, {11, "1"}, {21, "1"}, {31, "0"},
            {0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"},
            {0, "DICTIONARY"}, {5, "C"}, {330, "0"}, {100, "AcDbDictionary"}, {281, "1"},
            {3, "ACAD_GROUP"}, {350, "D"}, {3, "ACAD_LAYOUT"}, {350, "1A"}, {3, "MYDATA"}, {350, "E"},
            {0, "DICTIONARY"}, {5, "D"}, {330, "C"}, {100, "AcDbDictionary"}, {281, "1"},
            {0, "DICTIONARY"}, {5, "1A"}, {330, "C"}, {100, "AcDbDictionary"}, {281, "1"},
            {0, "XRECORD"}, {5, "E"}, {330, "C"}, {100, "AcDbXrecord"}, {280, "1"}, {1, "hello"}, {70, "7"},
            {0, "LAYOUT"}, {5, "1B"}, {330, "1A"}, {100, "AcDbLayout"}, {1, "Sheet B"}, {71, "2"},
            {0, "LAYOUT"}, {5, "1C"}, {330, "1A"}, {100, "AcDbLayout"}, {1, "Model"}, {71, "0"},
            // The plot settings' group 1 (the page setup) comes before the layout's name.
            {0, "LAYOUT"}, {5, "1D"}, {330, "1A"}, {100, "AcDbPlotSettings"}, {1, "A3 setup"}, {70, "0"},
            {100, "AcDbLayout"}, {1, "Sheet A"}, {71, "1"},
            {0, "ENDSEC"}, {0, "EOF"}};
        all.insert(all.end(), rest.begin(), rest.end());
        const std::string path = dxftest::writeFile(dxftest::tempDir() + "/objects.dxf", dxftest::text(all));
        std::string error;
        auto d = khost::dxf::read(path, khost::host().nextDrawingId(), &error);
        ASSERT_TRUE(d) << error;
        khost::host().adoptDrawing(std::move(d));
    }
    void TearDown() override { khost::host().reset(); }
    Interp in;
};

TEST_F(LispObjects, DictionariesAsTheFileHeldThem) {
    check(in, {
        {"(type (setq root (namedobjdict)))", "ENAME"},
        {"(mapcar 'car (cdr (setq x (dictsearch root \"mydata\"))))", "(0 5 330 100 280 1 70)"},
        {"(mapcar '(lambda (c) (cdr (assoc c x))) '(0 5 100 280 1 70))", "(\"XRECORD\" \"E\" \"AcDbXrecord\" 1 \"hello\" 7)"},
        {"(equal (cdr (assoc 330 x)) root)", "T"},  // its owner's name is the root's
        {"(cdr (assoc 0 (dictsearch root \"ACAD_GROUP\")))", "\"DICTIONARY\""},
        {"(dictsearch root \"NOSUCH\")", "nil"},
        {"(mapcar '(lambda (k) (cdr (assoc 5 (dictnext root (= k 0))))) '(0 1 2 3))", "(\"D\" \"1A\" \"E\" nil)"},
        {"(progn (dictsearch root \"ACAD_LAYOUT\" t) (cdr (assoc 5 (dictnext root))))", "\"E\""},
        {"(dictsearch root 5)", "; error: bad argument type: stringp 5"},
        {"(vl-catch-all-error-p (vl-catch-all-apply 'dictsearch (list (cdr (assoc -1 x)) \"a\")))", "T"},  // no dictionary
        {"(layoutlist)", "(\"Sheet A\" \"Sheet B\")"},
        {"(setvar \"CTAB\" \"sheet b\")", "\"Sheet B\""},
    });
}

TEST_F(LispObjects, EntityExtras) {
    check(in, {
        {"(equal (setq e (entmakex '((0 . \"POINT\") (10 1 2 0)))) (entlast))", "T"},
        {"(type e)", "ENAME"},
        {"(entmakex '((0 . \"NOSUCH\")))", "nil"},
        {"(mapcar 'car (ssnamex (setq ss (ssget \"X\"))))", "(0 0)"},
        {"(equal (mapcar 'cadr (ssnamex ss)) (list (entnext) e))", "T"},
        {"(equal (ssnamex ss 1) (list (list 0 e)))", "T"},
        {"(ssnamex ss 9)", "nil"},
        {"(redraw)", "nil"},
        {"(redraw e 3)", "nil"},
        {"(equal (entupd e) e)", "T"},
        {"(entupd 1)", "; error: bad argument type: lentityp 1"},
        {"(ssgetfirst)", "(nil nil)"},
        {"(equal (sssetfirst nil ss) (list nil ss))", "T"},
        {"(equal (ssgetfirst) (list nil ss))", "T"},
        {"(sssetfirst 5)", "; error: bad argument type: lselsetp 5"},
    });
}

}  // namespace
