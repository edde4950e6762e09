// kestavor: the host's command line on a drawing, with the property module loaded.
#include "app/encoding.h"
#include "app/session.h"

#include "khost/dxf.h"
#include "khost/host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#else
#include <langinfo.h>
#include <malloc.h>
#include <unistd.h>
#endif

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <clocale>
#include <fstream>
#include <iostream>
#include <sstream>

#ifndef KESTAVOR_VERSION
#define KESTAVOR_VERSION "0.0.0"
#endif

namespace {

using namespace kvapp;

const char* kUsage =
    "Usage: kestavor [options] [DRAWING.dxf]\n"
    "Opens the drawing (a new one when none is named), loads the property module and reads\n"
    "command-line input: LISP expressions and commands (KESTAVOR, SAVEAS file, HELP, QUIT).\n"
    "\n"
    "  -s FILE          run a script, one input a line (repeatable, in order with -e)\n"
    "  -e EXPR          evaluate one LISP expression (repeatable, in order with -s)\n"
    "  -o FILE          save the drawing to FILE before exit\n"
    "  --module PATH    load this module instead of kestavor.arx beside the program\n"
    "  --no-module      load no module\n"
    "  --raw            pass text through as bytes of the drawing's code page ($DWGCODEPAGE)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Without -s or -e, input comes from standard input. Exit status: 0 when every input\n"
    "succeeded, 1 when one failed, 2 for bad usage or an unreadable file.\n";

struct Input {
    bool script;
    std::string text;  // the file name or the expression
};

struct Options {
    std::vector<Input> inputs;
    std::string drawing;
    std::string output;
    std::string module;
    bool noModule = false;
    bool raw = false;
};

int usageError(const std::string& message) {
    std::cerr << "kestavor: " << message << "\nTry 'kestavor --help'.\n";
    return 2;
}

// Parses the arguments; gives a status when the program is to exit at once.
std::optional<int> parse(int argc, char** argv, Options& o) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        if (!optionsEnded && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            inlineValue = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            hasInline = true;
        }
        auto takeValue = [&](std::string& out) -> bool {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (optionsEnded || a.empty() || a[0] != '-') {
            if (!o.drawing.empty())
                return usageError("one drawing at a time: '" + o.drawing + "' and '" + a + "'");
            o.drawing = a;
        } else if (a == "--" && !hasInline) {
            optionsEnded = true;
        } else if ((a == "--help" || a == "-h") && !hasInline) {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version" && !hasInline) {
            std::cout << "kestavor " KESTAVOR_VERSION "\n";
            return 0;
        } else if (a == "-s" || a == "-e") {
            std::string v;
            if (!takeValue(v)) return usageError("option " + a + " needs " + (a == "-s" ? "a file" : "an expression"));
            o.inputs.push_back({a == "-s", v});
        } else if (a == "-o") {
            if (!takeValue(o.output)) return usageError("option -o needs a file");
        } else if (a == "--module") {
            if (!takeValue(o.module)) return usageError("option --module needs a path");
        } else if (a == "--no-module" && !hasInline) {
            o.noModule = true;
        } else if (a == "--raw" && !hasInline) {
            o.raw = true;
        } else {
            return usageError("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    if (!o.module.empty() && o.noModule) return usageError("--module and --no-module exclude each other");
    return std::nullopt;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    // A folder opens as a stream that reads nothing; it is no script or LISP file.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = ss.str();
    // Editors on Windows often begin a UTF-8 file with a byte-order mark: it names the encoding
    // and is no part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

#if defined(_WIN32)
std::string programDirectory() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return ".";
    std::string p(buf, n);
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The encoding of the console, or UTF-8 when the output goes to a file or a pipe.
std::string terminalEncoding() {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        UINT cp = GetConsoleOutputCP();
        if (cp == CP_UTF8) return "UTF-8";
        if (cp != 0) return "CP" + std::to_string(cp);
    }
    return "UTF-8";
}

bool isTerminal(int fd) { return _isatty(fd) != 0; }

// The arguments as typed, in the terminal's encoding, from the wide command line: the C runtime
// hands them over in the ANSI code page, which makes '?' of every character that page lacks.
// Empty when the system cannot split the command line. An argument with a character that the
// terminal's code page lacks is also added to *lossy.
std::vector<std::string> typedArguments(const std::string& terminal, std::vector<std::string>* lossy) {
    UINT cp = terminal == "UTF-8" ? CP_UTF8 : UINT(std::atoi(terminal.c_str() + 2));
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    if (!wide) return args;
    for (int i = 0; i < n; ++i) {
        int len = WideCharToMultiByte(cp, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(len > 0 ? size_t(len) : 1, '\0');
        BOOL lost = FALSE;
        if (len > 0)
            WideCharToMultiByte(cp, 0, wide[i], -1, &a[0], len, nullptr, cp == CP_UTF8 ? nullptr : &lost);
        a.resize(std::strlen(a.c_str()));
        if (lost) lossy->push_back(a);
        args.push_back(std::move(a));
    }
    LocalFree(wide);
    return args;
}
#else
std::string programDirectory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string terminalEncoding() { return nl_langinfo(CODESET); }

bool isTerminal(int fd) { return isatty(fd) != 0; }
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // The heap grows in steps of 32 MB instead of 128 KB: a large drawing is read by several
    // threads at once, and each step of each thread's heap takes the process's memory map lock,
    // which the others then wait for. Only address space is reserved; pages come as they are
    // touched.
    mallopt(M_TOP_PAD, 32 << 20);
#endif
    // Only the character type follows the locale: numbers keep their decimal point.
    std::setlocale(LC_CTYPE, "");
#if defined(_WIN32)
    // Bytes in and out as they are: no CR LF translation of scripts, pipes or transcripts.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif

    std::string terminal = terminalEncoding();
    if (terminal.empty()) terminal = "UTF-8";

    Options opt;
#if defined(_WIN32)
    // Expressions as typed; file names as the C runtime gives them, the form its file
    // functions open.
    std::vector<std::string> lossy;
    std::vector<std::string> typed = typedArguments(terminal, &lossy);
    std::vector<char*> typedArgv;
    if (typed.size() == size_t(argc))
        for (std::string& a : typed) typedArgv.push_back(&a[0]);
    if (auto status = typedArgv.empty() ? parse(argc, argv, opt) : parse(argc, typedArgv.data(), opt))
        return *status;
    Options files;
    if (!typedArgv.empty() && !parse(argc, argv, files) && files.inputs.size() == opt.inputs.size()) {
        opt.drawing = files.drawing;
        opt.output = files.output;
        opt.module = files.module;
        for (size_t i = 0; i < opt.inputs.size(); ++i)
            if (opt.inputs[i].script) opt.inputs[i].text = files.inputs[i].text;
    }
    for (const Input& in : opt.inputs) {
        if (in.script || std::find(lossy.begin(), lossy.end(), in.text) == lossy.end()) continue;
        std::cerr << "kestavor: an -e expression holds a character that the console's code page ("
                  << terminal << ") does not hold; nothing was run (chcp 65001 takes every character)\n";
        return 2;
    }
#else
    if (auto status = parse(argc, argv, opt)) return *status;
#endif

    // Every script is read before anything runs, so that a missing one changes nothing.
    std::vector<std::string> scriptTexts(opt.inputs.size());
    for (size_t i = 0; i < opt.inputs.size(); ++i) {
        if (!opt.inputs[i].script) continue;
        auto text = readWholeFile(opt.inputs[i].text);
        if (!text) {
            std::cerr << "kestavor: cannot read script '" << opt.inputs[i].text << "'\n";
            return 2;
        }
        scriptTexts[i] = std::move(*text);
    }

    // Into a file or a pipe the output goes in large blocks: a job's notice lines alone run to
    // many megabytes. The session flushes it before it reads input and before a diagnostic.
    if (!isTerminal(1)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    Output out(stdout);
    Interp interp;
    Session session(out, interp);
    interp.setOutput([&out](const std::string& text) { out.write(text); });
    interp.setFileReader([&session](const std::string& path, std::string* error) -> std::optional<std::string> {
        auto text = readWholeFile(path);
        if (!text) {
            *error = "cannot read " + path;
            return std::nullopt;
        }
        auto converted = session.toCodePage(*text);
        if (!converted) *error = path + " holds a character that the drawing's code page does not hold";
        return converted;
    });

    khost::Host& host = khost::host();
#if !defined(__SANITIZE_ADDRESS__)
    // The light ledger refuses every wrong release as the full one does, and costs a call's
    // records less; the sanitizer builds, made to find faults, keep the full one, which names
    // each record that a call left alive.
    khost::ledger().setDetail(khost::Ledger::Detail::Light);
#endif
    host.setOutput(&Output::writeTo, &out);
    host.setInput([&session](const std::string& prompt) { return session.answerPrompt(prompt); });

    if (!opt.drawing.empty()) {
        std::string error;
        auto drawing = khost::dxf::read(opt.drawing, host.nextDrawingId(), &error);
        if (!drawing) {
            std::cerr << "kestavor: " << (error.empty() ? "cannot read drawing '" + opt.drawing + "'" : error) << "\n";
            return 2;
        }
        host.adoptDrawing(std::move(drawing));
    } else {
        host.newDrawing();
    }

    if (!opt.raw) {
        std::string codePage = khost::dxf::iconvName(host.current().codePage);
        auto fromTerminal = std::make_unique<Converter>();
        if (!out.converter().open(codePage, terminal + "//TRANSLIT") || !fromTerminal->open(terminal, codePage)) {
            std::cerr << "kestavor: iconv cannot convert between " << codePage << " and " << terminal
                      << "; text passes unconverted, as with --raw\n";
            out.converter().open("", "");
        } else {
            session.setCodePageConverter(std::move(fromTerminal));
        }
    }

    if (!opt.noModule) {
        std::string path = opt.module.empty() ? programDirectory() + "/kestavor.arx" : opt.module;
        std::string error;
        if (!host.loadModule(path, &error)) {
            out.freshLine();
            out.flush();
            // The loader's message names the module and says why.
            std::cerr << "kestavor: " << (error.empty() ? "cannot load module '" + path + "'" : error) << "\n";
            return 2;
        }
    }

    bool going = true;
    size_t expressions = 0;
    for (size_t i = 0; i < opt.inputs.size() && going; ++i) {
        auto src = opt.inputs[i].script
                       ? scriptSource(opt.inputs[i].text, scriptTexts[i], session)
                       : expressionSource(opt.inputs[i].text, ++expressions, session);
        going = session.run(*src);
    }
    if (opt.inputs.empty()) {
        auto src = stdinSource(isTerminal(0) && isTerminal(1), session, out);
        session.run(*src);
    }

    int status = session.failed() ? 1 : 0;
    if (!opt.output.empty()) {
        std::string error;
        if (!khost::dxf::write(host.current(), opt.output, &error)) {
            session.diagnostic(error);  // "cannot save FILE: why"
            status = 1;
        }
    }
    host.unloadModules();
    out.freshLine();
    out.flush();
#if !defined(__SANITIZE_ADDRESS__)
    // The drawing is saved and the output written: what is left is memory, which the system
    // takes back at once, where freeing a large drawing entity by entity takes about a quarter
    // of the time its reading took. Under the sanitizers the host is taken down as usual, so
    // that they see what is left.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
#endif
    host.reset();  // the drawing and every record the allocator still holds
    return status;
}
