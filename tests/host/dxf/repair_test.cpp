// Drawings other programs wrote, damaged or unusual: every group of every section checked,
// repaired handles, layer records and section order, and what a file may cost in memory.
#include "fixtures.h"

#include "khost/dxf.h"
#include "khost/host.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <set>

using namespace dxftest;
using khost::Drawing;
using khost::Entity;
using khost::Group;
using khost::Point3;
using khost::XData;

namespace {

// The section names of a file's text, in order.
std::vector<std::string> sections(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = text.find("  0\nSECTION\n  2\n"); at != std::string::npos;
         at = text.find("  0\nSECTION\n  2\n", at + 1)) {
        size_t b = at + 16;
        out.push_back(text.substr(b, text.find('\n', b) - b));
    }
    return out;
}

}  // namespace

// --- every group of every section is checked

TEST(DxfDamaged, AMalformedValueOutsideTheEntitiesIsRefusedWithItsLine) {
    const std::string good = drawing("AC1015", {{0, "POINT"}, {5, "30"}, {8, "0"}, {10, "1.0"}, {20, "2.0"}, {30, "0.0"}});
    const std::string utf8 = drawing("AC1021", {});
    struct Case {
        const char* where;
        std::string content;
        std::string marker;  // where the bad value is: its group code line
        std::string expected;
    } const cases[] = {
        {"a real of the header", replaced(good, " 20\n0.0\n 30", " 20\n2,25\n 30"), " 20\n2,25",
         "expected a real number for group 20, found \"2,25\""},
        {"a 16-bit integer of a layer", replaced(good, " 62\n7\n", " 62\nred\n"), " 62\nred",
         "expected a 16-bit integer for group 62, found \"red\""},
        {"a point of a block", replaced(good, " 11\n1.0\n", " 11\n1,0\n"), " 11\n1,0",
         "expected a real number for group 11, found \"1,0\""},
        {"an integer of an object", replaced(good, "281\n1\n", "281\nyes\n"), "281\nyes",
         "expected a 16-bit integer for group 281, found \"yes\""},
        {"a text of a UTF-8 file's block", replaced(utf8, "  3\nDOOR\n", "  3\nDO\xFFOR\n"), "  3\nDO",
         "expected UTF-8 text for group 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::string err;
        EXPECT_FALSE(readText(c.content, &err));
        const std::string want = ":" + std::to_string(lineOf(c.content, c.marker, 1)) + ": " + c.expected;
        EXPECT_TRUE(err.size() > want.size() && err.compare(err.size() - want.size(), want.size(), want) == 0)
            << "got " << err << ", expected it to end with " << want;
    }
}

// A value outside the entities that the host does not interpret is kept as the file wrote it,
// whatever it holds, as long as it is a number where DXF has one: a name where a handle
// belongs (a text style's name in a dimension style, as libdxfrw writes), an empty handle, an
// integer written as a real or beyond its range.
TEST(DxfDamaged, AValueTheHostOnlyKeepsIsWrittenBackAsRead) {
    const std::string good = drawing("AC1015", {{0, "POINT"}, {5, "30"}, {8, "0"}, {10, "1.0"}, {20, "2.0"}, {30, "0.0"}});
    struct Case {
        const char* where;
        std::string content;
    } const cases[] = {
        {"a table's owner that is no handle", replaced(good, "330\n0\n100\nAcDbSymbolTable\n", "330\nZZ\n100\nAcDbSymbolTable\n")},
        {"a style's name for a handle", replaced(good, "  0\nENDTAB\n  0\nTABLE\n  2\nAPPID\n",
                                                  "  0\nENDTAB\n  0\nTABLE\n  2\nDIMSTYLE\n 70\n1\n  0\nDIMSTYLE\n"
                                                  "105\n3A\n  2\nStandard\n 70\n0\n340\nStandard\n  0\nENDTAB\n"
                                                  "  0\nTABLE\n  2\nAPPID\n")},
        {"an empty handle", replaced(good, "  0\nENDTAB\n  0\nTABLE\n  2\nAPPID\n",
                                     "  0\nENDTAB\n  0\nTABLE\n  2\nDIMSTYLE\n 70\n1\n  0\nDIMSTYLE\n"
                                     "  2\nStandard\n 70\n0\n340\n\n  0\nENDTAB\n  0\nTABLE\n  2\nAPPID\n")},
        {"an integer written as a real", replaced(good, "281\n1\n", "281\n1.0\n")},
        {"an integer beyond its range", replaced(good, "281\n1\n", "281\n70000\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::string err;
        auto d = readText(c.content, &err);
        ASSERT_TRUE(d) << err;
        EXPECT_EQ(writeText(*d), c.content);
    }
}

// An entity's reference that is no handle reads as a null reference: entget shows it as one,
// and entmod of that list keeps the file's text, which the save writes back.
namespace {

// The host holding a drawing of a LEADER (handle 30) whose references are no handles: a style
// name where a handle belongs, and an empty one.
void openLeaderWithoutHandles() {
    const std::string content = drawing("AC1015", {{0, "LEADER"}, {5, "30"}, {8, "0"}, {340, "Standard"},
                                                   {330, ""}, {10, "1.0"}, {20, "2.0"}, {30, "0.0"}});
    khost::host().reset();
    std::string err;
    auto d = readText(content, &err);
    ASSERT_TRUE(d) << err;
    khost::host().adoptDrawing(std::move(d));
}

}  // namespace

TEST(DxfDamaged, AnEntitysReferenceThatIsNoHandleIsKeptThroughEntmod) {
    ASSERT_NO_FATAL_FAILURE(openLeaderWithoutHandles());
    ads_name e;
    ASSERT_EQ(acdbHandEnt("30", e), RTNORM);
    resbuf* chain = acdbEntGet(e);
    int nulls = 0;
    for (resbuf* rb = chain; rb; rb = rb->rbnext) {
        if (rb->restype == 340 || rb->restype == 330)
            nulls += rb->resval.rlname[0] == 0 && rb->resval.rlname[1] == 0;
    }
    acutRelRb(chain);
    EXPECT_EQ(nulls, 2) << "each reference shows as a null entity name";
    setWidthOnEveryEntity();
    const std::string out = writeText(khost::host().current());
    EXPECT_NE(out.find("340\nStandard\n330\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1000\nWidth=2.5\n"), std::string::npos);
    khost::host().reset();
}

// A list that gives the references out of the entity's order (a part of its list, or one that
// lacks a group entget does not show) places them by occurrence: the text stays there too.
TEST(DxfDamaged, AReferenceThatIsNoHandleIsKeptByAListOutOfOrder) {
    ASSERT_NO_FATAL_FAILURE(openLeaderWithoutHandles());
    ads_name e, none = {0, 0};
    ASSERT_EQ(acdbHandEnt("30", e), RTNORM);
    resbuf* chain = acutBuildList(-1, e, 330, none, 340, none, 10, std::array<double, 3>{5, 6, 0}.data(), RTNONE);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(acdbEntMod(chain), RTNORM);
    acutRelRb(chain);
    const std::string out = writeText(khost::host().current());
    EXPECT_NE(out.find("340\nStandard\n330\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 10\n5"), std::string::npos) << "the point given is applied";
    khost::host().reset();
}

// The header gives the version and code page that every text after it is read in: it comes
// first, once.
TEST(DxfDamaged, AHeaderThatIsNotTheFirstSectionIsRefused) {
    const Tags header{{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1021"},
                      {9, "$DWGCODEPAGE"}, {3, "ANSI_1252"}, {0, "ENDSEC"}};
    const Tags entities{{0, "SECTION"}, {2, "ENTITIES"}, {0, "ENDSEC"}};
    struct Case {
        const char* what;
        std::vector<Tags> parts;
        int refused;  // which HEADER of the file is refused
    } const cases[] = {
        {"a second header", {header, header, entities}, 2},
        {"a header after the entities", {entities, header}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tags all;
        for (const Tags& p : c.parts) all.insert(all.end(), p.begin(), p.end());
        all.push_back({0, "EOF"});
        const std::string content = text(all);
        size_t at = content.find("\nHEADER\n");
        if (c.refused == 2) at = content.find("\nHEADER\n", at + 1);
        const std::string line = std::to_string(std::count(content.begin(), content.begin() + static_cast<long>(at), '\n') + 2);
        std::string err;
        EXPECT_FALSE(readText(content, &err));
        EXPECT_NE(err.find(":" + line + ": expected one HEADER section, the first of the file"), std::string::npos) << err;
    }
}

// --- handles

// A file whose handles repeat: the first entity of a handle keeps it, as every unique handle
// does; the later ones, those with the handle of a table record, block or object, and entities
// without one, get new handles above the seed and every handle of the file, objects' included.
TEST(DxfDamaged, RepairGivesNewHandlesOnlyToLaterDuplicatesAndEntitiesWithoutOne) {
    struct Case {
        const char* what;
        const char* seed;
        std::vector<const char*> handles;  // "" for none
        std::vector<uint64_t> expected;
    } const cases[] = {
        {"seed above every handle", "40", {"30", "31", "30", "32", "", "31"}, {0x30, 0x31, 0x40, 0x32, 0x41, 0x42}},
        {"seed below the entities' handles", "2", {"30", "30", "31"}, {0x30, 0x32, 0x31}},
        {"handle 0", "40", {"0", "33"}, {0x40, 0x33}},
        {"a block's handle", "40", {"20", "31"}, {0x40, 0x31}},
        {"the handle of an object after the entities", "40", {"31", "C"}, {0x31, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tags es;
        for (const char* h : c.handles) {
            es.push_back({0, "POINT"});
            if (*h) es.push_back({5, h});
            es.insert(es.end(), {{8, "0"}, {10, "1.0"}, {20, "2.0"}, {30, "0.0"}});
        }
        const std::string in = replaced(drawing("AC1015", es), "$HANDSEED\n  5\n40\n",
                                        std::string("$HANDSEED\n  5\n") + c.seed + "\n");
        auto d = readText(in);
        ASSERT_TRUE(d);
        std::vector<uint64_t> got;
        for (Entity* e : live(*d)) got.push_back(e->handle);
        EXPECT_EQ(got, c.expected);
        for (Entity* e : live(*d)) EXPECT_EQ(d->entityByHandle(e->handle), e);

        // Saved and read again, nothing changes any more.
        const std::string out = writeText(*d);
        auto back = readText(out);
        ASSERT_TRUE(back);
        std::vector<uint64_t> again;
        for (Entity* e : live(*back)) again.push_back(e->handle);
        EXPECT_EQ(again, c.expected);
        EXPECT_EQ(writeText(*back), out);
    }
}

// A save writes the larger of the file's seed and one above the highest handle it writes; a
// seed that stays the file's is written as the file wrote it.
TEST(DxfDamaged, TheSeedWrittenIsTheFilesUnlessAHandleWrittenIsAboveIt) {
    struct Case {
        const char* what;
        const char* seed;
        const char* handle;  // the entity's, "" for none
        const char* written;
    } const cases[] = {
        {"seed 0, entities without handles", "0", "", "0"},
        {"seed 0 below an entity's handle", "0", "30", "31"},
        {"seed above every handle", "FFFF", "30", "FFFF"},
        {"seed in its own form", "00a0", "30", "00a0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tags all{{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1009"}, {9, "$HANDSEED"},
                 {5, c.seed}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"}};
        if (*c.handle) all.push_back({5, c.handle});
        all.insert(all.end(), {{8, "0"}, {10, "0.0"}, {20, "0.0"}, {11, "1.0"}, {21, "1.0"},
                               {0, "ENDSEC"}, {0, "EOF"}});
        auto d = readText(text(all));
        ASSERT_TRUE(d);
        const std::string out = writeText(*d);
        EXPECT_NE(out.find(std::string("$HANDSEED\n  5\n") + c.written + "\n"), std::string::npos) << out;
    }
}

// --- layer records and sections

// A job that modifies an entity on a layer the file has no record for writes what a plain save
// writes: no record for it. An entity moved onto a new layer brings in a record.
TEST(DxfLayers, AJobAddsARecordOnlyForALayerItBringsIn) {
    const Tags es{{0, "POINT"}, {5, "30"}, {8, "GHOST"}, {10, "1.0"}, {20, "2.0"}, {30, "0.0"},
                  {0, "POINT"}, {5, "31"}, {8, "0"}, {10, "1.0"}, {20, "2.0"}, {30, "0.0"}};
    auto plain = readText(drawing("AC1015", es));
    ASSERT_TRUE(plain);
    const std::string plainOut = writeText(*plain);
    EXPECT_EQ(plainOut.find("\nGHOST\n 70\n"), std::string::npos);

    khost::host().reset();
    khost::host().adoptDrawing(readText(drawing("AC1015", es)));
    setWidthOnEveryEntity();
    Drawing& job = khost::host().current();
    std::string out = writeText(job);
    EXPECT_EQ(out.find("\nGHOST\n 70\n"), std::string::npos) << "the job wrote a record a plain save does not";

    ads_name second;
    ASSERT_EQ(acdbHandEnt("31", second), RTNORM);
    resbuf* move = acutBuildList(-1, second, 8, "PIPES", 0);
    EXPECT_EQ(acdbEntMod(move), RTNORM);
    acutRelRb(move);
    out = writeText(job);
    EXPECT_NE(out.find("\nPIPES\n 70\n"), std::string::npos) << "a layer the job brought in";
    EXPECT_EQ(out.find("\nGHOST\n 70\n"), std::string::npos);
    khost::host().reset();
}

// A file without a TABLES section that gets one (a layer or application the job brought in)
// has it where DXF puts it: after HEADER and CLASSES, before BLOCKS, ENTITIES and OBJECTS.
TEST(DxfLayers, ATablesSectionMadeForAFileGoesWhereDxfPutsIt) {
    const Tags header{{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {0, "ENDSEC"}};
    const Tags classes{{0, "SECTION"}, {2, "CLASSES"}, {0, "ENDSEC"}};
    const Tags blocks{{0, "SECTION"}, {2, "BLOCKS"}, {0, "ENDSEC"}};
    const Tags entities{{0, "SECTION"}, {2, "ENTITIES"}, {0, "POINT"}, {5, "30"}, {8, "0"},
                        {10, "1.0"}, {20, "2.0"}, {30, "0.0"}, {0, "ENDSEC"}};
    const Tags objects{{0, "SECTION"}, {2, "OBJECTS"}, {0, "DICTIONARY"}, {5, "C"}, {330, "0"}, {0, "ENDSEC"}};
    const std::vector<Tags> layouts[] = {
        {header, entities},
        {header, blocks, entities},
        {header, classes, blocks, entities, objects},
        {header, objects},
        {entities},
    };
    const std::vector<std::string> order{"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"};
    for (const auto& layout : layouts) {
        Tags all;
        for (const Tags& p : layout) all.insert(all.end(), p.begin(), p.end());
        all.push_back({0, "EOF"});
        auto d = readText(text(all));
        ASSERT_TRUE(d);
        d->registerApp("Kestavor");
        d->addLayer("PIPES");
        d->addEntity("POINT", {Group{8, std::string("PIPES")}, Group{10, Point3{1, 2, 3}}});
        const std::string out = writeText(*d);
        std::vector<std::string> got = sections(out);
        SCOPED_TRACE(testing::PrintToString(got));
        std::vector<std::string> expected;
        for (const std::string& s : order) {
            if (s == "TABLES" || s == "ENTITIES" || std::count(got.begin(), got.end(), s)) expected.push_back(s);
        }
        EXPECT_EQ(got, expected);
        auto back = readText(out);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->hasLayer("PIPES"));
        EXPECT_TRUE(back->isAppRegistered("Kestavor"));
    }
}

// --- what a file may cost in memory

// Millions of near-empty entities or groups, in an entity or outside the entities, would take
// many times the file's size: such a file is refused with one line, rather than read into all the
// memory there is.
TEST(DxfDamaged, AFileOfNearEmptyEntitiesOrGroupsIsRefusedBeforeItTakesTheMemory) {
    const std::string head = "0\nSECTION\n2\nENTITIES\n";
    std::string entities = head, groups = head + "0\nPOINT\n", objects = "0\nSECTION\n2\nOBJECTS\n";
    std::string layers = "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n";
    entities.reserve(12u << 20);
    groups.reserve(20u << 20);
    objects.reserve(20u << 20);
    layers.reserve(32u << 20);
    for (int i = 0; i < 2500000; ++i) entities += "0\nX\n";
    for (int i = 0; i < 6000000; ++i) groups += "1\n\n", objects += "1\n\n";
    for (int i = 0; i < 1500000; ++i) layers += "0\nLAYER\n2\n" + std::to_string(i) + "\n";
    layers += "0\nENDTAB\n0\nENDSEC\n" + head;
    for (const std::string* content : {&entities, &groups, &objects, &layers}) {
        std::string err;
        EXPECT_FALSE(readText(*content + "0\nENDSEC\n0\nEOF\n", &err));
        EXPECT_NE(err.find(" times the file's size in memory"), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos);
    }
}

// Files older than R12 (R10 from CAM tools and old converters, R2.6 examples) hold what R12 has;
// they open as R12 with one warning line, and a save writes them as AC1009, which takes the
// module's extended data and which ezdxf reads as it upgrades them itself.
TEST(DxfOlderVersions, AreReadAsR12WithOneWarningAndSavedAsAc1009) {
    for (const char* version : {"AC1001", "AC1003", "AC1004", "AC1006", "AC1008"}) {
        SCOPED_TRACE(version);
        const std::string in = drawing(version, {{0, "LINE"}, {8, "0"}, {10, "1.5"}, {20, "2.0"}, {11, "4.0"}, {21, "2.0"}});
        std::string error, warning;
        auto d = readText(in, &error, "old.dxf", &warning);
        ASSERT_TRUE(d) << error;
        const std::string expected = "old.dxf:" + std::to_string(lineOf(in, version)) + ": $ACADVER \"" + version +
                                     "\" is older than R12: the drawing is read as R12, and a save writes it as AC1009";
        EXPECT_TRUE(warning.size() >= expected.size() &&
                    warning.compare(warning.size() - expected.size(), expected.size(), expected) == 0)
            << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos);
        EXPECT_EQ(writeText(*d), replaced(in, version, "AC1009")) << "only the version changes";
    }
    // A version outside those that ever were is still refused.
    for (const char* version : {"AC1000", "AC1033", "AC2.10"}) {
        SCOPED_TRACE(version);
        std::string error;
        EXPECT_FALSE(readText(drawing(version, {}), &error));
        EXPECT_NE(error.find("expected a version from AC1001 (R2.2) to AC1032 (R2018)"), std::string::npos) << error;
    }
}

// Both ways a file is read differently than it says give a line each.
TEST(DxfOlderVersions, AnOldVersionAndAnUnknownCodePageGiveALineEach) {
    std::string error, warning;
    auto d = readText(drawing("AC1006", {}, "UNDEFINED"), &error, "both.dxf", &warning);
    ASSERT_TRUE(d) << error;
    ASSERT_NE(warning.find('\n'), std::string::npos) << warning;
    EXPECT_NE(warning.find("is older than R12"), std::string::npos);
    EXPECT_NE(warning.find("is no code page this host knows"), std::string::npos);
    EXPECT_LT(warning.find("is older than R12"), warning.find('\n'));
}

// dxflib (LibreCAD's and QCAD's templates) ended the header early and wrote more variables after
// it, up to a second ENDSEC: they are read as the header's, the code page among them, with one
// warning line, and the file comes back as it was.
TEST(DxfDamaged, HeaderVariablesAfterTheHeadersEndAreReadAsTheHeaders) {
    const std::string head = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  0\nENDSEC\n";
    const std::string stray = "  9\n$DWGCODEPAGE\n  3\nANSI_1251\n  9\n$INSUNITS\n 70\n4\n  0\nENDSEC\n";
    const std::string entities = "  0\nSECTION\n  2\nENTITIES\n  0\nTEXT\n  5\n30\n  8\n0\n  1\n\xC4\xE0\n  0\nENDSEC\n  0\nEOF\n";
    const std::string in = head + stray + entities;
    std::string error, warning;
    auto d = readText(in, &error, "template.dxf", &warning);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->codePage, "ANSI_1251");
    const std::string expected = "template.dxf:11: header variables follow the HEADER section's end; they are "
                                 "read as the header's, up to the next ENDSEC, and kept where they stand";
    EXPECT_TRUE(warning.size() >= expected.size() &&
                warning.compare(warning.size() - expected.size(), expected.size(), expected) == 0)
        << warning;
    EXPECT_EQ(writeText(*d), in);
    // Variables that no ENDSEC closes are refused where the next section begins.
    EXPECT_FALSE(readText(head + "  9\n$INSUNITS\n 70\n4\n" + entities, &error));
    EXPECT_NE(error.find(":15: expected \"0 ENDSEC\" closing the HEADER section, found \"SECTION\""), std::string::npos)
        << error;
}
