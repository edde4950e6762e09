// The undo log of a drawing: what each step of work changed, and taking steps back.
#include "db/db.h"

#include <algorithm>
#include <unordered_map>

namespace khost {

// One change of a step, in the order made. A record is small, so that a step that changes
// every entity of a large drawing once (a sheet, a loop of PROP-SETVAR) costs little beside it:
// the parts it copies are kept apart, and only where there was something to copy.
struct UndoRecord {
    enum class Kind : uint8_t { Entity, Made, Layer, LayerAdded, AppAdded };
    static constexpr uint32_t kNone = UINT32_MAX;
    Kind kind = Kind::Entity;
    bool erased = false;     // Entity: erased before the step
    bool hasData = false;    // Entity: the definition before the step is kept (in saved)
    bool hasXData = false;   // Entity: the extended data before the step is kept (in saved, or none)
    uint32_t id = 0;         // Entity, Made: the entity's id
    uint32_t saved = kNone;  // Entity: its place in Step::saved; Layer and the added: in Step::layers
};

struct UndoLog::Step {
    struct Saved {
        std::vector<Group> data;
        std::vector<XData> xdata;
    };
    uint32_t serial = 0;  // which step noted an entity (UndoLog::noted_)
    std::string name;
    bool keepEmpty = false;
    bool isMark = false;
    std::vector<UndoRecord> records;
    std::vector<Saved> saved;
    std::vector<Drawing::Layer> layers;  // a layer before the step; the name of one added
    std::unordered_map<std::string, size_t> layerNoted;  // folded names -> their record
};

UndoLog::UndoLog(Drawing& d) : d_(d) {}
UndoLog::~UndoLog() = default;

UndoLog::Step& UndoLog::open() {
    if (!open_) {
        open_ = std::make_unique<Step>();
        open_->serial = ++serials_;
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
    s->layerNoted.clear();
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
            Step::Saved* saved = r.saved != UndoRecord::kNone ? &s.saved[r.saved] : nullptr;
            if (r.hasData && saved) e.data = std::move(saved->data);
            if (r.hasXData) {
                if (saved) e.xdata = std::move(saved->xdata);
                else e.xdata.clear();
            }
            e.erased = r.erased;
            break;
        }
        case UndoRecord::Kind::Made:
            d_.entities()[r.id - 1]->erased = true;
            break;
        case UndoRecord::Kind::Layer: {
            const Drawing::Layer& l = s.layers[r.saved];
            d_.setLayerState(l.name, l.flags, l.color);
            break;
        }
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

// The record of an entity in the open step: the step keeps it in noted_ by the entity's id.
UndoRecord* UndoLog::recordOf(Step& s, uint32_t id) {
    if (id >= noted_.size()) return nullptr;
    const Noted& n = noted_[id];
    return n.serial == s.serial ? &s.records[n.record] : nullptr;
}

void UndoLog::noteIn(Step& s, uint32_t id) {
    if (id >= noted_.size()) noted_.resize(std::max<size_t>(id + 1, d_.entities().size() + 1));
    noted_[id] = Noted{s.serial, static_cast<uint32_t>(s.records.size())};
}

void UndoLog::noteEntity(const Entity& e, bool data, bool xdata) {
    if (control_ == Control::None) return;
    Step& s = open();
    UndoRecord* r = recordOf(s, e.id);
    if (r == nullptr) {
        noteIn(s, e.id);
        r = &s.records.emplace_back();
        r->kind = UndoRecord::Kind::Entity;
        r->id = e.id;
        r->erased = e.erased;
    }
    if (r->kind != UndoRecord::Kind::Entity) return;  // made in this step: taking it back erases it
    // A part the step has not changed yet is as it was when the step began. No extended data
    // needs no copy.
    auto saved = [&]() -> Step::Saved& {
        if (r->saved == UndoRecord::kNone) {
            r->saved = static_cast<uint32_t>(s.saved.size());
            s.saved.emplace_back();
        }
        return s.saved[r->saved];
    };
    if (data && !r->hasData) {
        saved().data = e.data;
        r->hasData = true;
    }
    if (xdata && !r->hasXData) {
        if (!e.xdata.empty()) saved().xdata = e.xdata;
        r->hasXData = true;
    }
}

void UndoLog::noteMade(const Entity& e) {
    if (control_ == Control::None) return;
    Step& s = open();
    noteIn(s, e.id);
    UndoRecord& r = s.records.emplace_back();
    r.kind = UndoRecord::Kind::Made;
    r.id = e.id;
}

void UndoLog::noteLayer(const std::string& name) {
    if (control_ == Control::None) return;
    const Drawing::Layer* l = d_.layer(name);
    if (l == nullptr) return;
    Step& s = open();
    if (!s.layerNoted.try_emplace(d_.foldName(l->name), s.records.size()).second) return;
    UndoRecord& r = s.records.emplace_back();
    r.kind = UndoRecord::Kind::Layer;
    r.saved = static_cast<uint32_t>(s.layers.size());
    s.layers.push_back(*l);
}

void UndoLog::noteLayerAdded(const std::string& name) {
    if (control_ == Control::None) return;
    Step& s = open();
    // A layer made in this step goes as a whole: its later changes need no record.
    s.layerNoted[d_.foldName(name)] = s.records.size();
    UndoRecord& r = s.records.emplace_back();
    r.kind = UndoRecord::Kind::LayerAdded;
}

void UndoLog::noteAppAdded(const std::string&) {
    if (control_ == Control::None) return;
    UndoRecord& r = open().records.emplace_back();
    r.kind = UndoRecord::Kind::AppAdded;
}

}  // namespace khost
