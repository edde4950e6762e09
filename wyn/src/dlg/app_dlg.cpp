// WynDlgAppKestavor: the property dialog on the host's command line. The dialog is modal: it
// reads the host's input until the user closes it.
#include "WynAppDlg.h"

#include "property_dialog.h"

#include <khost/host.h>

int WynDlgAppKestavor(HWND owner, WynParamList* list) {
    (void)owner;  // the terminal has no windows; the dialog appears on the owner's command line
    if (list == nullptr) return -1;
    try {
        wyn::Terminal terminal;
        terminal.read = [](const std::string& prompt) { return khost::host().readInput(prompt); };
        terminal.print = [](const std::string& text) { khost::host().print(text); };
        terminal.refused = [] { khost::host().answerRefused(); };
        terminal.drawsItself = khost::host().promptsShown();
        return wyn::runPropertyDialog(*list, terminal);
    } catch (...) {
        // Nothing escapes into the caller; the list is replaced only on accept, which cannot
        // throw, so it is as it was.
        return -1;
    }
}
