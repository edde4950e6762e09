// Binary DXF files: read as the groups they hold, saved back in the layout they were read in,
// and refused with the byte where they fail.
#include "fixtures.h"

#include "khost/dxf.h"
#include "khost/host.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace dxftest;
using khost::Drawing;
using khost::Entity;
using khost::Group;
using khost::Point3;

namespace {

// A binary DXF file made group by group, as the format lays them out.
class Bin {
public:
    explicit Bin(bool twoByteCodes) : two_(twoByteCodes) {}
    Bin& text(int c, const std::string& v) {
        code(c);
        s_ += v;
        s_.push_back('\0');
        return *this;
    }
    Bin& real(int c, double v) {
        code(c);
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return le(bits, 8);
    }
    Bin& int8(int c, uint8_t v) { return code(c), le(v, 1); }
    Bin& int16(int c, int16_t v) { return code(c), le(static_cast<uint16_t>(v), 2); }
    Bin& int32(int c, int32_t v) { return code(c), le(static_cast<uint32_t>(v), 4); }
    Bin& int64(int c, int64_t v) { return code(c), le(static_cast<uint64_t>(v), 8); }
    Bin& chunk(int c, const std::string& bytes) {
        code(c);
        s_.push_back(static_cast<char>(bytes.size()));
        s_ += bytes;
        return *this;
    }
    Bin& raw(const std::string& bytes) {
        s_ += bytes;
        return *this;
    }
    const std::string& bytes() const { return s_; }
    size_t size() const { return s_.size(); }

private:
    Bin& code(int c) {
        if (two_) return le(static_cast<uint16_t>(c), 2);
        if (c >= 255) {
            s_.push_back(static_cast<char>(255));
            return le(static_cast<uint16_t>(c), 2);
        }
        s_.push_back(static_cast<char>(c));
        return *this;
    }
    Bin& le(uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) s_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    bool two_;
    std::string s_{"AutoCAD Binary DXF\r\n\x1a\0", 22};
};

// A drawing of one LINE holding a value of every form, and extended data with codes above 254.
Bin lineDrawing(bool two, const char* version) {
    Bin b(two);
    b.text(0, "SECTION").text(2, "HEADER").text(9, "$ACADVER").text(1, version);
    b.text(9, "$HANDSEED").text(5, "40").text(0, "ENDSEC");
    b.text(0, "SECTION").text(2, "TABLES").text(0, "TABLE").text(2, "APPID").int16(70, 1);
    b.text(0, "APPID").text(2, "SURVEY").int16(70, 0).text(0, "ENDTAB").text(0, "ENDSEC");
    b.text(0, "SECTION").text(2, "ENTITIES");
    b.text(0, "LINE").text(5, "2F").text(8, "WALLS").int16(62, -3).int32(90, 70000);
    b.int64(160, 5000000000LL).int8(290, 1);
    b.real(10, 1.5).real(20, 0.1).real(30, -2e300).real(11, 4).real(21, 1.0 / 3).real(31, 0);
    b.chunk(310, std::string("\x00\xFF\x10", 3));
    b.text(1001, "SURVEY").text(1000, "north wall").real(1040, 2.5).int16(1070, -12).int32(1071, 123456);
    b.chunk(1004, "\x01\xAB");
    b.text(0, "ENDSEC").text(0, "EOF");
    return b;
}

const Group* groupOf(const Entity& e, int code) {
    for (const Group& g : e.data)
        if (g.code == code) return &g;
    return nullptr;
}

}  // namespace

TEST(DxfBinary, EveryFormIsReadAsItsValueAndSavedBackByteForByte) {
    struct Case {
        bool two;
        const char* version;
    };
    for (const Case& c : {Case{false, "AC1009"}, Case{true, "AC1015"}, Case{true, "AC1032"}}) {
        SCOPED_TRACE(c.version);
        const Bin in = lineDrawing(c.two, c.version);
        std::string error;
        auto d = readText(in.bytes(), &error);
        ASSERT_TRUE(d) << error;
        const Entity& e = *d->firstEntity();
        EXPECT_EQ(e.type, "LINE");
        EXPECT_EQ(e.handle, 0x2Fu);
        EXPECT_EQ(std::get<std::string>(groupOf(e, 8)->value), "WALLS");
        EXPECT_EQ(std::get<int16_t>(groupOf(e, 62)->value), -3);
        EXPECT_EQ(std::get<int32_t>(groupOf(e, 90)->value), 70000);
        EXPECT_EQ(std::get<int64_t>(groupOf(e, 160)->value), 5000000000LL);
        const Point3 start = std::get<Point3>(groupOf(e, 10)->value);
        EXPECT_EQ(start.x, 1.5);
        EXPECT_EQ(start.y, 0.1) << "a real comes back as the same double";
        EXPECT_EQ(start.z, -2e300);
        EXPECT_EQ(std::get<Point3>(groupOf(e, 11)->value).y, 1.0 / 3);
        EXPECT_EQ(std::get<std::string>(groupOf(e, 310)->value), "00FF10") << "a chunk reads as hex";
        ASSERT_EQ(e.xdata.size(), 1u);
        EXPECT_EQ(e.xdata[0].app, "SURVEY");
        EXPECT_EQ(std::get<std::string>(e.xdata[0].items[0].value), "north wall");
        EXPECT_EQ(writeText(*d), in.bytes()) << "the save keeps the file's layout";
    }
}

TEST(DxfBinary, ADamagedSentinelLineAndBytesAfterTheEndAreMendedBySaving) {
    const Bin whole = lineDrawing(false, "AC1009");
    std::string lf = whole.bytes();
    lf.erase(18, 1);  // "AutoCAD Binary DXF\n", as a copy that converted line endings leaves it
    std::string trailing = whole.bytes() + std::string(16, '\0');
    for (const std::string* in : {&lf, &trailing}) {
        std::string error;
        auto d = readText(*in, &error);
        ASSERT_TRUE(d) << error;
        EXPECT_EQ(writeText(*d), whole.bytes());
    }
}

TEST(DxfBinary, AFileThatCannotBeReadNamesTheByteWhereItFails) {
    const Bin whole = lineDrawing(true, "AC1015");
    const std::string& w = whole.bytes();
    const size_t firstReal = w.find(std::string("\x0A\x00", 2) + std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8));
    ASSERT_NE(firstReal, std::string::npos);

    Bin badCode(true);
    badCode.text(0, "SECTION").text(2, "ENTITIES");
    const size_t badCodeAt = badCode.size();
    badCode.text(2000, "x");
    Bin lineBreak(false);
    lineBreak.text(0, "SECTION").text(2, "ENTITIES").text(0, "TEXT").text(1, "two\nlines");
    Bin unclosed(false);
    unclosed.text(0, "SECTION").text(2, "ENTITIES").text(0, "LINE").text(8, "0");
    const size_t eofAt = unclosed.size();
    unclosed.text(0, "EOF");
    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // after "drawing.dxf: "
    };
    const Case cases[] = {
        {"cut inside a real", w.substr(0, firstReal + 5),
         "byte " + std::to_string(firstReal + 2) + ": expected the value of group 10, the file ends here"},
        {"no group code", badCode.bytes(), "byte " + std::to_string(badCodeAt) + ": expected a group code, found 2000"},
        {"a text holding a line break", lineBreak.bytes(),
         "byte " + std::to_string(lineBreak.size() - 10) + ": expected a text without a line break for group 1"},
        {"a section not closed", unclosed.bytes(),
         "byte " + std::to_string(eofAt) + ": expected \"0 ENDSEC\" closing the ENTITIES section, found \"EOF\""},
        {"only the sentinel", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), "byte 22: expected \"0 EOF\", the file ends here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(readText(c.content, &error));
        const std::string tail = "drawing.dxf: " + c.expected;
        EXPECT_TRUE(error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
            << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The 5 groups of a SORTENTSTABLE after its own are the sort handles of the entities it orders,
// mostly the entities' own: those entities keep their handles, and the table its references.
TEST(DxfSortents, AnEntityWhoseHandleIsASortHandleKeepsIt) {
    std::string in = drawing("AC1018", {{0, "LINE"}, {5, "2F"}, {8, "0"}, {10, "0.0"}, {20, "0.0"}, {11, "1.0"}, {21, "1.0"}});
    const std::string sortents = "  0\nSORTENTSTABLE\n  5\n3E\n100\nAcDbSortentsTable\n330\n1F\n331\n2F\n  5\n2F\n";
    in = replaced(in, "  0\nENDSEC\n  0\nEOF\n", sortents + "  0\nENDSEC\n  0\nEOF\n");
    std::string error;
    auto d = readText(in, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->firstEntity()->handle, 0x2Fu);
    EXPECT_EQ(writeText(*d), in);
}

// The width of the group codes is told by the file's first group, whatever texts it holds
// later: a text "$ACADVER" elsewhere does not make a one-byte file read as two-byte.
TEST(DxfBinary, TheCodeWidthIsToldByTheFirstGroup) {
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two-byte codes" : "one-byte codes");
        Bin b(two);
        b.text(0, "SECTION").text(2, "HEADER").text(9, "$HANDSEED").text(5, "40").text(0, "ENDSEC");
        b.text(0, "SECTION").text(2, "TABLES").text(0, "TABLE").text(2, "APPID").int16(70, 1);
        b.text(0, "APPID").text(2, "$ACADVER").text(5, "3A").int16(70, 0).text(0, "ENDTAB").text(0, "ENDSEC");
        b.text(0, "SECTION").text(2, "ENTITIES").text(0, "POINT").text(8, "0").real(10, 1).real(20, 2).real(30, 3);
        b.text(0, "ENDSEC").text(0, "EOF");
        std::string error;
        auto d = readText(b.bytes(), &error);
        ASSERT_TRUE(d) << error;
        const std::string saved = writeText(*d);
        EXPECT_EQ(saved, b.bytes());
        EXPECT_TRUE(readText(saved, &error)) << error;
    }
}
