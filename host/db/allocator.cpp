// The result-buffer allocator and its ledger. Every record the host hands out or lends is made
// here and stays in the ledger until it is released, so that tests can see who holds what, and
// so that a wrong release is recorded instead of corrupting the heap.
//
// Records live in slabs of fixed slots, each with its state beside it (free, live with its owner
// and serial, or released), so that every check the ledger makes is a lookup by address instead
// of a hash-map insert and erase per record. Texts stay heap blocks: a module frees them with
// the record.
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
#define KHOST_COLD __attribute__((noinline, cold))
#define KHOST_LIKELY(c) __builtin_expect(!!(c), 1)
#else
#define KHOST_PREFETCH(p) ((void)(p))
#define KHOST_COLD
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
// sanitizer released and unused slots are poisoned, so a module that reads one is caught, and
// each slot is followed by a poisoned gap, so reading past a record is caught too.
//
// The sanitizer builds, made to find such faults, hold 65,536 released records back. The others
// hold 4,096: the records in turn then stay in the processor's cache (some 260 KB with their
// slots), where 65,536 made every new record a cache miss, for about 15 % of a job that writes
// every entity; a second release is still recognised as long as fewer than 4,096 records were
// released in between, many more than one of the module's calls releases.
constexpr size_t kQuarantine = KHOST_REDZONE ? 1 << 16 : 1 << 12;
constexpr uint32_t kSlabShift = 12;
constexpr uint32_t kSlotsPerSlab = 1u << kSlabShift;
constexpr size_t kRecordBytes = sizeof(resbuf);
constexpr size_t kStride = KHOST_REDZONE ? (kRecordBytes + 16 + 15) / 16 * 16 : kRecordBytes;
constexpr size_t kSlabBytes = kSlotsPerSlab * kStride;
constexpr uint32_t kNone = UINT32_MAX;

enum class SlotState : uint8_t { Free, Live, Released };

struct Slot {
    SlotState state = SlotState::Free;
    uint8_t ownerByte = 0;  // its Owner, in a byte so that a slot takes 24 bytes
    uint32_t visit = 0;     // marks a record already seen by the walk of one chain
    uint32_t prev = kNone;  // live records in the order they were allocated
    uint32_t next = kNone;
    size_t serial = 0;      // value of the allocation counter when it was made
    Owner owner() const { return static_cast<Owner>(ownerByte); }
    void setOwner(Owner o) { ownerByte = static_cast<uint8_t>(o); }
};

struct Slab {
    uintptr_t begin;
    uint32_t first;  // id of its first slot
};

struct LedgerState {
    std::vector<Slab> slabs;  // by address
    Slab lastSlab{0, 0};      // that of the last lookup: records of one chain share slabs
    std::vector<unsigned char*> memory;  // by first slot id / kSlotsPerSlab
    std::vector<Slot> slots;  // by slot id
    uint32_t fresh = 0;       // slots handed out at least once
    // Released slot ids, oldest first, in a ring whose size is a power of two: the quarantine
    // and the free list in one. New records take the oldest once more than kQuarantine wait.
    std::vector<uint32_t> released;
    size_t rHead = 0;
    size_t rCount = 0;
    // Live records in allocation order, linked through their slots: moduleRecordsSince walks
    // back from the newest, so that it costs the records made since its mark.
    uint32_t liveHead = kNone;
    uint32_t liveTail = kNone;
    size_t liveCount[3] = {0, 0, 0};
    uint32_t visit = 0;
    size_t allocated = 0;
    std::vector<std::string> errors;
};

// At namespace scope rather than made on first use: every record made and released asks for
// it, and a first-use check on each of those costs more than the ledger's own work. Nothing in
// the host makes records before its objects are initialised.
LedgerState ledgerState;

LedgerState& state() { return ledgerState; }

size_t ownerIndex(Owner o) { return static_cast<size_t>(o); }

inline resbuf* recordAt(uint32_t id) {
    return reinterpret_cast<resbuf*>(ledgerState.memory[id >> kSlabShift] +
                                     (id & (kSlotsPerSlab - 1)) * kStride);
}

// slotOf for a pointer outside the slab of the last lookup.
KHOST_COLD uint32_t slotOfElsewhere(uintptr_t p) {
    LedgerState& s = state();
    auto it = std::upper_bound(s.slabs.begin(), s.slabs.end(), p,
                               [](uintptr_t a, const Slab& b) { return a < b.begin; });
    if (it == s.slabs.begin()) return kNone;
    --it;
    const uintptr_t offset = p - it->begin;
    if (offset >= kSlabBytes || offset % kStride != 0) return kNone;
    s.lastSlab = *it;
    return it->first + static_cast<uint32_t>(offset / kStride);
}

// The slot id of a pointer that is the start of one of the host's slots; kNone for any other.
inline uint32_t slotOf(const resbuf* rb) {
    const LedgerState& s = ledgerState;
    const auto p = reinterpret_cast<uintptr_t>(rb);
    const uintptr_t offset = p - s.lastSlab.begin;  // wraps to a large value below the slab
    if (KHOST_LIKELY(offset < kSlabBytes && s.lastSlab.begin != 0)) {
        const uintptr_t index = offset / kStride;
        if (index * kStride != offset) return kNone;
        return s.lastSlab.first + static_cast<uint32_t>(index);
    }
    if (s.slabs.empty()) return kNone;
    return slotOfElsewhere(p);
}

const Slot* liveSlot(const resbuf* rb) {
    uint32_t id = slotOf(rb);
    if (id == kNone) return nullptr;
    const Slot& slot = state().slots[id];
    return slot.state == SlotState::Live ? &slot : nullptr;
}

bool wasReleased(const resbuf* rb) {
    uint32_t id = slotOf(rb);
    return id != kNone && state().slots[id].state == SlotState::Released;
}

// A fresh stamp for marking the records of one chain walk.
inline uint32_t nextVisit() {
    LedgerState& s = state();
    if (KHOST_LIKELY(++s.visit != 0)) return s.visit;
    for (Slot& slot : s.slots) slot.visit = 0;
    s.visit = 1;
    return s.visit;
}

KHOST_COLD bool addSlab() {
    LedgerState& s = state();
    auto* memory = static_cast<unsigned char*>(std::malloc(kSlabBytes));
    if (memory == nullptr) return false;
    KHOST_POISON(memory, kSlabBytes);
    Slab slab{reinterpret_cast<uintptr_t>(memory), static_cast<uint32_t>(s.slots.size())};
    s.slabs.insert(std::upper_bound(s.slabs.begin(), s.slabs.end(), slab.begin,
                                    [](uintptr_t a, const Slab& b) { return a < b.begin; }),
                   slab);
    s.memory.push_back(memory);
    s.slots.resize(s.slots.size() + kSlotsPerSlab);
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
            // next one's slot and record while this one is filled, since records are mostly
            // made in runs. The shorter one stays in the cache.
            const uint32_t next = ring[s.rHead];
            KHOST_PREFETCH(&s.slots[next]);
            KHOST_PREFETCH(recordAt(next));
        }
        return id;
    }
    if (KHOST_LIKELY(s.fresh < s.slots.size()) || addSlab()) return s.fresh++;
    return kNone;
}

// Doubles the ring of released slots, oldest first again.
KHOST_COLD void growReleased() {
    LedgerState& s = state();
    std::vector<uint32_t> bigger(s.released.empty() ? 2 * kQuarantine : 2 * s.released.size());
    const size_t mask = s.released.size() - 1;
    for (size_t i = 0; i < s.rCount; ++i) bigger[i] = s.released[(s.rHead + i) & mask];
    s.released.swap(bigger);
    s.rHead = 0;
}

std::string describe(const resbuf* rb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(rb));
    return buf;
}

// detail::holdsText of the type codes of entity data and result buffers, looked up in a table
// small enough to stay in the cache: each record released asks.
constexpr int kTextLow = -8;
constexpr int kTextHigh = 5040;

struct TextCodes {
    bool texts[kTextHigh - kTextLow];
    TextCodes() {
        for (int c = kTextLow; c < kTextHigh; ++c) texts[c - kTextLow] = detail::holdsText(static_cast<short>(c));
    }
};

const TextCodes textCodes;

inline bool holdsText(short code) {
    if (KHOST_LIKELY(code >= kTextLow && code < kTextHigh)) return textCodes.texts[code - kTextLow];
    return detail::holdsText(code);
}

// Texts of released records, kept by size to be handed out again instead of going back to the
// heap: a call makes and frees some thirty texts, more than the C library keeps at hand, and
// its slower path costs more than the ledger's own work. They stay heap blocks of their full
// size, so a module may free one or put its own in its place, as with any record's text. The
// address sanitizer builds free every text at once, so that a text read after its release is
// caught there.
constexpr size_t kTextClasses = 16;     // blocks of 16 to 255 usable bytes, by 16s
constexpr size_t kTextsPerClass = 256;

struct TextPool {
    char* blocks[kTextClasses][kTextsPerClass];
    size_t count[kTextClasses] = {};
};
TextPool textPool;

// A heap block of at least n bytes.
inline char* newText(size_t n) {
    const size_t c = (n + 15) / 16;  // a block of class c holds 16 * c bytes at least
    if (!KHOST_REDZONE && c < kTextClasses && textPool.count[c] != 0) return textPool.blocks[c][--textPool.count[c]];
    return static_cast<char*>(std::malloc(c < kTextClasses ? c * 16 : n));
}

inline void releaseText(char* text) {
    if (text == nullptr) return;
    if (!KHOST_REDZONE) {
        const size_t c = KHOST_BLOCK_SIZE(text) / 16;
        if (c != 0 && c < kTextClasses && textPool.count[c] < kTextsPerClass) {
            textPool.blocks[c][textPool.count[c]++] = text;
            return;
        }
    }
    std::free(text);
}

void freeTextPool() {
    for (size_t c = 0; c < kTextClasses; ++c) {
        for (size_t i = 0; i < textPool.count[c]; ++i) std::free(textPool.blocks[c][i]);
        textPool.count[c] = 0;
    }
}

// Frees a live record's text and retires the record into the quarantine.
inline void retire(resbuf* rb, uint32_t id) {
    LedgerState& s = ledgerState;
    if (holdsText(rb->restype)) releaseText(rb->resval.rstring);
    rb->resval.rstring = nullptr;
    rb->rbnext = nullptr;
    Slot& slot = s.slots[id];
    --s.liveCount[slot.ownerByte];
    slot.state = SlotState::Released;
    Slot* slots = s.slots.data();
    if (slot.prev != kNone) slots[slot.prev].next = slot.next;
    else s.liveHead = slot.next;
    if (slot.next != kNone) slots[slot.next].prev = slot.prev;
    else s.liveTail = slot.prev;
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

// Checks that every record from rb to the end of its chain may be released by a module: live,
// not lent, and the chain ends. Records the first fault as a ledger error. The slot ids of the
// first `room` records go to ids, so that the release need not look them up again.
bool releasable(const resbuf* rb, const char* who, uint32_t* ids, size_t room, size_t* count) {
    LedgerState& s = ledgerState;
    const uint32_t visit = nextVisit();
    Slot* slots = s.slots.data();
    // The slab of the last lookup, held here: the stores to slots could otherwise alias it.
    Slab slab = s.lastSlab;
    size_t index = 0;
    for (const resbuf* p = rb; p != nullptr; p = p->rbnext, ++index) {
        uint32_t id;
        const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - slab.begin;
        if (KHOST_LIKELY(offset < kSlabBytes && slab.begin != 0)) {
            const uintptr_t inSlab = offset / kStride;
            id = inSlab * kStride == offset ? slab.first + static_cast<uint32_t>(inSlab) : kNone;
        } else {
            id = slotOf(p);
            slab = s.lastSlab;
        }
        Slot* slot = id == kNone ? nullptr : &slots[id];
        if (KHOST_LIKELY(slot != nullptr && slot->state == SlotState::Live &&
                         slot->owner() != Owner::Lent && slot->visit != visit)) {
            slot->visit = visit;
            if (index < room) ids[index] = id;
            continue;
        }
        const char* fault;
        if (slot == nullptr || slot->state != SlotState::Live) {
            fault = slot != nullptr && slot->state == SlotState::Released
                        ? " was already released"
                        : " is not a record of the host";
        } else if (slot->owner() == Owner::Lent) {
            fault = " is lent by the host and must not be released";
        } else {
            fault = " links back into its own chain";
        }
        noteRefusedRelease(who, index, p, fault);
        return false;
    }
    *count = index;
    return true;
}

// retire for each of the count records of a chain whose slot ids releasable found: the same
// steps, with the ledger's counts and the quarantine's room settled once for the chain, and
// its arrays held apart from the texts' free.
constexpr size_t kChainRoom = 128;  // records of a chain that acutRelRb releases in one go

void retireChecked(resbuf* rb, const uint32_t* ids, size_t count) {
    LedgerState& s = ledgerState;
    char* texts[kChainRoom];  // released after the ledger's work, which then calls nothing
    size_t textCount = 0;
    while (s.released.size() - s.rCount < count) growReleased();
    Slot* const slots = s.slots.data();
    uint32_t* const ring = s.released.data();
    const size_t mask = s.released.size() - 1;
    size_t at = s.rHead + s.rCount;
    size_t gone[3] = {0, 0, 0};
    uint32_t head = s.liveHead;
    uint32_t tail = s.liveTail;
    for (size_t i = 0; i < count; ++i) {
        resbuf* next = rb->rbnext;
        if (holdsText(rb->restype)) texts[textCount++] = rb->resval.rstring;
        rb->resval.rstring = nullptr;
        rb->rbnext = nullptr;
        const uint32_t id = ids[i];
        Slot& slot = slots[id];
        ++gone[slot.ownerByte];
        slot.state = SlotState::Released;
        if (slot.prev != kNone) slots[slot.prev].next = slot.next;
        else head = slot.next;
        if (slot.next != kNone) slots[slot.next].prev = slot.prev;
        else tail = slot.prev;
        KHOST_POISON(rb, kRecordBytes);
        ring[at++ & mask] = id;
        rb = next;
    }
    s.liveHead = head;
    s.liveTail = tail;
    s.rCount += count;
    for (size_t o = 0; o < 3; ++o) s.liveCount[o] -= gone[o];
    for (size_t i = 0; i < textCount; ++i) releaseText(texts[i]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ledger

size_t Ledger::live() const {
    const LedgerState& s = state();
    return s.liveCount[0] + s.liveCount[1] + s.liveCount[2];
}

size_t Ledger::live(Owner owner) const { return state().liveCount[ownerIndex(owner)]; }

bool Ledger::isLive(const resbuf* rb) const { return liveSlot(rb) != nullptr; }

std::optional<Owner> Ledger::ownerOf(const resbuf* rb) const {
    const Slot* slot = liveSlot(rb);
    if (slot == nullptr) return std::nullopt;
    return slot->owner();
}

size_t Ledger::allocated() const { return state().allocated; }

const std::vector<std::string>& Ledger::errors() const { return state().errors; }

void Ledger::clearErrors() { state().errors.clear(); }

Ledger& ledger() {
    static Ledger l;
    return l;
}

// ---------------------------------------------------------------------------------------------
// Host-side allocation

namespace detail {

resbuf* newRecord(short type, Owner owner) {
    if (allocationFails()) return nullptr;
    const uint32_t id = takeSlot();
    if (id == kNone) return nullptr;
    LedgerState& s = ledgerState;
    resbuf* rb = recordAt(id);
    KHOST_UNPOISON(rb, kRecordBytes);
    std::memset(static_cast<void*>(rb), 0, kRecordBytes);
    rb->restype = type;
    Slot& slot = s.slots[id];
    slot.state = SlotState::Live;
    slot.setOwner(owner);
    slot.serial = s.allocated++;
    slot.prev = s.liveTail;
    slot.next = kNone;
    if (s.liveTail != kNone) s.slots[s.liveTail].next = id;
    else s.liveHead = id;
    s.liveTail = id;
    ++s.liveCount[ownerIndex(owner)];
    return rb;
}

resbuf* newRecords(size_t n, Owner owner) {
    if (n == 0) return nullptr;
    resbuf* head = nullptr;
    resbuf** link = &head;
    if (allocationCountdown > 0 && static_cast<size_t>(allocationCountdown) <= n) {
        // The fault fires within the run: made one by one, as a chain built record by record is.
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
    if (allocationCountdown > 0) allocationCountdown -= static_cast<int>(n);
    // What the loop changes is held in locals and written back once: the stores to records and
    // slots could otherwise alias the ledger, and it would be read and written for each record.
    LedgerState& s = ledgerState;
    const uint8_t ownerByte = static_cast<uint8_t>(owner);
    size_t rHead = s.rHead;
    size_t rCount = s.rCount;
    uint32_t fresh = s.fresh;
    uint32_t tail = s.liveTail;
    uint32_t head0 = s.liveHead;
    size_t allocated = s.allocated;
    size_t made = 0;
    auto writeBack = [&] {
        s.rHead = rHead;
        s.rCount = rCount;
        s.fresh = fresh;
        s.liveTail = tail;
        s.liveHead = head0;
        s.allocated = allocated;
        s.liveCount[ownerByte] += made;
        made = 0;
    };
    const uint32_t* ring = s.released.data();
    const size_t ringMask = s.released.size() - 1;  // used only while the ring holds records
    Slot* slots = s.slots.data();
    size_t slotCount = s.slots.size();
    unsigned char* const* memory = s.memory.data();
    for (size_t i = 0; i < n; ++i) {
        uint32_t id;
        if (rCount > kQuarantine) {
            id = ring[rHead];
            rHead = (rHead + 1) & ringMask;
            --rCount;
        } else {
            if (fresh == slotCount) {
                writeBack();
                if (!addSlab()) {
                    releaseRecords(head);
                    return nullptr;
                }
                slots = s.slots.data();
                slotCount = s.slots.size();
                memory = s.memory.data();
            }
            id = fresh++;
        }
        auto* rb = reinterpret_cast<resbuf*>(memory[id >> kSlabShift] + (id & (kSlotsPerSlab - 1)) * kStride);
        KHOST_UNPOISON(rb, kRecordBytes);
        std::memset(static_cast<void*>(rb), 0, kRecordBytes);
        Slot& slot = slots[id];
        slot.state = SlotState::Live;
        slot.ownerByte = ownerByte;
        slot.serial = allocated++;
        slot.prev = tail;
        slot.next = kNone;
        if (tail != kNone) slots[tail].next = id;
        else head0 = id;
        tail = id;
        ++made;
        *link = rb;
        link = &rb->rbnext;
    }
    writeBack();
    return head;
}

void releaseRecords(resbuf* chain) {
    LedgerState& s = state();
    while (chain != nullptr) {
        uint32_t id = slotOf(chain);
        if (id == kNone || s.slots[id].state != SlotState::Live) {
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
    const LedgerState& s = ledgerState;
    for (size_t i = 0; i < count; ++i) {
        resbuf* rb = records[i];
        const uint32_t id = slotOf(rb);
        if (id == kNone) continue;
        const Slot& slot = s.slots[id];
        if (slot.state == SlotState::Live && slot.owner() == Owner::Lent) retire(rb, id);
    }
}

void setOwner(resbuf* chain, Owner owner) {
    LedgerState& s = state();
    uint32_t visit = nextVisit();
    for (resbuf* p = chain; p != nullptr; p = p->rbnext) {
        uint32_t id = slotOf(p);
        if (id == kNone || s.slots[id].state != SlotState::Live) return;  // its successor cannot be trusted
        Slot& slot = s.slots[id];
        if (slot.visit == visit) return;
        slot.visit = visit;
        --s.liveCount[slot.ownerByte];
        slot.setOwner(owner);
        ++s.liveCount[ownerIndex(owner)];
    }
}

char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    return copyText(text, std::strlen(text));
}

char* copyText(const char* text, size_t n) {
    char* copy = newText(n + 1);
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

std::vector<const resbuf*> moduleRecordsSince(size_t mark) {
    LedgerState& s = state();
    std::vector<const resbuf*> out;
    // Live records are linked in allocation order: walk back from the newest to the mark.
    for (uint32_t id = s.liveTail; id != kNone && s.slots[id].serial >= mark; id = s.slots[id].prev) {
        if (s.slots[id].owner() == Owner::Module) out.push_back(recordAt(id));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

void noteLedgerError(const std::string& text) { state().errors.push_back(text); }

void resetLedger() {
    LedgerState& s = state();
    for (uint32_t id = s.liveHead; id != kNone; id = s.slots[id].next) {
        resbuf* p = recordAt(id);
        if (holdsText(p->restype)) std::free(p->resval.rstring);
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

KHOST_API struct resbuf* acutNewRb(int v) {
    return khost::detail::newRecord(static_cast<short>(v), Owner::Module);
}

KHOST_API int acutRelRb(struct resbuf* rb) {
    if (rb == nullptr) return RTNORM;
    constexpr size_t kRoom = khost::kChainRoom;  // most chains: longer ones are released in the slow way
    uint32_t ids[kRoom];
    size_t count = 0;
    if (!khost::releasable(rb, "acutRelRb", ids, kRoom, &count)) return RTERROR;
    if (count > kRoom) {
        while (rb != nullptr) {
            resbuf* next = rb->rbnext;
            khost::retire(rb, khost::slotOf(rb));
            rb = next;
        }
        return RTNORM;
    }
    khost::retireChecked(rb, ids, count);
    return RTNORM;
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

// Pairs of (type code, value) closed by 0 or RTNONE. A type code that takes no known value, a
// null text, or an allocation that fails releases what was built and gives null: the rest of
// the arguments cannot be read safely once one of them is not understood.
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
        resbuf* rb = khost::detail::newRecord(static_cast<short>(code), Owner::Module);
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
