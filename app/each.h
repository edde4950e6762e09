// A run over many drawings: the same inputs on every drawing, each drawing in a process of its
// own, several at once.
#ifndef KESTAVOR_APP_EACH_H
#define KESTAVOR_APP_EACH_H

#include "app/sheet.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kvapp {

struct EachRun {
    std::string program;                 // this program's file, run once a drawing
    std::vector<std::string> arguments;  // the options and inputs every run gets
    std::vector<std::string> drawings;   // as given
    std::string outDir;                  // each drawing saved here under its own name
    bool inPlace = false;                // each drawing saved over its file, keeping its .bak
    unsigned jobs = 1;                   // runs at once
    // The sheets of all the drawings (--export): each run writes its drawing's part instead, to
    // a file of partFolder, and the parts make the sheet once every run has ended.
    struct SheetExport {
        size_t at = 0;     // the place of the sheet's file among the arguments
        std::string file;  // the sheet's file, as given
    };
    std::vector<SheetExport> exports;
    sheet::ExportOptions sheetOptions;  // the form and layout of those sheets
    std::string partFolder;             // made by runEach
    // Sheets to import (--import): each is checked before any run starts, every row naming a
    // drawing of the run; each run then reads its own rows.
    std::vector<std::string> imports;
};

// The arguments of one drawing's run (the drawing's place among them from 0): the common ones,
// where it is saved and where its parts of sheets go, then the drawing.
std::vector<std::string> eachArguments(const EachRun& run, size_t drawing);
// The file a drawing's run writes its part of the sheet of an export to.
std::string partFile(const EachRun& run, size_t drawing, size_t exportIndex);
// Where a drawing of the run is saved with --out-dir: the folder and the drawing's own name.
std::string outputOf(const EachRun& run, const std::string& drawing);
// Checks the run before anything starts: the folder can be made, no two drawings are saved to
// one file, none is saved over its own file but by --in-place. False with *why in one line.
bool checkEach(const EachRun& run, std::string* why);

// Runs every drawing, at most run.jobs at once, once the sheets to import are checked (status 2
// when one is not a sheet of these drawings); then writes the sheets to export, of the drawings
// whose runs succeeded. What a run prints goes to this program's standard output and error as
// one block a drawing, once it ends, followed by one status line on standard error; a failed
// drawing stops nothing else. At the end one summary line names the drawings that failed. The
// exit status: 0 when every drawing's run succeeded, else 1.
int runEach(const EachRun& run);

}  // namespace kvapp

#endif
