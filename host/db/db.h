// What the database part of the host (allocator, drawings, entity operations, selection) shares
// among its own files, beyond what internal.h gives the rest of the host.
#ifndef KHOST_DB_H
#define KHOST_DB_H

#include "internal.h"
#include "khost/text.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Paths taken rarely (refusals, faults, forms of value a file seldom stores) kept out of the way
// of the common ones.
#if defined(__GNUC__)
#define KHOST_COLD __attribute__((noinline, cold))
#else
#define KHOST_COLD
#endif

namespace khost::detail {

// --- allocator.cpp
// Frees every live record and forgets the ledger's records, counts and errors.
void resetLedger();

// --- database.cpp: the faults as the entity operations and the allocator consult them.
// > 0: record allocations left until the one that fails (Faults::failAllocation).
extern int allocationCountdown;
// Counts one record allocation; true when it is the one that is to fail. Inline: every record
// made asks.
inline bool allocationFails() { return allocationCountdown > 0 && --allocationCountdown == 0; }
// Modifications still to be refused (Faults::refuseEntMod); -1: every one.
extern int entModRefusals;
// Counts one modification that would otherwise be accepted; true when it is to be refused.
inline bool entModRefused() {
    if (entModRefusals == 0) return false;
    if (entModRefusals > 0) --entModRefusals;
    return true;
}
bool ssGetRefused();
// An open drawing by the first word of an entity name; null when none has that id. The current
// one is asked first: names mostly name its entities, and every entity operation asks.
Drawing* drawingByIdAmongAll(int32_t id);
inline Drawing* drawingById(int32_t id) {
    Drawing* c = currentDrawing;
    return c != nullptr && c->id() == id ? c : drawingByIdAmongAll(id);
}
// Why the last entity operation or selection refused its request (empty after a success).
// Tests read it to tell one refusal from another; the module sees only the status.
void setLastRefusal(std::string why);
// The same for before + the n bytes of name + after, put together when it is asked for; before
// and after must last (literals), and name is a symbol name (at most 255 bytes).
void setLastRefusal(const char* before, const char* name, size_t n, const char* after);
void clearLastRefusal();

// --- selection.cpp
void resetSelectionSets();

// One item of extended data as Entity::xdataSize counts it: its code and its value.
size_t xdataItemSize(const Group& g);
// A vertex, attribute or end marker: part of the POLYLINE or INSERT before it, not an entity
// of its own for entlast and the whole-drawing selection.
inline bool isSubEntity(const Entity& e) {
    return e.type == "VERTEX" || e.type == "ATTRIB" || e.type == "SEQEND";
}

}  // namespace khost::detail

#endif
