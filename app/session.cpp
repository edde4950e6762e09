// The command line: inputs from scripts, expressions and standard input; LISP, the host's
// commands and the module's; prompts answered by the next input of the current source.
#include "app/session.h"

#include "app/commands.h"
#include "app/files.h"
#include "app/terminal.h"

#include "khost/dxf.h"
#include "khost/files.h"
#include "khost/host.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace kvapp {

// ---------------------------------------------------------------------------------------------
// Output

namespace {

// The last line break of a text, or null; memrchr where the C library has it (it looks at many
// bytes at once), else byte by byte from the end.
const char* lastNewline(const char* text, size_t size) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(text, '\n', size));
#else
    for (size_t i = size; i > 0; --i)
        if (text[i - 1] == '\n') return text + i - 1;
    return nullptr;
#endif
}

}  // namespace

void Output::write(const char* bytes, size_t size) {
    if (size == 0) return;
    // Most pieces show as they are: no copy for those.
    if (conv_.passesThrough(bytes, size)) {
        show(bytes, size);
        return;
    }
    const std::string shown = conv_.convertStream(std::string(bytes, size));
    show(shown.data(), shown.size());
}

Output::Output(std::FILE* f) : file_(f) {
#if !defined(_WIN32)
    // At a terminal as stdio shows them: standard output a line at a time, standard error at once.
    lineBuffered_ = isatty(fileno(f)) != 0;
    unbuffered_ = lineBuffered_ && f == stderr;
#endif
}

Output::~Output() { writeBuffer(); }

namespace {
constexpr size_t kOutputBuffer = size_t(1) << 16;
}

void Output::writeBuffer() {
#if !defined(_WIN32)
    if (buffer_.empty()) return;
    // What others wrote to the stream comes first.
    if (std::fflush(file_) != 0) noteError(errno);
    if (!khost::files::writeAll(fileno(file_), buffer_.data(), buffer_.size())) noteError(errno);
    buffer_.clear();
#endif
}

void Output::show(const char* shown, size_t size) {
    if (size == 0) return;
    if (other_ != nullptr && other_->unflushed_) other_->flush();
#if defined(_WIN32)
    if (std::fwrite(shown, 1, size, file_) != size) noteError(errno);
#else
    if (buffer_.size() + size > kOutputBuffer) writeBuffer();
    if (size >= kOutputBuffer) {
        if (std::fflush(file_) != 0) noteError(errno);
        if (!khost::files::writeAll(fileno(file_), shown, size)) noteError(errno);
    } else {
        if (buffer_.capacity() < kOutputBuffer) buffer_.reserve(kOutputBuffer);
        buffer_.append(shown, size);
        if (unbuffered_ || (lineBuffered_ && std::memchr(shown, '\n', size) != nullptr)) writeBuffer();
    }
#endif
    unflushed_ = true;
    // Most pieces end their line: then nothing is partial, and nothing need be searched.
    atLineStart_ = shown[size - 1] == '\n';
    if (atLineStart_) {
        partial_.clear();
        return;
    }
    const char* nl = lastNewline(shown, size);
    if (nl == nullptr)
        partial_.append(shown, size);
    else
        partial_.assign(nl + 1, static_cast<size_t>(shown + size - (nl + 1)));
}

void Output::freshLine() {
    if (!atLineStart_) write("\n");
}

void Output::flush() {
    writeBuffer();
    if (std::fflush(file_) != 0) noteError(errno);
    unflushed_ = false;
}

// ---------------------------------------------------------------------------------------------
// Sources

namespace {

constexpr const char* kCommandPrompt = "Command: ";

std::string continuationPrompt(int depth) { return std::string(size_t(depth > 0 ? depth : 1), '(') + "_> "; }

std::string stripNewline(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// A script's lines are taken from its text as they are run: the script is held once.
class ScriptSource : public Source {
public:
    ScriptSource(std::string name, std::string text, Session& s)
        : name_(std::move(name)), s_(s), text_(std::move(text)) {}
    std::optional<std::string> next(const std::string&, bool) override {
        conversionError.clear();
        if (pos_ >= text_.size()) return std::nullopt;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        std::string line = stripNewline(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        ++index_;
        auto converted = s_.toCodePage(line, &conversionError);
        return converted ? converted : std::string();
    }
    bool echoes() const override { return true; }
    std::string where() const override { return name_ + ":" + std::to_string(index_); }

private:
    std::string name_;
    Session& s_;
    std::string text_;
    size_t pos_ = 0;    // where the next line begins
    size_t index_ = 0;  // the lines taken so far
};

// An expression given on the command line: one input, and no answers for prompts.
class ExpressionSource : public Source {
public:
    // number: the place of this expression among the program's -e options, from 1.
    ExpressionSource(std::string text, size_t number, Session& s)
        : text_(std::move(text)), number_(number), s_(s) {}
    std::optional<std::string> next(const std::string&, bool atCommand) override {
        conversionError.clear();
        if (done_ || !atCommand) return std::nullopt;
        done_ = true;
        // The whole expression is one input, whatever lines it spans.
        std::string oneLine = text_;
        for (char& c : oneLine)
            if (c == '\n' || c == '\r') c = ' ';
        auto converted = s_.toCodePage(oneLine, &conversionError);
        return converted ? converted : std::string();
    }
    bool givesPromptAnswers() const override { return false; }
    bool lispOnly() const override { return true; }
    std::string where() const override { return "-e expression " + std::to_string(number_); }

private:
    std::string text_;
    size_t number_;
    Session& s_;
    bool done_ = false;
};

class StdinSource : public Source {
public:
    StdinSource(LineEditor* editor, Session& s, Output& out) : editor_(editor), s_(s), out_(out) {}
    ~StdinSource() override { keepEntry(); }
    std::optional<std::string> next(const std::string& prompt, bool atCommand) override {
        conversionError.clear();
        interrupted = false;
        std::string raw;
        if (editor_ != nullptr) {
            // The history keeps whole inputs: a new one begins at the command prompt, and the
            // lines of an expression left open continue it; answers to prompts are no inputs.
            const bool newInput = atCommand && prompt == kCommandPrompt;
            if (newInput) keepEntry();
            if (atCommand) out_.freshLine();
            out_.flush();
            // A new input's prompt is the editor's to show; the host printed any other.
            ReadResult r = editor_->read(atCommand ? prompt : out_.partialLine(), !atCommand, &raw);
            out_.noteLineEnded();
            if (r == ReadResult::Interrupted) {
                entry_.clear();  // a cancelled input is not kept
                interrupted = true;
                return std::nullopt;
            }
            if (r == ReadResult::End) {
                if (atCommand) out_.writeShown("\n");  // leave the shell on a line of its own
                return std::nullopt;
            }
            if (newInput)
                entry_ = raw;
            else if (atCommand && !entry_.empty())
                entry_ += "\n" + raw;
        } else {
            if (!std::getline(std::cin, raw)) return std::nullopt;
            raw = stripNewline(raw);
        }
        ++lineNo_;
        auto converted = s_.toCodePage(raw, &conversionError);
        return converted ? converted : std::string();
    }
    bool interactive() const override { return editor_ != nullptr; }
    bool watched() const override { return editor_ != nullptr; }
    bool echoesInterrupt() const override { return editor_ != nullptr && editor_->echoesInterrupt(); }
    std::string where() const override { return "standard input:" + std::to_string(lineNo_); }

private:
    void keepEntry() {
        if (editor_ != nullptr && !entry_.empty()) editor_->remember(entry_);
        entry_.clear();
    }

    std::string entry_;  // the input being typed, for the history
    LineEditor* editor_;
    Session& s_;
    Output& out_;
    size_t lineNo_ = 0;
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::unique_ptr<Source> scriptSource(std::string name, std::string text, Session& s) {
    return std::make_unique<ScriptSource>(std::move(name), std::move(text), s);
}
std::unique_ptr<Source> expressionSource(std::string text, size_t number, Session& s) {
    return std::make_unique<ExpressionSource>(std::move(text), number, s);
}
std::unique_ptr<Source> stdinSource(LineEditor* editor, Session& s, Output& out) {
    return std::make_unique<StdinSource>(editor, s, out);
}

// ---------------------------------------------------------------------------------------------
// Session

// The program's commands that LISP's command reaches, as the CAD program's LISP reaches them;
// their prompts read command's answers: (command "SAVEAS" "plan2.dxf").
const Session::ProgramCommand Session::kProgramCommands[] = {
    {"QSAVE", &Session::quickSave},       {"SAVE", &Session::saveCommand},     {"SAVEAS", &Session::saveAsAsked},
    {"PROPOUT", &Session::propOutAsked}, {"PROPIN", &Session::propInAsked}, {"PROPPLOT", &Session::propPlotAsked},
};

Session::Session(Output& transcript, Output& values, Output& errors, Interp& interp, SessionOptions options)
    : out_(transcript), values_(values), errors_(errors), interp_(interp), options_(std::move(options)) {
    for (const ProgramCommand& c : kProgramCommands) {
        khost::host().setProgramCommand(c.name, [this, fn = c.run] {
            const bool outer = inCommand_;
            inCommand_ = true;
            try {
                (this->*fn)();
            } catch (...) {
                inCommand_ = outer;
                throw;
            }
            inCommand_ = outer;
        });
    }
}

Session::~Session() {
    for (const ProgramCommand& c : kProgramCommands) khost::host().setProgramCommand(c.name, nullptr);
}

std::optional<std::string> Session::toCodePage(const std::string& text, std::string* why, size_t* line) {
    if (!toCodePage_) return text;
    size_t bad = 0;
    auto converted = toCodePage_->convert(text, &bad);
    if (!converted && why) *why = unconvertibleReason(terminalEncoding_, codePageName_, text, bad);
    if (!converted && line) *line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + bad, '\n'));
    return converted;
}

void Session::diagnostic(const std::string& line) {
    out_.freshLine();
    errors_.freshLine();
    errors_.writeShown("kestavor: " + line + "\n");
    errors_.flush();
}

void Session::codePageDiagnostic(const std::string& line) {
    out_.freshLine();
    errors_.freshLine();
    errors_.writeShown("kestavor: ");
    errors_.write(line + "\n");
    errors_.flush();
}

std::optional<std::string> Session::fileName(const std::string& given) {
    // A name in double quotes, as the CAD program's scripts give a name with spaces in it: the
    // quotes are no part of it.
    const std::string typed = given.size() >= 2 && given.front() == '"' && given.back() == '"'
                                  ? given.substr(1, given.size() - 2)
                                  : given;
    if (typed.empty()) {
        message("A file name is needed.", true);
        return std::nullopt;
    }
    if (!toFileNames_) return typed;
    if (auto name = toFileNames_->convert(typed)) return name;
    codePageDiagnostic("the file name \"" + typed + "\" cannot be spelt in the file system's encoding");
    fail();
    return std::nullopt;
}

std::string Session::shownName(const std::string& path) {
    if (!fromFileNames_) return path;
    if (auto shown = fromFileNames_->convert(path)) return *shown;
    // A name with a character that the code page lacks: its ASCII, and '?' for the rest.
    std::string shown = path;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return shown;
}

void Session::message(const std::string& line, bool failure) {
    if (inCommand_) {
        // Inside LISP's command, whose output the host holds until the command is over: in
        // order with the command's prompts and answers.
        khost::host().print(line + "\n");
    } else {
        out_.freshLine();
        out_.write(line + "\n");
    }
    if (failure) fail();
}

void Session::fail() {
    failed_ = true;
    if (options_.keepGoing) return;
    if (current_ != nullptr && !current_->interactive()) {
        stopped_ = true;
    } else if (current_ == nullptr && !option_.empty()) {
        stopped_ = true;
        if (stopWhere_.empty()) stopWhere_ = option_;
    }
}

void Session::noteStop(Source& src) {
    if (!stopWhere_.empty()) return;
    stopWhere_ = src.where();
    // Whether the stop leaves out more of this source: another input after the failed one.
    while (auto line = src.next(kCommandPrompt, true)) {
        std::string rest = trim(*line);
        if (!rest.empty() && rest[0] != ';') {
            inputLeft_ = true;
            break;
        }
    }
}

void Session::reportStop(bool moreSources) {
    if (!stopped_ || stopReported_) return;
    // A stop at the last input with nothing to save leaves nothing out: the failure said it all.
    if (!inputLeft_ && !moreSources && options_.exitSave.empty()) return;
    stopReported_ = true;
    std::string line = stopWhere_ + ": the run stops at this failed input";
    if (!options_.exitSave.empty()) line += ", and " + options_.exitSave + " is not saved";
    diagnostic(line + " (-k keeps going)");
}

void Session::checkOutput() {
    Output* outputs[] = {&values_, &out_, &errors_};
    for (Output* o : outputs) o->flush();
    if (outputFailed_) return;
    for (Output* o : outputs) {
        if (o->error() == 0) continue;
        outputFailed_ = true;
        const char* stream = o->file() == stderr ? "standard error" : "standard output";
        if (o != &errors_) diagnostic(std::string("cannot write ") + stream + ": " + std::strerror(o->error()));
        return;
    }
}

void Session::noteSaved() { savedChanges_ = khost::host().current().changes(); }

bool Session::unsavedChanges() const { return khost::host().current().changes() != savedChanges_; }

bool Session::atTerminal() const { return current_ != nullptr && current_->interactive(); }

void Session::reportLispError(const LispError& e) {
    // A user's *error* function took it and said what it wanted: the input still failed.
    if (e.handled) {
        if (khost::lisp::cancelRequested() && current_ && current_->echoesInterrupt()) out_.writeShown("\n");
        out_.freshLine();
        fail();
        return;
    }
    lispError(e.what());
}

void Session::lispError(const std::string& text) {
    // Ctrl-C that cancelled the expression stands on the terminal as ^C, unknown to the output.
    if (khost::lisp::cancelRequested() && current_ && current_->echoesInterrupt()) out_.writeShown("\n");
    message("; error: " + text, true);
}

// After what the input printed, on the same line, as the CAD program shows (princ "a") as
// a"a".
void Session::printValue(const Value& v) {
    if (isNoValue(v)) return;
    std::string shown = options_.rawOutput && v.kind == Value::Kind::Str ? v.text() : khost::lisp::print(v);
    shown += "\n";
    if (options_.lastValueOnly && !atTerminal()) {
        lastValue_ = std::move(shown);
        return;
    }
    values_.write(shown);
}

void Session::finishValues() {
    if (!lastValue_) return;
    values_.freshLine();
    values_.write(*lastValue_);
    lastValue_.reset();
    checkOutput();
}

void Session::reportCallMessages() {
    const khost::Host::CallMessages& m = khost::host().callMessages();
    if (m.calls == 0 || atTerminalOnce_) return;
    std::string line = std::to_string(m.calls) + (m.calls == 1 ? " module call" : " module calls") +
                       " printed an error; the first, " + m.firstFunction;
    if (!firstCallMessageWhere_.empty()) line += " at " + firstCallMessageWhere_;
    codePageDiagnostic(line + ": " + m.firstLine);
}

void Session::noteCallMessages(const std::string& where) {
    const uint64_t calls = khost::host().callMessages().calls;
    if (calls == callMessagesSeen_) return;
    if (callMessagesSeen_ == 0) firstCallMessageWhere_ = where;
    callMessagesSeen_ = calls;
}

bool Session::run(Source& src) {
    Source* outer = current_;
    current_ = &src;
    if (src.interactive()) atTerminalOnce_ = true;
    const bool prompts = khost::host().promptsShown();
    // With quiet output, prompts and echo show only to a user at a terminal.
    const bool watched = src.interactive() || (src.watched() && !options_.quiet);
    khost::host().setPromptsShown(watched);
    while (!quit_ && !stopped_) {
        auto line = src.next(kCommandPrompt, true);
        if (!line) {
            if (src.interrupted) {
                out_.freshLine();
                out_.write("*Cancel*\n");
                continue;
            }
            // The end of input at a terminal (Ctrl-D) quits, asking first about unsaved work.
            if (src.interactive() && !confirmQuit()) continue;
            break;
        }
        if (!src.conversionError.empty()) {
            diagnostic(src.where() + ": " + src.conversionError + "; the input is skipped");
            fail();
            if (stopped_) noteStop(src);
            continue;
        }
        // Blank lines and ; comments are not inputs; at a terminal an empty line runs the last
        // command again. Script lines show after their prompt.
        std::string input = trim(*line);
        if (input.empty() && src.interactive()) input = lastCommand_;
        if (input.empty() || input[0] == ';') continue;
        if (src.echoes() && watched) message(std::string(kCommandPrompt) + input, false);
        khost::lisp::clearCancel();
        const std::string where = src.where();
        runInput(input, src);
        noteCallMessages(where);
        reportModuleFaults(src.where());
        checkOutput();
        if (stopped_) noteStop(src);
    }
    current_ = outer;
    khost::host().setPromptsShown(prompts);
    return !quit_ && !stopped_;
}

std::optional<std::string> Session::answerPrompt(const std::string& prompt) {
    const bool watched = khost::host().promptsShown();
    if (!pendingAnswers_.empty()) {
        std::string answer = pendingAnswers_.front();
        pendingAnswers_.erase(pendingAnswers_.begin());
        if (watched) out_.write(answer + "\n");
        return answer;
    }
    Source* src = current_;
    // A run that stops answers no more prompts: the command is cancelled.
    if (src && src->givesPromptAnswers() && !stopped_) {
        for (;;) {
            auto line = src->next(prompt, false);
            if (!line) break;
            if (!src->conversionError.empty()) {
                diagnostic(src->where() + ": " + src->conversionError + "; the answer is skipped");
                fail();
                if (stopped_) break;
                // The diagnostic ended the prompt's line: ask again, so that the next answer
                // shows after its prompt.
                if (watched) out_.write(prompt.substr(std::min(prompt.find_first_not_of('\n'), prompt.size())));
                continue;
            }
            if (src->echoes() && watched) out_.write(*line + "\n");
            return line;
        }
    }
    // End of input at a prompt cancels it, as the host's Escape does; so does Ctrl-C.
    out_.freshLine();
    out_.write("*Cancel*\n");
    if (!stopped_ && (!src || !src->interactive())) {
        diagnostic("end of input at the prompt \"" + trim(prompt) + "\"" +
                   (src ? " (" + src->where() + ")" : std::string()));
        fail();
    }
    return std::nullopt;
}

namespace {

const char* choiceName(char c) { return c == 'Y' ? "Yes" : c == 'N' ? "No" : "Cancel"; }

}  // namespace

std::optional<char> Session::ask(const std::string& question, const std::string& choices, char byDefault) {
    std::string names;
    for (char c : choices) names += std::string(names.empty() ? "" : "/") + choiceName(c);
    const std::string prompt = "\n" + question + " [" + names + "] <" + choiceName(byDefault) + ">: ";
    for (;;) {
        auto answer = khost::host().readInput(prompt);
        if (!answer) return std::nullopt;
        const std::string given = upper(trim(*answer));
        if (given.empty()) return byDefault;
        for (char c : choices)
            if (upper(choiceName(c)).compare(0, given.size(), given) == 0) return c;
        out_.freshLine();
        out_.write("Answer " + names + ".");
    }
}

bool Session::confirmQuit() {
    if (!options_.exitSave.empty() || !unsavedChanges()) return true;
    // The drawing by its file's name, as the CAD program asks.
    const std::string& path = khost::host().current().path;
    const std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    auto answer = ask(path.empty() ? "Save changes to the new drawing?" : "Save changes to " + shownName(name) + "?", "YNC", 'Y');
    if (!answer || *answer == 'C') return false;
    if (*answer == 'N') return true;
    quickSave();
    // Saved, or else the session goes on so that the work is not lost.
    return !unsavedChanges();
}

void Session::reportModuleFaults(const std::string& where) {
    const std::vector<std::string>& faults = khost::ledger().errors();
    if (faults.empty()) return;
    for (const std::string& fault : faults) diagnostic(where + ": module fault: " + fault);
    khost::ledger().clearErrors();
}

namespace {

// The name of the undo step an input makes: the function a LISP input calls (GROUP for other
// LISP), a command's name; none for UNDO and U, which take steps back.
std::optional<std::string> stepName(const std::string& line, bool lisp) {
    if (lisp) {
        size_t b = line.find_first_not_of("( \t");
        size_t e = line.find_first_of(" \t()\"'", b);
        std::string head = b == std::string::npos || line[0] != '(' ? std::string() : upper(line.substr(b, e - b));
        return head.empty() ? std::string("GROUP") : head;
    }
    std::string word = upper(line.substr(0, line.find_first_of(" \t")));
    const size_t skip = word.find_first_not_of("._");
    word = skip == std::string::npos ? std::string() : word.substr(skip);
    if (word == "U" || word == "UNDO") return std::nullopt;
    return word;
}

}  // namespace

void Session::runInput(const std::string& rawLine, Source& src) {
    std::string line = trim(rawLine);
    if (line.empty() || line[0] == ';') return;
    const bool lisp = line[0] == '(' || line[0] == '!' || src.lispOnly();
    // Each input is one step of the drawing's undo log; a command it runs is a step of its own.
    const std::optional<std::string> step = stepName(line, lisp);
    khost::UndoLog* log = nullptr;
    if (step) {
        log = &khost::host().current().undo();
        log->beginStep(*step);
    }
    if (line[0] == '(')
        runLisp(line, src, false);
    else if (line[0] == '!')
        runLisp(line.substr(1), src, true);
    else if (src.lispOnly())
        runLisp(line, src, false);
    else
        runCommand(line);
    if (lisp) {
        // A command that LISP's command left waiting for answers ends with the input, as at Escape.
        try {
            khost::host().endPendingCommand();
        } catch (const LispError& e) {
            lispError(e.what());
        }
    }
    if (log != nullptr && log == &khost::host().current().undo()) log->endStep();
}

void Session::runLisp(std::string text, Source& src, bool bang) {
    // Reads on until the parentheses balance.
    std::string firstWhere = src.where();
    int depth;
    khost::lisp::DepthScan scan;  // the text only grows: each line is looked at once
    while ((depth = khost::lisp::openDepth(text, scan)) > 0) {
        auto more = src.next(continuationPrompt(depth), true);
        if (!more) {
            if (src.interrupted) {
                out_.freshLine();
                out_.write("*Cancel*\n");  // the expression typed so far is dropped
                return;
            }
            lispError("malformed list on input (the expression from " + firstWhere + " is not closed)");
            return;
        }
        if (!src.conversionError.empty()) {
            diagnostic(src.where() + ": " + src.conversionError + "; the expression is skipped");
            fail();
            return;
        }
        if (src.echoes() && khost::host().promptsShown()) out_.write(*more + "\n");
        text += "\n" + *more;
    }
    try {
        if (bang) {
            size_t pos = 0;
            auto r = khost::lisp::read(text, pos);
            if (r.error) throw LispError(r.error->message);
            if (r.value) printValue(interp_.eval(*r.value));
        } else {
            interp_.evalText(text, [this](const Value& v) { printValue(v); });
        }
    } catch (const LispError& e) {
        reportLispError(e);
    } catch (const std::bad_alloc&) {
        lispError("insufficient memory");
    }
}

bool Session::saveTo(const std::string& path, bool keepingBackup) {
    std::string error, backupFailure;
    khost::Drawing& d = khost::host().current();
    out_.flush();
    const std::string bak = keepingBackup ? backupName(path) : std::string();
    const bool hadFile = keepingBackup && isRegularFile(path);
    if (!saveDrawing(d, path, options_.progress, &error, bak, &backupFailure)) {
        diagnostic(error);  // "cannot save FILE: why"
        fail();
        return false;
    }
    // The drawing is that file now, as after a save in the CAD program.
    d.path = path;
    noteSaved();
    if (!backupFailure.empty()) {
        // Saved, but the older backup is still the backup: said, and counted as a failure.
        message("Saved " + shownName(path), false);
        diagnostic(backupFailure);  // "cannot keep the previous version as BAK: why"
        fail();
        return true;
    }
    if (hadFile && bak != path)
        message("Saved " + shownName(path) + " (the previous version is " + shownName(bak) + ")", false);
    else
        message("Saved " + shownName(path), false);
    return true;
}

bool Session::mayReplace(const std::string& path, bool onlyRegularFiles) {
    if (!atTerminal() || !(onlyRegularFiles ? isRegularFile(path) : exists(path))) return true;
    auto answer = ask(shownName(path) + " already exists. Replace it?", "YN", 'N');
    if (answer && *answer == 'Y') return true;
    message("*Cancel*", false);
    return false;
}

std::optional<std::string> Session::commandFile(const std::string& given, const char* prompt,
                                                const std::string& command, const std::string& extension) {
    std::string typed = given;
    if (typed.empty() && prompt != nullptr) {
        auto answer = khost::host().readInput(prompt);
        if (!answer) return std::nullopt;
        typed = trim(*answer);
    }
    if (typed.empty()) {
        message(command + " needs a file name.", true);
        return std::nullopt;
    }
    auto name = fileName(typed);
    if (!name) return std::nullopt;
    return withExtension(*name, extension);
}

void Session::saveAs(const std::string& typed) {
    auto path = commandFile(typed, "\nEnter file name: ", "SAVEAS", ".dxf");
    if (path && mayReplace(*path, false)) saveTo(*path, false);
}

// SAVE through LISP's command, as the CAD program asks it: the name to save as, Enter for the
// drawing's own.
void Session::saveCommand() {
    const std::string& path = khost::host().current().path;
    auto answer = khost::host().readInput("\nSave drawing as <" + (path.empty() ? std::string("new drawing") : shownName(path)) + ">: ");
    if (!answer) return;
    const std::string name = trim(*answer);
    if (name.empty()) return quickSave();
    saveAs(name);
}

void Session::quickSave() {
    const std::string path = khost::host().current().path;
    // A new drawing is named first, as by SAVEAS.
    if (path.empty()) return saveAs("");
    saveTo(path, true);
}

void Session::runCommand(const std::string& line) {
    size_t sp = line.find_first_of(" \t");
    std::string word = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : trim(line.substr(sp));
    // Scripts of the CAD program write commands as _NAME or ._NAME.
    size_t skip = word.find_first_not_of("._");
    std::string name = khost::host().current().foldName(skip == std::string::npos ? word : word.substr(skip));

    if (name == "QUIT" || name == "EXIT") {
        if (atTerminal() && !confirmQuit()) return;
        quit_ = true;
        return;
    }
    lastCommand_ = word;
    if (name == "HELP") return printHelp();
    if (name == "SAVEAS") return saveAs(rest);
    if (name == "SAVE" && !rest.empty()) return saveAs(rest);
    if (name == "SAVE" || name == "QSAVE") {
        if (!rest.empty()) return message("QSAVE saves to the drawing's own file; SAVEAS FILE saves under another name.", true);
        return quickSave();
    }
    if (name == "PROPOUT") return propOut(rest);
    if (name == "PROPIN") return propIn(rest);
    if (name == "PROPPLOT") return propPlot(rest);

    // The host's own commands take the rest of the line as their first answers, one a word.
    if (!interp_.commandFunction(name) && !khost::host().hasCommand(name) && khost::host().isHostCommand(name)) {
        khost::host().runHostCommand(name, rest);
        return;
    }
    // The rest of the line answers the command's first prompt.
    pendingAnswers_.clear();
    if (!rest.empty()) pendingAnswers_.push_back(rest);
    bool found = true;
    if (auto fn = interp_.commandFunction(name)) {
        try {
            std::vector<Value> args;
            interp_.call(*fn, args);
        } catch (const LispError& e) {
            reportLispError(e);
        }
    } else {
        found = khost::host().runCommand(name);
    }
    pendingAnswers_.clear();
    if (!found) {
        lastCommand_.clear();
        message("Unknown command \"" + name + "\".  Type HELP for help.", true);
    }
}

void Session::printHelp() {
    std::vector<CommandHelp> moduleCommands;
    std::vector<std::string> kept;  // the names the list points into
    std::string functions;
    const auto definitions = khost::host().definitions();
    kept.reserve(definitions.size());
    for (const auto& def : definitions) {
        if (khost::host().hasCommand(def.first)) {
            kept.push_back(def.first);
            moduleCommands.push_back({kept.back().c_str(), "a command of the loaded module"});
        } else {
            functions += " " + def.first;
        }
    }
    std::string text =
        "Input at the command line:\n"
        "  (expression)   LISP, read until its parentheses balance; its value is printed\n"
        "  !symbol        the value of a LISP variable\n"
        "  NAME           a command:\n" +
        commandLines("    ", moduleCommands.data(), moduleCommands.size());
    if (!functions.empty()) text += "LISP functions of the loaded module:\n " + functions + "\n";
    out_.freshLine();
    out_.write(text);
}

}  // namespace kvapp
