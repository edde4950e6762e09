// The command line: output in order (to a sink or captured), input for prompts, and the main
// window's handle.
#include "runtime/runtime.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace khost::detail {
namespace {

std::function<void(const std::string&)> sink;
Host::OutputWriter writer = nullptr;
void* writerContext = nullptr;
std::string captured;
std::function<std::optional<std::string>(const std::string&)> source;
bool promptsShown = true;
std::function<void()> answerRefused;

// The main window's handle: an address of the host's own, fixed for the process and never
// dereferenced, so a module can hand it on as a dialog's owner and nothing more.
char mainWindowTag;

bool noticesHidden = false;
Host::CallMessages callMessages;
ModuleOutputScope* currentScope = nullptr;
ModuleOutput moduleOutput = ModuleOutput::Other;

// Enough of a call's message for its first line.
constexpr size_t kMessageKept = 512;

}  // namespace

InputSource swapInputSource(InputSource replacement) {
    InputSource old = std::move(source);
    source = std::move(replacement);
    return old;
}

struct ModuleOutputAccess {
    // Whether the text is to be printed: a notice that is hidden is not, and a call's notice is
    // held back until the call takes its arguments.
    static bool shows(const char* text, size_t size) {
        ModuleOutputScope* scope = currentScope;
        switch (moduleOutput) {
        case ModuleOutput::Other:
            return true;
        case ModuleOutput::Notice:
            return !noticesHidden;
        case ModuleOutput::CallNotice:
            if (!noticesHidden) return true;
            scope->held_.append(text, size);
            return false;
        case ModuleOutput::CallMessage:
            if (scope->message_.size() < kMessageKept)
                scope->message_.append(text, std::min(size, kMessageKept - scope->message_.size()));
            return true;
        }
        return true;
    }
};

ModuleOutputScope::ModuleOutputScope(ModuleOutput what, const std::string* function)
    : saved_(moduleOutput), function_(function), outer_(currentScope) {
    moduleOutput = what;
    currentScope = this;
}

ModuleOutputScope::~ModuleOutputScope() {
    const bool notice = moduleOutput == ModuleOutput::CallNotice;
    moduleOutput = saved_;
    currentScope = outer_;
    if (function_ == nullptr) return;
    // A call that never took its arguments printed no notice of one: what it said is shown.
    if (notice && !held_.empty()) host().print(held_.data(), held_.size());
    if (message_.empty() || message_.find_first_not_of("\r\n") == std::string::npos) return;
    if (callMessages.calls++ != 0) return;
    callMessages.firstFunction = *function_;
    const size_t begin = message_.find_first_not_of("\r\n");
    const size_t end = message_.find_first_of("\r\n", begin);
    callMessages.firstLine = message_.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void noteArgumentsTaken() {
    if (moduleOutput != ModuleOutput::CallNotice) return;
    moduleOutput = ModuleOutput::CallMessage;
    currentScope->held_.clear();
}

void resetCommandLine() {
    sink = nullptr;
    writer = nullptr;
    writerContext = nullptr;
    captured.clear();
    source = nullptr;
    promptsShown = true;
    answerRefused = nullptr;
    noticesHidden = false;
    callMessages = Host::CallMessages{};
}

}  // namespace khost::detail

namespace khost {

void Host::setOutput(std::function<void(const std::string&)> sink) {
    detail::sink = std::move(sink);
    detail::writer = nullptr;
    detail::writerContext = nullptr;
}

void Host::setOutput(OutputWriter writer, void* context) {
    detail::sink = nullptr;
    detail::writer = writer;
    detail::writerContext = writer ? context : nullptr;
}

std::string Host::takeOutput() {
    std::string out;
    out.swap(detail::captured);
    return out;
}

// The sink takes the text as it is, without a copy; the two setOutput forms clear each other,
// so with no sink the text goes where the other overload sends it.
void Host::setNoticesHidden(bool hidden) { detail::noticesHidden = hidden; }

const Host::CallMessages& Host::callMessages() const { return detail::callMessages; }

void Host::print(const std::string& text) {
    if (!detail::sink) return print(text.data(), text.size());
    if (detail::currentScope && !detail::ModuleOutputAccess::shows(text.data(), text.size())) return;
    if (!text.empty()) detail::sink(text);
}

void Host::print(const char* text, size_t size) {
    if (size == 0) return;
    if (detail::currentScope && !detail::ModuleOutputAccess::shows(text, size)) return;
    if (detail::writer)
        detail::writer(detail::writerContext, text, size);
    else if (detail::sink)
        detail::sink(std::string(text, size));
    else
        detail::captured.append(text, size);
}

HeldOutput::HeldOutput()
    : sink_(std::move(detail::sink)), writer_(detail::writer), context_(detail::writerContext) {
    before_.swap(detail::captured);
    detail::sink = nullptr;
    detail::writer = nullptr;
    detail::writerContext = nullptr;
}

HeldOutput::~HeldOutput() {
    detail::sink = std::move(sink_);
    detail::writer = writer_;
    detail::writerContext = context_;
    detail::captured.swap(before_);
}

std::string HeldOutput::take() {
    std::string out;
    out.swap(detail::captured);
    return out;
}

void Host::setInput(std::function<std::optional<std::string>(const std::string& prompt)> source) {
    detail::source = std::move(source);
}

void Host::queueInput(std::vector<std::string> lines) {
    auto queue = std::make_shared<std::deque<std::string>>(lines.begin(), lines.end());
    detail::source = [queue](const std::string&) -> std::optional<std::string> {
        if (queue->empty()) return std::nullopt;
        std::string line = std::move(queue->front());
        queue->pop_front();
        return line;
    };
}

std::optional<std::string> Host::readInput(const std::string& prompt) {
    if (detail::promptsShown) print(prompt);
    if (!detail::source) return std::nullopt;
    // A copy: the source may replace itself while it answers.
    auto source = detail::source;
    return source(prompt);
}

void Host::setPromptsShown(bool shown) { detail::promptsShown = shown; }
bool Host::promptsShown() const { return detail::promptsShown; }

void Host::setAnswerRefused(std::function<void()> handler) { detail::answerRefused = std::move(handler); }
void Host::answerRefused() {
    if (detail::answerRefused) detail::answerRefused();
}

HWND Host::mainWindow() const { return reinterpret_cast<HWND>(&detail::mainWindowTag); }

}  // namespace khost

extern "C" {

namespace {

// Formats text and %s conversions without printf, the form of nearly every line a module
// prints; -1 for any other conversion, a null text or a result longer than size - 1.
int formatPlain(char* out, size_t size, const char* format, va_list args) {
    char* p = out;
    char* const last = out + size - 1;  // the place of the terminating NUL
    for (const char* f = format;;) {
        char c = *f++;
        if (c == '\0') break;
        if (c == '%') {
            c = *f++;
            if (c == 's') {
                const char* text = va_arg(args, const char*);
                if (text == nullptr) return -1;
                const size_t length = std::strlen(text);
                if (length > static_cast<size_t>(last - p)) return -1;
                std::memcpy(p, text, length);
                p += length;
                continue;
            }
            if (c != '%') return -1;
        }
        if (p == last) return -1;
        *p++ = c;
    }
    *p = '\0';
    return static_cast<int>(p - out);
}

}  // namespace

// acutPrintf. As the CAD program: printf's formatting, the text shown on the command line; the
// number of characters printed. Ours: texts of any length arrive whole. It formats into a buffer
// on the stack, or one grown to the text's length when it is longer, and prints it where it
// stands: a sink that prints again while it shows the line formats into a buffer of its own.
int acutPrintf(const char* format, ...) {
    if (!format) return -1;
    char local[512];
    va_list args;
    va_start(args, format);
    int n = formatPlain(local, sizeof local, format, args);
    va_end(args);
    if (n >= 0) {
        khost::host().print(local, static_cast<size_t>(n));
        return n;
    }
    va_start(args, format);
    n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < sizeof local) {
        khost::host().print(local, static_cast<size_t>(n));
        return n;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    n = std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    if (n < 0) return n;
    text.resize(static_cast<size_t>(n));
    khost::host().print(text);
    return n;
}

// acedPrompt. As the CAD program: shows the text on the command line as it is; RTNORM.
int acedPrompt(const char* text) {
    if (!text) return RTERROR;
    khost::host().print(text, std::strlen(text));
    return RTNORM;
}

HWND adsw_acadMainWnd(void) { return khost::host().mainWindow(); }

}  // extern "C"
