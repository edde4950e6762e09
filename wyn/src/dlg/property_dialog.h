// The property dialog's logic, apart from where its input comes from and its output goes.
#ifndef WYN_DLG_PROPERTY_DIALOG_H
#define WYN_DLG_PROPERTY_DIALOG_H

#include "WynCtrl.h"

#include <functional>
#include <optional>
#include <string>

namespace wyn {

struct Terminal {
    // Prints the prompt and gives the next line of input; empty at end of input.
    std::function<std::optional<std::string>(const std::string& prompt)> read;
    std::function<void(const std::string& text)> print;
    // Called for every instruction the dialog refuses (mistyped, or naming no parameter); may
    // be empty.
    std::function<void()> refused;
    // Whether the dialog draws its list by itself, when it opens and after each change. Where
    // no one watches the session (input from a pipe) it draws only when asked (L, an empty
    // line).
    bool drawsItself = true;
};

// Runs the dialog on a working copy of list and returns WYN_DLG_OK (the copy has replaced the
// list's items), WYN_DLG_CANCEL or -1 (the list is untouched). May throw std::bad_alloc, but
// never after the list was touched.
int runPropertyDialog(WynParamList& list, const Terminal& terminal);

}  // namespace wyn

#endif
