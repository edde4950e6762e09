// Drawing files: an entity type that is a section marker in disguise is refused, because saved
// it would end or start a section.
#include "fixtures.h"

#include "khost/dxf.h"

#include <gtest/gtest.h>

using namespace dxftest;

namespace {

TEST(DxfEntityType, SectionMarkerInAnotherCaseOrWithBlanksIsRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"ENDsEC", "\"ENDsEC\""}, {"ENDSEC ", "\"ENDSEC \""}, {"  ENDSEC", "\"  ENDSEC\""},
        {"eof", "\"eof\""},       {"Section", "\"Section\""},
    };
    for (const auto& [type, shown] : cases) {
        // The entity's type is on line 6, after SECTION, ENTITIES and its group code.
        std::string path = writeFile(tempDir() + "/d.dxf",
                                     text({{0, "SECTION"}, {2, "ENTITIES"}, {0, type}, {8, "0"},
                                           {0, "ENDSEC"}, {0, "EOF"}}));
        std::string err;
        EXPECT_FALSE(khost::dxf::read(path, 1, &err)) << type;
        EXPECT_EQ(err, path + ":6: expected an entity type or \"0 ENDSEC\", found " + shown) << type;
    }
}

TEST(DxfEntityType, TypesOfOtherCasesStillRead) {
    std::string path = writeFile(tempDir() + "/d.dxf",
                                 text({{0, "SECTION"}, {2, "ENTITIES"}, {0, "line"}, {8, "0"},
                                       {0, "ENDSECT"}, {8, "0"}, {0, "ENDSEC"}, {0, "EOF"}}));
    std::string err;
    auto d = khost::dxf::read(path, 1, &err);
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->entities().size(), 2u);
    EXPECT_EQ(d->entities()[0]->type, "LINE");
    EXPECT_EQ(d->entities()[1]->type, "ENDSECT");
}

}  // namespace
