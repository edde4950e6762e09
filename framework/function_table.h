// The module's table of LISP functions and commands. An entry's 0-based position is its function
// code with the host.
#ifndef KESTAVOR_FRAMEWORK_FUNCTION_TABLE_H
#define KESTAVOR_FRAMEWORK_FUNCTION_TABLE_H

#include <cstdint>

namespace kestavor {

using FunctionKind = int32_t;
constexpr FunctionKind kCommand = 0;             // in the command stack; a LISP name as well
constexpr FunctionKind kLispFunction = 1;
constexpr FunctionKind kRegisteredFunction = 2;  // also registered for direct calls

// Takes no parameters; a LISP function hands its result to the host and returns RTNORM, any
// other status means no result was handed over.
using FunctionHandler = int (*)();

struct FunctionEntry {
    const char* name;  // not owned: the names are constants of the module
    FunctionHandler handler;
    FunctionKind kind;
};

// One block of exactly count entries, null while empty.
struct FunctionTable {
    FunctionEntry* entries = nullptr;
    int32_t entryCount = 0;

    FunctionTable() = default;
    ~FunctionTable() { clear(); }
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;

    // 1 when appended; 0 when the block cannot be grown (or the entry has no name or handler),
    // and then the table is unchanged.
    int add(const char* name, FunctionHandler handler, FunctionKind kind);
    int32_t count() const { return entryCount; }
    // No range test: callers keep index within 0 to count - 1.
    const FunctionEntry& at(int32_t index) const { return entries[index]; }
    void clear();
};

// Appends the nine LISP functions in code order. Given no table, does nothing.
void addLispFunctions(FunctionTable* table);

}  // namespace kestavor

#endif
