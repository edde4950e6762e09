// What the database half of the host (allocator, drawings, entity operations, selection) shares
// among its own files, beyond what internal.h gives the rest of the host.
#ifndef KHOST_DB_H
#define KHOST_DB_H

#include "internal.h"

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

// --- groupcodes.cpp
// groupKind of every code by the code's 16 bits, for the lookups that are made for every group of
// every entity operation.
extern const GroupKind* const groupKindTable;
inline GroupKind quickGroupKind(short c) { return groupKindTable[static_cast<uint16_t>(c)]; }
// The same with the table at hand, for loops over many groups: groupKindTable read once.
inline GroupKind quickGroupKind(short c, const GroupKind* table) { return table[static_cast<uint16_t>(c)]; }

// --- allocator.cpp: the texts of records.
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
const std::string& lastRefusal();

// --- selection.cpp
void resetSelectionSets();
// Wildcard match as acutWcMatch does it, without regard to case unless ignoreCase is false
// (LISP's wcmatch); dbcs: the text is in a double-byte code page, so a lead byte and its trail
// byte are one character.
bool wcMatch(const std::string& text, const std::string& pattern, bool dbcs, bool ignoreCase = true);
// The characters that make a pattern more than a plain name: wildcards, escape, sets and
// alternatives. A pattern without any of them matches its own text only.
constexpr const char kWildcardChars[] = "`*?#@.[]~,";

// --- drawing.cpp
// True for the double-byte code pages (932, 936, 949, 950, 1361).
bool isDbcsCodePage(const std::string& codePage);
// A name folded to upper case for comparison, as the drawing's tables, the command stack, LISP
// symbols and definitions compare names: ASCII letters only, and in a double-byte code page a
// lead byte and its trail byte are one character, never folded. The one fold of the host.
std::string foldName(const std::string& name, bool dbcs);
// In a double-byte code page, a byte that starts a character of two (its trail byte may look
// like an ASCII letter, a backslash or a quote, and is none of them).
inline bool isLeadByte(unsigned char c, bool dbcs) { return dbcs && c >= 0x81 && c <= 0xFE; }
// A byte that can end such a character in any of the double-byte code pages: never a control
// character, a blank or a quote, but a backslash may be one.
inline bool isTrailByte(unsigned char c) { return c >= 0x40 && c != 0x7F && c != 0xFF; }
// Whether the bytes at i start a character of two.
inline bool startsPair(std::string_view s, size_t i, bool dbcs) {
    return isLeadByte(static_cast<unsigned char>(s[i]), dbcs) && i + 1 < s.size() &&
           isTrailByte(static_cast<unsigned char>(s[i + 1]));
}
// Whether names are folded as double-byte text now: in the current drawing's code page, or in
// the default ANSI_949 when no drawing is open.
bool currentIsDbcs();
// foldName(a, dbcs) == foldName(b, dbcs), without making either.
bool sameFoldedName(const std::string& a, const std::string& b, bool dbcs);
bool sameFoldedName(const char* a, size_t na, const char* b, size_t nb, bool dbcs);

// One item of extended data as Entity::xdataSize counts it: its code and its value.
size_t xdataItemSize(const Group& g);
// A vertex, attribute or end marker: part of the POLYLINE or INSERT before it, not an entity
// of its own for entlast and the whole-drawing selection.
inline bool isSubEntity(const Entity& e) {
    return e.type == "VERTEX" || e.type == "ATTRIB" || e.type == "SEQEND";
}

}  // namespace khost::detail

#endif
