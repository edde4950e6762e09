// classifyGroupCode checked at both ends of every range of the table, so that an off-by-one at
// any boundary shows.
#include "rblist/resbuf_list.h"

#include <gtest/gtest.h>

#include <climits>

namespace kestavor {
namespace {

constexpr short kItself = 0;  // the code comes back unchanged

struct Range {
    int low;   // first code of the range
    int high;  // last code of the range
    short result;
};

// The whole table, from the lowest 16-bit code to the highest, in rising order.
constexpr Range kTable[] = {
    {SHRT_MIN, -4, kItself}, {-3, -3, RTSHORT},     {-2, -1, RTENAME},
    {0, 9, RTSTR},           {10, 37, RT3DPOINT},   {38, 49, RTREAL},
    {50, 59, RTANG},         {60, 79, RTSHORT},     {80, 89, RTSTR},
    {90, 99, RTSHORT},       {100, 109, RTSTR},     {110, 139, RT3DPOINT},
    {140, 149, RTREAL},      {150, 159, RTANG},     {160, 179, RTSHORT},
    {180, 209, RTSTR},       {210, 219, RT3DPOINT}, {220, 259, kItself},
    {260, 289, RTSHORT},     {290, 299, kItself},   {300, 329, RTSTR},
    {330, 369, RTENAME},     {370, 899, kItself},   {900, 1009, RTSTR},
    {1010, 1039, RT3DPOINT}, {1040, 1049, RTREAL},  {1050, 1059, RTANG},
    {1060, 1079, RTSHORT},   {1080, 4999, kItself}, {5000, SHRT_MAX, kItself},
};

TEST(ClassifyGroupCode, TableHoldsAtBothEndsOfEveryRange) {
    int expectedLow = SHRT_MIN;
    for (const Range& range : kTable) {
        ASSERT_EQ(range.low, expectedLow) << "the test table has a gap or an overlap";
        expectedLow = range.high + 1;
        for (int code : {range.low, range.high}) {
            const short c = static_cast<short>(code);
            const short expected = range.result == kItself ? c : range.result;
            EXPECT_EQ(classifyGroupCode(c), expected)
                << "code " << code << " in the range " << range.low << ".." << range.high;
        }
    }
    EXPECT_EQ(expectedLow, SHRT_MAX + 1);
}

TEST(ClassifyGroupCode, CodesTheReadersDependOn) {
    const struct {
        short code;
        short expected;
    } cases[] = {
        {1000, RTSTR},  {1001, RTSTR},      {1070, RTSHORT}, {1071, RTSHORT}, {95, RTSHORT},
        {330, RTENAME}, {360, RTENAME},     {-1, RTENAME},   {-3, RTSHORT},   {10, RT3DPOINT},
        {210, RT3DPOINT}, {40, RTREAL},     {50, RTANG},     {-4, -4},        {370, 370},
        {1080, 1080},   {RTSTR, RTSTR},     {RTLB, RTLB},    {RTLE, RTLE},    {RTPOINT, RTPOINT},
        {RTPICKS, RTPICKS}, {RTLONG, RTLONG},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyGroupCode(c.code), c.expected) << "code " << c.code;
    }
}

}  // namespace
}  // namespace kestavor
