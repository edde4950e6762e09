// The undo log of a drawing: what each step of work changed, and taking steps back.
#include "db/db.h"

#include <unordered_map>

namespace khost {

struct UndoRecord {
    enum class Kind : uint8_t { Entity, Made, Layer, LayerAdded, AppAdded };
    Kind kind = Kind::Entity;
    uint32_t id = 0;         // Entity, Made: the entity's id
    bool erased = false;     // Entity: erased before the step
    bool hasData = false;    // Entity: data holds the definition before the step
    bool hasXData = false;   // Entity: xdata holds the extended data before the step
    std::vector<Group> data;
    std::vector<XData> xdata;
    Drawing::Layer layer;    // Layer: the layer before the step; LayerAdded, AppAdded: the name
};

struct UndoLog::Step {
    std::string name;
    bool keepEmpty = false;
    bool isMark = false;
    std::vector<UndoRecord> records;
    // Where the records of each entity and layer noted in this step are, so that a second
    // change of the same entity in the step costs a lookup and copies nothing.
    std::unordered_map<uint32_t, size_t> entities;
    std::unordered_map<std::string, size_t> layers;  // folded names
};

UndoLog::UndoLog(Drawing& d) : d_(d) {}
UndoLog::~UndoLog() = default;

UndoLog::Step& UndoLog::open() {
    if (!open_) {
        open_ = std::make_unique<Step>();
        if (group_) {
            open_->name = "GROUP";
            open_->keepEmpty = true;
        } else if (!names_.empty()) {
            open_->name = names_.back();
        }
    }
    return *open_;
}

void UndoLog::close() {
    if (!open_) return;
    std::unique_ptr<Step> s = std::move(open_);
    if (s->records.empty() && !s->keepEmpty) return;
    if (control_ == Control::None) return;
    s->entities.clear();
    s->layers.clear();
    steps_.push_back(std::move(s));
    trim();
}

void UndoLog::trim() {
    if (control_ != Control::One) return;
    size_t keep = 0;
    for (size_t i = steps_.size(); i > 0; --i) {
        if (steps_[i - 1]->isMark) continue;
        if (++keep > 1) {
            steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void UndoLog::beginStep(const std::string& name) {
    names_.push_back(name);
    if (group_) return;
    close();
    open();
    open_->name = name;
}

void UndoLog::endStep(bool keepEmpty) {
    if (!names_.empty()) names_.pop_back();
    if (group_) return;
    if (open_ && keepEmpty) open_->keepEmpty = true;
    close();
}

void UndoLog::beginGroup() {
    close();
    group_ = true;
    open();
}

bool UndoLog::endGroup() {
    if (!group_) return false;
    close();
    group_ = false;
    return true;
}

bool UndoLog::groupOpen() const { return group_; }

void UndoLog::mark() {
    close();
    if (control_ == Control::None) return;
    auto m = std::make_unique<Step>();
    m->isMark = true;
    steps_.push_back(std::move(m));
}

bool UndoLog::hasMark() const {
    for (const auto& s : steps_)
        if (s->isMark) return true;
    return false;
}

size_t UndoLog::steps() const {
    size_t n = 0;
    for (const auto& s : steps_) n += !s->isMark;
    return n;
}

void UndoLog::setControl(Control c) {
    close();
    control_ = c;
    if (c == Control::None) steps_.clear();
    trim();
}

UndoLog::Control UndoLog::control() const { return control_; }

void UndoLog::takeBack(Step& s) {
    for (size_t i = s.records.size(); i > 0; --i) {
        UndoRecord& r = s.records[i - 1];
        switch (r.kind) {
        case UndoRecord::Kind::Entity: {
            Entity& e = *d_.entities()[r.id - 1];
            if (r.hasData) e.data = std::move(r.data);
            if (r.hasXData) e.xdata = std::move(r.xdata);
            e.erased = r.erased;
            break;
        }
        case UndoRecord::Kind::Made:
            d_.entities()[r.id - 1]->erased = true;
            break;
        case UndoRecord::Kind::Layer:
            d_.setLayerState(r.layer.name, r.layer.flags, r.layer.color);
            break;
        case UndoRecord::Kind::LayerAdded:
            d_.dropLastLayer();
            break;
        case UndoRecord::Kind::AppAdded:
            d_.dropLastApp();
            break;
        }
        d_.noteChange();
    }
}

UndoLog::Undone UndoLog::back(size_t n) {
    Undone out;
    close();
    group_ = false;
    while (out.names.size() < n) {
        if (steps_.empty()) {
            out.everything = true;
            break;
        }
        std::unique_ptr<Step> s = std::move(steps_.back());
        steps_.pop_back();
        if (s->isMark) continue;
        takeBack(*s);
        out.names.push_back(s->name.empty() ? "GROUP" : s->name);
    }
    return out;
}

UndoLog::Undone UndoLog::backToMark() {
    Undone out;
    close();
    group_ = false;
    for (;;) {
        if (steps_.empty()) {
            out.everything = true;
            break;
        }
        std::unique_ptr<Step> s = std::move(steps_.back());
        steps_.pop_back();
        if (s->isMark) {
            out.markMet = true;
            break;
        }
        takeBack(*s);
        out.names.push_back(s->name.empty() ? "GROUP" : s->name);
    }
    return out;
}

void UndoLog::noteEntity(const Entity& e, bool data, bool xdata) {
    if (control_ == Control::None) return;
    Step& s = open();
    auto [it, added] = s.entities.try_emplace(e.id, s.records.size());
    if (added) {
        UndoRecord& r = s.records.emplace_back();
        r.kind = UndoRecord::Kind::Entity;
        r.id = e.id;
        r.erased = e.erased;
    }
    UndoRecord& r = s.records[it->second];
    if (r.kind != UndoRecord::Kind::Entity) return;  // made in this step: taking it back erases it
    // A part the step has not changed yet is as it was when the step began.
    if (data && !r.hasData) {
        r.data = e.data;
        r.hasData = true;
    }
    if (xdata && !r.hasXData) {
        r.xdata = e.xdata;
        r.hasXData = true;
    }
}

void UndoLog::noteMade(const Entity& e) {
    if (control_ == Control::None) return;
    Step& s = open();
    s.entities[e.id] = s.records.size();
    UndoRecord& r = s.records.emplace_back();
    r.kind = UndoRecord::Kind::Made;
    r.id = e.id;
}

void UndoLog::noteLayer(const std::string& name) {
    if (control_ == Control::None) return;
    const Drawing::Layer* l = d_.layer(name);
    if (l == nullptr) return;
    Step& s = open();
    if (!s.layers.try_emplace(d_.foldName(l->name), s.records.size()).second) return;
    UndoRecord& r = s.records.emplace_back();
    r.kind = UndoRecord::Kind::Layer;
    r.layer = *l;
}

void UndoLog::noteLayerAdded(const std::string& name) {
    if (control_ == Control::None) return;
    Step& s = open();
    // A layer made in this step goes as a whole: its later changes need no record.
    s.layers[d_.foldName(name)] = s.records.size();
    UndoRecord& r = s.records.emplace_back();
    r.kind = UndoRecord::Kind::LayerAdded;
    r.layer.name = name;
}

void UndoLog::noteAppAdded(const std::string& name) {
    if (control_ == Control::None) return;
    UndoRecord& r = open().records.emplace_back();
    r.kind = UndoRecord::Kind::AppAdded;
    r.layer.name = name;
}

}  // namespace khost
