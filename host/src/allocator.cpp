// The result-buffer allocator and its ledger. Every record the host hands out or lends is made
// here and stays in the ledger until it is released, so that tests can see who holds what, and
// so that a wrong release is recorded instead of corrupting the heap.
#include "db.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KHOST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KHOST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KHOST_POISON(p, n) ((void)(p), (void)(n))
#define KHOST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace khost {
namespace {

struct LiveRecord {
    Owner owner;
    size_t serial;  // value of the allocation counter when it was made
};

// Released records keep their memory for a while, so that a second release of the same pointer
// is recognised as such and is never mistaken for a record that reused the address. Under the
// address sanitizer that memory is poisoned, so a module that reads a released record is caught.
constexpr size_t kQuarantine = 1 << 16;

struct LedgerState {
    std::unordered_map<const resbuf*, LiveRecord> live;
    std::unordered_set<const resbuf*> released;
    std::deque<resbuf*> quarantine;
    size_t allocated = 0;
    std::vector<std::string> errors;
};

LedgerState& state() {
    static LedgerState s;
    return s;
}

std::string describe(const resbuf* rb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(rb));
    return buf;
}

// Frees a record's text and retires the record into the quarantine.
void retire(resbuf* rb) {
    LedgerState& s = state();
    if (detail::holdsText(rb->restype)) {
        std::free(rb->resval.rstring);
    }
    rb->resval.rstring = nullptr;
    rb->rbnext = nullptr;
    s.live.erase(rb);
    s.released.insert(rb);
    s.quarantine.push_back(rb);
    KHOST_POISON(rb, sizeof(resbuf));
    if (s.quarantine.size() > kQuarantine) {
        resbuf* oldest = s.quarantine.front();
        s.quarantine.pop_front();
        s.released.erase(oldest);
        KHOST_UNPOISON(oldest, sizeof(resbuf));
        std::free(oldest);
    }
}

// Checks that every record from rb to the end of its chain may be released by a module: live,
// not lent, and the chain ends. Records the first fault as a ledger error.
bool releasable(const resbuf* rb, const char* who) {
    LedgerState& s = state();
    std::unordered_set<const resbuf*> seen;
    size_t index = 0;
    for (const resbuf* p = rb; p != nullptr; p = p->rbnext, ++index) {
        std::string where = std::string(who) + ": record " + std::to_string(index) +
                            " of the chain (" + describe(p) + ")";
        auto it = s.live.find(p);
        if (it == s.live.end()) {
            s.errors.push_back(where + (s.released.count(p) ? " was already released"
                                                             : " is not a record of the host"));
            return false;
        }
        if (it->second.owner == Owner::Lent) {
            s.errors.push_back(where + " is lent by the host and must not be released");
            return false;
        }
        if (!seen.insert(p).second) {
            s.errors.push_back(where + " links back into its own chain");
            return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ledger

size_t Ledger::live() const { return state().live.size(); }

size_t Ledger::live(Owner owner) const {
    size_t n = 0;
    for (const auto& [rb, rec] : state().live) {
        if (rec.owner == owner) ++n;
    }
    return n;
}

bool Ledger::isLive(const resbuf* rb) const { return state().live.count(rb) != 0; }

std::optional<Owner> Ledger::ownerOf(const resbuf* rb) const {
    auto it = state().live.find(rb);
    if (it == state().live.end()) return std::nullopt;
    return it->second.owner;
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
    auto* rb = static_cast<resbuf*>(std::calloc(1, sizeof(resbuf)));
    if (rb == nullptr) return nullptr;
    rb->restype = type;
    LedgerState& s = state();
    s.live[rb] = LiveRecord{owner, s.allocated};
    ++s.allocated;
    return rb;
}

void releaseRecords(resbuf* chain) {
    LedgerState& s = state();
    while (chain != nullptr) {
        if (s.live.count(chain) == 0) {
            // The successor of a record that is not live cannot be trusted: stop here.
            s.errors.push_back("host release: " + describe(chain) +
                               (s.released.count(chain) ? " was already released"
                                                        : " is not a record of the host"));
            return;
        }
        resbuf* next = chain->rbnext;
        retire(chain);
        chain = next;
    }
}

void setOwner(resbuf* chain, Owner owner) {
    LedgerState& s = state();
    std::unordered_set<const resbuf*> seen;
    for (resbuf* p = chain; p != nullptr && seen.insert(p).second; p = p->rbnext) {
        auto it = s.live.find(p);
        if (it == s.live.end()) return;  // its successor cannot be trusted
        it->second.owner = owner;
    }
}

char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

std::vector<const resbuf*> moduleRecordsSince(size_t mark) {
    std::vector<const resbuf*> out;
    for (const auto& [rb, rec] : state().live) {
        if (rec.owner == Owner::Module && rec.serial >= mark) out.push_back(rb);
    }
    return out;
}

void noteLedgerError(const std::string& text) { state().errors.push_back(text); }

void resetLedger() {
    LedgerState& s = state();
    for (auto& [rb, rec] : s.live) {
        auto* p = const_cast<resbuf*>(rb);
        if (holdsText(p->restype)) std::free(p->resval.rstring);
        std::free(p);
    }
    for (resbuf* p : s.quarantine) {
        KHOST_UNPOISON(p, sizeof(resbuf));
        std::free(p);
    }
    s.live.clear();
    s.released.clear();
    s.quarantine.clear();
    s.allocated = 0;
    s.errors.clear();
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
    if (!khost::releasable(rb, "acutRelRb")) return RTERROR;
    while (rb != nullptr) {
        resbuf* next = rb->rbnext;
        khost::retire(rb);
        rb = next;
    }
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
