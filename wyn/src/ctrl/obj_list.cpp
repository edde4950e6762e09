// WynObjList: an owning array of items, grown on demand, that never throws.
#include "WynCtrl.h"

#include <cstdlib>
#include <cstring>

namespace {
int liveLists = 0;
}

int wynLiveLists() { return liveLists; }

WynObjList::WynObjList() : items_(nullptr), count_(0), capacity_(0) { ++liveLists; }

WynObjList::~WynObjList() {
    removeData();
    std::free(items_);
    --liveLists;
}

int WynObjList::getCount() const { return count_; }

WynObjData* WynObjList::getData(int index) const {
    if (index < 0 || index >= count_) return nullptr;
    return items_[index];
}

bool WynObjList::reserve(int count) {
    if (count <= capacity_) return true;
    int capacity = capacity_ < 8 ? 8 : capacity_;
    while (capacity < count) {
        if (capacity > (1 << 28)) return false;
        capacity *= 2;
    }
    void* grown = std::realloc(items_, sizeof(WynObjData*) * static_cast<size_t>(capacity));
    if (grown == nullptr) return false;
    items_ = static_cast<WynObjData**>(grown);
    capacity_ = capacity;
    return true;
}

bool WynObjList::insertData(int index, WynObjData* item) {
    if (item == nullptr) return false;
    if (index < 0 || index > count_ || !reserve(count_ + 1)) {
        delete item;
        return false;
    }
    std::memmove(items_ + index + 1, items_ + index,
                 sizeof(WynObjData*) * static_cast<size_t>(count_ - index));
    items_[index] = item;
    ++count_;
    return true;
}

bool WynObjList::addData(WynObjData* item) { return insertData(count_, item); }

bool WynObjList::deleteData(int index) {
    if (index < 0 || index >= count_) return false;
    WynObjData* item = items_[index];
    std::memmove(items_ + index, items_ + index + 1,
                 sizeof(WynObjData*) * static_cast<size_t>(count_ - index - 1));
    --count_;
    delete item;
    return true;
}

bool WynObjList::moveData(int from, int to) {
    if (from < 0 || from >= count_ || to < 0 || to >= count_) return false;
    WynObjData* item = items_[from];
    if (from < to) {
        std::memmove(items_ + from, items_ + from + 1,
                     sizeof(WynObjData*) * static_cast<size_t>(to - from));
    } else if (from > to) {
        std::memmove(items_ + to + 1, items_ + to,
                     sizeof(WynObjData*) * static_cast<size_t>(from - to));
    }
    items_[to] = item;
    return true;
}

void WynObjList::removeData() {
    for (int i = 0; i < count_; ++i) delete items_[i];
    count_ = 0;
}

void WynObjList::swapData(WynObjList& other) {
    WynObjData** items = items_;
    int count = count_;
    int capacity = capacity_;
    items_ = other.items_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    other.items_ = items;
    other.count_ = count;
    other.capacity_ = capacity;
}
