#include "framework/function_table.h"

#include "framework/handlers.h"

#include <cstdint>
#include <cstdlib>

namespace kestavor {

int FunctionTable::add(const char* name, FunctionHandler handler, FunctionKind kind) {
    if (name == nullptr || handler == nullptr || entryCount == INT32_MAX) return 0;
    // Grown by exactly one entry; on failure realloc leaves the old block as it was.
    void* grown = std::realloc(entries, sizeof(FunctionEntry) * (static_cast<std::size_t>(entryCount) + 1));
    if (grown == nullptr) return 0;
    entries = static_cast<FunctionEntry*>(grown);
    entries[entryCount] = FunctionEntry{name, handler, kind};
    ++entryCount;
    return 1;
}

void FunctionTable::clear() {
    std::free(entries);
    entries = nullptr;
    entryCount = 0;
}

void addLispFunctions(FunctionTable* table) {
    if (table == nullptr) return;
    table->add("PROP-SETVAR", propSetVar, kLispFunction);
    table->add("PROP-SETLIST", propSetList, kLispFunction);
    table->add("PROP-GETSTR", propGetStr, kLispFunction);
    table->add("PROP-GETINT", propGetInt, kLispFunction);
    table->add("PROP-GETREAL", propGetReal, kLispFunction);
    table->add("PROP-GETPOINT", propGetPoint, kLispFunction);
    table->add("PROP-GETLIST", propGetList, kLispFunction);
    table->add("PROP-COPY", propCopy, kLispFunction);
    table->add("PROP-SELECT", propSelect, kLispFunction);
}

}  // namespace kestavor
