// The line editor and Ctrl-C. The interrupt's handler only sets a flag and asks the evaluator
// to cancel: everything else happens on the main thread, which sees the flag between the keys
// it hands to Readline (Readline's callback interface, with its own signal handling off).
#include "app/terminal.h"

#include "khost/autolisp.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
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

LineEditor::LineEditor(std::FILE* in, std::FILE* out, std::string historyFile, Completer completer, std::string*)
    : in_(in), out_(out), historyFile_(std::move(historyFile)), completer_(std::move(completer)) {}
LineEditor::~LineEditor() = default;

void LineEditor::remember(const std::string&) {}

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

// How long the editor waits after Escape for the rest of a key's sequence (an arrow key sends
// Escape, [ and a letter at once): Escape alone drops the line, as Ctrl-C does.
constexpr long kEscapeWaitMicroseconds = 50 * 1000;

// Keys read ahead of Readline, which takes them from here first.
std::deque<int> keysAhead;

extern "C" int nextKey(std::FILE* in) {
    if (!keysAhead.empty()) {
        const int c = keysAhead.front();
        keysAhead.pop_front();
        return c;
    }
    return rl_getc(in);
}

// Tab: the completer in use while a line is read, and what it offered.
const Completer* completing = nullptr;
std::string completingAfter;  // the prompt of the line being read
std::vector<std::string> offered;

extern "C" char* nextOffered(const char*, int state) {
    static size_t index = 0;
    if (state == 0) index = 0;
    if (index >= offered.size()) return nullptr;
    return strdup(offered[index++].c_str());  // Readline frees it
}

extern "C" char** completeWord(const char* text, int start, int end) {
    if (completing == nullptr || !*completing) return nullptr;
    const std::string line(rl_line_buffer, size_t(rl_end));
    auto words = (*completing)(completingAfter, line, size_t(start),
                               std::string(rl_line_buffer + start, size_t(end - start)));
    if (!words) return nullptr;  // a file name: Readline's own completion
    rl_attempted_completion_over = 1;
    offered = std::move(*words);
    return rl_completion_matches(text, nextOffered);
}

// The history file as Readline writes it with time stamps: each entry after a line "#SECONDS",
// an entry of several lines kept whole; a file of plain lines, one entry a line.
std::vector<std::string> parseHistory(const std::string& text) {
    std::vector<std::string> entries;
    bool stamped = false;  // the entry under way began after a time stamp
    bool open = false;     // an entry is under way that a following line may continue
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > 1 && line[0] == '#' && line.find_first_not_of("0123456789", 1) == std::string::npos) {
            stamped = true;
            open = false;
            continue;
        }
        if (stamped && open)
            entries.back() += "\n" + line;
        else
            entries.push_back(line);
        open = true;
    }
    return entries;
}

std::string historyText(const std::vector<std::string>& entries, long long stamp) {
    std::string text;
    for (const std::string& e : entries) text += "#" + std::to_string(stamp) + "\n" + e + "\n";
    return text;
}

// The history file opened without following a link; -1 with *why when it is a link or no
// regular file (it is then left alone), or cannot be opened.
int openHistory(const std::string& path, int flags, std::string* why) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) *why = "the history file " + path + " is a symbolic link; the history is not kept";
        else if (errno != ENOENT) *why = "cannot open the history file " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "the history file " + path + " is no regular file; the history is not kept";
        close(fd);
        return -1;
    }
    // The inputs may hold the drawing's data: the file is the user's alone.
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    return fd;
}

bool readAll(int fd, std::string* text) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, size_t(n));
    }
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += size_t(n);
    }
    return true;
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

LineEditor::LineEditor(std::FILE* in, std::FILE* out, std::string historyFile, Completer completer,
                       std::string* warning)
    : in_(in), out_(out), historyFile_(std::move(historyFile)), completer_(std::move(completer)) {
    rl_instream = in_;
    rl_outstream = out_;
    rl_getc_function = nextKey;
    rl_attempted_completion_function = completeWord;
    // A word of LISP ends at a parenthesis or a quote too; a file name in double quotes is
    // completed inside them.
    static char wordBreaks[] = " \t\n\"'();!";
    rl_basic_word_break_characters = wordBreaks;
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
    if (historyFile_.empty()) return;
    std::string why;
    const int fd = openHistory(historyFile_, O_RDONLY, &why);
    if (fd < 0) {
        // A file that is no file of ours is not written either.
        if (!why.empty()) {
            historyFile_.clear();
            if (warning) *warning = why;
        }
        return;
    }
    std::string text;
    const bool read = readAll(fd, &text);
    close(fd);
    if (!read) return;
    for (const std::string& entry : parseHistory(text))
        if (!entry.empty()) add_history(entry.c_str());
}

LineEditor::~LineEditor() {
    if (historyFile_.empty() || added_.empty()) return;
    // Appended, so that sessions that run at once all keep their inputs; then cut to the last
    // entries through a new file renamed over it, so that an entry is never cut in half.
    makeFolders(historyFile_);
    std::string why;
    const int fd = openHistory(historyFile_, O_RDWR | O_CREAT | O_APPEND, &why);
    if (fd < 0) return;
    const bool appended = writeAll(fd, historyText(added_, static_cast<long long>(std::time(nullptr))));
    std::string text;
    const bool read = appended && lseek(fd, 0, SEEK_SET) == 0 && readAll(fd, &text);
    close(fd);
    if (!read) return;
    std::vector<std::string> entries = parseHistory(text);
    if (entries.size() <= size_t(kHistoryLines)) return;
    entries.erase(entries.begin(), entries.end() - kHistoryLines);
    std::string temporary = historyFile_ + ".XXXXXX";
    const int out = mkstemp(&temporary[0]);
    if (out < 0) return;
    const bool written = writeAll(out, historyText(entries, static_cast<long long>(std::time(nullptr)))) && fsync(out) == 0;
    if (close(out) != 0 || !written || rename(temporary.c_str(), historyFile_.c_str()) != 0) unlink(temporary.c_str());
}

void LineEditor::remember(const std::string& input) {
    if (input.empty()) return;
    // Every input typed is kept, but a repeat of the one before it.
    HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    if (last != nullptr && input == last->line) return;
    add_history(input.c_str());
    added_.push_back(input);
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
    // An interrupt left from the input before is forgotten at a new input's prompt. One that came
    // once the host had shown its prompt is the user's answer to that prompt, and cancels it.
    if (!shown) takeInterrupt();
    stopRequested = 0;
    struct sigaction stopAction {}, previousStop {};
    stopAction.sa_handler = onStop;
    sigemptyset(&stopAction.sa_mask);
    stopAction.sa_flags = SA_RESTART;  // the wait below ends at the signal all the same
    sigaction(SIGTSTP, &stopAction, &previousStop);

    rl_already_prompted = shown ? 1 : 0;
    rl_callback_handler_install(prompt.c_str(), onLine);
    rl_already_prompted = 0;
    completing = &completer_;
    completingAfter = prompt;
    keysAhead.clear();
    ReadResult result = ReadResult::Line;
    const int fd = fileno(in_);
    // Waits for a key, at most the time given (null: as long as it takes): above 0 a key is
    // there, 0 none came in time, below 0 a signal or a failure ended the wait.
    auto keyWithin = [&](const struct timespec* within) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        return pselect(fd + 1, &ready, nullptr, nullptr, within, &waiting);
    };
    bool escape = false;  // Escape alone was typed
    while (!pending.done) {
        if (stopRequested != 0) {
            stopRequested = 0;
            suspend(out_);
            continue;
        }
        if (takeInterrupt() || escape) {
            // Ctrl-C and Escape: the line is dropped, and the terminal goes on below it.
            rl_free_line_state();
            rl_callback_sigcleanup();
            rl_point = rl_end;
            rl_redisplay();
            rl_callback_handler_remove();
            std::fputc('\n', out_);
            result = ReadResult::Interrupted;
            break;
        }
        int n = keyWithin(nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rl_callback_handler_remove();
            pending.end = true;
            break;
        }
        unsigned char key = 0;
        const ssize_t got = ::read(fd, &key, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        keysAhead.push_back(got == 1 ? key : EOF);
        if (got == 1 && key == 0x1b) {
            // Escape alone, or the first key of a sequence (an arrow key, Alt and a letter).
            const struct timespec wait = {0, kEscapeWaitMicroseconds * 1000};
            n = keyWithin(&wait);
            if (n == 0) {
                keysAhead.clear();
                escape = true;
                continue;
            }
        }
        while (!keysAhead.empty() && !pending.done) rl_callback_read_char();
    }
    completing = nullptr;
    keysAhead.clear();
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
