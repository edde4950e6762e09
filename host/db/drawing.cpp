// A drawing of the host: its entities in order, the handles, the layer and APPID tables, and the
// names given to objects that are not entities.
#include "db/db.h"

#include <algorithm>
#include <cstring>

namespace khost {

std::string Drawing::foldName(const std::string& name) const { return khost::text::foldName(name, isDbcs()); }

namespace detail {

bool currentIsDbcs() { return !host().hasDrawing() || host().current().isDbcs(); }

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Entity

std::string Entity::layer() const {
    for (const Group& g : data) {
        if (g.code == 8) {
            if (const auto* s = std::get_if<std::string>(&g.value)) return *s;
        }
    }
    return "0";
}

namespace detail {

size_t xdataItemSize(const Group& g) {
    size_t value = 0;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                value = g.code == 1004 ? (v.size() + 1) / 2 : v.size();
            } else if constexpr (std::is_same_v<T, std::monostate>) {
                value = 0;
            } else if constexpr (std::is_same_v<T, Point3>) {
                value = 3 * sizeof(double);
            } else if constexpr (std::is_same_v<T, HandleRef>) {
                value = sizeof(uint64_t);
            } else {
                value = sizeof(T);
            }
        },
        g.value);
    return 2 + value;
}

}  // namespace detail

// Each item counts its group code (2 bytes) and its value: a text its bytes without terminator,
// binary data (1004) its bytes rather than their hex digits, a real 8, a point 24, a 16-bit
// integer 2, a 32-bit integer 4. Each application counts its name as one more item (1001).
size_t Entity::xdataSize() const {
    size_t total = 0;
    for (const XData& x : xdata) {
        total += 2 + x.app.size();
        for (const Group& g : x.items) total += detail::xdataItemSize(g);
    }
    return total;
}

// ---------------------------------------------------------------------------------------------
// Drawing

Drawing::Drawing(int32_t id) : id_(id), undo_(std::make_unique<UndoLog>(*this)) {
    // Every drawing has layer 0 and knows the application ACAD, as the CAD program's do.
    addLayer("0");
    registerApp("ACAD");
}

Drawing::~Drawing() = default;

Entity& EntityList::add() {
    if (size_ % kBlock == 0 && size_ / kBlock == blocks_.size()) blocks_.push_back(makeBlock());
    Entity& e = blocks_[size_ / kBlock][size_ % kBlock];
    ++size_;
    return e;
}

void EntityList::adopt(std::unique_ptr<Entity[]> block, size_t count) {
    if (count > kBlock) count = kBlock;
    if (size_ % kBlock != 0 || size_ / kBlock != blocks_.size()) {
        for (size_t i = 0; i < count; ++i) add() = std::move(block[i]);
        return;
    }
    blocks_.push_back(std::move(block));
    size_ += count;
}

namespace {

// The slot of a handle from its low half. Handles of eight in a row share one cache line of the
// table, since a file gives its entities' handles mostly in sequence; the rest of the bits are
// scattered so that handles of any other pattern spread as well as random ones would.
size_t slotOf(uint32_t low, size_t mask) {
    const uint64_t spread = (static_cast<uint64_t>(low >> 3) * 0x9E3779B97F4A7C15ull) >> 32;
    return static_cast<size_t>((spread << 3) | (low & 7)) & mask;
}

// The first free slot for a handle's low half in a table of Drawing's handle slots.
template <class Slots>
size_t freeSlot(const Slots& table, uint32_t low) {
    const size_t mask = table.size() - 1;
    size_t i = slotOf(low, mask);
    while (table[i].id != 0) i = (i + 1) & mask;
    return i;
}

}  // namespace

Entity* Drawing::findHandle(uint64_t handle) const {
    if (byHandle_.empty()) return nullptr;
    const size_t mask = byHandle_.size() - 1;
    const auto low = static_cast<uint32_t>(handle);
    for (size_t i = slotOf(low, mask);; i = (i + 1) & mask) {
        const HandleSlot& s = byHandle_[i];
        if (s.id == 0) return nullptr;
        if (s.low != low) continue;
        Entity* e = entities_[s.id - 1].get();
        if (e->handle == handle) return e;
    }
}

// Adds an entity's id under its handle, which is not in the index yet.
void Drawing::indexHandle(uint32_t id) {
    growHandles(entities_.size());
    const auto low = static_cast<uint32_t>(entities_[id - 1]->handle);
    byHandle_[freeSlot(byHandle_, low)] = HandleSlot{id, low};
}

// The table doubles before it is half full; moving a slot needs only what the slot holds.
void Drawing::growHandles(size_t entities) {
    if ((entities + 1) * 2 <= byHandle_.size()) return;
    size_t size = std::max<size_t>(64, byHandle_.size() * 2);
    while ((entities + 1) * 2 > size) size *= 2;
    std::vector<HandleSlot> old(size);
    old.swap(byHandle_);
    for (const HandleSlot& s : old) {
        if (s.id != 0) byHandle_[freeSlot(byHandle_, s.low)] = s;
    }
}

Entity& Drawing::addEntity(std::string type, std::vector<Group> data, std::vector<XData> xdata,
                           uint64_t handle) {
    // A handle already in use gets a fresh one rather than hiding an entity.
    if (handle == 0 || findHandle(handle) != nullptr) {
        handle = nextHandle();
    } else {
        noteHandle(handle);
    }
    return joinEntity(std::move(type), std::move(data), std::move(xdata), handle);
}

Entity& Drawing::addReadEntity(std::string type, std::vector<Group> data, std::vector<XData> xdata,
                               uint64_t handle) {
    if (handle != 0 && findHandle(handle) == nullptr) {
        noteHandle(handle);
        return joinEntity(std::move(type), std::move(data), std::move(xdata), handle);
    }
    Entity& e = joinEntity(std::move(type), std::move(data), std::move(xdata), 0);
    unhandled_.push_back(e.id);
    return e;
}

void Drawing::adoptReadBlock(std::unique_ptr<Entity[]> block, size_t count, const uint64_t* handles) {
    const size_t base = entities_.size();
    entities_.adopt(std::move(block), count);
    const size_t n = entities_.size() - base;
    growHandles(entities_.size());
    // The table is far larger than the caches: each handle's slot is fetched a few entities
    // ahead of its turn, so that the fetches overlap instead of each waiting for the last.
    const size_t mask = byHandle_.size() - 1;
    constexpr size_t kAhead = 8;
    auto fetch = [&](size_t k) {
        if (k < n) __builtin_prefetch(&byHandle_[slotOf(static_cast<uint32_t>(handles[k]), mask)], 1);
    };
    for (size_t k = 0; k < kAhead; ++k) fetch(k);
    for (size_t k = 0; k < n; ++k) {
        fetch(k + kAhead);
        const uint64_t handle = handles[k];
        const auto id = static_cast<uint32_t>(base + k + 1);
        // One walk: a slot of the same handle is a duplicate, the first free one its place.
        const auto low = static_cast<uint32_t>(handle);
        size_t i = slotOf(low, mask);
        bool taken = handle == 0;
        for (; !taken && byHandle_[i].id != 0; i = (i + 1) & mask) {
            const HandleSlot& s = byHandle_[i];
            taken = s.low == low && entities_[s.id - 1]->handle == handle;
        }
        if (!taken) {
            noteHandle(handle);
            byHandle_[i] = HandleSlot{id, low};
        } else {
            entities_[base + k]->handle = 0;
            unhandled_.push_back(id);
        }
    }
    lastObjectHandle_ = 0;  // a handle may now be one of these entities'
}

void Drawing::yieldReadHandle(uint64_t handle) {
    Entity* e = handle != 0 ? findHandle(handle) : nullptr;
    if (e == nullptr) return;
    // Its slot stays, naming an entity that no longer has the handle, which no lookup matches.
    e->handle = 0;
    unhandled_.push_back(e->id);
    lastObjectHandle_ = 0;
}

void Drawing::giveHandles() {
    if (!std::is_sorted(unhandled_.begin(), unhandled_.end())) std::sort(unhandled_.begin(), unhandled_.end());
    for (uint32_t id : unhandled_) {
        entities_[id - 1]->handle = nextHandle();
        indexHandle(id);
    }
    unhandled_.clear();
    unhandled_.shrink_to_fit();
}

// Adds the entity; a handle of 0 leaves it out of the handle index.
Entity& Drawing::joinEntity(std::string&& type, std::vector<Group>&& data, std::vector<XData>&& xdata,
                            uint64_t handle) {
    Entity& e = entities_.add();
    fillEntity(e, static_cast<uint32_t>(entities_.size()), std::move(type), std::move(data), std::move(xdata),
                   handle);
    if (handle != 0) indexHandle(e.id);
    lastObjectHandle_ = 0;  // the handle may now be this entity's
    return e;
}

Entity* Drawing::entity(const ads_name name) {
    if (name == nullptr || name[0] != id_ || name[1] <= 0) return nullptr;
    size_t index = static_cast<size_t>(name[1]) - 1;
    if (index >= entities_.size()) return nullptr;
    Entity* e = entities_[index].get();
    return e->erased ? nullptr : e;
}

Entity* Drawing::entityByHandle(uint64_t handle) { return findHandle(handle); }

Entity* Drawing::firstEntity() {
    for (size_t i = 0; i < entities_.size(); ++i) {
        if (!entities_[i]->erased) return entities_[i].get();
    }
    return nullptr;
}

Entity* Drawing::nextEntity(const Entity& e) {
    for (size_t i = e.id; i < entities_.size(); ++i) {  // e.id is the index of its successor
        if (!entities_[i]->erased) return entities_[i].get();
    }
    return nullptr;
}

Entity* Drawing::lastEntity() {
    for (size_t i = entities_.size(); i > 0; --i) {
        const Entity& e = *entities_[i - 1];
        // The vertices, attributes and end marker behind a POLYLINE or an INSERT are part of
        // it: the last entity is the main one they belong to, as entlast and the pick "L" mean.
        if (e.erased || detail::isSubEntity(e)) continue;
        return entities_[i - 1].get();
    }
    return nullptr;
}

void Drawing::nameOf(const Entity& e, ads_name out) const {
    out[0] = id_;
    out[1] = static_cast<int32_t>(e.id);
}

bool Drawing::erase(Entity& e) {
    if (e.erased) return false;
    e.erased = true;
    return true;
}

size_t Drawing::entityCount() const {
    size_t n = 0;
    for (size_t i = 0; i < entities_.size(); ++i) n += !entities_[i]->erased;
    return n;
}

void Drawing::nameOfHandle(uint64_t handle, ads_name out) {
    out[0] = id_;
    // Entities refer to the same owner (a block record) over and over; an object's name never
    // changes, and the answer is dropped when an entity joins.
    if (handle == lastObjectHandle_ && handle != 0) {
        out[1] = static_cast<int32_t>(lastObjectId_);
        return;
    }
    if (Entity* e = entityByHandle(handle)) {
        out[1] = static_cast<int32_t>(e->id);
        return;
    }
    auto it = objectIds_.find(handle);
    if (it == objectIds_.end()) {
        it = objectIds_.emplace(handle, nextObjectId_++).first;
        objectHandles_[it->second] = handle;
    }
    lastObjectHandle_ = handle;
    lastObjectId_ = it->second;
    out[1] = static_cast<int32_t>(it->second);
}

std::optional<uint64_t> Drawing::handleOfName(const ads_name name) const {
    if (name == nullptr || name[0] != id_ || name[1] <= 0) return std::nullopt;
    size_t index = static_cast<size_t>(name[1]) - 1;
    if (index < entities_.size()) return entities_[index]->handle;
    // The object nameOfHandle named last (an owner that entities refer to over and over).
    if (lastObjectHandle_ != 0 && static_cast<uint32_t>(name[1]) == lastObjectId_) return lastObjectHandle_;
    auto it = objectHandles_.find(static_cast<uint32_t>(name[1]));
    if (it == objectHandles_.end()) return std::nullopt;
    return it->second;
}

bool Drawing::findDbcs() const {
    dbcsCodePage_ = codePage;
    dbcs_ = khost::text::isDbcsCodePage(codePage);
    dbcsKnown_ = true;
    return dbcs_;
}

namespace {

using NameIndex = Drawing::NameIndex;

uint32_t nameHash(const char* name, size_t n, bool dbcs) { return khost::text::foldedNameHash(name, n, dbcs); }

void placeName(NameIndex& index, uint32_t place, uint32_t hash) {
    const size_t mask = index.slots.size() - 1;
    size_t i = hash & mask;
    while (index.slots[i].place != 0) i = (i + 1) & mask;
    index.slots[i] = NameIndex::Slot{place + 1, hash};
}

// Room for one more name, the slots moved by the hash they keep.
void growNames(NameIndex& index) {
    if ((index.count + 1) * 2 <= index.slots.size()) return;
    std::vector<NameIndex::Slot> old(std::max<size_t>(16, index.slots.size() * 2));
    old.swap(index.slots);
    for (const NameIndex::Slot& s : old) {
        if (s.place != 0) placeName(index, s.place - 1, s.hash);
    }
}

// The index of the names of the list, made again for another folding.
template <class NameOf>
void indexFor(NameIndex& index, size_t count, NameOf nameOf, bool dbcs) {
    if (index.dbcs == dbcs && index.count == count) return;
    index = NameIndex{};
    index.dbcs = dbcs;
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = nameOf(i);
        growNames(index);
        placeName(index, static_cast<uint32_t>(i), nameHash(name.data(), name.size(), dbcs));
        ++index.count;
    }
}

// The first place whose slot has the hash and that matches(place), or SIZE_MAX.
template <class Matches>
size_t findName(const NameIndex& index, uint32_t hash, Matches matches) {
    if (index.slots.empty()) return SIZE_MAX;
    const size_t mask = index.slots.size() - 1;
    for (size_t i = hash & mask; index.slots[i].place != 0; i = (i + 1) & mask) {
        const NameIndex::Slot& s = index.slots[i];
        if (s.hash == hash && matches(s.place - 1)) return s.place - 1;
    }
    return SIZE_MAX;
}

void addName(NameIndex& index, size_t place, uint32_t hash) {
    growNames(index);
    placeName(index, static_cast<uint32_t>(place), hash);
    ++index.count;
}

}  // namespace

// A layer is found by its name as it was folded when the layer was added, in the code page of
// that moment.
size_t Drawing::layerPlace(const std::string& name) const {
    const std::string key = khost::text::foldName(name, isDbcs());
    const uint32_t hash = nameHash(name.data(), name.size(), isDbcs());
    return findName(layerNames_, hash, [&](size_t i) {
        const Layer& l = layers_[i];
        return l.name.size() == key.size() && khost::text::foldName(l.name, l.foldedDbcs) == key;
    });
}

void Drawing::indexLayer(size_t place) {
    Layer& l = layers_[place];
    l.foldedDbcs = isDbcs();
    addName(layerNames_, place, nameHash(l.name.data(), l.name.size(), l.foldedDbcs));
}

// Applications compare as the code page folds names now.
size_t Drawing::appPlace(const char* name, size_t n) const {
    const bool dbcs = isDbcs();
    AppHint& hint = appHint_;
    if (hint.place != SIZE_MAX && hint.count == apps_.size() && hint.dbcs == dbcs && hint.name.size() == n &&
        (n == 0 || std::memcmp(hint.name.data(), name, n) == 0))
        return hint.place;
    indexFor(appNames_, apps_.size(), [this](size_t i) -> const std::string& { return apps_[i]; }, dbcs);
    const size_t at = findName(appNames_, nameHash(name, n, dbcs), [&](size_t i) {
        return khost::text::sameFoldedName(apps_[i].data(), apps_[i].size(), name, n, dbcs);
    });
    if (at != SIZE_MAX) {
        hint.name.assign(name, n);
        hint.dbcs = dbcs;
        hint.count = apps_.size();
        hint.place = at;
    }
    return at;
}

Drawing::Layer* Drawing::findLayer(const std::string& name) {
    const size_t at = layerPlace(name);
    return at == SIZE_MAX ? nullptr : &layers_[at];
}

// Layers keep their place, and only the last one added ever leaves the table again (an undone
// step), taking the answers kept for it along; so a layer found stays found for the same bytes
// under the same folding; a name not found is not kept. Entities of a
// drawing use few layers in turn: the answers are kept for several, by a hash of the bytes.
const int16_t* Drawing::layerFlags(const std::string& name) const {
    const bool dbcs = isDbcs();
    size_t hash = name.size();
    for (unsigned char ch : name) hash = hash * 31 + ch;
    LayerHint& hint = layerHints_[hash % (sizeof layerHints_ / sizeof layerHints_[0])];
    if (hint.index != SIZE_MAX && hint.dbcs == dbcs && name == hint.name) return &layers_[hint.index].flags;
    const size_t at = layerPlace(name);
    if (at == SIZE_MAX) return nullptr;
    hint.name = name;
    hint.dbcs = dbcs;
    hint.index = at;
    return &layers_[at].flags;
}

// Adding a layer that is already there sets its flags: a file's own layer 0 replaces the one
// every drawing starts with.
size_t Drawing::addLayer(const std::string& name, int16_t flags, int16_t color) {
    if (Layer* l = findLayer(name)) {
        l->flags = flags;
        l->color = color;
        return static_cast<size_t>(l - layers_.data());
    }
    Layer added;
    added.name = name;
    added.flags = flags;
    added.color = color;
    layers_.push_back(std::move(added));
    indexLayer(layers_.size() - 1);
    return layers_.size() - 1;
}

const Drawing::Layer* Drawing::layer(const std::string& name) const {
    const size_t at = layerPlace(name);
    return at == SIZE_MAX ? nullptr : &layers_[at];
}

void Drawing::setLayerState(const std::string& name, int16_t flags, int16_t color) {
    if (Layer* l = findLayer(name)) {
        l->flags = flags;
        l->color = color;
        l->edited = true;
    }
}

// The last layer added leaves the table: the index is made again without it, and the answers
// kept for it go.
void Drawing::dropLastLayer() {
    if (layers_.empty()) return;
    const size_t last = layers_.size() - 1;
    layers_.pop_back();
    layerNames_ = NameIndex{};
    for (size_t i = 0; i < layers_.size(); ++i) {
        const Layer& l = layers_[i];
        addName(layerNames_, i, nameHash(l.name.data(), l.name.size(), l.foldedDbcs));
    }
    for (LayerHint& h : layerHints_) {
        if (h.index == last) h = LayerHint{};
    }
}

// The application index is made again for a count it does not hold.
void Drawing::dropLastApp() {
    if (!apps_.empty()) apps_.pop_back();
}

bool Drawing::hasLayer(const std::string& name) const { return layerFlags(name) != nullptr; }

void Drawing::setLayerLocked(const std::string& name, bool locked) {
    Layer* l = findLayer(name);
    if (l == nullptr) {  // a new layer
        layers_.push_back(Layer{name, 0});
        indexLayer(layers_.size() - 1);
        l = &layers_.back();
    }
    int16_t& flags = l->flags;
    flags = static_cast<int16_t>(locked ? (flags | 4) : (flags & ~4));
}

bool Drawing::isLayerLocked(const std::string& name) const {
    const int16_t* flags = layerFlags(name);
    return flags != nullptr && (*flags & 4) != 0;
}

bool Drawing::registerApp(const std::string& name) {
    if (isAppRegistered(name)) return false;
    apps_.push_back(name);
    indexFor(appNames_, apps_.size() - 1, [this](size_t i) -> const std::string& { return apps_[i]; }, isDbcs());
    addName(appNames_, apps_.size() - 1, nameHash(name.data(), name.size(), isDbcs()));
    return true;
}

bool Drawing::isAppRegistered(const std::string& name) const {
    return appPlace(name.data(), name.size()) != SIZE_MAX;
}

const std::string* Drawing::registeredApp(const char* name, size_t n) const {
    const size_t at = appPlace(name, n);
    return at == SIZE_MAX ? nullptr : &apps_[at];
}

uint64_t Drawing::nextHandle() {
    handlesAbove_ = handseed_ + 1;
    return handseed_++;
}

void Drawing::noteHandle(uint64_t h) {
    if (h >= handseed_) handseed_ = h + 1;
    if (h >= handlesAbove_) handlesAbove_ = h + 1;
}

}  // namespace khost
