// The command line: inputs from scripts, expressions and standard input; LISP, the host's
// commands and the module's; prompts answered by the next input of the current source.
#include "app/session.h"

#include "khost/dxf.h"
#include "khost/host.h"

#if !defined(_WIN32)
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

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

void Output::show(const char* shown, size_t size) {
    if (size == 0) return;
#if defined(__GLIBC__)
    // Without the stream's lock: the command line's output is the main thread's alone.
    fwrite_unlocked(shown, 1, size, file_);
#else
    std::fwrite(shown, 1, size, file_);
#endif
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

// ---------------------------------------------------------------------------------------------
// Sources

namespace {

constexpr const char* kCommandPrompt = "Command: ";
constexpr const char* kNotInCodePage = "a character that the drawing's code page does not hold";

std::string continuationPrompt(int depth) { return std::string(size_t(depth > 0 ? depth : 1), '(') + "_> "; }

std::string stripNewline(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

class ScriptSource : public Source {
public:
    ScriptSource(std::string name, const std::string& text, Session& s) : name_(std::move(name)), s_(s) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) lines_.push_back(stripNewline(line));
    }
    std::optional<std::string> next(const std::string&, bool) override {
        conversionError.clear();
        if (index_ >= lines_.size()) return std::nullopt;
        auto converted = s_.toCodePage(lines_[index_++]);
        if (!converted) {
            conversionError = kNotInCodePage;
            return std::string();
        }
        return converted;
    }
    bool echoes() const override { return true; }
    std::string where() const override { return name_ + ":" + std::to_string(index_); }

private:
    std::string name_;
    Session& s_;
    std::vector<std::string> lines_;
    size_t index_ = 0;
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
        auto converted = s_.toCodePage(oneLine);
        if (!converted) {
            conversionError = kNotInCodePage;
            return std::string();
        }
        return converted;
    }
    bool givesPromptAnswers() const override { return false; }
    std::string where() const override { return "-e expression " + std::to_string(number_); }

private:
    std::string text_;
    size_t number_;
    Session& s_;
    bool done_ = false;
};

class StdinSource : public Source {
public:
    StdinSource(bool terminal, Session& s, Output& out) : terminal_(terminal), s_(s), out_(out) {}
    std::optional<std::string> next(const std::string& prompt, bool atCommand) override {
        conversionError.clear();
        std::string raw;
        if (terminal_) {
#if defined(_WIN32)
            // The console edits the line; the prompt is shown before it is read.
            if (atCommand) {
                out_.freshLine();
                out_.write(prompt);
            }
            out_.flush();
            bool got = static_cast<bool>(std::getline(std::cin, raw));
            out_.noteLineEnded();
            if (!got) {
                if (atCommand) std::fputc('\n', stdout);
                return std::nullopt;
            }
            raw = stripNewline(raw);
#else
            std::string shown;
            if (atCommand) {
                out_.freshLine();
                shown = prompt;
                rl_already_prompted = 0;
            } else {
                // The host printed the prompt; readline redraws it while the line is edited.
                shown = out_.partialLine();
                rl_already_prompted = 1;
            }
            out_.flush();
            char* line = readline(shown.c_str());
            rl_already_prompted = 0;
            out_.noteLineEnded();
            if (!line) {
                if (atCommand) std::fputc('\n', stdout);  // leave the shell on a line of its own
                return std::nullopt;
            }
            raw = line;
            if (*line) add_history(line);
            std::free(line);
#endif
        } else {
            if (!std::getline(std::cin, raw)) return std::nullopt;
            raw = stripNewline(raw);
        }
        ++lineNo_;
        auto converted = s_.toCodePage(raw);
        if (!converted) {
            conversionError = kNotInCodePage;
            return std::string();
        }
        return converted;
    }
    bool interactive() const override { return terminal_; }
    std::string where() const override { return "standard input:" + std::to_string(lineNo_); }

private:
    bool terminal_;
    Session& s_;
    Output& out_;
    size_t lineNo_ = 0;
};

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::unique_ptr<Source> scriptSource(std::string name, std::string text, Session& s) {
    return std::make_unique<ScriptSource>(std::move(name), text, s);
}
std::unique_ptr<Source> expressionSource(std::string text, size_t number, Session& s) {
    return std::make_unique<ExpressionSource>(std::move(text), number, s);
}
std::unique_ptr<Source> stdinSource(bool terminal, Session& s, Output& out) {
    return std::make_unique<StdinSource>(terminal, s, out);
}

// ---------------------------------------------------------------------------------------------
// Session

Session::Session(Output& out, Interp& interp) : out_(out), interp_(interp) {}

std::optional<std::string> Session::toCodePage(const std::string& text) {
    if (!toCodePage_) return text;
    return toCodePage_->convert(text);
}

void Session::diagnostic(const std::string& line) {
    out_.freshLine();
    out_.flush();
    std::cerr << "kestavor: " << line << std::endl;
}

void Session::message(const std::string& line, bool failure) {
    out_.freshLine();
    out_.write(line + "\n");
    if (failure) failed_ = true;
}

void Session::lispError(const std::string& text) { message("; error: " + text, true); }

void Session::printValue(const Value& v) {
    if (isNoValue(v)) return;
    message(khost::lisp::print(v), false);
}

bool Session::run(Source& src) {
    Source* outer = current_;
    current_ = &src;
    while (!quit_) {
        auto line = src.next(kCommandPrompt, true);
        if (!line) break;
        if (!src.conversionError.empty()) {
            diagnostic(src.where() + ": " + src.conversionError + "; the input is skipped");
            failed_ = true;
            continue;
        }
        // Blank lines and ; comments are not inputs; script lines show after their prompt.
        std::string input = trim(*line);
        if (input.empty() || input[0] == ';') continue;
        if (src.echoes()) message(std::string(kCommandPrompt) + input, false);
        runInput(*line, src);
        reportModuleFaults(src);
        out_.flush();
    }
    current_ = outer;
    return !quit_;
}

std::optional<std::string> Session::answerPrompt(const std::string& prompt) {
    if (!pendingAnswers_.empty()) {
        std::string answer = pendingAnswers_.front();
        pendingAnswers_.erase(pendingAnswers_.begin());
        out_.write(answer + "\n");
        return answer;
    }
    Source* src = current_;
    if (src && src->givesPromptAnswers()) {
        for (;;) {
            auto line = src->next(prompt, false);
            if (!line) break;
            if (!src->conversionError.empty()) {
                diagnostic(src->where() + ": " + src->conversionError + "; the answer is skipped");
                failed_ = true;
                // The diagnostic ended the prompt's line: ask again, so that the next answer
                // shows after its prompt.
                out_.write(prompt.substr(std::min(prompt.find_first_not_of('\n'), prompt.size())));
                continue;
            }
            if (src->echoes()) out_.write(*line + "\n");
            return line;
        }
    }
    // End of input at a prompt cancels it, as the host's Escape does.
    out_.write("*Cancel*\n");
    if (!src || !src->interactive()) {
        diagnostic("end of input at the prompt \"" + trim(prompt) + "\"" +
                   (src ? " (" + src->where() + ")" : std::string()));
        failed_ = true;
    }
    return std::nullopt;
}

void Session::reportModuleFaults(const Source& src) {
    const std::vector<std::string>& faults = khost::ledger().errors();
    if (faults.empty()) return;
    for (const std::string& fault : faults) diagnostic(src.where() + ": module fault: " + fault);
    khost::ledger().clearErrors();
}

void Session::runInput(const std::string& rawLine, Source& src) {
    std::string line = trim(rawLine);
    if (line.empty() || line[0] == ';') return;
    if (line[0] == '(')
        runLisp(line, src, false);
    else if (line[0] == '!')
        runLisp(line.substr(1), src, true);
    else
        runCommand(line);
}

void Session::runLisp(std::string text, Source& src, bool bang) {
    // Reads on until the parentheses balance.
    std::string firstWhere = src.where();
    int depth;
    while ((depth = khost::lisp::openDepth(text)) > 0) {
        auto more = src.next(continuationPrompt(depth), true);
        if (!more) {
            lispError("malformed list on input (the expression from " + firstWhere + " is not closed)");
            return;
        }
        if (!src.conversionError.empty()) {
            diagnostic(src.where() + ": " + src.conversionError + "; the expression is skipped");
            failed_ = true;
            return;
        }
        if (src.echoes()) out_.write(*more + "\n");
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
        lispError(e.what());
    } catch (const std::bad_alloc&) {
        lispError("insufficient memory");
    }
}

void Session::saveAs(const std::string& given) {
    std::string file = given;
    if (file.empty()) {
        auto answer = khost::host().readInput("\nEnter file name: ");
        if (!answer) return;
        file = trim(*answer);
    }
    if (file.empty()) return message("SAVEAS needs a file name.", true);
    std::string error;
    if (!khost::dxf::write(khost::host().current(), file, &error))
        return message(error, true);  // "cannot save FILE: why"
    message("Saved " + file, false);
}

void Session::runCommand(const std::string& line) {
    size_t sp = line.find_first_of(" \t");
    std::string word = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : trim(line.substr(sp));
    // Scripts of the CAD program write commands as _NAME or ._NAME.
    size_t skip = word.find_first_not_of("._");
    std::string name = khost::host().current().foldName(skip == std::string::npos ? word : word.substr(skip));

    if (name == "QUIT" || name == "EXIT") {
        quit_ = true;
        return;
    }
    if (name == "HELP") return printHelp();
    if (name == "SAVEAS") return saveAs(rest);

    // The rest of the line answers the command's first prompt.
    pendingAnswers_.clear();
    if (!rest.empty()) pendingAnswers_.push_back(rest);
    bool found = true;
    if (auto fn = interp_.commandFunction(name)) {
        try {
            std::vector<Value> args;
            interp_.call(*fn, args);
        } catch (const LispError& e) {
            lispError(e.what());
        }
    } else {
        found = khost::host().runCommand(name);
    }
    pendingAnswers_.clear();
    if (!found) message("Unknown command \"" + name + "\".  Type HELP for help.", true);
}

void Session::printHelp() {
    std::string text =
        "Input at the command line:\n"
        "  (expression)   LISP, read until its parentheses balance; its value is printed\n"
        "  !symbol        the value of a LISP variable\n"
        "  NAME           a command:\n"
        "    HELP           this text\n"
        "    SAVEAS file    save the drawing as a DXF file\n"
        "    QUIT           end the session\n";
    std::string functions;
    for (const auto& def : khost::host().definitions()) {
        if (khost::host().hasCommand(def.first))
            text += "    " + def.first + "       a command of the loaded module\n";
        else
            functions += " " + def.first;
    }
    if (!functions.empty()) text += "LISP functions of the loaded module:\n " + functions + "\n";
    out_.freshLine();
    out_.write(text);
}

}  // namespace kvapp
