// Sheets over a run of many drawings (--each): --export makes one sheet of all of them, with the
// column drawing; each drawing's run of --import sets its entities from its own rows.
#ifndef KESTAVOR_APP_SHEET_EACH_H
#define KESTAVOR_APP_SHEET_EACH_H

#include "app/each.h"
#include "app/sheet.h"

#include <string>
#include <vector>

namespace kvapp {

struct EachSheets {
    std::vector<std::string> imports;  // the files --import names, as given
    std::vector<std::string> exports;  // the files --export names (run.sheetExports their places)
    sheet::Form form = sheet::Form::Auto;
    sheet::Layout layout = sheet::Layout::Auto;
};

// Runs every drawing as runEach does. Before: each import sheet of several drawings is checked
// to name only drawings of the run (status 1 and one line, nothing run, where it names another).
// After: each export sheet is made of the parts of the drawings whose run succeeded, in the
// order given (status 1 where it cannot be written).
int runEachWithSheets(EachRun run, const EachSheets& sheets);

}  // namespace kvapp

#endif
