// What the host's parts share among themselves; nothing outside host/ includes it.
#ifndef KHOST_INTERNAL_H
#define KHOST_INTERNAL_H

#include "khost/host.h"

#include <cstdint>
#include <cstring>
#include <string>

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
// groupKind of every code by the code's 16 bits, for the lookups that are made for every group of
// every entity operation.
extern const GroupKind* const groupKindTable;
inline GroupKind quickGroupKind(short c) { return groupKindTable[static_cast<uint16_t>(c)]; }
// The same with the table at hand, for loops over many groups: groupKindTable read once.
inline GroupKind quickGroupKind(short c, const GroupKind* table) { return table[static_cast<uint16_t>(c)]; }

// --- db/allocator.cpp: the texts of records.
// Texts of released records, kept by size to be handed out again instead of going back to the
// heap: a call makes and frees some thirty texts, more than the C library keeps at hand. They
// stay heap blocks of their full size, so a module may free one or put its own in its place, as
// with any record's text. Class c holds blocks of at least 16 * c usable bytes. The address
// sanitizer builds keep none, so that a text read after its release is caught there.
struct TextPool {
    static constexpr size_t kClasses = 16;  // blocks of 16 to 255 usable bytes, by 16s
    static constexpr size_t kPerClass = 256;
    size_t count[kClasses];
    char* blocks[kClasses][kPerClass];
};
extern TextPool textPool;
// A new heap block of at least n bytes, from the C library.
char* newTextBlock(size_t n);

// memcpy, with the short texts that records mostly hold (names, handles, a property) copied in
// place: overlapping moves of 8, 4 or 1 bytes, where the library's call costs more than the copy.
inline void copyBytes(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n != 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n != 0) {
        std::memcpy(to, from, n);
    }
}

// copyText of the first n bytes of text, terminated: a heap block as acutRelRb frees it; null
// when there is no memory. Inline: entget copies every text of an entity.
inline char* copyText(const char* text, size_t n) {
    const size_t c = (n + 16) / 16;  // the class that holds n + 1 bytes
    char* copy;
    if (c < TextPool::kClasses && textPool.count[c] != 0) {
        copy = textPool.blocks[c][--textPool.count[c]];
    } else {
        copy = newTextBlock(c < TextPool::kClasses ? c * 16 : n + 1);
        if (copy == nullptr) return nullptr;
    }
    copyBytes(copy, text, n);
    copy[n] = '\0';
    return copy;
}
// n new records linked into one chain, each of type 0, zeroed and counted by the allocation
// fault in turn, as n calls of newRecord would be; null (and nothing left) when one fails.
resbuf* newRecords(size_t n, Owner owner);
// Releases each of the records that is still live and lent, one at a time, and leaves the
// others alone: after a call, what is left of its argument chain, whose links the module may
// have changed. One ledger lookup a record.
void releaseLentRecords(resbuf* const* records, size_t count);

// --- db/drawing.cpp: whether names are folded as double-byte text now: in the current
// drawing's code page, or in the default ANSI_949 when no drawing is open.
bool currentIsDbcs();

// --- db/database.cpp: drawings, selection sets, ledger and faults back to nothing.
void resetDatabase();
// Why the last entity operation or selection refused its request (empty after a success): the
// host's commands and the object model tell the user; a module sees only the status.
const std::string& lastRefusal();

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

// --- runtime/loader.cpp and autolisp/calls.cpp: loaded modules, as the call path of LISP into
// module functions and the runtime's commands and messages both use them.
// One module the host loaded (or attached, when it is linked into the process).
struct LoadedModule {
    std::string path;                // empty for an attached module
    void* library = nullptr;         // the library handle; null for an attached module
    AcrxEntryPointFunc entry = nullptr;
    AcrxGetApiVersionFunc version = nullptr;
    SetAcrxPtpFunc ptp = nullptr;
    int32_t apiVersion = 0;          // the module's answer to the handshake
    ModuleInfo info;                 // its file and what it asked of the dynamic linker

    // The packet of message 1 and 2: the module's application id. The address of this object,
    // which does not move while the module is loaded.
    void* appId() { return this; }
};

// The module a message is being delivered to, or null outside a message.
LoadedModule* activeModule();
// Delivers one message to one module, with it marked active for the call.
int32_t deliver(LoadedModule& m, int32_t msg, void* pkt);
// Marks a module active (the one being messaged or running a command) for a scope.
class ActiveScope {
public:
    explicit ActiveScope(LoadedModule* m);
    ~ActiveScope();
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    LoadedModule* previous_;
};
// Runs a command's function: its module active, no LISP call in progress.
void runCommandFunction(AcEdFunctionPtr fn, LoadedModule* m);
// Takes back a module's LISP definitions and registered functions when it goes (calls.cpp).
void forgetDefinitions(const LoadedModule* m);
// Definitions, registered functions and the call in progress back to nothing (calls.cpp).
void resetDefinitions();

// --- runtime/cmdline.cpp: what a module prints, as the loader (its sign-on) and the call path
// of LISP (a call's notice and messages) mark it.
// What a module's output is at the moment (Host::setNoticesHidden, Host::callMessages).
enum class ModuleOutput {
    Other,
    Notice,       // its sign-on, while it initialises
    CallNotice,   // a LISP call of it, before it took its arguments
    CallMessage,  // a LISP call of it, after it took them
};
// The module took its call's arguments: what it prints from now on is no notice.
void noteArgumentsTaken();
struct ModuleOutputAccess;

// Puts what the module's output is in place for a scope; the one it replaced is back
// afterwards. A call scope (name: the function) counts the call when it printed a message, and
// prints what its notice held back when it never took its arguments.
class ModuleOutputScope {
public:
    explicit ModuleOutputScope(ModuleOutput what, const std::string* function = nullptr);
    ~ModuleOutputScope();
    ModuleOutputScope(const ModuleOutputScope&) = delete;
    ModuleOutputScope& operator=(const ModuleOutputScope&) = delete;

private:
    ModuleOutput saved_;
    const std::string* function_;
    std::string held_;     // what the call's notice printed while notices are hidden
    std::string message_;  // what the call printed after taking its arguments
    ModuleOutputScope* outer_;
    friend struct ModuleOutputAccess;
    friend void noteArgumentsTaken();
};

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
