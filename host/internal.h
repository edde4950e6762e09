// What the host's parts share among themselves; nothing outside host/ includes it.
#ifndef KHOST_INTERNAL_H
#define KHOST_INTERNAL_H

#include "khost/host.h"

namespace khost::detail {

// --- db/allocator.cpp: every record goes through here so that the ledger sees it.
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

// --- db/groupcodes.cpp: what a DXF group code holds.
enum class GroupKind : uint8_t { None, Text, Real, Point, Int16, Int32, Int64, Handle };
GroupKind groupKind(short code);

// --- db/database.cpp: drawings, selection sets, ledger and faults back to nothing.
void resetDatabase();

// --- what the session (module loading, LISP calls) asks of the database half.
// Every open drawing, in the order opened; per-drawing messages go to each in turn.
std::vector<Drawing*> openDrawings();
// Makes an open drawing the current one.
void makeCurrent(Drawing& d);
// The current drawing, null when none is open (Host::current would make one).
extern Drawing* currentDrawing;
// Live records owned by a module that were allocated at or after mark (a value of
// Ledger::allocated() taken before): what a module still holds from one call. Empty under the
// light ledger, which keeps no list of them.
std::vector<const resbuf*> moduleRecordsSince(size_t mark);
// Taken before a call, to tell after it what the call left alive.
struct RecordMark {
    size_t allocated;   // Ledger::allocated()
    size_t moduleLive;  // Ledger::live(Owner::Module)
};
RecordMark recordMark();
// What a module left alive of the records made since the mark, one entry each: "a record of
// type 5005"; under the light ledger one entry, "3 records", when the module holds more than it
// held at the mark.
std::vector<std::string> recordsLeftSince(const RecordMark& mark);
// Adds one line to the ledger's errors.
void noteLedgerError(const std::string& text);
// The faults acedDefun and acedRegFunc obey.
bool defunRefused(const std::string& name);
bool regFuncRefused(int funcNumber);

// --- session: modules, definitions, the command line back to nothing.
void resetSession();
// Called by newDrawing and adoptDrawing once the drawing is current: every loaded module gets
// message 3 for it, as the CAD program sends when a drawing opens.
void drawingOpened(Drawing& d);

// --- db/selection.cpp: whether acedEntSel reports a pick it refuses (a handle of no entity) as
// a refused answer, which fails the input that gave it: a command's script then stops at the
// pick instead of running the command's further answers as commands. LISP's entsel, which
// gives nil for a missed pick as the CAD program does, turns it off while it asks.
extern bool pickRefusalFails;

// --- dxf/files.cpp: how many threads read or write a large drawing's entities: one a core, from 1 to 8.
unsigned workerThreads();

}  // namespace khost::detail

#endif
