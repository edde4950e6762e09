// The program's command line: where inputs come from, how each is run (LISP or a command),
// prompts that take the next input, and the output shown in the terminal's encoding.
#ifndef KESTAVOR_APP_SESSION_H
#define KESTAVOR_APP_SESSION_H

#include "app/encoding.h"
#include "app/sheet.h"
#include "khost/autolisp.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvapp {

using khost::lisp::Interp;
using khost::lisp::LispError;
using khost::lisp::Value;

class LineEditor;

// One stream of the command line's output (standard output or standard error): bytes in the
// drawing's code page, shown in the terminal's encoding.
class Output {
public:
    explicit Output(std::FILE* f);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    Converter& converter() { return conv_; }
    void write(const std::string& codePageBytes) { write(codePageBytes.data(), codePageBytes.size()); }
    void write(const char* codePageBytes, size_t size);
    // Text already in the terminal's encoding (file names, the program's own messages).
    void writeShown(const std::string& text) { show(text.data(), text.size()); }
    // The host's output writer: context is the Output.
    static void writeTo(void* output, const char* codePageBytes, size_t size) {
        static_cast<Output*>(output)->write(codePageBytes, size);
    }
    // Starts a new line unless the output is at the start of one.
    void freshLine();
    // The text after the last line break, as shown: a prompt that input follows on the terminal.
    const std::string& partialLine() const { return partial_; }
    void noteLineEnded() {
        partial_.clear();
        atLineStart_ = true;
    }
    void flush();
    std::FILE* file() const { return file_; }
    // The other stream, which may go to the same place (standard output and standard error
    // into one file or terminal): what it holds is flushed before this one writes, and this
    // one's before it writes, so that the two keep their order.
    void keepOrderWith(Output& other) {
        other_ = &other;
        other.other_ = this;
    }
    // The system's error number of the first write that failed; 0 while none has.
    int error() const { return error_; }

private:
    void show(const char* shown, size_t size);  // text already in the terminal's encoding
    void noteError(int err) {
        if (error_ == 0) error_ = err != 0 ? err : EIO;
    }
    void writeBuffer();  // what the buffer holds, to the file's descriptor

    std::FILE* file_;
    // Outside Windows the bytes go to the descriptor by write, again where a signal cut a write
    // short (stdio takes that for a lasting failure and drops what it held): held here until a
    // line ends at a terminal, else until the buffer is full or flushed.
    std::string buffer_;
    bool lineBuffered_ = false;
    bool unbuffered_ = false;
    Converter conv_;
    bool atLineStart_ = true;
    std::string partial_;
    Output* other_ = nullptr;
    bool unflushed_ = false;
    int error_ = 0;
};

// One source of input lines: a script, an expression, standard input.
class Source {
public:
    virtual ~Source() = default;
    // The next line, converted to the drawing's code page; empty at the end (or when
    // interrupted). atCommand: the line is a new input (else the answer to a prompt the host
    // printed, or a continuation).
    virtual std::optional<std::string> next(const std::string& prompt, bool atCommand) = 0;
    virtual bool echoes() const { return false; }  // script lines show after their prompt
    virtual bool givesPromptAnswers() const { return true; }
    // Every input is LISP, whatever it starts with (an -e expression: pi, 42, 'x).
    virtual bool lispOnly() const { return false; }
    virtual bool interactive() const { return false; }  // a user at a terminal types the lines
    // Someone follows the transcript as it runs (a terminal, a script's or expression's
    // transcript), so that prompts show; not so for a pipe.
    virtual bool watched() const { return true; }
    virtual std::string where() const = 0;  // the last line's place, for messages
    // The terminal shows Ctrl-C as ^C while an expression runs.
    virtual bool echoesInterrupt() const { return false; }
    // Set when the last line could not be converted to the drawing's code page: why.
    std::string conversionError;
    // Set when Ctrl-C dropped the line being typed.
    bool interrupted = false;
};

struct SessionOptions {
    // Standard output carries only the values of the inputs and what LISP prints; the rest of
    // the command line goes to standard error, and prompts and echo show at a terminal only.
    bool quiet = false;
    // A failed input does not stop a script, a pipe or the expressions.
    bool keepGoing = false;
    // The file -o saves to at the end; quitting then never asks about unsaved changes.
    std::string exitSave;
    // Where long opens and saves show their progress: standard error at a terminal, else null.
    std::FILE* progress = nullptr;
    // A value that is a text prints as the text itself, without quotes or escapes; other values
    // as AutoLISP prints them.
    bool rawOutput = false;
    // Outside a terminal only the value of the last input that gave one is printed, at the end
    // of the run (finishValues); what LISP prints shows as it is printed.
    bool lastValueOnly = false;
    // How sheets are laid out (Plain: LF and no byte-order mark to files too).
    sheet::Layout sheetLayout = sheet::Layout::Auto;
    // --import lists what it would change and changes nothing.
    bool dryRun = false;
    // Not empty: --export writes the drawing's part of a sheet of several drawings under this
    // name (sheet::mergeParts makes the sheet of the parts).
    std::string sheetPart;
};

class Session {
public:
    // transcript: the command line (the host's output, messages, prompts, echo); values: the
    // values of inputs and what LISP prints (the same Output but with quiet output); errors:
    // the program's own diagnostics (standard error).
    Session(Output& transcript, Output& values, Output& errors, Interp& interp, SessionOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs every input of a source; false once QUIT was given or the run stopped.
    bool run(Source& src);
    // The answer to a prompt from the current source; empty at the end of input (reported).
    std::optional<std::string> answerPrompt(const std::string& prompt);
    // A prompt's answer was refused (the property dialog's mistyped instruction): a failed input.
    void answerRefused() { fail(); }

    bool failed() const { return failed_; }
    // A failed input stopped the run: the rest is not run and the -o file not saved.
    bool stopped() const { return stopped_; }
    // After a stop, says where it stopped and what it leaves out (the rest of the input, the
    // save of -o), unless it stopped at the last input with nothing to save. moreSources: inputs
    // after the stopped source were not run.
    void reportStop(bool moreSources);
    // Output that could not be written (reported once, on standard error).
    bool outputFailed() const { return outputFailed_; }
    // Flushes the outputs and reports a write error that has not been reported yet.
    void checkOutput();

    // Converts text of the terminal's encoding to the drawing's code page; empty with *why
    // naming the character and the code page where it cannot, and *line its line (from 1).
    std::optional<std::string> toCodePage(const std::string& text, std::string* why = nullptr,
                                          size_t* line = nullptr);
    // toCodePage: from the terminal's encoding to the drawing's code page; toFileNames and
    // fromFileNames: from the code page to the encoding of the file system's names and back (on
    // Windows the ANSI code page, elsewhere the terminal's). terminal, codePage: the two
    // encodings' names, for messages. Without them (raw), text passes as it is.
    void setCodePageConverter(std::unique_ptr<Converter> toCodePage, std::unique_ptr<Converter> toFileNames,
                              std::unique_ptr<Converter> fromFileNames, std::string terminal, std::string codePage) {
        toCodePage_ = std::move(toCodePage);
        toFileNames_ = std::move(toFileNames);
        fromFileNames_ = std::move(fromFileNames);
        terminalEncoding_ = std::move(terminal);
        codePageName_ = std::move(codePage);
    }
    // The drawing as it stands is saved (or was just opened): quitting loses nothing.
    void noteSaved();

    // Reports a program diagnostic on standard error, in order with the command line's output:
    // "kestavor: " and the line, text in the terminal's encoding (file names as the system
    // spells them).
    void diagnostic(const std::string& line);
    // The same for a line in the drawing's code page (what a sheet's check says of its texts).
    void codePageDiagnostic(const std::string& line);

    // The end of the run: the last value held back (lastValueOnly), then, when no user typed
    // at a terminal and module calls printed messages, one line with their count and the first.
    void finishValues();
    void reportCallMessages();

    // --export and --import: PROPOUT and PROPIN of a file named as typed (sheet_commands.cpp).
    void exportSheet(const std::string& path, sheet::Form form);
    void importSheet(const std::string& path);
    // --plot and --html: PROPPLOT of a file named as typed (plot_commands.cpp), with the
    // settings of --by, --where and --size (texts in the drawing's code page).
    void plotOption(const std::string& path);
    void setPlotOptions(const std::string& by, const std::string& whereName, const std::string& wherePattern,
                        int width, int height);

private:
    void runInput(const std::string& line, Source& src);
    // What the host's ledger recorded of a module during the input (a release it refused, records
    // a call left alive), one diagnostic line each. The host refused what would have harmed the
    // drawing or the heap, so the input keeps its outcome.
    void reportModuleFaults(const std::string& where);
    // Notes where the first module call that printed a message was: the input begun at where.
    void noteCallMessages(const std::string& where);
    void runLisp(std::string text, Source& src, bool bang);
    void runCommand(const std::string& line);
    // A file name typed at the command line (text of the drawing's code page, in double quotes
    // or not) as the file system spells it, as a name given on the program's command line is;
    // empty, reported as a failed input, when it is "" or cannot be spelt so.
    std::optional<std::string> fileName(const std::string& given);
    // A file's name (as the file system spells it) as the command line shows it, in the
    // drawing's code page.
    std::string shownName(const std::string& path);
    // The file a command works on: given (the rest of its line), else the answer to prompt
    // (none: not asked); an empty one refused as a failed input ("COMMAND needs a file name.");
    // as the file system spells it, with extension added to a name without one. Empty at the
    // end of input, or when refused.
    std::optional<std::string> commandFile(const std::string& given, const char* prompt, const std::string& command,
                                           const std::string& extension);
    void saveAs(const std::string& typed);
    void quickSave();
    // The commands as LISP's command runs them, every answer asked.
    void saveCommand();
    void saveAsAsked() { saveAs(""); }
    void propOutAsked() { propOut(""); }
    void propInAsked() { propIn(""); }
    void propPlotAsked() { propPlot(""); }
    // path: as the file system spells it.
    bool saveTo(const std::string& path, bool keepingBackup);
    // Quitting with changes not saved at a terminal: asks whether to save; false to go on.
    bool confirmQuit();
    // At a terminal, whether the file at path may be replaced: true when nothing is there to
    // replace, and elsewhere (scripts name their files as they mean them).
    bool mayReplace(const std::string& path, bool onlyRegularFiles);
    // Asks question until it is answered with one of the choices (their first letters do);
    // an empty answer takes the default; empty at the end of input or Ctrl-C.
    std::optional<char> ask(const std::string& question, const std::string& choices, char byDefault);
    void propOut(const std::string& rest);
    void propIn(const std::string& rest);
    void writeSheet(const std::string& path, const std::string& shownFile, sheet::Form form,
                    const std::function<bool(const khost::Entity&)>& only = nullptr);
    void readSheet(const std::string& path, const std::string& shownFile, bool dryRun);
    // One change of an import as a line of the drawing's code page: "95 Width: "2.5" -> "3"".
    static std::string changeLine(const sheet::PropertyChange& c);
    // The transcript goes to a terminal, where an import shows what it changed.
    bool transcriptAtTerminal() const;
    void propPlot(const std::string& rest);
    void plotTo(const std::string& path, const std::string& shownFile, const std::string& by);
    void printHelp();
    void printValue(const Value& v);
    void lispError(const std::string& message);
    void reportLispError(const khost::lisp::LispError& e);
    void message(const std::string& line, bool failure);
    // An input failed: counted, and outside a terminal the run stops unless told to keep going.
    void fail();
    // Notes where the run stopped and whether that source had more input.
    void noteStop(Source& src);
    bool unsavedChanges() const;
    bool atTerminal() const;

    Output& out_;      // the transcript
    Output& values_;
    Output& errors_;
    Interp& interp_;
    SessionOptions options_;
    std::unique_ptr<Converter> toCodePage_;
    std::unique_ptr<Converter> toFileNames_;
    std::unique_ptr<Converter> fromFileNames_;
    std::string terminalEncoding_ = "UTF-8";
    std::string codePageName_;
    Source* current_ = nullptr;
    std::vector<std::string> pendingAnswers_;
    std::string lastCommand_;  // what an empty line at the terminal runs again
    uint64_t savedChanges_ = 0;
    bool failed_ = false;
    bool inCommand_ = false;  // running one of the program's commands for LISP's command
    struct ProgramCommand {
        const char* name;
        void (Session::*run)();
    };
    static const ProgramCommand kProgramCommands[];
    bool stopped_ = false;
    bool stopReported_ = false;
    std::string stopWhere_;  // the failed input that stopped the run
    std::string option_;     // the option running as an input of its own (--import FILE)
    bool inputLeft_ = false;  // its source had more input
    bool quit_ = false;
    bool outputFailed_ = false;
    bool atTerminalOnce_ = false;  // a user typed at a terminal during the run
    std::optional<std::string> lastValue_;  // held back for finishValues
    uint64_t callMessagesSeen_ = 0;
    std::string firstCallMessageWhere_;  // the input of the first module call that printed one
    std::string plotBy_, whereName_, wherePattern_;  // --by, --where
    int plotWidth_ = 1600, plotHeight_ = 1200;       // --size
};

// Sources.
std::unique_ptr<Source> scriptSource(std::string name, std::string text, Session& s);
std::unique_ptr<Source> expressionSource(std::string text, size_t number, Session& s);
// Standard input: from the editor at a terminal (null: lines as they come, from a pipe or a
// file); prompt is the output that prompts stand on.
std::unique_ptr<Source> stdinSource(LineEditor* editor, Session& s, Output& prompt);

// A typed answer or line without the blanks at either end.
std::string trim(const std::string& s);

}  // namespace kvapp

#endif
