// Properties to and from a CSV sheet: cells, records, both forms of the sheet, the lossless round
// trip through the module's PROP-SETLIST, and every refusal of an import leaving the drawing as
// it was.
#include "app/sheet.h"

#include "khost/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int32_t acrxEntryPoint(int32_t msg, void* pkt);
extern "C" int32_t acrxGetApiVersion(int32_t hostVersion);
extern "C" void _SetacrxPtp(void);

namespace {

using namespace kvapp::sheet;
using Strings = std::vector<std::string>;

const std::string kBom = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------------------------
// Cells

TEST(SheetCells, FormulaCellsAreGuardedAndComeBackAsTheyWere) {
    struct Case {
        const char* text;
        const char* cell;
    };
    const Case cases[] = {
        {"plain", "plain"},      {"", ""},
        {"=1+2", "'=1+2"},       {"+5", "'+5"},
        {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},
        {"\rx", "'\rx"},         {"-2+3", "'-2+3"},
        {"-", "'-"},             {"-e5", "'-e5"},
        {"-5", "-5"},            {"-2.5", "-2.5"},
        {"-.5", "-.5"},          {"-1e5", "-1e5"},
        {"-1.5E-3", "-1.5E-3"},  {"'quoted", "''quoted"},
        {"'", "''"},             {"''", "'''"},
        {"'=x", "''=x"},         {"a=b", "a=b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guard(c.text), c.cell) << "text [" << c.text << "]";
        EXPECT_EQ(unguard(guard(c.text)), c.text) << "text [" << c.text << "]";
    }
    // An apostrophe a user typed before ordinary text is text.
    EXPECT_EQ(unguard("'note"), "'note");
    EXPECT_EQ(unguard("'5"), "'5");
    // A spreadsheet that dropped the guard gives the text itself.
    EXPECT_EQ(unguard("=1+2"), "=1+2");
}

TEST(SheetCells, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},         {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},       {" spaced ", " spaced "},
        {"", ""},
    };
    for (const auto& [text, field] : cases) {
        std::string record;
        appendField(record, text);
        EXPECT_EQ(record, field);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading records

struct Read {
    std::vector<Strings> records;
    std::vector<size_t> lines;
    std::string error;
    size_t errorLine = 0;
};

Read readAll(const std::string& text) {
    Read r;
    CsvReader reader(text);
    Strings fields;
    while (reader.next(fields)) {
        r.records.push_back(fields);
        r.lines.push_back(reader.line());
    }
    r.error = reader.error();
    r.errorLine = reader.errorLine();
    return r;
}

TEST(SheetRecords, ReadAsRfc4180WithAnyLineEnd) {
    struct Case {
        std::string text;
        std::vector<Strings> records;
        std::vector<size_t> lines;
    };
    const Case cases[] = {
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {kBom + "handle,x\r\n", {{"handle", "x"}}, {1}},
        {"a,\r\n,b", {{"a", ""}, {"", "b"}}, {1, 2}},
        {"\"a,b\",\"say \"\"hi\"\"\",\"\"\r\n", {{"a,b", "say \"hi\"", ""}}, {1}},
        // A field over lines keeps its line breaks as they are; the next record's line counts them.
        {"\"x\ny\r\nz\",1\r\nnext,2\r\n", {{"x\ny\r\nz", "1"}, {"next", "2"}}, {1, 4}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        Read r = readAll(c.text);
        EXPECT_EQ(r.error, "") << "text [" << c.text << "]";
        EXPECT_EQ(r.records, c.records) << "text [" << c.text << "]";
        EXPECT_EQ(r.lines, c.lines) << "text [" << c.text << "]";
    }
}

TEST(SheetRecords, MalformedRecordsSayWhatAndWhere) {
    struct Case {
        std::string text;
        size_t line;
        const char* error;
    };
    const Case cases[] = {
        {"a,b\n\"open,\nmore\n", 2, "field 1 opens a quote that the file never closes"},
        {"a,b\nc,\"q\"x\n", 2, "field 2 goes on after its closing quote"},
        {"a,b\nc,d\"e\n", 2, "field 2 holds a quote but does not begin with one (a field with quotes is quoted whole)"},
        {"a\n\"x\ny\"z\n", 3, "field 1 goes on after its closing quote"},
    };
    for (const Case& c : cases) {
        Read r = readAll(c.text);
        EXPECT_EQ(r.error, c.error) << "text [" << c.text << "]";
        EXPECT_EQ(r.errorLine, c.line) << "text [" << c.text << "]";
    }
}

// ---------------------------------------------------------------------------------------------
// A drawing with the module attached

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        drawing = &khost::host().newDrawing();
        drawing->addLayer("WALLS");
        drawing->addLayer("TITLE", 4);
        drawing->registerApp("SURVEY");
        std::string error;
        ASSERT_TRUE(khost::host().attachModule("kestavor", acrxEntryPoint, acrxGetApiVersion, _SetacrxPtp, &error))
            << error;
        khost::host().takeOutput();  // the banner
    }
    void TearDown() override {
        khost::faults().clear();
        EXPECT_TRUE(khost::ledger().errors().empty()) << "ledger error: " << khost::ledger().errors().front();
        khost::host().unloadModules();
        khost::host().reset();
        for (const std::string& f : files) std::remove(f.c_str());
    }

    // An entity holding the stored strings as given, behind data of another application.
    khost::Entity& entity(const Strings& props, const std::string& type = "LINE", const std::string& layer = "0",
                          uint64_t handle = 0) {
        std::vector<khost::XData> xdata{{"SURVEY", {khost::Group{1000, std::string("station 7")},
                                                    khost::Group{1070, int16_t(12)}}}};
        if (!props.empty()) {
            drawing->registerApp("Kestavor");
            khost::XData mine{"Kestavor", {}};
            for (const std::string& p : props) mine.items.push_back(khost::Group{1000, p});
            xdata.push_back(mine);
        }
        return drawing->addEntity(type, {khost::Group{8, layer}, khost::Group{10, khost::Point3{1, 2, 0}}},
                                  std::move(xdata), handle);
    }

    static Strings stored(const khost::Entity& e) {
        Strings out;
        for (const std::string* t : storedTexts(e)) out.push_back(*t);
        return out;
    }

    // Every entity's extended data, all applications, for "nothing changed".
    std::string everything() const {
        std::ostringstream out;
        for (const auto& e : drawing->entities()) {
            out << std::hex << e->handle << ":";
            for (const khost::XData& x : e->xdata) {
                out << " [" << x.app;
                for (const khost::Group& g : x.items) {
                    out << " " << g.code << "=";
                    if (auto* s = std::get_if<std::string>(&g.value)) out << *s;
                    else if (auto* i = std::get_if<int16_t>(&g.value)) out << *i;
                }
                out << "]";
            }
            out << "\n";
        }
        return out.str();
    }

    void clearAll() {
        for (const auto& e : drawing->entities())
            e->xdata.erase(std::remove_if(e->xdata.begin(), e->xdata.end(),
                                          [](const khost::XData& x) { return x.app == "Kestavor"; }),
                           e->xdata.end());
    }

    std::string exportText(Form form, Exported* done = nullptr, std::string* error = nullptr) {
        std::string text, why;
        Exported d;
        bool ok = writeSheet(*drawing, form, [&](std::string_view piece) { return text.append(piece), true; }, d,
                             &why);
        if (done) *done = d;
        if (error) *error = why;
        EXPECT_TRUE(ok || error) << why;
        return ok ? text : std::string();
    }

    std::string path(const std::string& name) {
        std::string p = ::testing::TempDir() + "sheet_test_" + std::to_string(::getpid()) + "_" + name;
        files.push_back(p);
        return p;
    }
    static std::string readBack(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // An import of text that must be refused: the message, and the drawing as it was.
    void expectRefused(const std::string& text, const std::string& message) {
        const std::string before = everything();
        Plan plan;
        std::string error;
        const std::string shown = text.size() > 200 ? text.substr(0, 200) + "..." : text;
        EXPECT_FALSE(planImport(*drawing, text, "sheet.csv", plan, &error)) << "sheet [" << shown << "]";
        EXPECT_EQ(error, message) << "sheet [" << shown << "]";
        EXPECT_EQ(everything(), before) << "sheet [" << shown << "]";
    }

    bool import(const std::string& text, std::string* error, Plan* out = nullptr) {
        Plan plan;
        if (!planImport(*drawing, text, "sheet.csv", plan, error)) return false;
        bool ok = applyImport(*drawing, plan, "sheet.csv", error);
        if (out) *out = std::move(plan);
        return ok;
    }

    khost::Drawing* drawing = nullptr;
    std::vector<std::string> files;
};

// ---------------------------------------------------------------------------------------------
// Export

TEST_F(SheetTest, ColumnsHoldOneEntityARowAndOnePropertyAColumn) {
    entity({"Width=2.5", "Note=a, \"b\"\nline 2"}, "LINE", "WALLS", 0x1E5);
    entity({"Width=-3", "Formula==1+2", "Tag='quoted"}, "CIRCLE", "0", 0x2F);
    entity({}, "LINE", "0", 0x30);  // no properties: not listed
    Exported done;
    EXPECT_EQ(exportText(Form::Auto, &done),
              kBom + "handle,type,layer,Width,Note,Formula,Tag\r\n"
                     "'1E5,LINE,WALLS,2.5,\"a, \"\"b\"\"\nline 2\",,\r\n"
                     "2F,CIRCLE,0,-3,,'=1+2,''quoted\r\n");
    EXPECT_EQ(done.form, Form::Columns);
    EXPECT_EQ(done.entities, 2u);
    EXPECT_EQ(done.whyRows, "");
}

TEST_F(SheetTest, RowsHoldEachStoredStringAsItIs) {
    entity({"Width=2.5", "no equals", "=x", "Width=dup", "", "-x"}, "LINE", "0", 0x2E);
    EXPECT_EQ(exportText(Form::Rows),
              kBom + "handle,type,layer,name=value\r\n"
                     "2E,LINE,0,Width=2.5\r\n"
                     "2E,LINE,0,no equals\r\n"
                     "2E,LINE,0,'=x\r\n"
                     "2E,LINE,0,Width=dup\r\n"
                     "2E,LINE,0,\r\n"
                     "2E,LINE,0,'-x\r\n");
}

// One column order for entities that list a, c and a, b, c: the one that keeps both.
TEST_F(SheetTest, ColumnOrderKeepsEveryEntitysOrder) {
    entity({"a=1", "c=3"});
    entity({"a=1", "b=2", "c=3"});
    entity({"d=4", "a=1"});
    const std::string text = exportText(Form::Columns);
    EXPECT_EQ(text.substr(0, text.find('\r')), kBom + "handle,type,layer,d,a,b,c");
}

TEST_F(SheetTest, WhatColumnsCannotCarryGoesOneRowAProperty) {
    struct Case {
        Strings first, second;
        const char* why;
        Strings third = {};
    };
    const Case cases[] = {
        {{"w=1", "w=2"}, {}, "entity 20 holds two properties named \"w\""},
        {{"w=1", "tag"}, {}, "entity 20 holds the text \"tag\" without \"=\""},
        {{"=x"}, {}, "entity 20 holds a property without a name (\"=x\")"},
        {{"w="}, {}, "entity 20 holds the property \"w\" with an empty value, which an empty cell cannot tell "
                     "from no property"},
        {{"a=1", "b=2"}, {"b=2", "a=1"}, "entity 21 has the property \"b\" before \"a\", other entities the other "
                                         "way round"},
        // c and d follow the cycle of a and b without being part of it.
        {{"a=1", "b=2"}, {"b=2", "a=1", "c=3"}, "entity 21 has the property \"b\" before \"a\", other entities the "
                                                "other way round", {"c=3", "d=4"}},
    };
    for (const Case& c : cases) {
        khost::host().reset();
        drawing = &khost::host().newDrawing();
        std::string error;
        ASSERT_TRUE(khost::host().attachModule("kestavor", acrxEntryPoint, acrxGetApiVersion, _SetacrxPtp, &error));
        entity(c.first, "LINE", "0", 0x20);
        if (!c.second.empty()) entity(c.second, "LINE", "0", 0x21);
        if (!c.third.empty()) entity(c.third, "LINE", "0", 0x22);

        Exported done;
        const std::string text = exportText(Form::Auto, &done);
        EXPECT_EQ(done.form, Form::Rows) << c.why;
        EXPECT_EQ(done.whyRows, c.why);
        EXPECT_EQ(text.substr(0, text.find('\r')), kBom + "handle,type,layer,name=value");

        EXPECT_EQ(exportText(Form::Columns, &done, &error), "");
        EXPECT_EQ(error, std::string("columns cannot carry the drawing's properties: ") + c.why +
                             "; one row per property (--sheet rows, or PROPOUT Rows) carries everything");
    }
}

// Texts are bytes of the drawing's code page; the sheet is UTF-8.
TEST_F(SheetTest, TextsOfTheCodePageBecomeUtf8) {
    entity({"City=\xBC\xAD\xBF\xEF"}, "LINE", "0", 0x20);  // Seoul in code page 949
    EXPECT_EQ(exportText(Form::Columns), kBom + "handle,type,layer,City\r\n20,LINE,0,\xEC\x84\x9C\xEC\x9A\xB8\r\n");

    drawing->codePage = "ANSI_1252";
    drawing->entities()[0]->xdata.back().items[0].value = std::string("City=Z\xFCrich");
    EXPECT_EQ(exportText(Form::Columns), kBom + "handle,type,layer,City\r\n20,LINE,0,Z\xC3\xBCrich\r\n");

    // A byte that is no character of the code page stops the export rather than going out as '?'.
    drawing->entities()[0]->xdata.back().items[0].value = std::string("City=\x81");
    std::string error;
    Exported done;
    EXPECT_EQ(exportText(Form::Columns, &done, &error), "");
    EXPECT_EQ(error, "entity 20: the value of \"City\" holds bytes that are no text of code page ANSI_1252");
}

// A character the code page lacks is held as its escape \U+XXXX: the sheet shows the character,
// and an import makes it the escape again, seven bytes towards the 255 a property holds.
TEST_F(SheetTest, ACharacterTheCodePageLacksIsItsEscapeInTheDrawing) {
    entity({"City=Z\\U+00FCrich"}, "LINE", "0", 0x20);
    EXPECT_EQ(exportText(Form::Columns), kBom + "handle,type,layer,City\r\n20,LINE,0,Z\xC3\xBCrich\r\n");
    std::string error;
    ASSERT_TRUE(import("handle,type,layer,Z\xC3\xBCrich\n20,LINE,0,M\xC3\xBCnchen \xF0\x9F\x98\x80\n", &error)) << error;
    EXPECT_EQ(stored(*drawing->entities()[0]),
              (Strings{"Z\\U+00FCrich=M\\U+00FCnchen \\U+D83D\\U+DE00"}));

    std::string fits = "a=";
    for (int i = 0; i < 36; ++i) fits += "\xC3\xA9";  // 2 + 36 * 7 bytes
    ASSERT_TRUE(import("handle,type,layer,name=value\n20,LINE,0," + fits + "\n", &error)) << error;
    expectRefused("handle,type,layer,name=value\n20,LINE,0," + fits + "\xC3\xA9\n",
                  "sheet.csv:2: the property \"a\" takes 261 bytes in code page ANSI_949; a property holds at most 255");
}

TEST_F(SheetTest, AnExportThatFailsLeavesTheFileAsItWas) {
    const std::string p = path("kept.csv");
    { std::ofstream(p) << "old"; }
    drawing->codePage = "ANSI_1252";
    entity({"a=\x81"});
    Exported done;
    std::string error;
    EXPECT_FALSE(exportFile(*drawing, Form::Rows, p, "kept.csv", done, &error));
    EXPECT_EQ(error, "cannot write kept.csv: entity 20: property 1 holds bytes that are no text of code page ANSI_1252");
    EXPECT_EQ(readBack(p), "old");
    EXPECT_FALSE(exportFile(*drawing, Form::Rows, ::testing::TempDir(), "folder", done, &error));
    EXPECT_EQ(error, "cannot write folder: it is a directory");
}

#if !defined(_WIN32)
// A sheet its owner made read-only is not replaced behind its back, as writing into it is
// refused. The check runs as a user who may not write the file: as root (who may), in a child
// that takes the identity of nobody.
TEST_F(SheetTest, AReadOnlySheetIsNotReplaced) {
    // A folder that anyone may write in, without the sticky bit of /tmp, which alone would stop
    // the rename.
    std::string folder = path("folder-XXXXXX");
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string p = folder + "/read-only.csv";
    { std::ofstream(p) << "old"; }
    ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    entity({"a=1"});
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        Exported done;
        std::string error;
        if (exportFile(*drawing, Form::Rows, p, "read-only.csv", done, &error)) _exit(1);
        _exit(error == "cannot write read-only.csv: Permission denied" ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced; 2: another message; 3: no identity of nobody";
    EXPECT_EQ(readBack(p), "old");
    std::remove(p.c_str());
    rmdir(folder.c_str());
}
#endif

// ---------------------------------------------------------------------------------------------
// The round trip: export, clear, import gives the same stored strings in the same order.

TEST_F(SheetTest, ExportClearImportGivesBackEveryStoredString) {
    const Strings walls = {"Width=2.5", "Note=a, \"b\"\nline 2\r\nend", "City=\xBC\xAD\xBF\xEF", "Width=dup",
                           "Formula==1+2", "Tag='quoted", "Offset=-3", "Sum=@x", "Empty="};
    const Strings odd = {"no equals", "=x", "", "k=v=w", std::string(250, 'n') + "=" + "abcd"};
    const Strings plain = {"a=1", "b=2"};
    const Strings locked = {"a=1"};
    entity(walls, "LWPOLYLINE", "WALLS");
    entity(odd, "CIRCLE");
    entity(plain, "LINE", "0", 0x1E5);
    entity(locked, "TEXT", "TITLE");  // unchanged by the import: its locked layer is no obstacle
    entity({}, "LINE");

    for (Form form : {Form::Auto, Form::Rows}) {
        const std::string file = path("round.csv");
        Exported done;
        std::string error;
        ASSERT_TRUE(exportFile(*drawing, form, file, "round.csv", done, &error)) << error;
        EXPECT_EQ(done.form, Form::Rows);
        EXPECT_EQ(done.entities, 4u);
        const std::string before = everything();

        for (size_t i = 0; i < 3; ++i) drawing->entities()[i]->xdata.pop_back();
        Imported in;
        ASSERT_TRUE(importFile(*drawing, file, "round.csv", in, &error)) << error;
        EXPECT_EQ(in.listed, 4u);
        EXPECT_EQ(in.changed, 3u);
        EXPECT_EQ(stored(*drawing->entities()[0]), walls);
        EXPECT_EQ(stored(*drawing->entities()[1]), odd);
        EXPECT_EQ(stored(*drawing->entities()[2]), plain);
        EXPECT_EQ(everything(), before);
        // The module's notice lines of each call are not shown.
        EXPECT_EQ(khost::host().takeOutput(), "");
    }
}

TEST_F(SheetTest, ColumnsComeBackTheSameWay) {
    const Strings first = {"Width=2.5", "Note=a, \"b\"\nc", "City=\xBC\xAD\xBF\xEF"};
    const Strings second = {"Width=-3", "Tag='x", "Formula==A1"};
    entity(first, "LINE", "WALLS");
    entity(second, "CIRCLE");
    const std::string before = everything();
    const std::string text = exportText(Form::Columns);
    clearAll();
    std::string error;
    Plan plan;
    ASSERT_TRUE(import(text, &error, &plan)) << error;
    EXPECT_EQ(plan.form, Form::Columns);
    EXPECT_EQ(everything(), before);
}

// Where PROP-SETLIST can store the texts it stores them; an entity left with no properties, or
// with a text without "=", is written through the host's entity modification.
TEST_F(SheetTest, EachEntityIsWrittenTheWayThatCanStoreIt) {
    khost::Entity& a = entity({"a=1"});
    khost::Entity& b = entity({"x=1"});
    khost::Entity& c = entity({"y=1"});
    std::string error;
    Plan plan;
    ASSERT_TRUE(import("handle,type,layer,name=value\n20,LINE,0,a=2\n21,LINE,0,bare\n", &error, &plan)) << error;
    ASSERT_EQ(plan.changes.size(), 2u);
    EXPECT_TRUE(plan.changes[0].viaModule);
    EXPECT_FALSE(plan.changes[1].viaModule);
    EXPECT_EQ(stored(a), Strings{"a=2"});
    EXPECT_EQ(stored(b), Strings{"bare"});

    // A row whose cells are all empty leaves the entity without properties; others are untouched.
    ASSERT_TRUE(import("handle,type,layer,x\n20,LINE,0,\n21,LINE,0,3\n", &error)) << error;
    EXPECT_EQ(stored(a), Strings{});
    EXPECT_EQ(stored(b), Strings{"x=3"});
    EXPECT_EQ(stored(c), Strings{"y=1"});
    EXPECT_EQ(a.xdata.size(), 1u);  // the other application's data stays
}

TEST_F(SheetTest, AnImportOfWhatTheDrawingHoldsChangesNothing) {
    entity({"a=1", "b=2"});
    entity({"a=1"}, "LINE", "TITLE");
    const std::string text = exportText(Form::Auto);
    const std::string before = everything();
    Plan plan;
    std::string error;
    ASSERT_TRUE(import(text, &error, &plan)) << error;
    EXPECT_EQ(plan.writes, 0u);
    EXPECT_EQ(everything(), before);
}

// A spreadsheet that rows were sorted in gives each entity its rows in the sheet's order.
TEST_F(SheetTest, RowsOfOneEntityNeedNotStandTogether) {
    khost::Entity& a = entity({"x=0"});
    khost::Entity& b = entity({"x=0"});
    std::string error;
    ASSERT_TRUE(import(kBom + "handle,type,layer,name=value\r\n20,LINE,0,m=1\r\n21,LINE,0,n=1\r\n"
                                "'20,line,0,k=2\r\n",
                       &error))
        << error;
    EXPECT_EQ(stored(a), (Strings{"m=1", "k=2"}));
    EXPECT_EQ(stored(b), (Strings{"n=1"}));
}

// ---------------------------------------------------------------------------------------------
// Import refusals: each says file, line and what, and nothing changes.

TEST_F(SheetTest, EveryBadRecordIsRefusedBeforeAnythingChanges) {
    entity({"a=1"}, "LINE", "0", 0x20);
    entity({"a=1"}, "CIRCLE", "0", 0x21);
    khost::Entity& gone = entity({"a=1"}, "LINE", "0", 0x22);
    drawing->erase(gone);
    entity({"a=1"}, "LINE", "TITLE", 0x23);
    const std::string rows = "handle,type,layer,name=value\n20,LINE,0,a=changed\n";
    const std::string cols = "handle,type,layer,a\n20,LINE,0,changed\n";
    const std::string longValue(254, 'v');
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        // What a spreadsheet saves where its list separator is not the comma, or as "Unicode".
        {"handle;type;layer;a\n20;LINE;0;2\n",
         "sheet.csv:1: the fields are separated by \";\"; save the sheet as CSV with the comma as the separator"},
        {"HANDLE\ttype\tlayer\ta\n20\tLINE\t0\t2\n",
         "sheet.csv:1: the fields are separated by tabs; save the sheet as CSV with the comma as the separator"},
        {std::string("\xFF\xFEh\0a\0n\0", 8), "sheet.csv:1: the sheet is UTF-16 text; save it as CSV UTF-8"},
        {"handles;type,layer,a\n", "sheet.csv:1: expected the header handle,type,layer followed by the property "
                                    "columns (or by name=value)"},
        {rows + "99,LINE,0,a=2\n", "sheet.csv:3: no entity has the handle 99"},
        {rows + "22,LINE,0,a=2\n", "sheet.csv:3: no entity has the handle 22"},
        {rows + "xyz,LINE,0,a=2\n", "sheet.csv:3: \"xyz\" is no entity handle"},
        {rows + ",LINE,0,a=2\n", "sheet.csv:3: \"\" is no entity handle"},
        {rows + "21,LINE,0,a=2\n", "sheet.csv:3: entity 21 is a CIRCLE, the sheet says \"LINE\""},
        {rows + "21,CIRCLE,0\n", "sheet.csv:3: 3 fields where the header has 4"},
        {rows + "21,CIRCLE,0,a=2,extra\n", "sheet.csv:3: 5 fields where the header has 4"},
        {rows + "21,CIRCLE,0,a=" + longValue + "\n",
         "sheet.csv:3: the property \"a\" takes 256 bytes in code page ANSI_949; a property holds at most 255"},
        {cols + "21,CIRCLE,0," + longValue + "\n",
         "sheet.csv:3: the property \"a\" takes 256 bytes in code page ANSI_949; a property holds at most 255"},
        {rows + "21,CIRCLE,0,a=\xC3\n", "sheet.csv:3: column 4 (\"name=value\") is not UTF-8 text (save the sheet as CSV UTF-8)"},
        {rows + "21,CIRCLE,0,a=\xED\xA0\x80\n", "sheet.csv:3: column 4 (\"name=value\") is not UTF-8 text (save the sheet as CSV UTF-8)"},
        {rows + std::string("21,CIRCLE,0,a=\0b\n", 17),
         "sheet.csv:3: column 4 (\"name=value\") holds a NUL character, which no property can hold"},
        {rows + "21,CIRCLE,0,\"a=2\n", "sheet.csv:3: field 4 opens a quote that the file never closes"},
        {rows + "21,CIRCLE,0,a=\"2\"\n",
         "sheet.csv:3: field 4 holds a quote but does not begin with one (a field with quotes is quoted whole)"},
        {cols + "20,LINE,0,again\n", "sheet.csv:3: entity 20 is listed again (first on line 2)"},
        {rows + "23,LINE,TITLE,a=2\n",
         "sheet.csv:3: entity 23 is on the locked layer \"TITLE\"; unlock the layer to change its properties"},
        {"", "sheet.csv: the file is empty; a sheet begins with the header handle,type,layer"},
        {"handle,layer,type\n",
         "sheet.csv:1: expected the header handle,type,layer followed by the property columns (or by name=value)"},
        {"handle,type,layer,a,,b\n", "sheet.csv:1: column 5 has no property name"},
        {"handle,type,layer,a,b=c\n", "sheet.csv:1: column 5 (\"b=c\") cannot name a property: a name holds no \"=\""},
        {"handle,type,layer,a,b,a\n", "sheet.csv:1: column 6 (\"a\") repeats the property name of column 4"},
    };
    for (const Case& c : cases) expectRefused(c.text, c.message);
}

TEST_F(SheetTest, PropertiesOverTheExtendedDataLimitAreRefused) {
    entity({"a=1"}, "LINE", "0", 0x20);
    std::string text = "handle,type,layer,name=value\n";
    const std::string value(240, 'v');
    for (int i = 0; i < 70; ++i) text += "20,LINE,0,p" + std::to_string(i) + "=" + value + "\n";
    // SURVEY's data takes 2 + 6 + 2 + 9 + 2 + 2 bytes, Kestavor's name 10, each text 2 + its
    // length: 23 + 10 + 10 * 245 + 60 * 246.
    expectRefused(text, "sheet.csv:2: entity 20 would hold 17243 bytes of extended data; an entity holds at most 16383");
}

// A write that fails after others succeeded puts every entity written back as it was.
TEST_F(SheetTest, AWriteThatFailsMidwayLeavesTheDrawingAsItWas) {
    entity({"a=1"}, "LINE", "0", 0x20);
    entity({"b=1"}, "LINE", "0", 0x21);
    entity({"c=1"}, "LINE", "WALLS", 0x22);
    entity({"d=1"}, "LINE", "WALLS", 0x23);
    const std::string before = everything();
    struct Case {
        std::string record;  // the entity whose write fails
        const char* how;
    };
    const Case cases[] = {
        {"22,LINE,WALLS,c=2\n", "PROP-SETLIST did not store the properties of entity 22; nothing was changed"},
        {"22,LINE,WALLS,bare\n", "the host did not store the properties of entity 22; nothing was changed"},
    };
    for (const Case& c : cases) {
        Plan plan;
        std::string error;
        ASSERT_TRUE(planImport(*drawing,
                               "handle,type,layer,name=value\n20,LINE,0,a=2\n21,LINE,0,\n" + c.record +
                                   "23,LINE,WALLS,d=2\n",
                               "sheet.csv", plan, &error))
            << error;
        drawing->setLayerLocked("WALLS", true);  // locked after the checks: the host refuses then
        EXPECT_FALSE(applyImport(*drawing, plan, "sheet.csv", &error));
        drawing->setLayerLocked("WALLS", false);
        EXPECT_EQ(error.rfind("sheet.csv:4: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.how), std::string::npos) << error;
        EXPECT_EQ(everything(), before);
        EXPECT_EQ(khost::host().takeOutput(), "");
    }
}

// What an entity kept from its file and the host would take again only while the entity holds
// it (a text over 255 bytes) is put back too, and so are properties the entity did not have and
// data of the application that is not texts alone.
TEST_F(SheetTest, AFailedWritePutsBackWhatTheHostTakesOnlyFromTheFile) {
    entity({"long=" + std::string(300, 'x')}, "LINE", "0", 0x20);
    entity({}, "LINE", "0", 0x21);
    entity({"c=1"}, "LINE", "WALLS", 0x22);
    khost::Entity& mixed = entity({"m=1"}, "LINE", "0", 0x23);
    mixed.xdata.back().items.push_back(khost::Group{1070, int16_t(5)});
    const std::string before = everything();
    const uint64_t changes = drawing->changes();
    Plan plan;
    std::string error;
    ASSERT_TRUE(planImport(*drawing, "handle,type,layer,name=value\n20,LINE,0,long=short\n21,LINE,0,new=1\n"
                                     "23,LINE,0,m=2\n22,LINE,WALLS,c=2\n",
                           "sheet.csv", plan, &error))
        << error;
    drawing->setLayerLocked("WALLS", true);
    EXPECT_FALSE(applyImport(*drawing, plan, "sheet.csv", &error));
    drawing->setLayerLocked("WALLS", false);
    EXPECT_EQ(error.rfind("sheet.csv:5: ", 0), 0u) << error;
    EXPECT_EQ(everything(), before);
    // The writes and their taking back are changes of the drawing, as entity modifications.
    EXPECT_GT(drawing->changes(), changes + 4);
    EXPECT_EQ(khost::host().takeOutput(), "");
}

TEST_F(SheetTest, AnImportNeedsTheModule) {
    entity({"a=1"});
    khost::host().unloadModules();
    const std::string before = everything();
    std::string error;
    EXPECT_FALSE(import("handle,type,layer,a\n20,LINE,0,2\n", &error));
    EXPECT_EQ(error, "sheet.csv: the property module is not loaded (PROP-SETLIST is not defined); nothing was changed");
    EXPECT_EQ(everything(), before);
}

TEST_F(SheetTest, AFileThatCannotBeReadIsSaidSo) {
    Imported done;
    std::string error;
    EXPECT_FALSE(importFile(*drawing, path("missing.csv"), "missing.csv", done, &error));
    EXPECT_EQ(error, "cannot read missing.csv: No such file or directory");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Layouts, workbooks, types

TEST(SheetLayout, PipesAndStandardOutputArePlainFilesAreForASpreadsheet) {
    const std::string dir = ::testing::TempDir() + "sheet_layout_" + std::to_string(::getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string fifo = dir + "/pipe", file = dir + "/file.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    { std::ofstream(file) << "x"; }
    EXPECT_EQ(layoutFor("/dev/stdout"), Layout::Plain);
    EXPECT_EQ(layoutFor(fifo), Layout::Plain);
    EXPECT_EQ(layoutFor(file), Layout::Spreadsheet);
    EXPECT_EQ(layoutFor(dir + "/new.csv"), Layout::Spreadsheet);
    std::remove(fifo.c_str());
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

TEST(SheetWorkbooks, ANameOfAWorkbookIsNoSheetName) {
    const std::pair<const char*, bool> cases[] = {
        {"a.xlsx", true}, {"A.XLS", true},    {"b.ods", true},       {"c.xlsm", true},
        {"a.csv", false}, {"xlsx", false},    {"dir.xlsx/a", false}, {"a.xlsx.csv", false},
    };
    for (const auto& [name, workbook] : cases) EXPECT_EQ(isWorkbookName(name), workbook) << name;
}

TEST(SheetReformatting, ValuesASpreadsheetRewroteAreTold) {
    struct Case {
        const char* before;
        const char* after;
        const char* how;
    };
    const Case cases[] = {
        {"007", "7", "leading zeros lost"},
        {"2.50", "2.5", "trailing zeros lost"},
        {"3.0", "3", "trailing zeros lost"},
        {"1/2", "01/02/2027", "a fraction turned into a date"},
        {"1/2", "2027-01-02", "a fraction turned into a date"},
        {"3/4", "4-Mar", "a fraction turned into a date"},
        {"1E5", "1.00E+05", "an exponent form"},
        {"1E5", "100000", "an exponent form"},
        {"1000", "1,000", "thousands separators added"},
        {"3.141592653589793", "3.14159265358979", "digits lost"},
        {"2.5", "2.50", "trailing zeros added"},
        {"+5", "5", "the same number written another way"},
        // Real edits.
        {"2.5", "3", ""},
        {"007", "8", ""},
        {"oak", "pine", ""},
        {"1/2", "1/3", ""},
        {"12", "2027-01-02", ""},
        {"", "0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(reformatting(c.before, c.after), c.how) << c.before << " -> " << c.after;
}

class SheetMore : public SheetTest {};

TEST_F(SheetMore, APlainSheetHasNoMarkAndLfAndImportsTheSame) {
    entity({"Width=2.5"}, "LINE", "0", 0x20);
    std::string text;
    Exported done;
    std::string error;
    ASSERT_TRUE(writeSheet(*drawing, ExportOptions{Form::Auto, Layout::Plain, {}},
                           [&](std::string_view piece) { return text.append(piece), true; }, done, &error))
        << error;
    EXPECT_TRUE(done.plain);
    EXPECT_EQ(text, "handle,type,layer,Width\n20,LINE,0,2.5\n");
    ASSERT_TRUE(import("handle,type,layer,Width\n20,LINE,0,3\n", &error)) << error;
    EXPECT_EQ(stored(*drawing->entities()[0]), Strings{"Width=3"});
}

TEST_F(SheetMore, AWorkbookIsRefusedWithWhatToDo) {
    entity({"a=1"});
    expectRefused(std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "[Content_Types].xml",
                  "sheet.csv: this is a workbook (xlsx or ods), not a CSV sheet; save it as CSV UTF-8 (in Excel "
                  "\"CSV UTF-8\", in LibreOffice \"Text CSV\" with the character set Unicode (UTF-8)) and import that");
    expectRefused(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00", 9),
                  "sheet.csv: this is an Excel 97-2003 workbook (xls), not a CSV sheet; save it as CSV UTF-8 (in "
                  "Excel \"CSV UTF-8\", in LibreOffice \"Text CSV\" with the character set Unicode (UTF-8)) and "
                  "import that");
}

TEST_F(SheetMore, AnExportUnderAWorkbookNameWritesNothing) {
    entity({"a=1"});
    const std::string p = path("props.xlsx");
    Exported done;
    std::string error;
    EXPECT_FALSE(exportFile(*drawing, Form::Auto, p, "props.xlsx", done, &error));
    EXPECT_EQ(error, "cannot write props.xlsx: the sheet is CSV, not a workbook; name it .csv (every spreadsheet "
                     "opens it, and saves it back as CSV UTF-8)");
    struct stat st;
    EXPECT_NE(stat(p.c_str(), &st), 0);
}

// A type whose bytes the code page cannot show goes out as what the import compares: the sheet
// imports again.
TEST_F(SheetMore, ATypeTheCodePageCannotShowStillImports) {
    drawing->codePage = "ANSI_1252";
    entity({"a=1"}, "X\x81Y", "0", 0x20);
    entity({"a=1"}, "LINE", "0", 0x21);
    const std::string text = exportText(Form::Auto);
    EXPECT_EQ(text, kBom + "handle,type,layer,a\r\n20,X\xEF\xBF\xBDY,0,1\r\n21,LINE,0,1\r\n");
    std::string sheet = text;
    for (size_t at; (at = sheet.find(",1\r\n")) != std::string::npos;) sheet.replace(at, 4, ",2\n");
    std::string error;
    ASSERT_TRUE(import(sheet, &error)) << error;
    EXPECT_EQ(stored(*drawing->entities()[0]), Strings{"a=2"});
    // Still a guard against another drawing's sheet.
    expectRefused("handle,type,layer,a\n20,XY,0,3\n", "sheet.csv:2: entity 20 is a X\x81Y, the sheet says \"XY\"");
}

// ---------------------------------------------------------------------------------------------
// What an import changes, and a dry run

TEST_F(SheetMore, EachChangedPropertyIsListed) {
    entity({"Width=2.50", "Material=S235", "Code=007"}, "LINE", "0", 0x20);
    entity({"a=1", "b=2"}, "LINE", "0", 0x21);
    entity({"same=1"}, "LINE", "0", 0x22);
    Plan plan;
    std::string error;
    ASSERT_TRUE(planImport(*drawing,
                           "handle,type,layer,name=value\n20,LINE,0,Width=2.5\n20,LINE,0,Code=7\n20,LINE,0,Note=x\n"
                           "21,LINE,0,b=2\n21,LINE,0,a=1\n22,LINE,0,same=1\n22,LINE,0,bare\n",
                           "sheet.csv", plan, &error))
        << error;
    std::vector<std::string> got;
    for (const PropertyChange& c : changesOf(plan)) {
        std::string line = std::to_string(c.handle) + (c.bare ? " text" : " " + c.name) + ": " +
                           (c.before ? *c.before : "-") + " -> " + (c.after ? *c.after : "-");
        if (!c.reformatted.empty()) line += " (" + c.reformatted + ")";
        got.push_back(line);
    }
    EXPECT_EQ(got, (Strings{"32 Width: 2.50 -> 2.5 (trailing zeros lost)", "32 Code: 007 -> 7 (leading zeros lost)",
                            "32 Note: - -> x", "32 Material: S235 -> -", "33 : - -> -", "34 text: - -> bare"}));
}

TEST_F(SheetMore, ADryRunChangesNothingAndCountsWhatItWould) {
    entity({"Width=2.50", "Code=007"}, "LINE", "0", 0x20);
    entity({"Width=1"}, "LINE", "0", 0x21);
    const std::string p = path("dry.csv");
    { std::ofstream(p) << "handle,type,layer,Width,Code\n20,LINE,0,2.5,7\n21,LINE,0,1,x\n"; }
    const std::string before = everything();
    const uint64_t changes = drawing->changes();
    Imported done;
    std::string error;
    size_t seen = 0;
    ImportOptions options;
    options.dryRun = true;
    options.each = [&seen](const PropertyChange&) { ++seen; };
    ASSERT_TRUE(importFile(*drawing, p, "dry.csv", done, &error, options)) << error;
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(drawing->changes(), changes);
    EXPECT_EQ(khost::host().takeOutput(), "");
    EXPECT_EQ((std::vector<size_t>{done.listed, done.changed, done.replaced, done.added, done.reformatted, seen}),
              (std::vector<size_t>{2, 2, 2, 1, 2, 3}));
    ASSERT_EQ(done.suspicious.size(), 2u);
    EXPECT_EQ(done.suspicious[1].reformatted, "leading zeros lost");

    // The same sheet for real: the same counts, and the drawing changed.
    ASSERT_TRUE(importFile(*drawing, p, "dry.csv", done, &error)) << error;
    EXPECT_EQ(stored(*drawing->entities()[0]), (Strings{"Width=2.5", "Code=7"}));
    EXPECT_EQ(done.replaced, 2u);
}

// ---------------------------------------------------------------------------------------------
// Several drawings in one sheet

TEST_F(SheetMore, ASheetOfSeveralDrawingsSetsOnlyThisDrawingsRows) {
    drawing->path = "a.dxf";
    entity({"Width=1"}, "LINE", "0", 0x20);
    std::string error;
    Plan plan;
    ASSERT_TRUE(import("drawing,handle,type,layer,Width\nb.dxf,20,CIRCLE,0,9\na.dxf,20,LINE,0,3\nb.dxf,99,LINE,0,9\n",
                       &error, &plan))
        << error;
    EXPECT_TRUE(plan.severalDrawings);
    EXPECT_EQ(stored(*drawing->entities()[0]), Strings{"Width=3"});
    // Named as the run gives it, in place of the file's name.
    Plan named;
    ASSERT_TRUE(planImport(*drawing, "drawing,handle,type,layer,Width\nplans/a.dxf,20,LINE,0,4\n", "sheet.csv", named,
                           &error, "plans/a.dxf"))
        << error;
    EXPECT_EQ(named.writes, 1u);

    // Messages count the drawing column; every row is checked for its shape.
    expectRefused("drawing,handle,type,layer,Width\na.dxf,20,LINE,0\n",
                  "sheet.csv:2: 4 fields where the header has 5");
    expectRefused("drawing,handle,type,layer,Width\nb.dxf,20\n", "sheet.csv:2: 2 fields where the header has 5");
    expectRefused("drawing,handle,type,layer,Width,Width\na.dxf,20,LINE,0,1,2\n",
                  "sheet.csv:1: column 6 (\"Width\") repeats the property name of column 5");
    drawing->path.clear();
    expectRefused("drawing,handle,type,layer,Width\na.dxf,20,LINE,0,1\n",
                  "sheet.csv:1: the sheet lists several drawings (column drawing), and this drawing has no file "
                  "name to find its rows by");
}

TEST_F(SheetMore, PartsOfSeveralDrawingsMakeOneSheetThatGoesBack) {
    khost::Drawing* a = drawing;
    entity({"Width=2.5"}, "LINE", "0", 0x20);
    khost::Drawing* b = &khost::host().newDrawing();
    drawing = b;
    entity({"Width=3", "Note=x, y"}, "CIRCLE", "0", 0x20);
    auto part = [](khost::Drawing& d, const std::string& name) {
        std::string text, error;
        Exported done;
        EXPECT_TRUE(writeSheet(d, ExportOptions{Form::Rows, Layout::Plain, name},
                               [&](std::string_view piece) { return text.append(piece), true; }, done, &error))
            << error;
        return text;
    };
    const Strings parts{part(*a, "a.dxf"), part(*b, "-b.dxf")};
    // A name a spreadsheet would take for a formula goes behind an apostrophe, as any cell.
    EXPECT_EQ(parts[1],
              "drawing,handle,type,layer,name=value\n'-b.dxf,20,CIRCLE,0,Width=3\n'-b.dxf,20,CIRCLE,0,\"Note=x, y\"\n");
    std::string merged, error;
    Exported done;
    ASSERT_TRUE(mergeParts(parts, ExportOptions{Form::Auto, Layout::Spreadsheet, {}},
                           [&](std::string_view piece) { return merged.append(piece), true; }, done, &error))
        << error;
    EXPECT_EQ(done.entities, 2u);
    EXPECT_EQ(merged, kBom + "drawing,handle,type,layer,Width,Note\r\na.dxf,20,LINE,0,2.5,\r\n'-b.dxf,20,CIRCLE,0,3,\"x, y\"\r\n");
    EXPECT_TRUE(checkDrawings(merged, "all.csv", {"a.dxf", "-b.dxf"}, &error)) << error;
    EXPECT_FALSE(checkDrawings(merged, "all.csv", {"a.dxf"}, &error));
    EXPECT_EQ(error, "all.csv:3: the drawing \"-b.dxf\" is not one of this run's");
    EXPECT_TRUE(checkDrawings("handle,type,layer,Width\n20,LINE,0,1\n", "one.csv", {"a.dxf"}, &error))
        << "a sheet of one drawing is read whole by each";

    // Each drawing takes its rows back.
    std::string edited = merged;
    edited.replace(edited.find("2.5"), 3, "4");
    for (auto [d, name] : {std::pair{a, "a.dxf"}, std::pair{b, "-b.dxf"}}) {
        Plan plan;
        ASSERT_TRUE(planImport(*d, edited, "all.csv", plan, &error, name)) << error;
        ASSERT_TRUE(applyImport(*d, plan, "all.csv", &error)) << error;
    }
    EXPECT_EQ(stored(*a->entities()[0]), Strings{"Width=4"});
    EXPECT_EQ(stored(*b->entities()[0]), (Strings{"Width=3", "Note=x, y"}));

    // What columns cannot carry over the drawings goes one row a property, and says where.
    drawing = a;
    entity({"Note=n", "Width=1"}, "LINE", "0", 0x21);
    const Strings again{part(*a, "a.dxf"), part(*b, "-b.dxf")};
    merged.clear();
    ASSERT_TRUE(mergeParts(again, ExportOptions{}, [&](std::string_view piece) { return merged.append(piece), true; },
                           done, &error))
        << error;
    EXPECT_EQ(done.form, Form::Rows);
    EXPECT_EQ(done.whyRows, "a.dxf: entity 21 has the property \"Note\" before \"Width\", other entities the other way round");
    EXPECT_FALSE(mergeParts({"handle,type,layer\n"}, ExportOptions{}, [](std::string_view) { return true; }, done, &error));
    EXPECT_EQ(error, "part 1:1: expected the header drawing,handle,type,layer,name=value");
}

}  // namespace
