// The program's command line: where inputs come from, how each is run (LISP or a command),
// prompts that take the next input, and the output shown in the terminal's encoding.
#ifndef KESTAVOR_APP_SESSION_H
#define KESTAVOR_APP_SESSION_H

#include "app/encoding.h"
#include "khost/autolisp.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvapp {

using khost::lisp::Interp;
using khost::lisp::LispError;
using khost::lisp::Value;

// The command line's output: bytes in the drawing's code page, shown in the terminal's encoding.
class Output {
public:
    explicit Output(FILE* f) : file_(f) {}
    Converter& converter() { return conv_; }
    void write(const std::string& codePageBytes) { write(codePageBytes.data(), codePageBytes.size()); }
    void write(const char* codePageBytes, size_t size);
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
    void flush() { std::fflush(file_); }

private:
    void show(const char* shown, size_t size);  // text already in the terminal's encoding

    FILE* file_;
    Converter conv_;
    bool atLineStart_ = true;
    std::string partial_;
};

// One source of input lines: a script, an expression, standard input.
class Source {
public:
    virtual ~Source() = default;
    // The next line, converted to the drawing's code page; empty at the end. atCommand: the
    // line is a new input (else the answer to a prompt the host printed, or a continuation).
    virtual std::optional<std::string> next(const std::string& prompt, bool atCommand) = 0;
    virtual bool echoes() const { return false; }  // script lines show after their prompt
    virtual bool givesPromptAnswers() const { return true; }
    virtual bool interactive() const { return false; }
    virtual std::string where() const = 0;  // the last line's place, for messages
    // Set when the last line could not be converted to the drawing's code page.
    std::string conversionError;
};

class Session {
public:
    Session(Output& out, Interp& interp);

    // Runs every input of a source; false once QUIT was given.
    bool run(Source& src);
    // The answer to a prompt from the current source; empty at the end of input (reported).
    std::optional<std::string> answerPrompt(const std::string& prompt);

    bool failed() const { return failed_; }
    // Converts text of the terminal's encoding to the drawing's code page.
    std::optional<std::string> toCodePage(const std::string& text);
    void setCodePageConverter(std::unique_ptr<Converter> c) { toCodePage_ = std::move(c); }

    // Reports a program diagnostic on standard error, in order with the command line's output.
    void diagnostic(const std::string& line);

private:
    void runInput(const std::string& line, Source& src);
    // What the host's ledger recorded of a module during the input (a release it refused, records
    // a call left alive), one diagnostic line each. The host refused what would have harmed the
    // drawing or the heap, so the input keeps its outcome.
    void reportModuleFaults(const Source& src);
    void runLisp(std::string text, Source& src, bool bang);
    void runCommand(const std::string& line);
    void saveAs(const std::string& file);
    void printHelp();
    void printValue(const Value& v);
    void lispError(const std::string& message);
    void message(const std::string& line, bool failure);

    Output& out_;
    Interp& interp_;
    std::unique_ptr<Converter> toCodePage_;
    Source* current_ = nullptr;
    std::vector<std::string> pendingAnswers_;
    bool failed_ = false;
    bool quit_ = false;
};

// Sources.
std::unique_ptr<Source> scriptSource(std::string name, std::string text, Session& s);
std::unique_ptr<Source> expressionSource(std::string text, size_t number, Session& s);
std::unique_ptr<Source> stdinSource(bool terminal, Session& s, Output& out);

}  // namespace kvapp

#endif
