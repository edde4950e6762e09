// Drawings every write can reach: each entity of a file that reads takes back the very list
// entget gives it, which is where every write of a module starts. What a file holds that no
// such list could carry back is repaired when the repair is certain, and refused with its line
// otherwise; and what reads comes back from a save as it was read.
#include "fixtures.h"

#include "db/db.h"
#include "khost/dxf.h"
#include "khost/host.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace dxftest;
using khost::Drawing;
using khost::Entity;

namespace {

// Reads content, then hands every entity the list acdbEntGetX gives it with the data of every
// application: each must be taken and leave the drawing as it was, so that it saves to the same
// file as before.
void expectEveryEntityTakesBackItsOwnList(const std::string& content) {
    auto read = readText(content);
    ASSERT_TRUE(read);
    const std::string before = writeText(*read);
    khost::host().reset();
    Drawing& d = khost::host().adoptDrawing(std::move(read));
    resbuf* apps = acutBuildList(RTSTR, "*", 0);
    ads_name e;
    for (int rc = acdbEntNext(nullptr, e); rc == RTNORM; rc = acdbEntNext(e, e)) {
        resbuf* list = acdbEntGetX(e, apps);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(acdbEntMod(list), RTNORM) << d.entity(e)->type << ": " << khost::detail::lastRefusal();
        acutRelRb(list);
    }
    acutRelRb(apps);
    EXPECT_EQ(writeText(d), before) << "entmod of the entities' own lists changed the drawing";
    khost::host().reset();
}

// Saved, read back and saved again: the second file is the first.
std::string savedTwice(const std::string& content) {
    auto first = readText(content);
    if (!first) return {};
    const std::string saved = writeText(*first);
    auto second = readText(saved);
    if (!second) return {};
    EXPECT_EQ(writeText(*second), saved) << "a second save differs from the first";
    return saved;
}

const Entity& firstEntity(Drawing& d) { return *d.firstEntity(); }

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool hasLayer(const Drawing& d, const std::string& name) {
    return std::any_of(d.layers().begin(), d.layers().end(), [&](const Drawing::Layer& l) { return l.name == name; });
}

// Extended data of applications APP0 to APP39, then the groups more.
Tags manyApps(Tags more = {}) {
    Tags t;
    for (int i = 0; i < 40; ++i) {
        t.push_back({1001, "APP" + std::to_string(i)});
        t.push_back({1070, std::to_string(i)});
    }
    t.insert(t.end(), more.begin(), more.end());
    return t;
}

}  // namespace

// --- what no entmod list could carry back is refused, with its line

// Each would read, and then entmod would refuse the very list entget gives the entity, so that
// no write to it could succeed; no repair of them is certain.
TEST(DxfDamaged, EntityDataThatEntmodWouldRefuseIsRefusedWithItsLine) {
    const Tags line{{0, "LINE"}, {5, "30"}, {8, "WALLS"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}};
    auto with = [&](Tags more) {
        Tags t = line;
        t.insert(t.end(), more.begin(), more.end());
        return t;
    };
    struct Case {
        const char* what;
        Tags entities;
        std::string marker;  // the group code line of the group at fault
        long further;        // 1: the line of its value
        std::string expected;
    } const cases[] = {
        {"extended data before any application", with({{1000, "x"}}), "1000\nx", 0,
         "expected group 1001 (an application name) before extended-data group 1000"},
        {"a second handle", with({{5, "31"}}), "  5\n31", 0, "expected one handle (group 5) in an entity, found a second"},
        {"a second handle of the same value", with({{5, "30"}}), "30\n  8\nWALLS\n 10\n0.0\n 20\n0.0\n 30\n0.0\n  5", 9,
         "expected one handle (group 5) in an entity, found a second"},
        {"a negative group code", with({{-3, "x"}}), " -3\nx", 0, "expected a group code of 0 or more, found -3"},
        {"binary data of an odd length", with({{1001, "SURVEY"}, {1004, "ABC"}}), "1004\nABC", 1,
         "expected binary data (an even number of hexadecimal digits) for group 1004, found \"ABC\""},
        {"binary data that is not hex", with({{1001, "SURVEY"}, {1004, "0G"}}), "1004\n0G", 1,
         "expected binary data (an even number of hexadecimal digits) for group 1004, found \"0G\""},
        {"a brace never closed", with({{1001, "SURVEY"}, {1002, "{"}, {1000, "x"}}), "1002\n{", 1,
         "expected a \"}\" of group 1002 closing this \"{\" in the extended data of \"SURVEY\""},
        {"a brace the next application's data leaves open", with({{1001, "SURVEY"}, {1002, "{"}, {1001, "ACAD"}}),
         "1002\n{", 1, "expected a \"}\" of group 1002 closing this \"{\" in the extended data of \"SURVEY\""},
        {"a closing brace with none open", with({{1001, "SURVEY"}, {1002, "}"}}), "1002\n}", 1,
         "expected \"{\" or a \"}\" closing one for group 1002, found \"}\""},
        {"a brace with a blank", with({{1001, "SURVEY"}, {1002, "{ "}}), "1002\n{ ", 1,
         "expected \"{\" or a \"}\" closing one for group 1002, found \"{ \""},
        {"an application without a name", with({{1001, ""}, {1000, "x"}}), "1001\n\n", 1,
         "expected an application name for group 1001"},
        {"an application named twice", with({{1001, "SURVEY"}, {1000, "a"}, {1001, "survey"}, {1000, "b"}}),
         "1001\nsurvey", 1, "expected each application once in an entity's extended data, found \"survey\" a second time"},
        {"an application named twice among many", with(manyApps({{1001, "app7"}})), "1001\napp7", 1,
         "expected each application once in an entity's extended data, found \"app7\" a second time"},
        {"an application name with a line break", with({{1001, "SUR^JVEY"}}), "1001\nSUR", 1,
         "expected an application name without control characters for group 1001, found \"SUR^JVEY\""},
        {"an entity type ending in a carriage return", {{0, "WIDGET\r\r"}, {8, "0"}}, "WIDGET", 0,
         "expected a name without control characters for group 0, found \"WIDGET?\""},
        {"an entity type holding a zero byte", {{0, std::string("MT\0X", 4)}, {8, "0"}}, "MT", 0,
         "expected a name without control characters for group 0, found \"MT?X\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = drawing("AC1015", c.entities);
        std::string err;
        EXPECT_FALSE(readText(content, &err));
        EXPECT_TRUE(endsWith(err, "/drawing.dxf:" + std::to_string(lineOf(content, c.marker, c.further)) + ": " +
                                      c.expected))
            << err;
    }
}

// Group 0 names a record or an entity wherever it stands, and a section has a name: a control
// character in one would be written back as it is, where it does not read back (a zero byte, a
// carriage return at the end). In a double-byte code page the same holds for the byte after a
// lead byte, which caret notation writes back as its trail.
TEST(DxfDamaged, NamesAndDoubleByteTextsThatCannotBeWrittenBackAreRefused) {
    const std::string plain = drawing("AC1015", {});
    const Tags text{{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, std::string("\xB0\0x", 3)}};
    struct Case {
        const char* what;
        std::string content;
        std::string marker;  // the line of the value at fault
        std::string expected;
    } const cases[] = {
        {"a record type", replaced(plain, "  0\nLAYER\n  5\n11\n", "  0\nLAY\x01" "ER\n  5\n11\n"), "LAY\x01",
         "expected a name without control characters for group 0, found \"LAY?ER\""},
        {"a section name", replaced(plain, "  2\nBLOCKS\n", std::string("  2\nBLO\0CKS\n", 12)), "BLO",
         "expected a name without control characters for group 2, found \"BLO?CKS\""},
        {"an entity's text", drawing("AC1015", text, "ANSI_949"), "\xB0",
         "expected a text of code page ANSI_949 for group 1, found a zero byte or carriage return after the first "
         "byte of a double-byte character"},
        {"a kept text", replaced(drawing("AC1015", {}, "ANSI_949"), "  3\nDOOR\n", "  3\nDO\xB0\r\r\n"), "DO\xB0",
         "expected a text of code page ANSI_949 for group 3, found a zero byte or carriage return after the first "
         "byte of a double-byte character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_FALSE(readText(c.content, &err));
        EXPECT_TRUE(endsWith(err, "/drawing.dxf:" + std::to_string(lineOf(c.content, c.marker)) + ": " + c.expected))
            << err;
    }
}

// A save adds the records of the applications and layers a drawing brings in to its APPID and
// LAYER tables: with two of one, or one left open, they would go where they read back in
// another order, or into a second table.
TEST(DxfDamaged, ASecondOrUnclosedApplicationOrLayerTableIsRefused) {
    const std::string plain = drawing("AC1015", {});
    const std::string second = replaced(plain, "  0\nENDTAB\n  0\nENDSEC\n",
                                        "  0\nENDTAB\n  0\nTABLE\n  2\nAPPID\n 70\n0\n  0\nENDTAB\n  0\nENDSEC\n");
    const std::string open = replaced(plain, "  0\nENDTAB\n  0\nTABLE\n  2\nAPPID\n", "  0\nTABLE\n  2\nAPPID\n");
    struct Case {
        const char* what;
        std::string content;
        long line;
        std::string expected;
    } const cases[] = {
        {"a second APPID table", second, lineOf(second, "  2\nAPPID\n 70\n0\n", 1),
         "expected one APPID table, found a second"},
        {"a LAYER table without its ENDTAB", open, lineOf(open, "  0\nTABLE\n  2\nAPPID"),
         "expected \"0 ENDTAB\" closing the LAYER table, found \"TABLE\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_FALSE(readText(c.content, &err));
        EXPECT_TRUE(endsWith(err, "/drawing.dxf:" + std::to_string(c.line) + ": " + c.expected)) << err;
    }
}

// --- what a certain repair mends

// Extended data of an application the APPID table lacks: the application is registered as the
// file is read, so that entmod takes the entity's data back, and the save writes its record in
// the form of the file's own records, above the seed.
TEST(DxfRepair, AnApplicationOnlyEntitiesNameGetsItsRecordWhenSaved) {
    const Tags geo{{0, "LINE"}, {5, "30"}, {8, "WALLS"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"},
                   {1001, "GEO"}, {1000, "north"}, {0, "POINT"}, {5, "31"}, {8, "0"}, {10, "1.0"},
                   {20, "1.0"}, {30, "0.0"}, {1001, "geo"}, {1000, "south"}};
    const Tags entitiesOnly{{0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"}, {8, "0"}, {1001, "GEO"},
                            {1000, "x"}, {0, "ENDSEC"}, {0, "EOF"}};
    Tags tablesAfter{{0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"}, {5, "30"}, {8, "0"}, {1001, "GEO"},
                     {1000, "x"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "APPID"},
                     {70, "1"}, {0, "APPID"}, {2, "GEO"}, {70, "0"}, {0, "ENDTAB"}, {0, "ENDSEC"}, {0, "EOF"}};
    struct Case {
        const char* what;
        std::string content;
        std::string record;  // the record the save writes for GEO
    } const cases[] = {
        {"a file with an APPID table", drawing("AC1015", geo),
         "  0\nAPPID\n  5\n40\n330\n9\n100\nAcDbSymbolTableRecord\n100\nAcDbRegAppTableRecord\n  2\nGEO\n 70\n0\n"
         "  0\nENDTAB\n"},
        {"a file of entities alone", text(entitiesOnly), "  0\nAPPID\n  2\nGEO\n 70\n0\n  0\nENDTAB\n"},
        {"a file whose record comes after the entities", text(tablesAfter), "  0\nAPPID\n  2\nGEO\n 70\n0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = readText(c.content);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->isAppRegistered("GEO"));
        const std::string saved = savedTwice(c.content);
        EXPECT_NE(saved.find(c.record), std::string::npos) << saved;
        size_t records = 0;
        for (size_t at = saved.find("  2\nGEO\n"); at != std::string::npos; at = saved.find("  2\nGEO\n", at + 1))
            ++records;
        EXPECT_EQ(records, 1u) << saved;
        expectEveryEntityTakesBackItsOwnList(c.content);
    }
    // The seed stays above the record's handle.
    EXPECT_NE(savedTwice(drawing("AC1015", geo)).find("$HANDSEED\n  5\n41\n"), std::string::npos);
}

// An entity that names many applications the APPID table lacks: each is registered once, gets
// one record when saved, and entmod takes the entity's data back.
TEST(DxfRepair, AnEntityNamingManyApplicationsGetsARecordForEach) {
    Tags line{{0, "LINE"}, {5, "30"}, {8, "WALLS"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}};
    const Tags apps = manyApps();
    line.insert(line.end(), apps.begin(), apps.end());
    const std::string content = drawing("AC1015", line);
    auto d = readText(content);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->registeredApps().size(), 2u + 40u) << "ACAD and SURVEY of the file, and the entity's";
    const std::string saved = savedTwice(content);
    for (int i : {0, 7, 39}) {
        const std::string name = "  2\nAPP" + std::to_string(i) + "\n";
        EXPECT_EQ(saved.find(name), saved.rfind(name)) << "one record of APP" << i;
        EXPECT_NE(saved.find(name), std::string::npos) << "a record of APP" << i;
    }
    expectEveryEntityTakesBackItsOwnList(content);
}

// A record made for the drawing takes the form of the file's first one, but always has its
// name and flags, and names as its owner a table handle that is one.
TEST(DxfRepair, ARecordMadeForTheDrawingHasItsNameFlagsAndOwner) {
    const Tags geo{{0, "LINE"}, {5, "30"}, {8, "0"}, {1001, "GEO"}, {1000, "x"}};
    const std::string nameless = replaced(replaced(drawing("AC1015", geo), "  2\nACAD\n 70\n0\n", ""),
                                          "  2\n0\n 70\n0\n", "");
    Tags badOwner{{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "APPID"}, {5, "ZZ"}, {70, "0"},
                  {0, "ENDTAB"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}};
    badOwner.insert(badOwner.end(), geo.begin(), geo.end());
    badOwner.insert(badOwner.end(), {{0, "ENDSEC"}, {0, "EOF"}});
    const std::string owned = replaced(text(badOwner), "  0\nSECTION\n", "  0\nSECTION\n  2\nHEADER\n  9\n"
                                                                              "$ACADVER\n  1\nAC1015\n  0\nENDSEC\n  0\nSECTION\n");
    struct Case {
        const char* what;
        std::string content;
        std::string record;
    } const cases[] = {
        {"records without name and flags", nameless,
         "  0\nAPPID\n  5\n40\n330\n9\n100\nAcDbSymbolTableRecord\n100\nAcDbRegAppTableRecord\n  2\nGEO\n 70\n0\n"},
        {"a table handle that is none", owned, "  0\nAPPID\n  5\n31\n330\n0\n100\nAcDbSymbolTableRecord\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = readText(c.content);
        ASSERT_TRUE(d);
        d->addLayer("PIPES", 4);
        const std::string saved = writeText(*d);
        EXPECT_NE(saved.find(c.record), std::string::npos) << saved;
        auto back = readText(saved);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->registeredApps(), d->registeredApps());
        EXPECT_TRUE(back->isLayerLocked("PIPES"));
        EXPECT_EQ(writeText(*back), saved);
    }
}

// --- what reads, entmod takes back unchanged

TEST(DxfRepair, EveryEntityOfAFileTakesBackTheListEntgetGivesIt) {
    std::string escapes;  // 100 characters code page 1252 lacks: 700 bytes of \U+XXXX escapes
    for (int i = 0; i < 100; ++i) escapes += "\xE4\xB8\xAD";
    Tags manyBytes{{0, "LINE"}, {5, "30"}, {8, "0"}, {1001, "SURVEY"}};
    for (int i = 0; i < 70; ++i) manyBytes.push_back({1000, std::string(250, 'x')});
    struct Case {
        const char* what;
        std::string content;
    } const cases[] = {
        {"a text with a zero byte after a byte the code page lacks",
         drawing("AC1015", {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, std::string("a\xFF\0b", 4)}}, "ANSI_949")},
        {"a layer name with a zero byte", drawing("AC1015", {{0, "POINT"}, {5, "30"}, {8, "WA^@LLS"}})},
        {"an application without items",
         drawing("AC1015", {{0, "LINE"}, {5, "30"}, {8, "0"}, {1001, "SURVEY"}, {1001, "ACAD"}, {1000, "x"}})},
        {"a two-dimensional point and a lone coordinate in extended data",
         drawing("AC1015", {{0, "LINE"}, {5, "30"}, {8, "0"}, {1001, "SURVEY"}, {1010, "1.0"}, {1020, "2.0"},
                            {1011, "3.0"}, {1000, "x"}})},
        {"an extended-data text over 255 bytes in the code page",
         drawing("AC1021", {{0, "LINE"}, {5, "30"}, {8, "0"}, {1001, "SURVEY"}, {1000, escapes}})},
        {"more than 16,383 bytes of extended data", drawing("AC1015", manyBytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectEveryEntityTakesBackItsOwnList(c.content);
    }
}

// What entmod takes back is still checked as new data is: a long text the entity does not hold,
// or data that grows past the limit, is refused.
TEST(DxfRepair, HeldDataIsTakenBackButNewDataIsStillChecked) {
    Tags full{{0, "LINE"}, {5, "30"}, {8, "0"}, {1001, "SURVEY"}};
    for (int i = 0; i < 70; ++i) full.push_back({1000, std::string(250, 'x')});
    khost::host().reset();
    khost::host().adoptDrawing(readText(drawing("AC1015", full)));
    ads_name e;
    ASSERT_EQ(acdbEntNext(nullptr, e), RTNORM);
    resbuf* grow = acutBuildList(-1, e, -3, 1001, "ACAD", 1000, "one more", 0);
    EXPECT_EQ(acdbEntMod(grow), RTERROR);
    acutRelRb(grow);
    const std::string longText(300, 'y');
    resbuf* added = acutBuildList(-1, e, -3, 1001, "SURVEY", 1000, longText.c_str(), 0);
    EXPECT_EQ(acdbEntMod(added), RTERROR);
    acutRelRb(added);
    khost::host().reset();
}

// --- what reads comes back from a save as it was read

// Texts outside the entities are written back as the file had them, unless their bytes would
// not read back: a zero byte, and a carriage return ending a value of a file with LF line ends.
// Those are written in caret notation, which reads as the same text.
TEST(DxfRoundTrip, KeptTextsThatTheirBytesCouldNotGiveBackAreWrittenInCaretNotation) {
    const std::string plain = drawing("AC1015", {});
    struct Case {
        const char* what;
        std::string content;
        std::string written;  // in the saved file
        std::string layer;    // a layer the drawing has, as read (none: "")
    } const cases[] = {
        {"a layer name ending in a carriage return", replaced(plain, "  2\nWALLS\n", "  2\nWALLS\r\r\n"),
         "  2\nWALLS^M\n", "WALLS\r"},
        {"a text with a zero byte and a caret", replaced(plain, "  3\nDOOR\n", std::string("  3\nD^2\0R\n", 10)),
         "  3\nD^2^@R\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = readText(c.content);
        ASSERT_TRUE(d);
        const std::string saved = savedTwice(c.content);
        EXPECT_NE(saved.find(c.written), std::string::npos);
        auto back = readText(saved);
        ASSERT_TRUE(back);
        if (!c.layer.empty()) {
            EXPECT_TRUE(hasLayer(*d, c.layer));
            EXPECT_TRUE(hasLayer(*back, c.layer));
        }
    }
}

// In a file of CR LF line ends, a carriage return ending a value reads back as it is: the file
// comes back byte for byte.
TEST(DxfRoundTrip, ACarriageReturnEndingAValueOfACrLfFileStaysAsItIs) {
    std::string crlf;
    for (char c : drawing("AC1015", {})) c == '\n' ? crlf += "\r\n" : crlf += c;
    crlf = replaced(crlf, "  2\r\nWALLS\r\n", "  2\r\nWALLS\r\r\n");
    EXPECT_EQ(savedTwice(crlf), crlf);
}

// An escape of a UTF-8 file's text in another form than the one a save makes the character
// again (upper-case digits) stays an escape: made the character, it would read back in the other
// form.
TEST(DxfRoundTrip, AnEscapeWithLowerCaseDigitsStaysAnEscape) {
    const std::string content =
        drawing("AC1021", {{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, "\\U+0ddd and \\U+0DDD"}});
    auto d = readText(content);
    ASSERT_TRUE(d);
    const std::string saved = savedTwice(content);
    EXPECT_NE(saved.find("\n\\U+0ddd and \xE0\xB7\x9D\n"), std::string::npos) << saved;
    auto back = readText(saved);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<std::string>(firstEntity(*back).data.back().value),
              std::get<std::string>(firstEntity(*d).data.back().value));
}

// Entities the file gives no handles get new ones each time it is read; the seed a save writes
// does not count them, so that a drawing saved unchanged keeps its seed.
TEST(DxfRoundTrip, EntitiesWithoutHandlesLeaveTheSeedAsItWas) {
    const std::string content = drawing("AC1015", {{0, "POINT"}, {8, "0"}, {10, "1.0"}, {20, "2.0"}, {30, "0.0"}});
    EXPECT_EQ(savedTwice(content), content);
}

