// What each DXF group code holds, after the DXF reference's table of group code value types.
// Entity data, extended data, files and result buffers all follow this one table, so that a
// record's value and whether it owns a text never disagree.
#include "db/db.h"

namespace khost::detail {
namespace {

constexpr GroupKind kindOf(short c) {
    // Codes that only appear in entget, entmod and filter lists.
    if (c == -1 || c == -2) return GroupKind::Handle;  // entity names
    if (c == -4) return GroupKind::Text;                // filter operator
    if (c < 0) return GroupKind::None;                  // -3 marker, -5 reactors and the rest

    if (c <= 9) return GroupKind::Text;                 // 0-9: type, text, names, handle (5)
    // 10-39: points; only the x code of a point holds the whole point, the y and z codes of
    // points that were read apart, elevation (38) and thickness (39) are reals.
    if (c <= 18) return GroupKind::Point;
    if (c <= 59) return GroupKind::Real;                // 19-39 and 40-59
    if (c <= 79) return GroupKind::Int16;
    if (c <= 89) return GroupKind::None;
    if (c <= 99) return GroupKind::Int32;
    if (c == 100 || c == 102 || c == 105) return GroupKind::Text;
    if (c <= 109) return GroupKind::None;
    if (c <= 112) return GroupKind::Point;
    if (c <= 149) return GroupKind::Real;               // 113-139 coordinates, 140-149 reals
    if (c <= 159) return GroupKind::None;
    if (c <= 169) return GroupKind::Int64;
    if (c <= 179) return GroupKind::Int16;
    if (c <= 209) return GroupKind::None;
    if (c == 210) return GroupKind::Point;
    if (c <= 239) return GroupKind::Real;
    if (c <= 269) return GroupKind::None;
    if (c <= 299) return GroupKind::Int16;              // 270-289, and 290-299 booleans
    if (c <= 319) return GroupKind::Text;               // 300-309, 310-319 binary as hex
    if (c <= 369) return GroupKind::Handle;
    if (c <= 389) return GroupKind::Int16;
    if (c <= 399) return GroupKind::Handle;
    if (c <= 409) return GroupKind::Int16;
    if (c <= 419) return GroupKind::Text;
    if (c <= 429) return GroupKind::Int32;
    if (c <= 439) return GroupKind::Text;
    if (c <= 459) return GroupKind::Int32;
    if (c <= 469) return GroupKind::Real;
    if (c <= 479) return GroupKind::Text;
    if (c <= 481) return GroupKind::Handle;
    if (c == 999) return GroupKind::Text;               // comment
    if (c < 1000) return GroupKind::None;
    // Extended data: 1000-1009 texts (1004 binary as hex, 1005 a handle kept as its text),
    // 1010-1013 points, the rest of 1010-1059 their coordinates and reals.
    if (c <= 1009) return GroupKind::Text;
    if (c <= 1013) return GroupKind::Point;
    if (c <= 1059) return GroupKind::Real;
    if (c <= 1070) return GroupKind::Int16;
    if (c == 1071) return GroupKind::Int32;
    return GroupKind::None;
}

// Int64 values travel as their decimal text so that they stay exact.
constexpr bool kindHoldsText(GroupKind k) { return k == GroupKind::Text || k == GroupKind::Int64; }

// Every code's kind, by the code's 16 bits: those below -5 and from 1072 on hold no value.
constexpr int kKindsLow = -5;
constexpr int kKindsHigh = 1072;
static_assert(kindOf(kKindsLow - 1) == GroupKind::None && kindOf(-32768) == GroupKind::None &&
                  kindOf(kKindsHigh) == GroupKind::None && kindOf(32767) == GroupKind::None,
              "codes outside the range hold no value");
struct KindTable {
    GroupKind kinds[1 << 16] = {};  // GroupKind::None
    constexpr KindTable() {
        for (int c = kKindsLow; c < kKindsHigh; ++c) kinds[static_cast<uint16_t>(c)] = kindOf(static_cast<short>(c));
    }
};

// Made by the compiler, so that it is there before any other object is initialised.
constexpr KindTable kTable;

}  // namespace

const GroupKind* const groupKindTable = kTable.kinds;

GroupKind groupKind(short c) { return kTable.kinds[static_cast<uint16_t>(c)]; }

bool holdsText(short code) {
    if (code == RTSTR || code == RTDXF0) return true;
    return kindHoldsText(groupKind(code));
}

}  // namespace khost::detail
