// WynParamList: parameters as name/value items, and their text name=value.
#include "WynCtrl.h"

#include <cstring>
#include <new>

WynParamList::WynParamList() {}
WynParamList::~WynParamList() {}

bool WynParamList::insertParam(int index, const char* name, const char* value) {
    if (index < 0 || index > getCount()) return false;
    WynParamData* item = new (std::nothrow) WynParamData;
    if (item == nullptr) return false;
    if (!item->setName(name) || !item->setValue(value)) {
        delete item;
        return false;
    }
    return insertData(index, item);
}

void WynParamList::addParam(const char* name, const char* value) {
    insertParam(getCount(), name, value);
}

WynParamData* WynParamList::getAt(int index) const {
    return dynamic_cast<WynParamData*>(getData(index));
}

int WynParamList::getParamStr(int index, char* text) const {
    const WynParamData* item = getAt(index);
    if (item == nullptr) {
        if (text != nullptr) text[0] = '\0';
        return -1;
    }
    if (text == nullptr) return -1;
    const size_t room = WYN_PARAM_TEXT_SIZE - 1;
    size_t used = 0;
    const char* parts[3] = {item->getName(), "=", item->getValue()};
    for (const char* part : parts) {
        size_t n = std::strlen(part);
        if (n > room - used) n = room - used;
        std::memcpy(text + used, part, n);
        used += n;
    }
    text[used] = '\0';
    return static_cast<int>(used);
}

int WynParamList::getParamLength(int index) const {
    const WynParamData* item = getAt(index);
    if (item == nullptr) return -1;
    return static_cast<int>(std::strlen(item->getName()) + 1 + std::strlen(item->getValue()));
}
