// Drawing files: what a read makes of a file, what a write makes of a drawing, and the errors.
#include "fixtures.h"

#include "khost/dxf.h"
#include "khost/host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dxftest;
using khost::Drawing;
using khost::Entity;
using khost::Group;
using khost::HandleRef;
using khost::Point3;
using khost::XData;

namespace {

// A LINE on WALLS with extended data of SURVEY, a TEXT, and an entity type the host knows
// nothing about, in the form of the version.
Tags sampleEntities(const std::string& version) {
    const bool modern = version != "AC1009";
    Tags t{{0, "LINE"}, {5, "30"}};
    if (modern) t.insert(t.end(), {{330, "1F"}, {100, "AcDbEntity"}});
    t.insert(t.end(), {{8, "WALLS"}});
    if (modern) t.push_back({100, "AcDbLine"});
    t.insert(t.end(), {{10, "1.5"}, {20, "2.25"}, {30, "0.0"}, {11, "4.0"}, {21, "-3.125"},
                       {31, "7.0"}, {1001, "SURVEY"}, {1002, "{"}, {1000, "north wall"},
                       {1010, "1.0"}, {1020, "2.0"}, {1030, "3.0"}, {1040, "0.1"},
                       {1070, "-12"}, {1071, "100000"}, {1002, "}"}});
    t.insert(t.end(), {{0, "TEXT"}, {5, "31"}});
    if (modern) t.insert(t.end(), {{330, "1F"}, {100, "AcDbEntity"}});
    t.insert(t.end(), {{8, "LOCKED"}});
    if (modern) t.push_back({100, "AcDbText"});
    t.insert(t.end(), {{10, "0.5"}, {20, "0.5"}, {40, "2.5"}, {1, "  door  "}});
    t.insert(t.end(), {{0, "ACME_WIDGET"}, {5, "32"}, {8, "0"}, {1, "gear"}, {90, "-7"},
                       {160, "12345678901234"}, {340, "21"}, {12, "9.0"}, {22, "8.0"},
                       {290, "1"}, {40, "1e-300"}});
    return t;
}

const char* kVersions[] = {"AC1009", "AC1015", "AC1018", "AC1021", "AC1032"};

}  // namespace

// --- reading: entities become the host's entities

TEST(DxfRead, EntitiesKeepTypeHandleGroupsAndExtendedData) {
    for (const char* version : kVersions) {
        SCOPED_TRACE(version);
        auto d = readText(drawing(version, sampleEntities(version)));
        ASSERT_TRUE(d);
        auto es = live(*d);
        ASSERT_EQ(es.size(), 3u);
        EXPECT_EQ(es[0]->type, "LINE");
        EXPECT_EQ(es[0]->handle, 0x30u);
        EXPECT_EQ(es[0]->layer(), "WALLS");
        const Group* start = find(es[0]->data, 10);
        ASSERT_TRUE(start);
        auto p = std::get<Point3>(start->value);
        EXPECT_EQ(p.x, 1.5);
        EXPECT_EQ(p.y, 2.25);
        EXPECT_EQ(start->dims, 3);
        EXPECT_FALSE(find(es[0]->data, 20)) << "the y of a point is part of its group";
        ASSERT_EQ(es[0]->xdata.size(), 1u);
        const XData& x = es[0]->xdata[0];
        EXPECT_EQ(x.app, "SURVEY");
        ASSERT_EQ(x.items.size(), 7u);
        EXPECT_EQ(std::get<std::string>(x.items[1].value), "north wall");
        EXPECT_EQ(std::get<Point3>(x.items[2].value).z, 3.0);
        EXPECT_EQ(std::get<double>(x.items[3].value), 0.1);
        EXPECT_EQ(std::get<int16_t>(x.items[4].value), -12);
        EXPECT_EQ(std::get<int32_t>(x.items[5].value), 100000);

        EXPECT_EQ(std::get<std::string>(find(es[1]->data, 1)->value), "  door  ")
            << "blanks of a text are part of it";
        EXPECT_EQ(find(es[1]->data, 10)->dims, 2) << "a point without z stays two-dimensional";

        EXPECT_EQ(es[2]->type, "ACME_WIDGET");
        EXPECT_EQ(std::get<int32_t>(find(es[2]->data, 90)->value), -7);
        EXPECT_EQ(std::get<int64_t>(find(es[2]->data, 160)->value), 12345678901234);
        EXPECT_EQ(std::get<HandleRef>(find(es[2]->data, 340)->value).handle, 0x21u);
        EXPECT_EQ(std::get<double>(find(es[2]->data, 40)->value), 1e-300);
    }
}

TEST(DxfRead, GroupCodeLinesInOtherFormsReadAsTheirCode) {
    std::string good = drawing("AC1015", sampleEntities("AC1015"));
    const char* forms[] = {"8", "+8", "\t8", "8\t", "8 ", "  8  ", "000008", "0000008", "8\r"};
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        std::string s = good;
        s.replace(s.find("  8\nWALLS\n"), 4, std::string(form) + "\n");
        auto d = readText(s);
        ASSERT_TRUE(d);
        EXPECT_EQ(live(*d)[0]->layer(), "WALLS");
    }
    for (const char* form : {"32768", "-32769", "8 8", "0x8"}) {
        SCOPED_TRACE(form);
        std::string s = good;
        s.replace(s.find("  8\nWALLS\n"), 4, std::string(form) + "\n");
        std::string err;
        EXPECT_FALSE(readText(s, &err));
        EXPECT_NE(err.find(std::string(": expected a group code, found \"") + form + "\""), std::string::npos)
            << err;
    }
}

TEST(DxfRead, TablesGiveLayersApplicationsHandseedAndCodePage) {
    auto d = readText(drawing("AC1015", sampleEntities("AC1015"), "ANSI_1251"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->hasLayer("walls"));
    EXPECT_TRUE(d->isLayerLocked("LOCKED"));
    EXPECT_FALSE(d->isLayerLocked("WALLS"));
    EXPECT_TRUE(d->isAppRegistered("survey"));
    EXPECT_FALSE(d->isAppRegistered("Kestavor"));
    EXPECT_EQ(d->handseed(), 0x40u);
    EXPECT_EQ(d->codePage, "ANSI_1251");
    EXPECT_GT(d->nextHandle(), 0x32u);
}

TEST(DxfRead, HandseedBelowAHandleIsRaisedAboveIt) {
    std::string t = drawing("AC1015", sampleEntities("AC1015"));
    t.replace(t.find("$HANDSEED\n  5\n40"), 16, "$HANDSEED\n  5\n2");
    auto d = readText(t);
    ASSERT_TRUE(d);
    EXPECT_GT(d->handseed(), 0x32u);
}

// --- writing: an unchanged drawing comes back as it was read

TEST(DxfRoundTrip, UnchangedDrawingIsWrittenByteForByte) {
    for (const char* version : kVersions) {
        for (const char* eol : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::string(version) + (eol[0] == '\r' ? " CRLF" : " LF"));
            Tags all = head(version);
            Tags es = sampleEntities(version);
            Tags end = tail(version);
            all.insert(all.end(), es.begin(), es.end());
            all.insert(all.end(), end.begin(), end.end());
            std::string in = text(all, eol);
            auto d = readText(in);
            ASSERT_TRUE(d);
            EXPECT_EQ(writeText(*d), in);
        }
    }
}

// The text the writer gives group 40 of the first CIRCLE of a written file.
std::string radiusWritten(const std::string& written) {
    const std::string before = "CIRCLE\n  5\n30\n  8\n0\n 40\n";
    auto at = written.find(before);
    if (at == std::string::npos) return "(no circle)";
    at += before.size();
    return written.substr(at, written.find('\n', at) - at);
}

TEST(DxfRoundTrip, NumbersKeepTheirValueExactly) {
    // value as written in a file -> as the writer writes it back: a plain decimal as it was read,
    // any other form in the shortest form of its value
    const std::pair<const char*, const char*> cases[] = {
        {"0.1", "0.1"},
        {"1.50000", "1.50000"},
        {"0.000000", "0.000000"},
        {"-0.0", "-0.0"},
        {"-0.000250", "-0.000250"},
        {"1.000000000000000222", "1.000000000000000222"},
        {"1", "1.0"},
        {"123456789.123456789", "123456789.12345679"},  // more digits than the double holds
        {"0.1000000000000000055511151231257827", "0.1"},
        {"00.5", "0.5"},
        {".5", "0.5"},
        {"2.2250738585072014e-308", "2.2250738585072014e-308"},
        {"  3.5  ", "3.5"},
        {"+7.25", "7.25"},
        {"1E+20", "1e+20"},
        {"9007199254740993.0", "9007199254740992.0"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        auto d = readText(drawing("AC1009", {{0, "CIRCLE"}, {5, "30"}, {8, "0"}, {40, in}}));
        ASSERT_TRUE(d);
        const std::string value = radiusWritten(writeText(*d));
        EXPECT_EQ(value, out);
        EXPECT_EQ(std::strtod(value.c_str(), nullptr), std::strtod(in, nullptr));
    }
}

// A group whose value changed after the file was read is written in the shortest form, whatever
// form the file gave the value it replaced (a point as a whole); the groups that stayed keep
// theirs.
TEST(DxfRoundTrip, ChangedNumberIsWrittenInItsShortestForm) {
    auto d = readText(drawing("AC1009", {{0, "CIRCLE"}, {5, "30"}, {8, "0"}, {10, "1.500"}, {20, "2.2500"},
                                         {30, "0.0000"}, {40, "2.50"}, {50, "90.00"}}));
    ASSERT_TRUE(d);
    Entity& circle = *d->firstEntity();
    ASSERT_EQ(circle.data.size(), 4u);
    Group& center = circle.data[1];
    Group& radius = circle.data[2];
    std::get<Point3>(center.value).y = 3.0;
    radius.value = 4.0;
    const std::string written = writeText(*d);
    EXPECT_NE(written.find(" 10\n1.5\n 20\n3.0\n 30\n0.0\n 40\n4.0\n 50\n90.00\n"), std::string::npos)
        << written;

    // Set again to the values read, they are the values read: written as read.
    std::get<Point3>(center.value).y = 2.25;
    radius.value = 2.5;
    EXPECT_NE(writeText(*d).find(" 10\n1.500\n 20\n2.2500\n 30\n0.0000\n 40\n2.50\n"), std::string::npos);
}

// A job that gives every entity a property, as the module's store does (entget, the extended
// data appended, entmod), saves every real it did not change as the file wrote it: coordinates,
// lone coordinates, two-dimensional points and the reals of other applications' data.
TEST(DxfRoundTrip, AJobKeepsEveryRealItDoesNotChangeAsTheFileWroteIt) {
    const Tags es{{0, "LINE"}, {5, "30"}, {8, "0"}, {10, "1.500"}, {20, "-0.0"}, {30, "0.000000"},
                  {11, "12345.678900"}, {21, "2.25"}, {31, "1.000000000000000222"},
                  {1001, "SURVEY"}, {1040, "0.10"}, {1010, "7.0"}, {1020, "8.50"}, {1030, "9.000"},
                  {0, "LWPOLYLINE"}, {5, "31"}, {8, "0"}, {90, "2"}, {10, "0.5000"}, {20, "1.25"},
                  {10, "-3.0"}, {20, "4.750"}, {0, "CIRCLE"}, {5, "32"}, {8, "0"}, {10, "1E+2"},
                  {20, "  2.5"}, {30, "0.0"}, {40, "3.00"}, {0, "POINT"}, {5, "33"}, {8, "0"},
                  {10, "6.50"}};
    Tags expected;
    for (size_t i = 0; i < es.size(); ++i) {
        expected.push_back(es[i]);
        if (i + 1 == es.size() || es[i + 1].first == 0) {
            expected.push_back({1001, "Kestavor"});
            expected.push_back({1000, "Width=2.5"});
        }
    }
    // The forms the reader does not keep come back in the shortest form.
    for (auto& [code, value] : expected) {
        if (value == "1E+2") value = "100.0";
        if (value == "  2.5") value = "2.5";
    }
    khost::host().reset();
    khost::host().adoptDrawing(readText(drawing("AC1015", es)));
    setWidthOnEveryEntity();
    const std::string out = writeText(khost::host().current());
    const std::string want = text(expected);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    khost::host().reset();
}

TEST(DxfRoundTrip, HandleThatDidNotComeFirstStaysInPlace) {
    Tags es{{0, "LINE"}, {8, "0"}, {5, "30"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}};
    std::string in = drawing("AC1009", es);
    auto d = readText(in);
    ASSERT_TRUE(d);
    EXPECT_EQ(writeText(*d), in);
}

TEST(DxfRoundTrip, DrawingWithoutHandlesGetsNoneWritten) {
    Tags all{{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1009"}, {9, "$HANDLING"},
             {70, "0"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}, {0, "POINT"}, {8, "0"},
             {10, "1.0"}, {20, "2.0"}, {30, "0.0"}, {0, "ENDSEC"}, {0, "EOF"}};
    std::string in = text(all);
    auto d = readText(in);
    ASSERT_TRUE(d);
    EXPECT_NE(live(*d)[0]->handle, 0u) << "the host still names it by a handle";
    EXPECT_EQ(writeText(*d), in);
}

// --- writing what a job changed

TEST(DxfWrite, RegisteredApplicationAndItsDataAreWrittenWhereTheFormatPutsThem) {
    for (const char* version : {"AC1009", "AC1015", "AC1032"}) {
        SCOPED_TRACE(version);
        auto d = readText(drawing(version, sampleEntities(version)));
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->registerApp("Kestavor"));
        Entity* line = d->firstEntity();
        line->xdata.push_back(XData{"Kestavor", {Group{1000, std::string("Width=2.5")}}});
        std::string out = writeText(*d);

        // After the other application's data, at the end of the entity.
        EXPECT_NE(out.find("1002\n}\n1001\nKestavor\n1000\nWidth=2.5\n  0\nTEXT\n"), std::string::npos);
        // The record comes last in the APPID table, the table counts it, the seed is above it.
        auto appid = out.find("  0\nAPPID\n", out.find("SURVEY"));
        ASSERT_NE(appid, std::string::npos);
        std::string record = out.substr(appid, out.find("ENDTAB", appid) - appid);
        EXPECT_NE(record.find("  2\nKestavor\n 70\n0\n"), std::string::npos) << record;
        if (std::string(version) != "AC1009") {
            EXPECT_NE(record.find("  5\n40\n330\n9\n100\nAcDbSymbolTableRecord\n"
                                  "100\nAcDbRegAppTableRecord\n"), std::string::npos)
                << record;
        }
        EXPECT_NE(out.find(std::string(version) == "AC1009"
                               ? "APPID\n 70\n3\n"
                               : "APPID\n  5\n9\n330\n0\n100\nAcDbSymbolTable\n 70\n3\n"),
                  std::string::npos)
            << "the table counts the new record";
        EXPECT_NE(out.find("$HANDSEED\n  5\n41\n"), std::string::npos);

        // Read back, it is the same drawing; saved again, the same file.
        std::string path = writeFile(tempDir() + "/again.dxf", out);
        std::string err;
        auto back = khost::dxf::read(path, 2, &err);
        ASSERT_TRUE(back) << err;
        EXPECT_TRUE(back->isAppRegistered("KESTAVOR"));
        ASSERT_EQ(back->firstEntity()->xdata.size(), 2u);
        EXPECT_EQ(std::get<std::string>(back->firstEntity()->xdata[1].items[0].value), "Width=2.5");
        EXPECT_EQ(writeText(*d), out) << "a second save gives the record the same handle";
    }
}

// In a double-byte code page a trail byte is no letter: "K\xB0a" and "K\xB0A" are two names, as
// the APPID table compares them, and each keeps a record of its own.
TEST(DxfWrite, ApplicationWhoseTrailByteLooksLikeALetterKeepsItsRecord) {
    std::string in = drawing("AC1018", sampleEntities("AC1018"), "ANSI_949");
    for (size_t at = in.find("SURVEY"); at != std::string::npos; at = in.find("SURVEY", at))
        in.replace(at, 6, "K\xB0" "A");
    auto d = readText(in);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->isAppRegistered("K\xB0" "A"));
    ASSERT_TRUE(d->registerApp("K\xB0" "a"));
    std::string path = writeFile(tempDir() + "/trail.dxf", writeText(*d));
    std::string err;
    auto back = khost::dxf::read(path, 2, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_TRUE(back->isAppRegistered("K\xB0" "A"));
    EXPECT_TRUE(back->isAppRegistered("K\xB0" "a")) << "the new application lost its APPID record";
}

TEST(DxfWrite, ErasedEntitiesAreLeftOutAndNewOnesWritten) {
    auto d = readText(drawing("AC1015", sampleEntities("AC1015")));
    ASSERT_TRUE(d);
    d->erase(*live(*d)[1]);
    d->addEntity("POINT", {Group{8, std::string("WALLS")}, Group{10, Point3{1, 2, 3}}});
    std::string out = writeText(*d);
    EXPECT_EQ(out.find("\nTEXT\n"), std::string::npos);
    EXPECT_NE(out.find("  0\nPOINT\n  5\n40\n  8\nWALLS\n 10\n1.0\n 20\n2.0\n 30\n3.0\n  0\nENDSEC\n"),
              std::string::npos);
    EXPECT_NE(out.find("$HANDSEED\n  5\n41\n"), std::string::npos);
}

TEST(DxfWrite, LayerLockedDuringTheJobIsWrittenToTheLayerTable) {
    auto d = readText(drawing("AC1015", {}));
    ASSERT_TRUE(d);
    d->setLayerLocked("WALLS", true);
    d->setLayerLocked("LOCKED", false);
    std::string out = writeText(*d);
    EXPECT_NE(out.find("  2\nWALLS\n 70\n4\n"), std::string::npos);
    EXPECT_NE(out.find("  2\nLOCKED\n 70\n0\n"), std::string::npos);
}

// An entity made on a layer the file lacks adds the layer to the drawing; the file must define it.
TEST(DxfWrite, LayerAddedDuringTheJobGetsARecordInTheLayerTable) {
    struct Case {
        const char* version;
        const char* record;  // the new record, up to the ENDTAB after it
        const char* head;    // the table's head with its count raised
    };
    const Case cases[] = {
        {"AC1009", "  0\nLAYER\n  2\nPipes\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n  0\nENDTAB\n",
         "  0\nTABLE\n  2\nLAYER\n 70\n4\n"},
        {"AC1015",
         "  0\nLAYER\n  5\n41\n330\n2\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n"
         "  2\nPipes\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n  0\nENDTAB\n",
         "  0\nTABLE\n  2\nLAYER\n  5\n2\n330\n0\n100\nAcDbSymbolTable\n 70\n4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto d = readText(drawing(c.version, sampleEntities(c.version)));
        ASSERT_TRUE(d);
        d->addLayer("Pipes");
        d->addEntity("POINT", {Group{8, std::string("Pipes")}, Group{10, Point3{1, 2, 3}}});
        d->addLayer("walls");  // the file's WALLS: no second record
        std::string out = writeText(*d);
        EXPECT_NE(out.find(c.record), std::string::npos) << out.substr(0, out.find("APPID"));
        EXPECT_NE(out.find(c.head), std::string::npos) << out.substr(0, out.find("APPID"));
        EXPECT_EQ(out.find("\nwalls\n"), std::string::npos);
        EXPECT_NE(out.find("$HANDSEED\n  5\n42\n"), std::string::npos) << "above the entity's 40 and the record's 41";

        std::string path = writeFile(tempDir() + "/again.dxf", out);
        std::string err;
        auto back = khost::dxf::read(path, 2, &err);
        ASSERT_TRUE(back) << err;
        EXPECT_TRUE(back->hasLayer("PIPES"));
        EXPECT_EQ(writeText(*back), out) << "read back, nothing more is added";
        EXPECT_EQ(writeText(*d), out) << "a second save gives the record the same handle";
    }
}

TEST(DxfWrite, LayerAddedToAFileWithoutTablesGetsALayerTable) {
    Tags all{{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1009"}, {0, "ENDSEC"},
             {0, "SECTION"}, {2, "ENTITIES"}, {0, "POINT"}, {8, "0"}, {10, "1.0"}, {20, "2.0"},
             {30, "0.0"}, {0, "ENDSEC"}, {0, "EOF"}};
    auto d = readText(text(all));
    ASSERT_TRUE(d);
    d->addLayer("PIPES");
    d->registerApp("Kestavor");
    std::string out = writeText(*d);
    EXPECT_NE(out.find("  0\nSECTION\n  2\nTABLES\n"
                       "  0\nTABLE\n  2\nAPPID\n 70\n1\n  0\nAPPID\n  2\nKestavor\n 70\n0\n  0\nENDTAB\n"
                       "  0\nTABLE\n  2\nLAYER\n 70\n1\n  0\nLAYER\n  2\nPIPES\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n"
                       "  0\nENDTAB\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n"),
              std::string::npos)
        << out;
    std::string err;
    auto back = khost::dxf::read(writeFile(tempDir() + "/again.dxf", out), 2, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_TRUE(back->hasLayer("PIPES"));
}

TEST(DxfWrite, NewDrawingIsWrittenAsAFileThatReadsBack) {
    Drawing d(7);
    d.registerApp("Kestavor");
    d.addEntity("LINE", {Group{8, std::string("PIPES")}, Group{10, Point3{0, 0, 0}},
                         Group{11, Point3{1, 1, 0}}},
                {XData{"Kestavor", {Group{1000, std::string("Size=40")}}}});
    d.setLayerLocked("PIPES", true);
    std::string path = tempDir() + "/new.dxf";
    std::string err;
    ASSERT_TRUE(khost::dxf::write(d, path, &err)) << err;
    auto back = khost::dxf::read(path, 8, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_TRUE(back->isAppRegistered("Kestavor"));
    EXPECT_TRUE(back->isLayerLocked("PIPES"));
    ASSERT_EQ(back->entityCount(), 1u);
    EXPECT_EQ(back->firstEntity()->xdata.at(0).app, "Kestavor");
}

TEST(DxfWrite, NewDrawingGivesALayerOneRecordWhateverTheCaseOfItsEntities) {
    // The names of the LAYER records in a file's text.
    auto layerRecords = [](const std::string& text) {
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(text.substr(at, nl - at));
        std::vector<std::string> names;
        for (size_t i = 0; i + 3 < lines.size(); i += 2) {
            if (lines[i] == "  0" && lines[i + 1] == "LAYER" && lines[i + 2] == "  2") names.push_back(lines[i + 3]);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    auto line = [](const std::string& layer) {
        return std::vector<Group>{Group{8, layer}, Group{10, Point3{0, 0, 0}}, Group{11, Point3{1, 1, 0}}};
    };
    struct Case {
        const char* what;
        const char* tableLayer;  // added to the drawing's table first; null: none
        std::vector<std::string> entityLayers;
        std::vector<std::string> records;
    } const cases[] = {
        {"the first entity's spelling", nullptr, {"Wall", "WALL", "wall"}, {"0", "Wall"}},
        {"the table's spelling", "wALL", {"WALL", "Wall"}, {"0", "wALL"}},
        {"layer 0 in another case", nullptr, {"0", "Pipes", "PIPES"}, {"0", "Pipes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drawing d(7);
        if (c.tableLayer) d.addLayer(c.tableLayer);
        for (const std::string& l : c.entityLayers) d.addEntity("LINE", line(l), {});
        std::string text = writeText(d);
        EXPECT_EQ(layerRecords(text), c.records);
        std::string err;
        auto back = readText(text, &err);
        ASSERT_TRUE(back) << err;
        EXPECT_EQ(back->entityCount(), c.entityLayers.size());
    }
}

// A new drawing's layers are written with the flags of their own layer of the table, whatever
// their order and whatever layers only its entities name.
TEST(DxfWrite, NewDrawingWritesEachLayerLockedAsItIs) {
    Drawing d(7);
    d.addLayer("Zeta");
    d.addLayer("Alpha");
    d.setLayerLocked("Alpha", true);
    d.addEntity("LINE", {Group{8, std::string("Beta")}, Group{10, Point3{0, 0, 0}}, Group{11, Point3{1, 1, 0}}}, {});
    std::string err;
    auto back = readText(writeText(d), &err);
    ASSERT_TRUE(back) << err;
    for (const char* name : {"0", "Zeta", "Alpha", "Beta"}) EXPECT_TRUE(back->hasLayer(name)) << name;
    EXPECT_TRUE(back->isLayerLocked("Alpha"));
    EXPECT_FALSE(back->isLayerLocked("Zeta"));
    EXPECT_FALSE(back->isLayerLocked("Beta"));

    // Saved again after a layer is added and another unlocked: the new one gets its record.
    d.addLayer("Gamma");
    d.setLayerLocked("Gamma", true);
    d.setLayerLocked("Alpha", false);
    back = readText(writeText(d), &err);
    ASSERT_TRUE(back) << err;
    EXPECT_TRUE(back->isLayerLocked("Gamma"));
    EXPECT_FALSE(back->isLayerLocked("Alpha"));
}

// --- code pages

TEST(DxfCodePage, Utf8FilesAreConvertedToTheDrawingsCodePageAndBack) {
    // text in the file -> text in the host (code page 949)
    const std::pair<const char*, const char*> cases[] = {
        {"\xEA\xB0\x80\xEB\x82\x98 door", "\xB0\xA1\xB3\xAA door"},  // Hangul
        {"caf\xC3\xA9", "caf\\U+00E9"},                              // not in 949
        {"\xF0\x9F\x98\x80", "\\U+D83D\\U+DE00"},                      // beyond 16 bits
        {"A\\U+0041", "A\\U+0041"},                                  // an escape in the file
    };
    for (const auto& [file, host] : cases) {
        SCOPED_TRACE(host);
        Tags es{{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, file}, {1001, "SURVEY"}, {1000, file}};
        std::string in = drawing("AC1021", es, "ANSI_949");
        auto d = readText(in);
        ASSERT_TRUE(d);
        EXPECT_EQ(std::get<std::string>(find(d->firstEntity()->data, 1)->value), host);
        EXPECT_EQ(std::get<std::string>(d->firstEntity()->xdata[0].items[0].value), host);
        EXPECT_EQ(writeText(*d), in);
    }
}

TEST(DxfCodePage, OlderFilesKeepTheirBytes) {
    Tags es{{0, "TEXT"}, {5, "30"}, {8, "0"}, {1, "\xB0\xA1 caf\xE9"}};
    std::string in = drawing("AC1018", es, "ANSI_949");
    auto d = readText(in);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::get<std::string>(find(d->firstEntity()->data, 1)->value), "\xB0\xA1 caf\xE9");
    EXPECT_EQ(writeText(*d), in);
}

TEST(DxfCodePage, ModuleTextIsWrittenAsUtf8) {
    auto d = readText(drawing("AC1032", sampleEntities("AC1032"), "ANSI_949"));
    ASSERT_TRUE(d);
    d->registerApp("Kestavor");
    d->firstEntity()->xdata.push_back(XData{"Kestavor", {Group{1000, std::string("\xC0\xCC\xB8\xA7=\xB9\xAE")}}});
    std::string out = writeText(*d);
    EXPECT_NE(out.find("1000\n\xEC\x9D\xB4\xEB\xA6\x84=\xEB\xAC\xB8\n"), std::string::npos);
}

// --- files that cannot be read

TEST(DxfRead, MalformedFilesGiveOneLineWithFileLineAndWhatWasExpected) {
    std::string good = drawing("AC1015", sampleEntities("AC1015"));
    auto cut = [&](const std::string& marker) { return good.substr(0, good.find(marker)); };
    auto swap = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The line number of the marker's first line, plus lines further on.
    auto lineOf = [&](const std::string& s, const std::string& marker, long further = 0) {
        size_t at = s.find(marker);
        return std::to_string(std::count(s.begin(), s.begin() + static_cast<long>(at), '\n') + 1 + further);
    };
    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // the message after "drawing.dxf:"
    };
    std::string noEof = cut("  0\nEOF");
    std::string midEntity = cut(" 11\n4.0");
    std::string valueless = good.substr(0, good.find("\n", good.find(" 21\n")) + 1);
    std::string badReal = swap(" 20\n2.25\n", " 20\n2,25\n");
    std::string badInt = swap("1070\n-12\n", "1070\n40000\n");
    std::string badCode = swap("  8\nWALLS\n", "  x\nWALLS\n");
    std::string badHandle = swap("  5\n31\n", "  5\n3G\n");
    std::string badVersion = swap("AC1015", "AC1040");
    std::string xdataThenData = swap("1002\n}\n", "1002\n}\n  8\n0\n");
    const Case cases[] = {
        {"empty", "", "1: expected \"0 EOF\", the file ends here"},
        {"no EOF", noEof, lineOf(good, "  0\nEOF") + ": expected \"0 EOF\", the file ends here"},
        {"cut inside an entity", midEntity,
         lineOf(good, " 11\n4.0") + ": expected \"0 ENDSEC\" closing the ENTITIES section, the file ends here"},
        {"group without value", valueless,
         lineOf(good, " 21\n", 1) + ": expected the value of group 21, the file ends here"},
        {"bad real", badReal, lineOf(badReal, " 20\n2,25", 1) + ": expected a real number for group 20, found \"2,25\""},
        {"16-bit overflow", badInt,
         lineOf(badInt, "1070\n40000", 1) + ": expected a 16-bit integer for group 1070, found \"40000\""},
        {"bad group code", badCode, lineOf(badCode, "  x\n") + ": expected a group code, found \"  x\""},
        {"bad handle", badHandle, lineOf(badHandle, "  5\n3G", 1) + ": expected a handle (hexadecimal) for group 5, found \"3G\""},
        {"unknown version", badVersion,
         lineOf(badVersion, "AC1040", 0) + ": expected a version from AC1001 (R2.2) to AC1032 (R2018), found \"AC1040\""},
        {"data after extended data", xdataThenData,
         lineOf(xdataThenData, "1002\n}\n  8", 2) + ": expected an extended-data group (1000-1071) after group 1001, found group 8"},
        {"section not closed", swap("  0\nENDSEC\n  0\nSECTION\n  2\nBLOCKS", "  0\nSECTION\n  2\nBLOCKS"),
         lineOf(good, "  0\nENDSEC\n  0\nSECTION\n  2\nBLOCKS") +
             ": expected \"0 ENDSEC\" closing the TABLES section, found \"SECTION\""},
        {"not DXF", "hello\nworld\n", "1: expected a group code, found \"hello\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        std::string dir = tempDir();
        std::string path = writeFile(dir + "/drawing.dxf", c.content);
        EXPECT_FALSE(khost::dxf::read(path, 1, &err));
        EXPECT_EQ(err, path + ":" + c.expected);
        EXPECT_EQ(err.find('\n'), std::string::npos);
        EXPECT_EQ(listDir(dir).size(), 1u) << "nothing is written";
    }
}

TEST(DxfRead, OtherFormatsAreNotSupported) {
    const std::pair<std::string, const char*> cases[] = {
        {std::string("AutoCAD Binary DXF\r\x1a\0\0\0", 23), "a binary DXF file whose first line is damaged"},
        {std::string("AC1015\0\0\0\0\0\x01\x02", 13), "DWG files are not supported"},
        {std::string("AC1.40\0\0\0\0\0\x01\x02", 13), "DWG files are not supported"},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "only ASCII DXF is supported"},
    };
    for (const auto& [content, expected] : cases) {
        std::string err;
        std::string path = writeFile(tempDir() + "/drawing.dxf", content);
        EXPECT_FALSE(khost::dxf::read(path, 1, &err));
        EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
    std::string err;
    EXPECT_FALSE(khost::dxf::read(tempDir() + "/missing.dxf", 1, &err));
    EXPECT_NE(err.find("missing.dxf: cannot open: No such file"), std::string::npos) << err;
}

// --- safe saves

TEST(DxfSave, InputIsNotWrittenWhenSavedElsewhere) {
    std::string dir = tempDir();
    std::string in = drawing("AC1015", sampleEntities("AC1015"));
    std::string path = writeFile(dir + "/in.dxf", in);
    std::string err;
    auto d = khost::dxf::read(path, 1, &err);
    ASSERT_TRUE(d) << err;
    d->registerApp("Kestavor");
    ASSERT_TRUE(khost::dxf::write(*d, dir + "/out.dxf", &err)) << err;
    EXPECT_EQ(readFile(path), in);
    auto names = listDir(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.dxf", "out.dxf"})) << "no temporary file is left";
}

TEST(DxfSave, ReplacingAFileKeepsItsPermissions) {
    std::string dir = tempDir();
    std::string path = writeFile(dir + "/d.dxf", drawing("AC1015", {}));
    chmod(path.c_str(), 0640);
    std::string err;
    auto d = khost::dxf::read(path, 1, &err);
    ASSERT_TRUE(d) << err;
    d->registerApp("Kestavor");
    ASSERT_TRUE(khost::dxf::write(*d, path, &err)) << err;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(readFile(path).find("Kestavor"), std::string::npos);
}

// A drawing its owner made read-only is not replaced behind their back through the rename that
// the folder's rights alone would allow, as cp refuses to write it. Checked as a user who may not
// write the file: as root (who may), in a child that takes the identity of nobody.
TEST(DxfSave, AReadOnlyDrawingIsNotReplaced) {
    std::string folder = ::testing::TempDir() + "/readonly-XXXXXX";
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);  // anyone may rename in it; no sticky bit
    const std::string path = writeFile(folder + "/plan.dxf", drawing("AC1015", {}));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    std::string err;
    auto d = khost::dxf::read(path, 1, &err);
    ASSERT_TRUE(d) << err;
    d->registerApp("Kestavor");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        std::string why;
        if (khost::dxf::write(*d, path, &why)) _exit(1);
        _exit(why == "cannot save " + path + ": Permission denied" ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced; 2: another message; 3: no identity of nobody";
    EXPECT_EQ(readFile(path).find("Kestavor"), std::string::npos) << "the read-only drawing was replaced";
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

// The file system refuses more than a limit: in one pass, and where the entities are formatted
// by threads and written several runs a call, at the first write and within one such call.
TEST(DxfSave, FailedSaveLeavesTheOldFileAndSaysWhy) {
    const struct {
        int points;
        rlim_t limit;
    } cases[] = {{2000, 4096}, {9000, 4096}, {9000, 300000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.points) + " points, " + std::to_string(c.limit) + " bytes");
        std::string dir = tempDir();
        std::string old = "the old file\n";
        std::string path = writeFile(dir + "/d.dxf", old);
        auto d = readText(drawing("AC1015", sampleEntities("AC1015")));
        ASSERT_TRUE(d);
        for (int i = 0; i < c.points; ++i)
            d->addEntity("POINT", {Group{8, std::string("0")}, Group{10, Point3{1.0 / 3, 2, 3}}});

        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = c.limit;
        setrlimit(RLIMIT_FSIZE, &small);
        std::string err;
        bool ok = khost::dxf::write(*d, path, &err);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "cannot save " + path + ": " + std::strerror(EFBIG));
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(listDir(dir), std::vector<std::string>{"d.dxf"});
    }
}

TEST(DxfSave, UnwritablePlacesAreRefusedWithTheReason) {
    auto d = readText(drawing("AC1015", {}));
    ASSERT_TRUE(d);
    std::string dir = tempDir();
    const std::pair<std::string, std::string> cases[] = {
        {dir + "/no/such/folder/d.dxf", "cannot make a file in " + dir + "/no/such/folder: No such file or directory"},
        {dir, "it is a directory"},
    };
    for (const auto& [path, why] : cases) {
        std::string err;
        EXPECT_FALSE(khost::dxf::write(*d, path, &err));
        EXPECT_EQ(err, "cannot save " + path + ": " + why);
    }
    EXPECT_TRUE(listDir(dir).empty());
}

// --- the drawing as the entity operations see it

// A polyline's vertices and an insert's attributes are entities of the file that belong to their
// header: a whole-drawing selection leaves them out, stepping with entnext reaches them.
TEST(DxfSelection, WholeDrawingSelectionLeavesOutSubEntities) {
    Tags entities{{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"},
                  {0, "VERTEX"}, {8, "0"}, {10, "1.0"}, {20, "1.0"}, {30, "0.0"},
                  {0, "VERTEX"}, {8, "0"}, {10, "2.0"}, {20, "0.0"}, {30, "0.0"},
                  {0, "SEQEND"}, {8, "0"},
                  {0, "INSERT"}, {8, "0"}, {66, "1"}, {2, "DOOR"}, {10, "5.0"}, {20, "5.0"}, {30, "0.0"},
                  {0, "ATTRIB"}, {8, "0"}, {10, "5.0"}, {20, "5.0"}, {30, "0.0"}, {40, "0.2"},
                  {1, "D-101"}, {2, "NUMBER"}, {70, "0"},
                  {0, "SEQEND"}, {8, "0"},
                  {0, "LINE"}, {8, "WALLS"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {11, "1.0"},
                  {21, "1.0"}, {31, "0.0"}};
    auto d = readText(drawing("AC1009", entities));
    ASSERT_TRUE(d);
    khost::host().reset();
    khost::host().adoptDrawing(std::move(d));
    Drawing& current = khost::host().current();
    auto typeOf = [&](const ads_name n) { return current.entity(n) ? current.entity(n)->type : "?"; };

    ads_name ss;
    ASSERT_EQ(acedSSGet("X", nullptr, nullptr, nullptr, ss), RTNORM);
    int32_t n = 0;
    ASSERT_EQ(acedSSLength(ss, &n), RTNORM);
    std::vector<std::string> selected;
    for (int32_t i = 0; i < n; ++i) {
        ads_name e;
        ASSERT_EQ(acedSSName(ss, i, e), RTNORM);
        selected.push_back(typeOf(e));
    }
    EXPECT_EQ(selected, (std::vector<std::string>{"POLYLINE", "INSERT", "LINE"}));

    resbuf* filter = acutBuildList(RTDXF0, "VERTEX,ATTRIB,SEQEND", 0);
    ads_name none;
    EXPECT_EQ(acedSSGet("X", nullptr, nullptr, filter, none), RTERROR) << "no sub-entity is selected by type";
    acutRelRb(filter);

    std::vector<std::string> stepped;
    ads_name e, next;
    for (int rc = acdbEntNext(nullptr, e); rc == RTNORM; rc = acdbEntNext(e, next), e[0] = next[0], e[1] = next[1])
        stepped.push_back(typeOf(e));
    EXPECT_EQ(stepped, (std::vector<std::string>{"POLYLINE", "VERTEX", "VERTEX", "SEQEND", "INSERT",
                                                 "ATTRIB", "SEQEND", "LINE"}));
    khost::host().reset();
}

// --- large drawings, read in pieces side by side

namespace {

// A drawing of n entities, several megabytes: lines on layer "0" and texts whose value is a
// lone "0" (a value line that looks like a group code 0), some with their handle after other
// groups and extended data of SURVEY. badAt: the entity whose radius is not a number, or -1.
std::string largeDrawing(int n, int badAt = -1, const std::string& version = "AC1015") {
    Tags es;
    for (int i = 0; i < n; ++i) {
        const std::string h = [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%X", 0x100 + i);
            return std::string(b);
        }();
        const std::string x = std::to_string(i) + ".125";
        switch (i % 3) {
        case 0:
            es.insert(es.end(), {{0, "LINE"}, {5, h}, {330, "1F"}, {100, "AcDbEntity"}, {8, "0"},
                                 {100, "AcDbLine"}, {10, x}, {20, "-7312.715117751975"}, {30, "0.0"},
                                 {11, "1.5"}, {21, "2.5"}, {31, "0.0"}});
            break;
        case 1:
            es.insert(es.end(), {{0, "TEXT"}, {330, "1F"}, {5, h}, {100, "AcDbEntity"}, {8, "0"},
                                 {100, "AcDbText"}, {10, x}, {20, "0.0"}, {30, "0.0"}, {40, "2.5"},
                                 {1, "0"}, {100, "AcDbText"}});
            break;
        default:
            es.insert(es.end(), {{0, "CIRCLE"}, {5, h}, {330, "1F"}, {100, "AcDbEntity"}, {8, "WALLS"},
                                 {100, "AcDbCircle"}, {10, x}, {20, "1.0"}, {30, "0.0"},
                                 {40, i == badAt ? "wide" : "0.5"}, {1001, "SURVEY"}, {1000, "  0"},
                                 {1070, "7"}});
        }
    }
    return drawing(version, es);
}

}  // namespace

TEST(DxfLarge, DrawingReadInPiecesIsTheDrawingInTheFile) {
    const int n = 90000;
    std::string in = largeDrawing(n);
    const std::string seed = "$HANDSEED\n  5\n40\n";  // above every handle, as a saved file has it
    char top[16];
    std::snprintf(top, sizeof top, "%X", 0x100 + n);
    in.replace(in.find(seed), seed.size(), "$HANDSEED\n  5\n" + std::string(top) + "\n");
    ASSERT_GT(in.size(), 8u << 20) << "large enough to be read in pieces";
    auto d = readText(in);
    ASSERT_TRUE(d);
    auto es = live(*d);
    ASSERT_EQ(es.size(), static_cast<size_t>(n));
    for (int i : {0, 1, 2, 12345, 30001, 60002, n - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(es[i]->id, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(es[i]->handle, static_cast<uint64_t>(0x100 + i));
        const char* types[] = {"LINE", "TEXT", "CIRCLE"};
        EXPECT_EQ(es[i]->type, types[i % 3]);
        EXPECT_EQ(std::get<Point3>(find(es[i]->data, 10)->value).x, i + 0.125);
        EXPECT_EQ(es[i]->xdata.size(), i % 3 == 2 ? 1u : 0u);
        EXPECT_EQ(d->entityByHandle(0x100 + i), es[i]);
    }
    const std::string out = writeText(*d);
    const size_t at = std::mismatch(out.begin(), out.end(), in.begin(), in.end()).first - out.begin();
    EXPECT_TRUE(out == in) << "written back byte for byte; from byte " << at << " got \""
                           << out.substr(at > 40 ? at - 40 : 0, 120) << "\", expected \""
                           << in.substr(at > 40 ? at - 40 : 0, 120) << "\"";
}

// Texts of every length, one larger than a run's room and runs of many, are written back whole
// by the threads that format the entities.
TEST(DxfLarge, LongTextsAreWrittenWholeWhereverTheyFall) {
    std::string in = largeDrawing(9000);
    const std::string seed = "$HANDSEED\n  5\n40\n";  // above every handle, as a saved file has it
    in.replace(in.find(seed), seed.size(), "$HANDSEED\n  5\n2428\n");  // 0x100 + 9000
    const std::string lone = "\n  1\n0\n";
    const std::string texts[] = {std::string(200000, 'x'), "eight b.", "fifteen bytes..", "sixteen bytes..!",
                                 "seventeen bytes.!", std::string(3000, 'y'), "a"};
    size_t at = 0;
    for (int i = 0; i < 2400; ++i) {  // the first 2,400 texts, in turn
        at = in.find(lone, at);
        ASSERT_NE(at, std::string::npos);
        const std::string& t = texts[i % 7];
        in.replace(at + 5, 1, t);
        at += 5 + t.size();
    }
    auto d = readText(in);
    ASSERT_TRUE(d);
    const std::string out = writeText(*d);
    const size_t differs = std::mismatch(out.begin(), out.end(), in.begin(), in.end()).first - out.begin();
    EXPECT_TRUE(out == in) << "written back byte for byte; they differ from byte " << differs;
}

// Read in pieces, a handle that repeats far from its first use stays the first entity's, and
// the later one gets a new handle above every handle, as in a drawing read in one pass.
TEST(DxfLarge, HandleRepeatedInAnotherPieceStaysWithTheFirstEntity) {
    const int n = 90000;
    std::string in = largeDrawing(n);
    // Entity 80001 (a LINE) takes the handle of entity 3 (a LINE too).
    char later[32];
    std::snprintf(later, sizeof later, "LINE\n  5\n%X\n", 0x100 + 80001);
    const size_t at = in.find(later);
    ASSERT_NE(at, std::string::npos);
    in.replace(at, std::strlen(later), "LINE\n  5\n103\n");
    auto d = readText(in);
    ASSERT_TRUE(d);
    auto es = live(*d);
    ASSERT_EQ(es.size(), static_cast<size_t>(n));
    EXPECT_EQ(es[3]->handle, 0x103u);
    EXPECT_EQ(d->entityByHandle(0x103), es[3]);
    EXPECT_GE(es[80001]->handle, static_cast<uint64_t>(0x100 + n)) << "a new handle above every handle read";
    EXPECT_EQ(d->entityByHandle(es[80001]->handle), es[80001]);
    EXPECT_EQ(es[80002]->id, 80003u);
}

// Read in pieces, entities without a handle get new ones in drawing order, above every handle
// of the file, and every entity is found by its handle; the rest keep theirs.
TEST(DxfLarge, EntitiesWithoutAHandleGetNewOnesInDrawingOrder) {
    const int n = 90000;
    std::string in = largeDrawing(n);
    std::string out;
    size_t from = 0;
    for (int i = 0; i < n; i += 7) {  // the handle group of every seventh entity left out
        char group[32];
        std::snprintf(group, sizeof group, "\n  5\n%X\n", 0x100 + i);
        const size_t at = in.find(group, from);
        ASSERT_NE(at, std::string::npos);
        out.append(in, from, at - from);
        out += '\n';
        from = at + std::strlen(group);
    }
    out.append(in, from, std::string::npos);
    auto d = readText(out);
    ASSERT_TRUE(d);
    auto es = live(*d);
    ASSERT_EQ(es.size(), static_cast<size_t>(n));
    uint64_t last = 0;  // the highest handle the file gives
    for (int i = 0; i < n; ++i)
        if (i % 7 != 0) last = 0x100 + i;
    for (int i = 0; i < n; ++i) {
        const uint64_t h = es[i]->handle;
        if (i % 7 == 0) {
            ASSERT_GT(h, last) << "entity " << i << ": a new handle, above the last one given";
            last = h;
        } else {
            ASSERT_EQ(h, static_cast<uint64_t>(0x100 + i)) << "entity " << i;
        }
        ASSERT_EQ(d->entityByHandle(h), es[i]) << "entity " << i;
        ASSERT_EQ(es[i]->id, static_cast<uint32_t>(i + 1));
    }
}

// An entity type in lower case is the type in upper case, whether the entity is read alone or
// in a piece of a large drawing; the file is written back with the types as the host holds them.
TEST(DxfLarge, TypesInLowerCaseAreUpperCaseWhereverTheyAreRead) {
    for (int n : {3, 90000}) {
        SCOPED_TRACE(n);
        std::string in = largeDrawing(n);
        for (const char* type : {"LINE", "TEXT", "CIRCLE"}) {
            std::string from = std::string("  0\n") + type + "\n", to = from;
            for (char& c : to) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (size_t at = in.find(from); at != std::string::npos; at = in.find(from, at + to.size()))
                in.replace(at, from.size(), to);
        }
        ASSERT_EQ(in.find("  0\nLINE\n"), std::string::npos);
        if (n > 3) {
            ASSERT_GT(in.size(), 8u << 20) << "large enough to be read in pieces";
        }
        auto d = readText(in);
        ASSERT_TRUE(d);
        auto es = live(*d);
        ASSERT_EQ(es.size(), static_cast<size_t>(n));
        const char* types[] = {"LINE", "TEXT", "CIRCLE"};
        for (int i = 0; i < n; ++i) ASSERT_EQ(es[i]->type, types[i % 3]) << "entity " << i;
    }
}

// Entities of a second large ENTITIES section join those of the first in order, whatever the
// first one's count.
TEST(DxfLarge, SecondLargeEntitiesSectionJoinsTheFirst) {
    const int n = 60001;
    std::string one = largeDrawing(n);
    const std::string section = "  0\nSECTION\n  2\nENTITIES\n";
    const size_t from = one.find(section);
    const size_t to = one.find("  0\nENDSEC\n", from) + std::strlen("  0\nENDSEC\n");
    // The same entities again in a section of their own, with handles of their own.
    const std::string entities = one.substr(from, to - from);
    std::string second;
    for (size_t at = 0, next; (next = entities.find("\n  5\n", at)) != std::string::npos; at = next) {
        next += 5;
        second.append(entities, at, next - at).append("FF");
    }
    second.append(entities, entities.rfind("\n  5\n") + 5, std::string::npos);
    std::string in = one;
    in.insert(to, second);
    auto d = readText(in);
    ASSERT_TRUE(d);
    auto es = live(*d);
    ASSERT_EQ(es.size(), static_cast<size_t>(2 * n));
    for (int i : {0, n - 1, n, n + 1, n + 40000, 2 * n - 1}) {
        SCOPED_TRACE(i);
        const int k = i % n;
        EXPECT_EQ(es[i]->id, static_cast<uint32_t>(i + 1));
        char h[16];
        std::snprintf(h, sizeof h, "%s%X", i < n ? "" : "FF", 0x100 + k);
        EXPECT_EQ(es[i]->handle, std::strtoull(h, nullptr, 16));
        EXPECT_EQ(d->entityByHandle(es[i]->handle), es[i]);
        EXPECT_EQ(std::get<Point3>(find(es[i]->data, 10)->value).x, k + 0.125);
    }
}

TEST(DxfLarge, ErrorDeepInALargeDrawingNamesItsLine) {
    const int bad = 80000;
    std::string in = largeDrawing(90000, bad);
    // The line of the bad value: the lines before the entities, then 24 or 26 an entity.
    const std::string section = "  2\nENTITIES\n";
    const size_t before = std::count(in.begin(), in.begin() + in.find(section) + section.size(), '\n');
    size_t line = before;
    for (int i = 0; i < bad; ++i) line += i % 3 == 2 ? 26 : 24;
    line += 20;  // the value of group 40 is the entity's 20th line
    std::string err;
    EXPECT_FALSE(readText(in, &err));
    const std::string want = "/drawing.dxf:" + std::to_string(line) + ": expected a real number for group 40, found \"wide\"";
    EXPECT_TRUE(err.size() > want.size() && err.compare(err.size() - want.size(), want.size(), want) == 0)
        << "got " << err << ", expected it to end with " << want;
}

// The first such text in entity order is the one named, though runs after it are formatted
// (and could be written) by then.
TEST(DxfLarge, TextThatTheCodePageCannotHoldFailsTheSaveNamingItsEntity) {
    auto d = readText(largeDrawing(90000, -1, "AC1021"));
    ASSERT_TRUE(d);
    const auto es = live(*d);
    for (size_t at : {70000, 70400, 89000}) {
        while (es[at]->type != "TEXT") ++at;  // the first text from there on
        for (Group& g : es[at]->data)
            if (g.code == 1) g.value = std::string("\x81");  // no character of code page 1252
    }
    const std::string path = tempDir() + "/out.dxf";
    std::string err;
    EXPECT_FALSE(khost::dxf::write(*d, path, &err));
    EXPECT_EQ(err, "cannot save " + path + ": the text of group 1 of entity 11270 is not valid in code page ANSI_1252");
    EXPECT_TRUE(listDir(path.substr(0, path.rfind('/'))).empty()) << "nothing is left behind";
}
