// The terminal: a line editor with a history kept between sessions, and Ctrl-C, which cancels
// the running expression or drops the line being typed instead of ending the program.
#ifndef KESTAVOR_APP_TERMINAL_H
#define KESTAVOR_APP_TERMINAL_H

#include <cstdio>
#include <string>

namespace kvapp {

// While one of these lives, Ctrl-C (SIGINT; on Windows the console's Ctrl-C) only asks the
// evaluator to cancel (khost::lisp::requestCancel) and notes the interrupt for the line
// editor, as Escape does in the CAD program. Outside it, Ctrl-C ends the program as usual.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

enum class ReadResult { Line, End, Interrupted };

// Reads lines from the terminal: GNU Readline's line editing and history; on Windows the
// console's own. One at a time.
class LineEditor {
public:
    // in: the terminal; out: where prompts and the line being edited show. historyFile: where
    // the lines typed are kept between sessions; empty for none.
    LineEditor(std::FILE* in, std::FILE* out, std::string historyFile);
    ~LineEditor();  // adds this session's lines to the history file
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Reads one line after prompt. shown: the prompt stands on the terminal already (printed by
    // the host); it is then only redrawn while the line is edited. Interrupted: Ctrl-C dropped
    // the line being typed; the terminal is on a fresh line.
    ReadResult read(const std::string& prompt, bool shown, std::string* line);
    // Whether the terminal echoes Ctrl-C as ^C while no line is read (and so an expression
    // runs): then what follows a cancel starts a line of its own.
    bool echoesInterrupt() const { return echoesInterrupt_; }

private:
    std::FILE* in_;
    std::FILE* out_;
    std::string historyFile_;
    int added_ = 0;  // lines added to the history in this session
    bool echoesInterrupt_ = false;
};

// The history file: $XDG_STATE_HOME/kestavor/history, else ~/.local/state/kestavor/history;
// empty when neither variable is set (or on Windows, whose console keeps its own).
std::string historyFile();

}  // namespace kvapp

#endif
