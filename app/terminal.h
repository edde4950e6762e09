// The terminal: a line editor with a history kept between sessions, and Ctrl-C, which cancels
// the running expression or drops the line being typed instead of ending the program.
#ifndef KESTAVOR_APP_TERMINAL_H
#define KESTAVOR_APP_TERMINAL_H

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The words that may complete the word being typed at Tab: prompt is the one the line is read
// after, line the whole line, word the part of it from start to the cursor. Nothing: the word is
// a file name.
using Completer = std::function<std::optional<std::vector<std::string>>(
    const std::string& prompt, const std::string& line, size_t start, const std::string& word)>;

// Reads lines from the terminal: GNU Readline's line editing and history; on Windows the
// console's own. One at a time. Escape alone drops the line, as Ctrl-C does.
class LineEditor {
public:
    // in: the terminal; out: where prompts and the line being edited show. historyFile: where
    // the inputs typed are kept between sessions; empty for none. A history file that is a
    // symbolic link or no regular file is neither read nor written (*warning says so).
    LineEditor(std::FILE* in, std::FILE* out, std::string historyFile, Completer completer = {},
               std::string* warning = nullptr);
    ~LineEditor();  // adds this session's lines to the history file
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Reads one line after prompt. shown: the prompt stands on the terminal already (printed by
    // the host); it is then only redrawn while the line is edited. Interrupted: Ctrl-C dropped
    // the line being typed; the terminal is on a fresh line.
    ReadResult read(const std::string& prompt, bool shown, std::string* line);
    // Keeps one input in the history: the whole of it, one entry also when it spans lines (a
    // defun typed over several). Answers to prompts are not inputs and are not kept.
    void remember(const std::string& input);
    // Whether the terminal echoes Ctrl-C as ^C while no line is read (and so an expression
    // runs): then what follows a cancel starts a line of its own.
    bool echoesInterrupt() const { return echoesInterrupt_; }

private:
    std::FILE* in_;
    std::FILE* out_;
    std::string historyFile_;
    Completer completer_;
    std::vector<std::string> added_;  // inputs added to the history in this session
    bool echoesInterrupt_ = false;
};

// The history file: $XDG_STATE_HOME/kestavor/history, else ~/.local/state/kestavor/history;
// empty when neither variable is set (or on Windows, whose console keeps its own).
std::string historyFile();

}  // namespace kvapp

#endif
