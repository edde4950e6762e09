// What the database half of the host (allocator, drawings, entity operations, selection) shares
// among its own files, beyond what internal.h gives the rest of the host.
#ifndef KHOST_DB_H
#define KHOST_DB_H

#include "internal.h"

#include <string>
#include <string_view>

namespace khost::detail {

// --- allocator.cpp
// Frees every live record and forgets the ledger's records, counts and errors.
void resetLedger();

// --- groupcodes.cpp
// groupKind of the codes from kGroupKindLow up to kGroupKindHigh (excluded), for lookups that
// are made for every group of every entity operation.
constexpr short kGroupKindLow = -5;
constexpr short kGroupKindHigh = 1072;
extern const GroupKind* const groupKindTable;
inline GroupKind quickGroupKind(short c) {
    return c >= kGroupKindLow && c < kGroupKindHigh ? groupKindTable[c - kGroupKindLow] : groupKind(c);
}

// --- allocator.cpp
// copyText of the first n bytes of text, terminated: a heap block as acutRelRb frees it.
char* copyText(const char* text, size_t n);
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
// Counts one modification that would otherwise be accepted; true when it is to be refused.
bool entModRefused();
bool ssGetRefused();
// An open drawing by the first word of an entity name; null when none has that id.
Drawing* drawingById(int32_t id);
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
