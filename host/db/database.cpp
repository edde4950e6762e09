// The host's open drawings, the faults on demand, and the reset of the database half.
#include "db/db.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace khost {
namespace {

struct Drawings {
    std::vector<std::unique_ptr<Drawing>> open;  // the current one is detail::currentDrawing
    int32_t nextId = 1;  // never reused within a process, so a stale entity name names nothing
};

Drawings& drawings() {
    static Drawings d;
    return d;
}

struct FaultState {
    std::set<std::string> defuns;  // upper case
    std::set<int> regFuncs;
    bool ssGet = false;
};

FaultState& faultState() {
    static FaultState f;
    return f;
}

// The last refusal's text. One made of parts is put together only when asked for: the common
// refusal of a registration that is already there then costs a copy of the name alone.
struct Refusal {
    std::string why;
    bool pending = false;  // why is before + name + after
    const char* before = "";
    char name[256] = {};   // a symbol name: 255 bytes at most, as validSymbolName allows
    size_t nameSize = 0;
    const char* after = "";
};

Refusal& refusalState() {
    static Refusal r;
    return r;
}

std::string& refusal() {
    Refusal& r = refusalState();
    r.pending = false;
    return r.why;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Faults

void Faults::failAllocation(int nth) { detail::allocationCountdown = nth > 0 ? nth : 0; }
void Faults::refuseDefun(const std::string& name) { faultState().defuns.insert(khost::text::foldName(name, detail::currentIsDbcs())); }
void Faults::refuseRegFunc(int funcNumber) { faultState().regFuncs.insert(funcNumber); }
void Faults::refuseEntMod(int count) { detail::entModRefusals = count < 0 ? -1 : count; }
void Faults::refuseSSGet(bool on) { faultState().ssGet = on; }
void Faults::clear() {
    faultState() = FaultState{};
    detail::allocationCountdown = 0;
    detail::entModRefusals = 0;
}

Faults& faults() {
    static Faults f;
    return f;
}

namespace detail {

int allocationCountdown = 0;

int entModRefusals = 0;

bool ssGetRefused() { return faultState().ssGet; }

bool defunRefused(const std::string& name) { return faultState().defuns.count(text::foldName(name, currentIsDbcs())) != 0; }

bool regFuncRefused(int funcNumber) { return faultState().regFuncs.count(funcNumber) != 0; }

void setLastRefusal(std::string why) { refusal() = std::move(why); }
void setLastRefusal(const char* before, const char* name, size_t n, const char* after) {
    Refusal& r = refusalState();
    r.pending = true;
    r.before = before;
    r.nameSize = n < sizeof r.name ? n : sizeof r.name;
    std::memcpy(r.name, name, r.nameSize);
    r.after = after;
}
void clearLastRefusal() { refusal().clear(); }
const std::string& lastRefusal() {
    Refusal& r = refusalState();
    if (r.pending) {
        r.why.assign(r.before);
        r.why.append(r.name, r.nameSize);
        r.why.append(r.after);
        r.pending = false;
    }
    return r.why;
}

// ---------------------------------------------------------------------------------------------
// Open drawings

std::vector<Drawing*> openDrawings() {
    std::vector<Drawing*> out;
    for (auto& d : drawings().open) out.push_back(d.get());
    return out;
}

void makeCurrent(Drawing& d) {
    for (auto& open : drawings().open) {
        if (open.get() == &d) detail::currentDrawing = &d;
    }
}

Drawing* currentDrawing = nullptr;

Drawing* drawingByIdAmongAll(int32_t id) {
    for (auto& d : drawings().open) {
        if (d->id() == id) return d.get();
    }
    return nullptr;
}

void resetDatabase() {
    Drawings& d = drawings();
    currentDrawing = nullptr;
    d.open.clear();
    resetSelectionSets();
    resetLedger();
    faults().clear();
    refusal().clear();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Host: drawing members

Drawing& Host::newDrawing() {
    return adoptDrawing(std::make_unique<Drawing>(nextDrawingId()));
}

Drawing& Host::adoptDrawing(std::unique_ptr<Drawing> d) {
    if (!d) d = std::make_unique<Drawing>(nextDrawingId());
    Drawings& all = drawings();
    Drawing& added = *d;
    all.open.push_back(std::move(d));
    detail::currentDrawing = &added;
    detail::drawingOpened(added);
    return added;
}

Drawing& Host::current() {
    if (detail::currentDrawing == nullptr) return newDrawing();
    return *detail::currentDrawing;
}

bool Host::hasDrawing() const { return detail::currentDrawing != nullptr; }

int32_t Host::nextDrawingId() { return drawings().nextId++; }

}  // namespace khost
