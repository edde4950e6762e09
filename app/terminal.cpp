// The line editor and Ctrl-C. The interrupt's handler only sets a flag and asks the evaluator
// to cancel: everything else happens on the main thread, which sees the flag between the keys
// it hands to Readline (Readline's callback interface, with its own signal handling off).
#include "app/terminal.h"

#include "khost/autolisp.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <readline/history.h>
#include <readline/readline.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kvapp {

namespace {

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t stopRequested = 0;  // Ctrl-Z while the editor waits for a key

// Whether an interrupt came since the last call; clears it.
bool takeInterrupt() {
    const bool was = interrupted != 0;
    interrupted = 0;
    return was;
}

constexpr int kHistoryLines = 1000;

}  // namespace

#if defined(_WIN32)

namespace {

BOOL WINAPI onConsoleInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupted = 1;
    khost::lisp::requestCancel();
    return TRUE;  // handled: the program goes on
}

}  // namespace

InterruptCatcher::InterruptCatcher() { SetConsoleCtrlHandler(onConsoleInterrupt, TRUE); }
InterruptCatcher::~InterruptCatcher() { SetConsoleCtrlHandler(onConsoleInterrupt, FALSE); }

LineEditor::LineEditor(std::FILE* in, std::FILE* out, std::string historyFile)
    : in_(in), out_(out), historyFile_(std::move(historyFile)) {}
LineEditor::~LineEditor() = default;

ReadResult LineEditor::read(const std::string& prompt, bool shown, std::string* line) {
    takeInterrupt();
    if (!shown) std::fputs(prompt.c_str(), out_);
    std::fflush(out_);
    if (std::getline(std::cin, *line)) {
        while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
        return ReadResult::Line;
    }
    // Ctrl-C ends the console's read at once; its handler runs on a thread of its own, a
    // moment later.
    for (int i = 0; i < 20 && interrupted == 0; ++i) Sleep(10);
    if (!takeInterrupt()) return ReadResult::End;
    std::cin.clear();
    std::fputc('\n', out_);
    return ReadResult::Interrupted;
}

std::string historyFile() { return ""; }

#else

namespace {

struct sigaction previousAction;

extern "C" void onInterrupt(int) {
    interrupted = 1;
    khost::lisp::requestCancel();
}

extern "C" void onStop(int) { stopRequested = 1; }

// Ctrl-Z while a line is edited: the terminal goes back to the shell's modes, the program stops
// as the signal's default would stop it, and once continued (fg) it takes the terminal again and
// shows the prompt and the line being typed anew. SIGTSTP is blocked here and is unblocked only
// to be taken.
void suspend(std::FILE* out) {
    rl_deprep_terminal();
    std::fflush(out);
    struct sigaction stop {}, ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the program stops here until it is continued
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    rl_prep_terminal(1);
    rl_forced_update_display();
}

// The line Readline hands over, for the read under way.
struct Pending {
    bool done = false;
    bool end = false;
    std::string line;
} pending;

extern "C" void onLine(char* line) {
    pending.done = true;
    if (line == nullptr) {
        pending.end = true;
    } else {
        pending.line = line;
        std::free(line);
    }
    // Removed here, so that Readline does not show the prompt again after the line.
    rl_callback_handler_remove();
}

// Makes the folders of a file's path that are missing, readable by the user alone.
void makeFolders(const std::string& file) {
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
        mkdir(file.substr(0, slash).c_str(), 0700);
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Writes and reads under way go on after the handler (a wait for a key is a pselect, which
    // ends at a signal whatever the flag, and the editor looks at the flag then).
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousAction);
}

InterruptCatcher::~InterruptCatcher() { sigaction(SIGINT, &previousAction, nullptr); }

LineEditor::LineEditor(std::FILE* in, std::FILE* out, std::string historyFile)
    : in_(in), out_(out), historyFile_(std::move(historyFile)) {
    rl_instream = in_;
    rl_outstream = out_;
    // The program handles the signals; Readline is told of them through the calls below.
    rl_catch_signals = 0;
    // Every line is an input of its own, also when several are pasted at once, as the CAD
    // program's command line takes a pasted script; and the terminal's end of bracketed paste
    // would add a blank line before each prompt once the end of input was seen (Ctrl-D at a
    // question). A user's inputrc still decides.
    rl_variable_bind("enable-bracketed-paste", "off");
    struct termios modes {};
    echoesInterrupt_ = tcgetattr(fileno(in_), &modes) == 0 && (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL);
    using_history();
    stifle_history(kHistoryLines);
    if (!historyFile_.empty()) read_history(historyFile_.c_str());
}

LineEditor::~LineEditor() {
    if (historyFile_.empty() || added_ == 0) return;
    // Appended, so that sessions that run at once all keep their lines; private to the user,
    // since the lines may hold the drawing's data.
    makeFolders(historyFile_);
    int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    close(fd);
    append_history(std::min(added_, history_length), historyFile_.c_str());
    history_truncate_file(historyFile_.c_str(), kHistoryLines);
}

ReadResult LineEditor::read(const std::string& prompt, bool shown, std::string* line) {
    pending = Pending{};
    // The interrupt is blocked except while the editor waits for a key, so that one that comes
    // between the look at the flag and the wait still ends the wait.
    // So is Ctrl-Z, which Readline, with its own signal handling off, is not told of.
    sigset_t block, original;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTSTP);
    sigprocmask(SIG_BLOCK, &block, &original);
    sigset_t waiting = original;
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTSTP);
    takeInterrupt();
    stopRequested = 0;
    struct sigaction stopAction {}, previousStop {};
    stopAction.sa_handler = onStop;
    sigemptyset(&stopAction.sa_mask);
    sigaction(SIGTSTP, &stopAction, &previousStop);

    rl_already_prompted = shown ? 1 : 0;
    rl_callback_handler_install(prompt.c_str(), onLine);
    rl_already_prompted = 0;
    ReadResult result = ReadResult::Line;
    const int fd = fileno(in_);
    while (!pending.done) {
        if (stopRequested != 0) {
            stopRequested = 0;
            suspend(out_);
            continue;
        }
        if (takeInterrupt()) {
            // As Escape: the line is dropped, and the terminal goes on below it.
            rl_free_line_state();
            rl_callback_sigcleanup();
            rl_point = rl_end;
            rl_redisplay();
            rl_callback_handler_remove();
            std::fputc('\n', out_);
            result = ReadResult::Interrupted;
            break;
        }
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        int n = pselect(fd + 1, &ready, nullptr, nullptr, nullptr, &waiting);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rl_callback_handler_remove();
            pending.end = true;
            break;
        }
        rl_callback_read_char();
    }
    sigaction(SIGTSTP, &previousStop, nullptr);
    sigprocmask(SIG_SETMASK, &original, nullptr);
    std::fflush(out_);
    if (result == ReadResult::Interrupted) return result;
    if (pending.end) {
#if RL_READLINE_VERSION >= 0x0801
        // The session goes on after Ctrl-D at a prompt: Readline is not to take every later
        // line for the end of input.
        rl_eof_found = 0;
#endif
        return ReadResult::End;
    }
    *line = std::move(pending.line);
    // Every line typed is kept, but a repeat of the one before it.
    if (!line->empty()) {
        HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
        if (last == nullptr || *line != last->line) {
            add_history(line->c_str());
            ++added_;
        }
    }
    return ReadResult::Line;
}

std::string historyFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/kestavor/history";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/kestavor/history";
    return "";
}

#endif

}  // namespace kvapp
