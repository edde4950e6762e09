// The command line: output in order (to a sink or captured), input for prompts, and the main
// window's handle.
#include "runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

namespace khost::detail {
namespace {

std::function<void(const std::string&)> sink;
std::string captured;
std::function<std::optional<std::string>(const std::string&)> source;

// The main window's handle: an address of the host's own, fixed for the process and never
// dereferenced, so a module can hand it on as a dialog's owner and nothing more.
char mainWindowTag;

}  // namespace

void resetCommandLine() {
    sink = nullptr;
    captured.clear();
    source = nullptr;
}

}  // namespace khost::detail

namespace khost {

void Host::setOutput(std::function<void(const std::string&)> sink) { detail::sink = std::move(sink); }

std::string Host::takeOutput() {
    std::string out;
    out.swap(detail::captured);
    return out;
}

void Host::print(const std::string& text) {
    if (text.empty()) return;
    if (detail::sink)
        detail::sink(text);
    else
        detail::captured += text;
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
    print(prompt);
    if (!detail::source) return std::nullopt;
    // A copy: the source may replace itself while it answers.
    auto source = detail::source;
    return source(prompt);
}

HWND Host::mainWindow() const { return reinterpret_cast<HWND>(&detail::mainWindowTag); }

}  // namespace khost

extern "C" {

namespace {

// Formats text and %s conversions without printf, the form of nearly every line a module
// prints; -1 for any other conversion, a null text or a result longer than size - 1.
int formatPlain(char* out, size_t size, const char* format, va_list args) {
    size_t n = 0;
    for (const char* f = format; *f != '\0'; ++f) {
        const char* piece = f;
        size_t length = 1;
        if (*f == '%') {
            ++f;
            if (*f == '%') {
                piece = f;
            } else if (*f == 's') {
                piece = va_arg(args, const char*);
                if (piece == nullptr) return -1;
                length = std::strlen(piece);
            } else {
                return -1;
            }
        }
        if (length >= size - n) return -1;
        std::memcpy(out + n, piece, length);
        n += length;
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

// Formats into a buffer on the stack, or one grown to the text's length when it is longer.
int acutPrintf(const char* format, ...) {
    if (!format) return -1;
    char local[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    va_list plain;
    va_copy(plain, args);
    int n = formatPlain(local, sizeof local, format, plain);
    va_end(plain);
    if (n < 0) n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (static_cast<size_t>(n) < sizeof local) {
        va_end(again);
        // One text reused from call to call, so that a line printed needs no allocation of its
        // own; a sink that prints again while it shows the line gets a text of its own. Plain
        // statics: the command line is the main thread's, and a thread_local in a shared
        // library costs a call to find it on every line.
        static std::string line;
        static bool inUse = false;
        if (inUse) {
            khost::host().print(std::string(local, static_cast<size_t>(n)));
            return n;
        }
        inUse = true;
        line.assign(local, static_cast<size_t>(n));
        khost::host().print(line);
        inUse = false;
        return n;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    n = std::vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    if (n < 0) return n;
    text.resize(static_cast<size_t>(n));
    khost::host().print(text);
    return n;
}

int acedPrompt(const char* text) {
    if (!text) return RTERROR;
    khost::host().print(text);
    return RTNORM;
}

HWND adsw_acadMainWnd(void) { return khost::host().mainWindow(); }

}  // extern "C"
