// What the host's own source files share among themselves; nothing outside host/src includes it.
#ifndef KHOST_SRC_INTERNAL_H
#define KHOST_SRC_INTERNAL_H

#include "khost/host.h"

namespace khost::detail {

// --- allocator.cpp: every record goes through here so that the ledger sees it.
// A new record of the type, value zeroed, no successor; null when an allocation fault fires.
resbuf* newRecord(short type, Owner owner);
// Releases a chain the host made for itself or lent (no ownership check), texts included.
void releaseRecords(resbuf* chain);
// Marks every record of a chain as owned by owner.
void setOwner(resbuf* chain, Owner owner);
// A heap copy of a text, as acutRelRb frees it.
char* copyText(const char* text);
// True when a record of this type code holds a heap text that is released with it.
bool holdsText(short code);

// --- groupcodes.cpp: what a DXF group code holds.
enum class GroupKind { None, Text, Real, Point, Int16, Int32, Int64, Handle };
GroupKind groupKind(short code);

// --- database: drawings, selection sets, ledger and faults back to nothing.
void resetDatabase();

// --- session: modules, definitions, the command line back to nothing.
void resetSession();

}  // namespace khost::detail

#endif
