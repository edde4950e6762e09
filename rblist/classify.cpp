// Folding of DXF group codes and result type codes into one family: the result type of the value
// that a record of a given type code holds.
#include "rblist/resbuf_list.h"

namespace kestavor {

namespace {

// One row per range of group codes: codes from `low` up to the next row's `low` give `result`;
// a result of 0 means the code comes back unchanged. Rows rise by `low`.
struct GroupRange {
    short low;
    short result;
};

constexpr GroupRange kRanges[] = {
    {0, RTSTR},       {10, RT3DPOINT},  {38, RTREAL},  {50, RTANG},     {60, RTSHORT},
    {80, RTSTR},      {90, RTSHORT},    {100, RTSTR},  {110, RT3DPOINT}, {140, RTREAL},
    {150, RTANG},     {160, RTSHORT},   {180, RTSTR},  {210, RT3DPOINT}, {220, 0},
    {260, RTSHORT},   {290, 0},         {300, RTSTR},  {330, RTENAME},  {370, 0},
    {900, RTSTR},     {1010, RT3DPOINT}, {1040, RTREAL}, {1050, RTANG},  {1060, RTSHORT},
    {1080, 0},
};

}  // namespace

short classifyGroupCode(short c) {
    if (c >= RTNONE) return c;
    if (c == -3) return RTSHORT;
    if (c == -2 || c == -1) return RTENAME;
    if (c < 0) return c;
    short result = c;
    for (const GroupRange& range : kRanges) {
        if (c < range.low) break;
        result = range.result != 0 ? range.result : c;
    }
    return result;
}

}  // namespace kestavor
