// List items: the polymorphic base and the name/value parameter.
#include "WynCtrl.h"

#include <cstdlib>
#include <cstring>

namespace {

// A heap copy of text (null counts as ""), or null when there is no memory.
char* copyText(const char* text) {
    if (text == nullptr) text = "";
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

bool replaceText(char*& slot, const char* text) {
    char* copy = copyText(text);
    if (copy == nullptr) return false;
    std::free(slot);
    slot = copy;
    return true;
}

}  // namespace

WynObjData::WynObjData() {}
WynObjData::~WynObjData() {}

WynParamData::WynParamData() : name_(nullptr), value_(nullptr) {}

WynParamData::~WynParamData() {
    std::free(name_);
    std::free(value_);
}

const char* WynParamData::getName() const { return name_ != nullptr ? name_ : ""; }
const char* WynParamData::getValue() const { return value_ != nullptr ? value_ : ""; }
bool WynParamData::setName(const char* name) { return replaceText(name_, name); }
bool WynParamData::setValue(const char* value) { return replaceText(value_, value); }
