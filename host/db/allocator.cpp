// The result-buffer allocator and its ledger. Every record the host hands out or lends is made
// here and every release is checked here, so that a module's wrong release is refused and
// recorded instead of corrupting the heap.
//
// Records live in slabs of fixed slots. A slot holds its record behind a head of its own, the
// record's state (free, live, released) and owner, so that checking a release is a lookup of the
// address among the slabs and a read beside the record that the release reads anyway. Beyond
// the heads and the counts by owner, which are all that the checks need, the full ledger keeps
// the live records in the order they were made, so that what a module left alive after a call
// is named record by record; the light one only counts them. Texts stay heap blocks: a module
// frees them with the record.
#include "db/db.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#include <malloc.h>
#define KHOST_BLOCK_SIZE(p) _msize(p)
#else
#include <malloc.h>
#define KHOST_BLOCK_SIZE(p) malloc_usable_size(p)
#endif

#if defined(__GNUC__)
#define KHOST_PREFETCH(p) __builtin_prefetch(p, 1)
#define KHOST_LIKELY(c) __builtin_expect(!!(c), 1)
#else
#define KHOST_PREFETCH(p) ((void)(p))
#define KHOST_LIKELY(c) (c)
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KHOST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KHOST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#define KHOST_REDZONE 1
#else
#define KHOST_POISON(p, n) ((void)(p), (void)(n))
#define KHOST_UNPOISON(p, n) ((void)(p), (void)(n))
#define KHOST_REDZONE 0
#endif

namespace khost {
namespace {

// Released records keep their slot for a while, so that a second release of the same pointer
// is recognised as such and is never mistaken for a record that reused the address: a slot is
// reused only once more than kQuarantine records were released after it. Under the address
// sanitizer released and unused records are poisoned, so a module that reads one is caught, and
// each record is followed by a poisoned gap, so reading past a record is caught too.
//
// The sanitizer builds, made to find such faults, hold 65,536 released records back. The others
// hold 4,096: the records in turn then stay in the processor's cache (some 260 KB), where 65,536
// made every new record a cache miss, for about 15 % of a job that writes every entity; a second
// release is still recognised as long as fewer than 4,096 records were released in between,
// many more than one of the module's calls releases.
constexpr size_t kQuarantine = KHOST_REDZONE ? 1 << 16 : 1 << 12;
constexpr uint32_t kSlabShift = 12;
constexpr uint32_t kSlotsPerSlab = 1u << kSlabShift;
constexpr size_t kRecordBytes = sizeof(resbuf);
constexpr uint32_t kNone = UINT32_MAX;

enum SlotState : uint8_t { kFree = 0, kLive, kReleased };

// The head of a slot, before its record. The full ledger links the live records through their
// heads in the order they were made.
struct Head {
    uint16_t word;  // the slot's state in the low byte, its record's owner in the high one
    uint32_t prev;  // full ledger: slot ids of the live records made before and after it
    uint32_t next;
    uint64_t serial;  // full ledger: value of the allocation counter when it was made
};

// A slot is its head, its record and, under the address sanitizer, a poisoned gap, in a power
// of two bytes, so that finding a record's slot from its address takes a shift and a mask.
constexpr size_t kGapBytes = KHOST_REDZONE ? 16 : 0;
constexpr size_t kRecordOffset = (sizeof(Head) + alignof(resbuf) - 1) / alignof(resbuf) * alignof(resbuf);
constexpr size_t slotShift(size_t bytes) { return bytes <= 1 ? 0 : 1 + slotShift((bytes + 1) / 2); }
constexpr size_t kStrideShift = slotShift(kRecordOffset + kRecordBytes + kGapBytes);
constexpr size_t kStride = size_t(1) << kStrideShift;
constexpr size_t kSlabBytes = kSlotsPerSlab * kStride;
static_assert(kRecordOffset + kRecordBytes + kGapBytes <= kStride && kStride % alignof(resbuf) == 0,
              "a slot holds its head and an aligned record");

constexpr uint16_t wordOf(SlotState st, Owner o) { return static_cast<uint16_t>(st | static_cast<unsigned>(o) << 8); }
inline SlotState stateOf(uint16_t word) { return static_cast<SlotState>(word & 0xFF); }
inline unsigned ownerIn(uint16_t word) { return word >> 8; }
// Live and not lent, so that a module may release it: the owners that may differ in one bit.
static_assert(static_cast<int>(Owner::Host) == 0 && static_cast<int>(Owner::Module) == 2 &&
              static_cast<int>(Owner::Lent) == 1, "one bit tells the host's and a module's records apart");
inline bool mayRelease(uint16_t word) {
    return (word & ~wordOf(kFree, Owner::Module)) == wordOf(kLive, Owner::Host);
}

inline Head& headOf(const resbuf* rb) {
    return *reinterpret_cast<Head*>(reinterpret_cast<uintptr_t>(rb) - kRecordOffset);
}

struct Slab {
    uintptr_t begin;  // its first record
    uintptr_t bytes;  // kSlabBytes; 0 for no slab at all, which holds no address
    uint32_t first;   // id of its first slot
};

struct LedgerState {
    std::vector<Slab> slabs;  // by address
    Slab lastSlab{0, 0, 0};   // that of the last lookup: records of one chain share slabs
    std::vector<unsigned char*> memory;  // by first slot id / kSlotsPerSlab
    uint32_t slotCount = 0;
    uint32_t fresh = 0;       // slots handed out at least once
    // Released slot ids, oldest first, in a ring whose size is a power of two: the quarantine
    // and the free list in one. New records take the oldest once more than kQuarantine wait.
    std::vector<uint32_t> released;
    size_t rHead = 0;
    size_t rCount = 0;
    // The full ledger: the live records, linked through their heads in allocation order, so
    // that moduleRecordsSince walks back from the newest and costs the records made since its
    // mark. Unused under the light ledger.
    uint32_t liveHead = kNone;
    uint32_t liveTail = kNone;
    size_t liveCount[3] = {0, 0, 0};
    size_t allocated = 0;
    std::vector<std::string> errors;
};

// At namespace scope rather than made on first use: every record made and released asks for
// it, and a first-use check on each of those costs more than the ledger's own work. Nothing in
// the host makes records before its objects are initialised.
LedgerState ledgerState;
// Which ledger is kept; not part of the state that a reset forgets.
bool fullLedger = true;

LedgerState& state() { return ledgerState; }

size_t ownerIndex(Owner o) { return static_cast<size_t>(o); }

inline resbuf* recordIn(unsigned char* const* memory, uint32_t id) {
    return reinterpret_cast<resbuf*>(memory[id >> kSlabShift] + ((id & (kSlotsPerSlab - 1)) << kStrideShift) +
                                     kRecordOffset);
}

inline resbuf* recordAt(uint32_t id) { return recordIn(ledgerState.memory.data(), id); }

// slotIn for a pointer outside the slab of the last lookup, which becomes the slab it lies in.
KHOST_COLD uint32_t slotOfElsewhere(uintptr_t p, Slab& last) {
    LedgerState& s = state();
    auto it = std::upper_bound(s.slabs.begin(), s.slabs.end(), p,
                               [](uintptr_t a, const Slab& b) { return a < b.begin; });
    if (it == s.slabs.begin()) return kNone;
    --it;
    const uintptr_t offset = p - it->begin;
    if (offset >= kSlabBytes || (offset & (kStride - 1)) != 0) return kNone;
    s.lastSlab = *it;
    last = *it;
    return it->first + static_cast<uint32_t>(offset >> kStrideShift);
}

// The slot id of a pointer to one of the host's records, looked up first in last, the slab of
// the last lookup (a copy that a caller may hold, since records of one chain share slabs);
// kNone for any other pointer. A record's head may be read only once this has found it.
inline uint32_t slotIn(Slab& last, const resbuf* rb) {
    const auto p = reinterpret_cast<uintptr_t>(rb);
    const uintptr_t offset = p - last.begin;  // wraps to a large value below the slab
    if (KHOST_LIKELY(offset < last.bytes)) {
        if ((offset & (kStride - 1)) != 0) return kNone;
        return last.first + static_cast<uint32_t>(offset >> kStrideShift);
    }
    if (ledgerState.slabs.empty()) return kNone;
    return slotOfElsewhere(p, last);
}

inline uint32_t slotOf(const resbuf* rb) { return slotIn(ledgerState.lastSlab, rb); }

// The head of a live record; null for any other pointer.
const Head* liveHead(const resbuf* rb) {
    if (slotOf(rb) == kNone) return nullptr;
    const Head& h = headOf(rb);
    return stateOf(h.word) == kLive ? &h : nullptr;
}

bool wasReleased(const resbuf* rb) { return slotOf(rb) != kNone && stateOf(headOf(rb).word) == kReleased; }

KHOST_COLD bool addSlab() {
    LedgerState& s = state();
    // Zeroed, so that every head reads as free until its slot is handed out.
    auto* memory = static_cast<unsigned char*>(std::calloc(kSlotsPerSlab, kStride));
    if (memory == nullptr) return false;
    if (KHOST_REDZONE) {
        for (uint32_t i = 0; i < kSlotsPerSlab; ++i)
            KHOST_POISON(memory + i * kStride + kRecordOffset, kStride - kRecordOffset);
    }
    Slab slab{reinterpret_cast<uintptr_t>(memory) + kRecordOffset, kSlabBytes, s.slotCount};
    s.slabs.insert(std::upper_bound(s.slabs.begin(), s.slabs.end(), slab.begin,
                                    [](uintptr_t a, const Slab& b) { return a < b.begin; }),
                   slab);
    s.memory.push_back(memory);
    s.slotCount += kSlotsPerSlab;
    return true;
}

// A slot for a new record: the oldest released one once the quarantine is over-full, else one
// never used, else one of a new slab.
inline uint32_t takeSlot() {
    LedgerState& s = ledgerState;
    if (s.rCount > kQuarantine) {
        const size_t mask = s.released.size() - 1;
        const uint32_t* ring = s.released.data();
        const uint32_t id = ring[s.rHead];
        s.rHead = (s.rHead + 1) & mask;
        --s.rCount;
        if (KHOST_REDZONE) {
            // Released slots have left the cache long ago in a quarantine this long: fetch the
            // next one while this one is filled, since records are mostly made in runs. The
            // shorter one stays in the cache.
            KHOST_PREFETCH(&headOf(recordAt(ring[s.rHead])));
        }
        return id;
    }
    if (KHOST_LIKELY(s.fresh < s.slotCount) || addSlab()) return s.fresh++;
    return kNone;
}

// Doubles the ring of released slots, oldest first again, with the pending ids written after
// the last of them.
KHOST_COLD void growReleased(size_t pending = 0) {
    LedgerState& s = state();
    std::vector<uint32_t> bigger(s.released.empty() ? 2 * kQuarantine : 2 * s.released.size());
    const size_t mask = s.released.size() - 1;
    for (size_t i = 0; i < s.rCount + pending; ++i) bigger[i] = s.released[(s.rHead + i) & mask];
    s.released.swap(bigger);
    s.rHead = 0;
}

// The full ledger: a new record, of slot id and head h, joins the end of the list of live records.
inline void trackMade(unsigned char* const* memory, Head& h, uint32_t id, size_t serial, uint32_t& head,
                      uint32_t& tail) {
    h.serial = serial;
    h.prev = tail;
    h.next = kNone;
    if (tail != kNone) headOf(recordIn(memory, tail)).next = id;
    else head = id;
    tail = id;
}

// The full ledger: a released record leaves the list of live records.
inline void trackGone(unsigned char* const* memory, const Head& h, uint32_t& head, uint32_t& tail) {
    if (h.prev != kNone) headOf(recordIn(memory, h.prev)).next = h.next;
    else head = h.next;
    if (h.next != kNone) headOf(recordIn(memory, h.next)).prev = h.prev;
    else tail = h.prev;
}

// newRecord, inline for the module's operations that make records one at a time.
inline resbuf* makeRecord(short type, Owner owner) {
    if (detail::allocationFails()) return nullptr;
    const uint32_t id = takeSlot();
    if (id == kNone) return nullptr;
    LedgerState& s = ledgerState;
    resbuf* rb = recordAt(id);
    KHOST_UNPOISON(rb, kRecordBytes);
    std::memset(static_cast<void*>(rb), 0, kRecordBytes);
    rb->restype = type;
    Head& h = headOf(rb);
    h.word = wordOf(kLive, owner);
    if (fullLedger) trackMade(s.memory.data(), h, id, s.allocated, s.liveHead, s.liveTail);
    ++s.allocated;
    ++s.liveCount[ownerIndex(owner)];
    return rb;
}

std::string describe(const resbuf* rb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(rb));
    return buf;
}

// detail::holdsText of every type code, looked up by the code's 16 bits with no range to check:
// each record released asks. Only the codes of entity data and result buffers hold texts, so
// the lines of the table that are read stay in the cache.
struct TextCodes {
    bool texts[1 << 16] = {};
    TextCodes() {
        for (int c = -8; c < 5040; ++c) texts[static_cast<uint16_t>(c)] = detail::holdsText(static_cast<short>(c));
    }
};

const TextCodes textCodes;

inline bool holdsText(short code) { return textCodes.texts[static_cast<uint16_t>(code)]; }

}  // namespace

namespace detail {
TextPool textPool = {};

KHOST_COLD char* newTextBlock(size_t n) { return static_cast<char*>(std::malloc(n)); }
}  // namespace detail

namespace {

using detail::textPool;
using detail::TextPool;

// Puts a released text into the pool, or frees it. Its class is asked of the C library, since a
// module may have freed the host's text and put a block of its own in its place, even one that
// the heap gave back at the same address with less room: only the heap knows a block's size.
inline void releaseText(char* text) {
    if (text == nullptr) return;
    if (!KHOST_REDZONE) {
        const size_t c = KHOST_BLOCK_SIZE(text) / 16;
        if (c - 1 < TextPool::kClasses - 1 && textPool.count[c] < TextPool::kPerClass) {  // 1 to 15
            textPool.blocks[c][textPool.count[c]++] = text;
            return;
        }
    }
    std::free(text);
}

void freeTextPool() {
    for (size_t c = 0; c < TextPool::kClasses; ++c) {
        for (size_t i = 0; i < textPool.count[c]; ++i) std::free(textPool.blocks[c][i]);
        textPool.count[c] = 0;
    }
}

// Frees a live record's text and retires the record into the quarantine.
inline void retire(resbuf* rb, uint32_t id) {
    LedgerState& s = ledgerState;
    if (holdsText(rb->restype)) releaseText(rb->resval.rstring);
    Head& h = headOf(rb);
    --s.liveCount[ownerIn(h.word)];
    h.word = static_cast<uint16_t>((h.word & 0xFF00) | kReleased);
    if (fullLedger) trackGone(s.memory.data(), h, s.liveHead, s.liveTail);
    KHOST_POISON(rb, kRecordBytes);
    if (s.rCount == s.released.size()) growReleased();
    s.released[(s.rHead + s.rCount) & (s.released.size() - 1)] = id;
    ++s.rCount;
}

// Records why the record at index of a chain may not be released by a module.
KHOST_COLD void noteRefusedRelease(const char* who, size_t index, const resbuf* p, const char* fault) {
    state().errors.push_back(std::string(who) + ": record " + std::to_string(index) +
                             " of the chain (" + describe(p) + ")" + fault);
}

// Why the record p of slot id, which failed the check of a release after the count records of
// the chain from rb, may not be released; puts those records, which the check released, back.
// A record the check met before in the same chain is one of them: the chain links back.
KHOST_COLD const char* refuseRelease(resbuf* rb, size_t count, const resbuf* p, uint32_t id) {
    bool metBefore = false;
    for (size_t i = 0; i < count; ++i, rb = rb->rbnext) {
        KHOST_UNPOISON(rb, kRecordBytes);
        Head& h = headOf(rb);
        h.word = static_cast<uint16_t>((h.word & 0xFF00) | kLive);
        metBefore = metBefore || rb == p;
    }
    if (metBefore) return " links back into its own chain";
    if (id == kNone) return " is not a record of the host";
    const Head& h = headOf(p);
    if (stateOf(h.word) == kReleased) return " was already released";
    if (stateOf(h.word) == kFree) return " is not a record of the host";
    return " is lent by the host and must not be released";
}

// Releases every record from rb to the end of its chain, with its text, once it has checked that
// a module may release each: live, not lent, and met once. One walk checks and releases each
// record, its text noted to be freed at the end; at the first that fails, the records it
// released are put back, nothing is freed, the fault is recorded as a ledger error and the
// answer is false. What the walk changes is held in locals, since the stores to heads could
// otherwise alias the ledger, and written back once.
bool releaseChecked(resbuf* rb, const char* who) {
    LedgerState& s = ledgerState;
    Slab slab = s.lastSlab;
    size_t base = s.rHead + s.rCount;  // where the ring takes the released ids
    size_t room = s.released.size() - s.rCount;
    uint32_t* ring = s.released.data();
    size_t mask = s.released.size() - 1;
    size_t fromModule = 0;  // the others are the host's own: a lent record is refused
    constexpr size_t kRoom = 128;  // texts freed at the end; those beyond, after a second walk
    char* texts[kRoom];
    size_t textCount = 0;  // texts of the chain; those up to kRoom are in texts
    size_t count = 0;
    for (resbuf* p = rb; p != nullptr; ++count) {
        const uint32_t id = slotIn(slab, p);
        if (!KHOST_LIKELY(id != kNone && mayRelease(headOf(p).word))) {
            noteRefusedRelease(who, count, p, refuseRelease(rb, count, p, id));
            return false;
        }
        Head& h = headOf(p);
        const uint16_t word = h.word;
        fromModule += word >> 9;  // the owner's bit of Owner::Module
        static_assert(kReleased == kLive + 1, "a live record is marked released by one step");
        h.word = static_cast<uint16_t>(word + 1);
        if (!KHOST_LIKELY(count < room)) {
            growReleased(count);
            base = s.rHead + s.rCount;
            room = s.released.size() - s.rCount;
            ring = s.released.data();
            mask = s.released.size() - 1;
        }
        ring[(base + count) & mask] = id;
        if (holdsText(p->restype)) {
            if (KHOST_LIKELY(textCount < kRoom)) texts[textCount] = p->resval.rstring;
            ++textCount;
        }
        resbuf* next = p->rbnext;
        KHOST_POISON(p, kRecordBytes);
        p = next;
    }
    // Settled: the ledger's counts and the quarantine, then the full ledger's list, then texts.
    s.rCount += count;
    s.liveCount[ownerIndex(Owner::Module)] -= fromModule;
    s.liveCount[ownerIndex(Owner::Host)] -= count - fromModule;
    if (fullLedger || textCount > kRoom) {
        unsigned char* const* memory = s.memory.data();
        size_t seen = 0;
        for (resbuf* p = rb; p != nullptr;) {
            KHOST_UNPOISON(p, kRecordBytes);
            if (fullLedger) trackGone(memory, headOf(p), s.liveHead, s.liveTail);
            if (holdsText(p->restype) && seen++ >= kRoom) releaseText(p->resval.rstring);
            resbuf* next = p->rbnext;
            KHOST_POISON(p, kRecordBytes);
            p = next;
        }
    }
    if (textCount > kRoom) textCount = kRoom;
    for (size_t i = 0; i < textCount; ++i) releaseText(texts[i]);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ledger

size_t Ledger::live() const {
    const LedgerState& s = state();
    return s.liveCount[0] + s.liveCount[1] + s.liveCount[2];
}

size_t Ledger::live(Owner owner) const { return state().liveCount[ownerIndex(owner)]; }

bool Ledger::isLive(const resbuf* rb) const { return liveHead(rb) != nullptr; }

std::optional<Owner> Ledger::ownerOf(const resbuf* rb) const {
    const Head* h = liveHead(rb);
    if (h == nullptr) return std::nullopt;
    return static_cast<Owner>(ownerIn(h->word));
}

size_t Ledger::allocated() const { return state().allocated; }

const std::vector<std::string>& Ledger::errors() const { return state().errors; }

void Ledger::clearErrors() { state().errors.clear(); }

Ledger::Detail Ledger::detail() const { return fullLedger ? Detail::Full : Detail::Light; }

bool Ledger::setDetail(Detail d) {
    const bool full = d == Detail::Full;
    if (full == fullLedger) return true;
    if (live() != 0) return false;
    LedgerState& s = state();
    fullLedger = full;
    s.liveHead = s.liveTail = kNone;
    return true;
}

Ledger& ledger() {
    static Ledger l;
    return l;
}

// ---------------------------------------------------------------------------------------------
// Host-side allocation

namespace detail {

resbuf* newRecord(short type, Owner owner) { return makeRecord(type, owner); }

resbuf* newRecords(size_t n, Owner owner) {
    if (n == 0) return nullptr;
    if (allocationCountdown > 0 && static_cast<size_t>(allocationCountdown) <= n) {
        // The fault fires within the run: made one by one, as a chain built record by record is.
        resbuf* head = nullptr;
        resbuf** link = &head;
        for (size_t i = 0; i < n; ++i) {
            resbuf* rb = newRecord(0, owner);
            if (rb == nullptr) {
                releaseRecords(head);
                return nullptr;
            }
            *link = rb;
            link = &rb->rbnext;
        }
        return head;
    }
    LedgerState& s = ledgerState;
    // The slots: the oldest released ones beyond the quarantine's room, then fresh ones, of new
    // slabs where the slabs have too few; the slabs are added first, so that a run that cannot
    // be made leaves nothing made.
    const size_t fromRing = s.rCount > kQuarantine ? std::min(n, s.rCount - kQuarantine) : 0;
    while (n - fromRing > s.slotCount - s.fresh) {
        if (!addSlab()) return nullptr;
    }
    if (allocationCountdown > 0) allocationCountdown -= static_cast<int>(n);
    // What the loops change is held in locals and written back once: the stores to records and
    // heads could otherwise alias the ledger, and it would be read and written for each record.
    const uint16_t word = wordOf(kLive, owner);
    unsigned char* const* memory = s.memory.data();
    resbuf* head = nullptr;
    resbuf** link = &head;
    auto make = [&](uint32_t id) {
        resbuf* rb = recordIn(memory, id);
        KHOST_UNPOISON(rb, kRecordBytes);
        std::memset(static_cast<void*>(rb), 0, kRecordBytes);
        headOf(rb).word = word;
        *link = rb;
        link = &rb->rbnext;
    };
    const uint32_t* ring = s.released.data();
    const size_t ringMask = s.released.size() - 1;  // used only while the ring holds records
    size_t rHead = s.rHead;
    for (size_t i = 0; i < fromRing; ++i) {
        make(ring[rHead]);
        rHead = (rHead + 1) & ringMask;
    }
    const uint32_t fresh = s.fresh;
    for (uint32_t i = 0; i < n - fromRing; ++i) make(fresh + i);
    if (fullLedger) {
        // The full ledger's list of live records, in the order made.
        size_t serial = s.allocated;
        for (resbuf* rb = head; rb != nullptr; rb = rb->rbnext)
            trackMade(memory, headOf(rb), slotOf(rb), serial++, s.liveHead, s.liveTail);
    }
    s.rHead = rHead;
    s.rCount -= fromRing;
    s.fresh = fresh + static_cast<uint32_t>(n - fromRing);
    s.allocated += n;
    s.liveCount[ownerIndex(owner)] += n;
    return head;
}

void releaseRecords(resbuf* chain) {
    LedgerState& s = state();
    while (chain != nullptr) {
        uint32_t id = slotOf(chain);
        if (id == kNone || stateOf(headOf(chain).word) != kLive) {
            // The successor of a record that is not live cannot be trusted: stop here.
            s.errors.push_back("host release: " + describe(chain) +
                               (wasReleased(chain) ? " was already released"
                                                   : " is not a record of the host"));
            return;
        }
        resbuf* next = chain->rbnext;
        retire(chain, id);
        chain = next;
    }
}

void releaseLentRecords(resbuf* const* records, size_t count) {
    // As releaseChecked: what the walk changes is held in locals and written back once, the
    // ring given room for every record first.
    LedgerState& s = ledgerState;
    while (s.rCount + count > s.released.size()) growReleased();
    Slab slab = s.lastSlab;
    uint32_t* ring = s.released.data();
    const size_t mask = s.released.size() - 1;
    const size_t base = s.rHead + s.rCount;
    const bool full = fullLedger;
    unsigned char* const* memory = s.memory.data();
    uint32_t liveHead = s.liveHead;
    uint32_t liveTail = s.liveTail;
    size_t done = 0;
    for (size_t i = 0; i < count; ++i) {
        resbuf* rb = records[i];
        const uint32_t id = slotIn(slab, rb);
        if (id == kNone) continue;
        Head& h = headOf(rb);
        if (h.word != wordOf(kLive, Owner::Lent)) continue;
        if (khost::holdsText(rb->restype)) releaseText(rb->resval.rstring);  // the table's answer
        h.word = wordOf(kReleased, Owner::Lent);
        if (full) trackGone(memory, h, liveHead, liveTail);
        KHOST_POISON(rb, kRecordBytes);
        ring[(base + done) & mask] = id;
        ++done;
    }
    s.liveHead = liveHead;
    s.liveTail = liveTail;
    s.rCount += done;
    s.liveCount[ownerIndex(Owner::Lent)] -= done;
}

void setOwner(resbuf* chain, Owner owner) {
    LedgerState& s = state();
    // A chain of live records has no more records than are live: a chain linking back into
    // itself ends there.
    size_t left = ledger().live();
    for (resbuf* p = chain; p != nullptr && left != 0; p = p->rbnext, --left) {
        if (slotOf(p) == kNone) return;  // its successor cannot be trusted
        Head& h = headOf(p);
        if (stateOf(h.word) != kLive) return;
        --s.liveCount[ownerIn(h.word)];
        h.word = wordOf(kLive, owner);
        ++s.liveCount[ownerIndex(owner)];
    }
}

char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    return copyText(text, std::strlen(text));
}


std::vector<const resbuf*> moduleRecordsSince(size_t mark) {
    LedgerState& s = state();
    std::vector<const resbuf*> out;
    if (!fullLedger) return out;
    // Live records are linked in allocation order: walk back from the newest to the mark.
    for (uint32_t id = s.liveTail; id != kNone;) {
        const resbuf* rb = recordAt(id);
        const Head& h = headOf(rb);
        if (h.serial < mark) break;
        if (h.word == wordOf(kLive, Owner::Module)) out.push_back(rb);
        id = h.prev;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

RecordMark recordMark() {
    const LedgerState& s = ledgerState;
    return RecordMark{s.allocated, s.liveCount[ownerIndex(Owner::Module)]};
}

std::vector<std::string> recordsLeftSince(const RecordMark& mark) {
    const LedgerState& s = ledgerState;
    std::vector<std::string> out;
    if (fullLedger) {
        for (const resbuf* rb : moduleRecordsSince(mark.allocated))
            out.push_back("a record of type " + std::to_string(rb->restype));
    } else if (s.liveCount[ownerIndex(Owner::Module)] > mark.moduleLive) {
        const size_t n = s.liveCount[ownerIndex(Owner::Module)] - mark.moduleLive;
        out.push_back(n == 1 ? std::string("1 record") : std::to_string(n) + " records");
    }
    return out;
}

void noteLedgerError(const std::string& text) { state().errors.push_back(text); }

void resetLedger() {
    LedgerState& s = state();
    for (uint32_t id = 0; id < s.fresh; ++id) {
        resbuf* rb = recordAt(id);
        const Head& h = headOf(rb);
        if (stateOf(h.word) == kLive && holdsText(rb->restype)) std::free(rb->resval.rstring);
    }
    for (unsigned char* memory : s.memory) {
        KHOST_UNPOISON(memory, kSlabBytes);
        std::free(memory);
    }
    s = LedgerState{};
    freeTextPool();
}

}  // namespace detail
}  // namespace khost

// ---------------------------------------------------------------------------------------------
// The module's allocator operations

using khost::Owner;
using khost::detail::GroupKind;

extern "C" {

// acutNewRb. As the CAD program: one record of the type, its value zeroed, no successor; null
// when there is no memory. The record is the caller's to release.
KHOST_API struct resbuf* acutNewRb(int v) {
    return khost::makeRecord(static_cast<short>(v), Owner::Module);
}

// acutRelRb. As the CAD program: releases the chain with the texts of its records (heap blocks,
// which a module may have freed and replaced with malloc). Ours: the whole chain is checked
// before anything of it is freed, and a chain that holds a record a module may not release (one
// released already, one lent for a call, no record at all) or that links back into itself stays
// as it was, answers RTERROR and is noted in the ledger, where the CAD program's heap would be
// damaged.
KHOST_API int acutRelRb(struct resbuf* rb) {
    if (rb == nullptr) return RTNORM;
    return khost::releaseChecked(rb, "acutRelRb") ? RTNORM : RTERROR;
}

}  // extern "C"

namespace {

// What a type code given to acutBuildList takes as its value.
enum class ArgKind { Unknown, NoValue, Text, Short, Long, Real, Point, Name };

ArgKind argKind(int code) {
    switch (code) {
    case RTSTR:
    case RTDXF0:
        return ArgKind::Text;
    case RTSHORT:
        return ArgKind::Short;
    case RTLONG:
        return ArgKind::Long;
    case RTREAL:
    case RTANG:
    case RTORINT:
        return ArgKind::Real;
    case RTPOINT:
    case RT3DPOINT:
        return ArgKind::Point;
    case RTENAME:
    case RTPICKS:
        return ArgKind::Name;
    case RTLB:
    case RTLE:
    case RTDOTE:
    case RTNIL:
    case RTT:
    case RTVOID:
    case -3:
        return ArgKind::NoValue;
    default:
        break;
    }
    if (code < -32768 || code >= 5000) return ArgKind::Unknown;
    switch (khost::detail::groupKind(static_cast<short>(code))) {
    case GroupKind::Text:
    case GroupKind::Int64:
        return ArgKind::Text;
    case GroupKind::Real:
        return ArgKind::Real;
    case GroupKind::Point:
        return ArgKind::Point;
    case GroupKind::Int16:
        return ArgKind::Short;
    case GroupKind::Int32:
        return ArgKind::Long;
    case GroupKind::Handle:
        return ArgKind::Name;
    case GroupKind::None:
        break;
    }
    return ArgKind::Unknown;
}

}  // namespace

extern "C" {

// acutBuildList. As the CAD program: pairs of (type code, value) closed by 0 or RTNONE, texts
// copied; null when there is no memory. Ours: a type code that takes no known value or a null
// text also gives null, releasing what was built: the rest of the arguments cannot be read
// safely once one of them is not understood.
KHOST_API struct resbuf* acutBuildList(int rtype, ...) {
    va_list ap;
    va_start(ap, rtype);
    resbuf* head = nullptr;
    resbuf* tail = nullptr;
    bool failed = false;
    for (int code = rtype; code != 0 && code != RTNONE; code = va_arg(ap, int)) {
        ArgKind kind = argKind(code);
        if (kind == ArgKind::Unknown) {
            failed = true;
            break;
        }
        resbuf* rb = khost::makeRecord(static_cast<short>(code), Owner::Module);
        if (rb == nullptr) {
            failed = true;
            break;
        }
        if (tail == nullptr) head = rb;
        else tail->rbnext = rb;
        tail = rb;
        switch (kind) {
        case ArgKind::Text: {
            const char* text = va_arg(ap, const char*);
            rb->resval.rstring = khost::detail::copyText(text);
            if (rb->resval.rstring == nullptr) failed = true;
            break;
        }
        case ArgKind::Short:
            rb->resval.rint = static_cast<short>(va_arg(ap, int));
            break;
        case ArgKind::Long:
            rb->resval.rlong = va_arg(ap, int32_t);
            break;
        case ArgKind::Real:
            rb->resval.rreal = va_arg(ap, double);
            break;
        case ArgKind::Point: {
            const double* p = va_arg(ap, const double*);
            if (p == nullptr) {
                failed = true;
                break;
            }
            rb->resval.rpoint[0] = p[0];
            rb->resval.rpoint[1] = p[1];
            rb->resval.rpoint[2] = p[2];
            break;
        }
        case ArgKind::Name: {
            const int32_t* n = va_arg(ap, const int32_t*);
            if (n == nullptr) {
                failed = true;
                break;
            }
            rb->resval.rlname[0] = n[0];
            rb->resval.rlname[1] = n[1];
            break;
        }
        case ArgKind::NoValue:
        case ArgKind::Unknown:
            break;
        }
        if (failed) break;
    }
    va_end(ap);
    if (failed) {
        khost::detail::releaseRecords(head);
        return nullptr;
    }
    return head;
}

}  // extern "C"
