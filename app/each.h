// A run over many drawings: the same inputs on every drawing, each drawing in a process of its
// own, several at once.
#ifndef KESTAVOR_APP_EACH_H
#define KESTAVOR_APP_EACH_H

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
    // The sheets of all the drawings: the places in arguments of the files that --export names.
    // Each drawing's run writes its part of sheet k to partFile(run, k, i) instead, named by the
    // drawing (--sheet-part); the parts make the sheet once the runs have ended.
    std::vector<size_t> sheetExports;
    std::string partsFolder;
};

// The arguments of drawing i's run: the common ones, where it is saved, then the drawing.
std::vector<std::string> eachArguments(const EachRun& run, size_t i);
// Where drawing i's run writes its part of the k-th sheet of sheetExports.
std::string partFile(const EachRun& run, size_t k, size_t i);
// Where a drawing of the run is saved with --out-dir: the folder and the drawing's own name.
std::string outputOf(const EachRun& run, const std::string& drawing);
// Checks the run before anything starts: the folder can be made, no two drawings are saved to
// one file, none is saved over its own file but by --in-place. False with *why in one line.
bool checkEach(const EachRun& run, std::string* why);

// Runs every drawing, at most run.jobs at once. What a run prints goes to this program's
// standard output and error as one block a drawing, once it ends, followed by one status line
// on standard error; a failed drawing stops nothing else. At the end one summary line names
// the drawings that failed. The exit status: 0 when every drawing's run succeeded, else 1;
// 128 and the signal when Ctrl-C or SIGTERM ended the run (no more drawings start, the running
// ones are ended).
// done, when given, tells for each drawing whether its run succeeded.
int runEach(const EachRun& run, std::vector<bool>* done = nullptr);

}  // namespace kvapp

#endif
