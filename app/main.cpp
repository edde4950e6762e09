// kestavor: the host's command line on a drawing, with the property module loaded.
#include "app/commands.h"
#include "app/each.h"
#include "app/sheet_each.h"
#include "app/encoding.h"
#include "app/files.h"
#include "app/session.h"
#include "app/terminal.h"

#include "khost/dxf.h"
#include "khost/files.h"
#include "khost/host.h"
#include "khost/plot.h"
#include "khost/text.h"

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

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#ifndef KESTAVOR_VERSION
#define KESTAVOR_VERSION "0.0.0"
#endif

namespace {

using namespace kvapp;

// What --help prints, and help2man makes the man page of: its "Commands:" and "Options:" become
// sections of their own.
std::string usageText() {
    const CommandHelp moduleCommand = {"KESTAVOR", "edit an entity's properties in the property dialog (the module's)"};
    return "Usage: kestavor [options] [DRAWING.dxf]\n"
           "  or:  kestavor [options] --each DRAWING.dxf...\n"
           "Opens the drawing (a new one when none is named; - reads it from standard input), loads\n"
           "the property module and reads command-line input: LISP expressions and commands.\n"
           "\n"
           "Commands:\n" +
           commandLines("  ", &moduleCommand, 1) +
           "\n"
           "Options:\n"
           "  -s FILE             run a script, one input a line (repeatable, in order with -e);\n"
           "                      -s - reads the script from standard input\n"
           "  -e EXPR             evaluate one LISP expression (repeatable, in order with -s)\n"
           "  -o FILE             save the drawing to FILE before exit; -o - writes it to standard\n"
           "                      output, and everything else goes to standard error\n"
           "  --export FILE       write the entities' properties to a CSV sheet, as PROPOUT does\n"
           "                      (- for standard output)\n"
           "  --import FILE       set the properties of the entities a CSV sheet lists, as PROPIN\n"
           "                      does (- for standard input)\n"
           "  --sheet FORM        the form --export writes: auto (the default), columns or rows\n"
           "  --plot FILE         draw the drawing's model space as a picture, as PROPPLOT does:\n"
           "                      .svg, .png or .pdf by the file's extension\n"
           "  --html FILE         write a page to explore the drawing in a browser, as PROPPLOT does\n"
           "  --by NAME           colour --plot and --html by the values of property NAME\n"
           "  --where NAME=PATTERN\n"
           "                      only the entities whose property NAME matches PATTERN (a wildcard\n"
           "                      pattern, as wcmatch takes it): --plot and --html draw the rest in\n"
           "                      grey, --export leaves them out\n"
           "  --size WxH          the picture's size in pixels, 1600x1200 unless given\n"
           "  --sheet-lf          write sheets with LF and no byte-order mark, for the text tools\n"
           "                      (standard output and pipes always get them so)\n"
           "  --dry-run           --import lists what it would change and changes nothing\n"
           "  --sheet-part NAME   --export writes this drawing's part of a sheet of several\n"
           "                      drawings, its rows under NAME in the column drawing (--each)\n"
           "  --each DRAWING...   run the same inputs on every drawing named, each in a process\n"
           "                      of its own: one status line a drawing, and a summary that\n"
           "                      names those that failed\n"
           "  -j, --jobs N        with --each, the drawings run at once (one a core unless given)\n"
           "  --out-dir DIR       save the drawing (with --each, every drawing) into DIR under its\n"
           "                      own name\n"
           "  --in-place          save the drawing over its file, the previous version kept as .bak\n"
           "  -k, --keep-going    run on after a failed input (a script stops at its first\n"
           "                      failure, and then -o saves nothing)\n"
           "  -q, --quiet         standard output carries only the values of the inputs and what\n"
           "                      LISP prints; the rest goes to standard error, without prompts\n"
           "                      or echo; -qq also implies --no-notices\n"
           "  --no-notices        leave out the module's sign-on and the notice lines of its\n"
           "                      calls; every error line stays\n"
           "  -r, --raw-output    a value that is a text prints as the text itself, without\n"
           "                      quotes; other values as AutoLISP prints them\n"
           "  --last-value        of the inputs' values only the last is printed, at the end;\n"
           "                      what LISP prints shows as it is printed\n"
           "  --codepage NAME     the code page of a new drawing ($DWGCODEPAGE, ANSI_949 unless\n"
           "                      given), such as ANSI_1252 or DOS850\n"
           "  --module PATH       load this module instead of the kestavor.arx installed with the\n"
           "                      program\n"
           "  --no-module         load no module\n"
           "  --raw               pass text through as bytes of the drawing's code page, unconverted\n"
           "                      (-r, --raw-output is what prints texts without quotes)\n"
           "  -h, --help          show this help and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "-s, -e, --export, --import, --plot and --html run in the order given. Without any of\n"
           "them, input comes from standard input: at a terminal with a Command:\n"
           "prompt, line editing and a history kept between sessions. Exit status: 0 when every\n"
           "input succeeded, 1 when one failed (or output could not be written), 2 for bad usage\n"
           "or an unreadable file.\n";
}

struct Input {
    bool script;
    std::string text;  // the file name or the expression
    enum class Sheet { None, Export, Import, Plot } sheet = Sheet::None;
};

struct Options {
    std::vector<Input> inputs;
    std::string drawing;
    std::string output;
    std::string module;
    std::string codePage;  // of a new drawing
    bool noModule = false;
    bool raw = false;
    bool quiet = false;
    bool noNotices = false;
    bool rawOutput = false;
    bool lastValueOnly = false;
    bool keepGoing = false;
    sheet::Form sheetForm = sheet::Form::Auto;
    bool sheetLf = false;
    bool dryRun = false;
    std::string sheetPart;
    // A run over many drawings (--each): the drawings, what every run of one gets, how many run
    // at once (0: one a core).
    bool each = false;
    std::vector<std::string> drawings;
    std::vector<std::string> passOn;
    std::vector<size_t> sheetExports;  // the places in passOn of the files --export names
    unsigned jobs = 0;
    std::string outDir;  // --out-dir: saved there, each under its own name
    bool inPlace = false;  // saved over its own file, the previous version kept as .bak
    std::string by, whereName, wherePattern;  // --by, --where
    int width = 1600, height = 1200;          // --size
};

// The name a script of standard input goes by in messages.
const char* const kStdinScript = "standard input";
// The names "-" stands for after --export and --import, which the sheet's files know on every
// system.
const char* const kStandardOutputFile = "/dev/stdout";
const char* const kStandardInputFile = "/dev/stdin";

bool readsStandardInput(const Options& o) {
    return std::any_of(o.inputs.begin(), o.inputs.end(), [](const Input& in) {
        return (in.script && in.text == "-") || (in.sheet == Input::Sheet::Import && in.text == kStandardInputFile);
    });
}

bool writesStandardOutput(const Options& o) {
    return std::any_of(o.inputs.begin(), o.inputs.end(), [](const Input& in) {
        return in.sheet == Input::Sheet::Export && in.text == kStandardOutputFile;
    });
}

// The name "-" stands for as the drawing or the -o file.
const char* const kStandardStream = "-";

int usageError(const std::string& message) {
    std::cerr << "kestavor: " << message << "\nTry 'kestavor --help'.\n";
    return 2;
}

// A file the run writes (-o, --export, --plot, --html) that is also one it reads (the drawing, a script, a
// sheet to import) or that the other writes: the one would replace the other, so the run is
// refused before it starts. -o may name the drawing itself, which is how it is saved in place,
// and --export a sheet that an earlier --import has read, which writes it anew.
std::optional<std::string> outputOverInput(const Options& o) {
    struct Named {
        std::string what, name;
        size_t at = 0;  // the place of a sheet to import among the inputs
    };
    std::vector<Named> reads;
    if (!o.drawing.empty()) reads.push_back({"the drawing", o.drawing});
    for (const std::string& d : o.drawings) reads.push_back({"the drawing", d});
    std::vector<Named> exports;
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        const Input& in = o.inputs[i];
        if (in.sheet == Input::Sheet::Export) exports.push_back({"--export", in.text, i});
        else if (in.sheet == Input::Sheet::Plot)
            exports.push_back({khost::plot::formatOf(in.text) == khost::plot::Format::Html ? "--html" : "--plot", in.text, i});
        else if (in.sheet == Input::Sheet::Import) reads.push_back({"the sheet --import reads,", in.text, i});
        else if (in.script) reads.push_back({"the script", in.text});
    }
    for (const Named& out : exports) {
        for (const Named& in : reads)
            if (!(in.what == "the sheet --import reads," && in.at < out.at) && sameFile(out.name, in.name))
                return out.what + " " + out.name + " would write over " + in.what + " " + in.name +
                       "; name another file";
        if (sameFile(out.name, o.output))
            return "-o " + o.output + " and " + out.what + " " + out.name + " name one file; name another";
    }
    for (const Named& in : reads)
        if (in.what != "the drawing" && sameFile(o.output, in.name))
            return "-o " + o.output + " would save the drawing over " + in.what + " " + in.name + "; name another file";
    return std::nullopt;
}

// Parses the arguments; gives a status when the program is to exit at once. Short options take
// their value attached or as the next argument (-eEXPR, -e EXPR), and those without a value may
// go together (-qk); long ones take it after "=" or as the next argument.
std::optional<int> parse(int argc, char** argv, Options& o) {
    bool optionsEnded = false;
    // With --each every name that is no option is a drawing, wherever it stands.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--each") == 0) o.each = true;
    for (int i = 1; i < argc; ++i) {
        // What each drawing's run gets of the arguments: all but the drawings and the run's own.
        const int first = i;
        bool passes = true;
        struct PassOn {
            Options& o;
            char** argv;
            const int& first;
            int& i;
            bool& passes;
            ~PassOn() {
                if (passes)
                    for (int k = first; k <= i; ++k) o.passOn.push_back(argv[k]);
            }
        } passOn{o, argv, first, i, passes};
        std::string a = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        if (!optionsEnded && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            inlineValue = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            hasInline = true;
        } else if (!optionsEnded && a.size() > 2 && a[0] == '-' && a[1] != '-') {
            if (std::strchr("seoj", a[1]) != nullptr) {
                inlineValue = a.substr(2);
                a = a.substr(0, 2);
                hasInline = true;
            } else if (a.find_first_not_of("qkrh", 1) == std::string::npos) {
                for (char flag : a.substr(1)) {
                    // A second q (-qq, -q -q) leaves out the module's notices as well.
                    if (flag == 'q') (o.quiet ? o.noNotices : o.quiet) = true;
                    if (flag == 'r') o.rawOutput = true;
                    if (flag == 'k') o.keepGoing = true;
                    if (flag == 'h') {
                        std::cout << usageText();
                        return 0;
                    }
                }
                continue;
            }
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
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            passes = false;
            if (o.each) {
                o.drawings.push_back(a);
                continue;
            }
            if (!o.drawing.empty())
                return usageError("one drawing at a time: '" + o.drawing + "' and '" + a + "'");
            o.drawing = a;
        } else if (a == "--" && !hasInline) {
            passes = false;
            optionsEnded = true;
        } else if (a == "--each" && !hasInline) {
            passes = false;
        } else if (a == "-j" || a == "--jobs") {
            passes = false;
            std::string v;
            if (!takeValue(v)) return usageError("option " + a + " needs a number of runs at once");
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || errno != 0 || n == 0 || n > 1024 || v[0] == '-')
                return usageError(a + " takes a number of runs at once from 1 to 1024, not '" + v + "'");
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--out-dir") {
            passes = false;
            if (!takeValue(o.outDir) || o.outDir.empty()) return usageError("option --out-dir needs a folder");
        } else if (a == "--in-place" && !hasInline) {
            passes = false;
            o.inPlace = true;
        } else if ((a == "--help" || a == "-h") && !hasInline) {
            std::cout << usageText();
            return 0;
        } else if (a == "--version" && !hasInline) {
            std::cout << "kestavor " KESTAVOR_VERSION "\n";
            return 0;
        } else if (a == "-s" || a == "-e") {
            std::string v;
            if (!takeValue(v)) return usageError("option " + a + " needs " + (a == "-s" ? "a file" : "an expression"));
            if (a == "-s" && v == "-" && readsStandardInput(o))
                return usageError("standard input is read once: '-s -' or '--import -' is given twice");
            o.inputs.push_back({a == "-s", v});
        } else if (a == "--export" || a == "--import") {
            std::string v;
            if (!takeValue(v)) return usageError("option " + a + " needs a file");
            // "-" is standard output or input, as for the standard tools.
            if (v == "-" && a == "--import" && readsStandardInput(o))
                return usageError("standard input is read once: '-s -' or '--import -' is given twice");
            if (v == "-") v = a == "--export" ? kStandardOutputFile : kStandardInputFile;
            o.inputs.push_back({false, v, a == "--export" ? Input::Sheet::Export : Input::Sheet::Import});
            if (o.each && a == "--export") {
                // Each drawing's run writes its part of the sheet in place of the file.
                passes = false;
                o.passOn.push_back("--export");
                o.sheetExports.push_back(o.passOn.size());
                o.passOn.push_back(v);
            }
        } else if (a == "--plot" || a == "--html") {
            std::string v;
            if (!takeValue(v)) return usageError("option " + a + " needs a file");
            const auto format = khost::plot::formatOf(v);
            if (a == "--html" && format != khost::plot::Format::Html)
                return usageError("--html writes an .html file, not '" + v + "'");
            if (a == "--plot" && (!format || *format == khost::plot::Format::Html))
                return usageError("--plot writes a .svg, .png or .pdf file (chosen by its extension), not '" + v + "'");
            o.inputs.push_back({false, v, Input::Sheet::Plot});
        } else if (a == "--by") {
            if (!takeValue(o.by) || o.by.empty()) return usageError("option --by needs a property name");
        } else if (a == "--where") {
            std::string v;
            if (!takeValue(v)) return usageError("option --where needs NAME=PATTERN");
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
                return usageError("--where takes NAME=PATTERN, such as Material=S*, not '" + v + "'");
            o.whereName = v.substr(0, eq);
            o.wherePattern = v.substr(eq + 1);
        } else if (a == "--size") {
            std::string v;
            if (!takeValue(v)) return usageError("option --size needs WIDTHxHEIGHT, such as 1600x1200");
            auto size = khost::plot::parseSize(v);
            if (!size) return usageError("--size takes WIDTHxHEIGHT in pixels, each from 16 to 20000, not '" + v + "'");
            o.width = size->first;
            o.height = size->second;
        } else if (a == "--sheet") {
            std::string v;
            if (!takeValue(v)) return usageError("option --sheet needs a form: auto, columns or rows");
            if (v == "auto") o.sheetForm = sheet::Form::Auto;
            else if (v == "columns") o.sheetForm = sheet::Form::Columns;
            else if (v == "rows") o.sheetForm = sheet::Form::Rows;
            else return usageError("--sheet takes auto, columns or rows, not '" + v + "'");
        } else if (a == "-o") {
            if (!takeValue(o.output)) return usageError("option -o needs a file");
        } else if (a == "--module") {
            if (!takeValue(o.module)) return usageError("option --module needs a path");
        } else if (a == "--codepage") {
            if (!takeValue(o.codePage)) return usageError("option --codepage needs a code page, such as ANSI_1252");
        } else if (a == "--no-module" && !hasInline) {
            o.noModule = true;
        } else if (a == "--sheet-lf" && !hasInline) {
            o.sheetLf = true;
        } else if (a == "--dry-run" && !hasInline) {
            o.dryRun = true;
        } else if (a == "--sheet-part") {
            if (!takeValue(o.sheetPart) || o.sheetPart.empty())
                return usageError("option --sheet-part needs the drawing's name in the sheet");
        } else if (a == "--raw" && !hasInline) {
            o.raw = true;
        } else if ((a == "--quiet" || a == "-q") && !hasInline) {
            (o.quiet ? o.noNotices : o.quiet) = true;
        } else if (a == "--no-notices" && !hasInline) {
            o.noNotices = true;
        } else if ((a == "--raw-output" || a == "-r") && !hasInline) {
            o.rawOutput = true;
        } else if (a == "--last-value" && !hasInline) {
            o.lastValueOnly = true;
        } else if ((a == "--keep-going" || a == "-k") && !hasInline) {
            o.keepGoing = true;
        } else {
            return usageError("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    if (!o.module.empty() && o.noModule) return usageError("--module and --no-module exclude each other");
    if (o.dryRun && std::none_of(o.inputs.begin(), o.inputs.end(),
                                 [](const Input& in) { return in.sheet == Input::Sheet::Import; }))
        return usageError("--dry-run is for --import (in a script, PROPIN Dry-run FILE)");
    if (o.inPlace + !o.outDir.empty() + !o.output.empty() > 1)
        return usageError("a drawing is saved one way: -o, --out-dir or --in-place");
    if (o.each) {
        if (o.drawings.empty()) return usageError("--each needs the drawings to run on");
        if (!o.output.empty()) return usageError("--each saves with --out-dir DIR or --in-place, not -o");
        if (std::find(o.drawings.begin(), o.drawings.end(), kStandardStream) != o.drawings.end() ||
            readsStandardInput(o))
            return usageError("--each gives every drawing the same inputs; standard input can be read only once");
        if (!o.codePage.empty()) return usageError("--codepage is for a new drawing; --each runs on drawings");
        if (!o.sheetPart.empty()) return usageError("--each names each drawing's part of a sheet itself; no --sheet-part");
        // One picture or page a file: every drawing's would replace the one before.
        for (const Input& in : o.inputs)
            if (in.sheet == Input::Sheet::Plot && o.drawings.size() > 1)
                return usageError("--each would draw every drawing into the one file " + in.text +
                                  "; draw each drawing in a run of its own");
    } else {
        if (o.jobs != 0) return usageError("-j is the number of drawings --each runs at once");
        if (o.inPlace && (o.drawing.empty() || o.drawing == kStandardStream))
            return usageError("--in-place saves the drawing over its file; name the drawing");
        if (!o.outDir.empty()) {
            if (o.drawing.empty() || o.drawing == kStandardStream)
                return usageError("--out-dir saves the drawing under its own name; name the drawing");
            EachRun one;
            one.outDir = o.outDir;
            o.output = outputOf(one, o.drawing);
        }
    }
    if (o.drawing == kStandardStream && readsStandardInput(o))
        return usageError("standard input is read once: the drawing '-' and '-s -' or '--import -' are given");
    if (o.output == kStandardStream && writesStandardOutput(o))
        return usageError("standard output is written once: '-o -' and '--export -' are given");
    if (!o.codePage.empty() && !o.drawing.empty())
        return usageError("--codepage is for a new drawing; " + o.drawing + " has the code page it was saved in");
    if (auto clash = outputOverInput(o)) return usageError(*clash);
    return std::nullopt;
}

// A code page for a new drawing: a $DWGCODEPAGE name that the host knows and converts, by the
// CAD program's name for it (ansi_1252 and CP1252 are ANSI_1252); empty when it is none, such as
// DOS999 or ANSI_0, which would otherwise be written to the drawing and read as ANSI_1252.
std::optional<std::string> drawingCodePage(const std::string& given) {
    const std::string name = khost::text::canonicalCodePage(given);
    if (name.empty()) return std::nullopt;
    Converter probe;
    if (!probe.open("UTF-8", khost::text::iconvName(name))) return std::nullopt;
    return name;
}

// A file's text; empty, with *why when given, when it cannot be read.
// A script or LISP file, read whole: at most khost::files::kMaxReadSize bytes, and never a part
// of it. A pipe is read without waiting for a writer to come.
std::optional<std::string> readWholeFile(const std::string& path, std::string* why = nullptr) {
    std::string reason;
    auto text = khost::files::readFile(path, &reason);
    if (!text) {
        if (why) *why = reason;
        return std::nullopt;
    }
    // Editors on Windows often begin a UTF-8 file with a byte-order mark: it names the encoding
    // and is no part of the first line.
    if (text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
    // Their "Unicode" is UTF-16, named by its own mark: said so, rather than refused line by line.
    else if (text->compare(0, 2, "\xFF\xFE") == 0 || text->compare(0, 2, "\xFE\xFF") == 0) {
        if (why) *why = "it is UTF-16 text; save it as UTF-8";
        return std::nullopt;
    }
    return text;
}

// The whole of standard input, as a script; the same byte-order mark skipped.
std::optional<std::string> readStandardInput(std::string* why) {
    auto text = khost::files::readDescriptor(0, why);
    if (text && text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
    return text;
}

#if defined(_WIN32)
std::string programPath() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return n == 0 || n >= sizeof buf ? std::string() : std::string(buf, n);
}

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
    std::setlocale(LC_CTYPE, "");
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        UINT cp = GetConsoleOutputCP();
        if (cp == CP_UTF8) return "UTF-8";
        if (cp != 0) return "CP" + std::to_string(cp);
    }
    return "UTF-8";
}

bool isTerminal(int fd) { return _isatty(fd) != 0; }

// The encoding of file names as the C runtime's file functions take them: the ANSI code page, in
// which the runtime also hands over the names of the command line.
std::string fileNameEncoding(const std::string&) {
    UINT cp = GetACP();
    return cp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(cp);
}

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
std::string programPath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n <= 0 ? std::string() : std::string(buf, size_t(n));
}

std::string programDirectory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The locale's encoding. Without a locale (none set, or C or POSIX, as under cron and in
// containers) the terminal is taken as UTF-8, as modern tools take it, and the character type
// follows C.UTF-8 where the system has it, so that line editing knows UTF-8 too.
std::string terminalEncoding() {
    const char* locale = std::setlocale(LC_CTYPE, "");
    if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        return "UTF-8";
    }
    return nl_langinfo(CODESET);
}

bool isTerminal(int fd) { return isatty(fd) != 0; }

// File names are bytes in the locale's encoding, the terminal's, as the command line gives them.
std::string fileNameEncoding(const std::string& terminal) { return terminal; }
#endif

#ifndef KESTAVOR_MODULE_DIR
#define KESTAVOR_MODULE_DIR "."
#endif

// The module installed with the program: beside it (the build folder, Windows), else in the
// module folder of its installation (KESTAVOR_MODULE_DIR, relative to the program's folder:
// ../lib/kestavor).
std::string installedModule() {
    const std::string dir = programDirectory();
    const std::string beside = dir + "/kestavor.arx";
    const std::string installed = dir + "/" KESTAVOR_MODULE_DIR "/kestavor.arx";
    struct stat st;
    if (stat(beside.c_str(), &st) != 0 && stat(installed.c_str(), &st) == 0) return installed;
    return beside;
}

// The process as the program wants it whatever it runs: the heap's steps, bytes in and out as
// they are, and writes to a reader that went away failing instead of ending the program.
void prepareProcess() {
#if defined(__GLIBC__)
    // The heap grows in steps of 64 MB instead of 128 KB: a large drawing is read by several
    // threads at once, and each step of each thread's heap takes the process's memory map lock,
    // which the others then wait for. A thread's heap grows past its first step page by page,
    // whatever the pad, so the first step takes the whole of it (64 MB, the most a thread's heap
    // can hold). Only address space is reserved; pages come as they are touched.
    mallopt(M_TOP_PAD, 64 << 20);
#endif
#if defined(_WIN32)
    // Bytes in and out as they are: no CR LF translation of scripts, pipes or transcripts.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // A reader that goes away (kestavor ... | head) makes writes fail, as any other output that
    // cannot be written, instead of ending the program: the inputs still run and -o still saves.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// The options of the command line, in the terminal's encoding; a status when the program is to
// exit at once.
std::optional<int> parseArguments(int argc, char** argv, const std::string& terminal, Options& opt) {
#if defined(_WIN32)
    // Expressions as typed; file names as the C runtime gives them, the form its file
    // functions open.
    std::vector<std::string> lossy;
    std::vector<std::string> typed = typedArguments(terminal, &lossy);
    std::vector<char*> typedArgv;
    if (typed.size() == size_t(argc))
        for (std::string& a : typed) typedArgv.push_back(&a[0]);
    if (auto status = typedArgv.empty() ? parse(argc, argv, opt) : parse(argc, typedArgv.data(), opt))
        return status;
    Options files;
    if (!typedArgv.empty() && !parse(argc, argv, files) && files.inputs.size() == opt.inputs.size()) {
        opt.drawing = files.drawing;
        opt.output = files.output;
        opt.module = files.module;
        for (size_t i = 0; i < opt.inputs.size(); ++i)
            if (opt.inputs[i].script || opt.inputs[i].sheet != Input::Sheet::None)
                opt.inputs[i].text = files.inputs[i].text;
    }
    for (const Input& in : opt.inputs) {
        if (in.script || in.sheet != Input::Sheet::None ||
            std::find(lossy.begin(), lossy.end(), in.text) == lossy.end())
            continue;
        std::cerr << "kestavor: an -e expression holds a character that the console's code page ("
                  << terminal << ") does not hold; nothing was run (chcp 65001 takes every character)\n";
        return 2;
    }
    return std::nullopt;
#else
    (void)terminal;
    return parse(argc, argv, opt);
#endif
}

// The code page --codepage names, in the form the drawing writes it; empty when none was given.
std::optional<int> checkCodePage(const Options& opt, std::string* codePage) {
    if (opt.codePage.empty()) return std::nullopt;
    auto name = drawingCodePage(opt.codePage);
    if (!name)
        return usageError("--codepage " + opt.codePage +
                          ": not a drawing code page this host converts (such as ANSI_1252, ANSI_949, DOS850)");
    *codePage = *name;
    return std::nullopt;
}

// Every script is read before anything runs, so that a missing one changes nothing: their texts
// by the place of their input (empty for the others).
std::optional<int> readScripts(Options& opt, std::vector<std::string>* texts) {
    texts->assign(opt.inputs.size(), std::string());
    for (size_t i = 0; i < opt.inputs.size(); ++i) {
        if (!opt.inputs[i].script) continue;
        const bool fromStdin = opt.inputs[i].text == "-";
        std::string why = "cannot read it";
        auto text = fromStdin ? readStandardInput(&why) : readWholeFile(opt.inputs[i].text, &why);
        if (!text) {
            std::cerr << "kestavor: cannot read script '" << (fromStdin ? kStdinScript : opt.inputs[i].text)
                      << "': " << why << "\n";
            return 2;
        }
        if (fromStdin) opt.inputs[i].text = kStdinScript;
        (*texts)[i] = std::move(*text);
    }
    return std::nullopt;
}

// What every drawing of --each is run with, and where each is saved.
EachRun eachRun(const Options& opt) {
    EachRun run;
    run.program = programPath();
    run.arguments = opt.passOn;
    run.sheetExports = opt.sheetExports;
    run.drawings = opt.drawings;
    run.outDir = opt.outDir;
    run.inPlace = opt.inPlace;
    run.jobs = opt.jobs;
    if (run.jobs == 0) {
#if defined(_WIN32)
        run.jobs = 1;
#else
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        run.jobs = cores > 0 ? static_cast<unsigned>(cores) : 1;
#endif
    }
    return run;
}

// Before anything runs: --out-dir's folder made, no two drawings saved to one file, none saved
// over itself but by --in-place.
std::optional<int> checkSaving(const Options& opt) {
    if (opt.outDir.empty() && !opt.inPlace) return std::nullopt;
    EachRun run = eachRun(opt);
    if (!opt.each) run.drawings = {opt.drawing};
    std::string why;
    if (checkEach(run, &why)) return std::nullopt;
    std::cerr << "kestavor: " << why << "\n";
    return 2;
}

int runOnEach(const Options& opt) {
    std::fflush(stdout);
    EachSheets sheets;
    for (const Input& in : opt.inputs) {
        if (in.sheet == Input::Sheet::Import) sheets.imports.push_back(in.text);
        if (in.sheet == Input::Sheet::Export) sheets.exports.push_back(in.text);
    }
    sheets.form = opt.sheetForm;
    sheets.layout = opt.sheetLf ? sheet::Layout::Plain : sheet::Layout::Auto;
    return runEachWithSheets(eachRun(opt), sheets);
}

SessionOptions sessionOptions(const Options& opt, std::FILE* progress) {
    SessionOptions settings;
    settings.quiet = opt.quiet;
    settings.keepGoing = opt.keepGoing;
    // What is saved at the end: then quitting never asks about unsaved changes.
    settings.exitSave = opt.output == kStandardStream ? "the drawing for standard output"
                        : opt.inPlace                 ? opt.drawing
                                                      : opt.output;
    settings.progress = progress;
    settings.rawOutput = opt.rawOutput;
    settings.lastValueOnly = opt.lastValueOnly;
    settings.sheetLayout = opt.sheetLf ? sheet::Layout::Plain : sheet::Layout::Auto;
    settings.dryRun = opt.dryRun;
    settings.sheetPart = opt.sheetPart;
    return settings;
}

// The program's standard streams as the command line writes them.
struct Streams {
    Streams() : standardOutput(stdout), standardError(stderr) { standardOutput.keepOrderWith(standardError); }
    Output standardOutput;
    Output standardError;
};

// Into a file or a pipe the output goes in large blocks: a job's notice lines alone run to many
// megabytes. The session flushes both streams after each input, before it reads input and before
// a diagnostic, and each before the other writes, so that they keep their order where they go to
// one place.
void bufferStreams() {
    if (!isTerminal(1)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (!isTerminal(2)) std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
}

// LISP's output and its files: what LISP prints goes with the values; LOAD reads files as
// scripts are read, in the terminal's encoding.
void connectLisp(Interp& interp, Output& values, Session& session) {
    interp.setOutput([&values](const std::string& text) { values.write(text); });
    interp.setFileReader([&session](const std::string& path, std::string* error) -> std::optional<std::string> {
        std::string why;
        auto text = readWholeFile(path, &why);
        if (!text) {
            *error = "cannot read " + path;
            // Said here, since LOAD's own message names only the file; a name that is no file
            // is only one that load tried (it tries NAME.lsp next).
            if (isRegularFile(path)) session.diagnostic(path + ": " + why);
            return std::nullopt;
        }
        // As it is: load takes it in the drawing's code page, or as UTF-8, as the CAD program does.
        return text;
    });
}

// The host's command line: its output on the transcript, its prompts answered by the session.
void connectHost(khost::Host& host, Output& transcript, Session& session) {
#if !defined(__SANITIZE_ADDRESS__)
    // The light ledger refuses every wrong release as the full one does, and costs a call's
    // records less; the sanitizer builds, made to find faults, keep the full one, which names
    // each record that a call left alive.
    khost::ledger().setDetail(khost::Ledger::Detail::Light);
#endif
    host.setOutput(&Output::writeTo, &transcript);
    host.setInput([&session](const std::string& prompt) { return session.answerPrompt(prompt); });
    host.setAnswerRefused([&session] { session.answerRefused(); });
}

// The drawing named on the command line, or a new one in the code page --codepage gave.
std::optional<int> openFirstDrawing(khost::Host& host, const Options& opt, const std::string& codePage,
                                    std::FILE* progress) {
    if (opt.drawing.empty()) {
        host.newDrawing();
        if (!codePage.empty()) host.current().codePage = codePage;
        return std::nullopt;
    }
    std::string error, warning;
    std::unique_ptr<khost::Drawing> drawing;
    if (opt.drawing == kStandardStream && isTerminal(0)) {
        // Nobody types a drawing: waiting for one would only look like a hang.
        std::cerr << "kestavor: '-' reads the drawing from standard input, which is a terminal here; "
                     "give it from a file or a pipe: kestavor - < plan.dxf\n";
        return 2;
    }
    if (opt.drawing == kStandardStream) {
        // The whole file first: a drawing is read from text or a file, and a pipe is neither.
        std::string text;
        char buf[1 << 16];
        size_t n;
        try {
            while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
        } catch (const std::bad_alloc&) {
            std::cerr << "kestavor: the drawing on standard input does not fit in memory\n";
            return 2;
        }
        if (std::ferror(stdin)) {
            std::cerr << "kestavor: cannot read the drawing from standard input: " << std::strerror(errno) << "\n";
            return 2;
        }
        drawing = khost::dxf::readText(kStdinScript, text, host.nextDrawingId(), &error, &warning);
        // It has no file of its own: SAVE asks for a name, as for a new drawing.
        if (drawing) drawing->path.clear();
    } else {
        drawing = openDrawing(opt.drawing, host.nextDrawingId(), progress, &error, &warning);
    }
    if (!drawing) {
        std::cerr << "kestavor: " << (error.empty() ? "cannot read drawing '" + opt.drawing + "'" : error) << "\n";
        return 2;
    }
    for (size_t at = 0; at < warning.size();) {
        const size_t end = std::min(warning.find('\n', at), warning.size());
        std::cerr << "kestavor: " << warning.substr(at, end - at) << "\n";
        at = end + 1;
    }
    host.adoptDrawing(std::move(drawing));
    return std::nullopt;
}

// Text between the terminal's encoding and the drawing's code page, both ways, for the command
// line, file names and LISP's files; unconverted with --raw, or where iconv cannot convert.
void convertText(khost::Host& host, const std::string& terminal, Streams& streams, Session& session,
                 Interp& interp) {
    const std::string& drawingCp = host.current().codePage;
    const bool dbcs = host.current().isDbcs();
    std::string iconvCp = khost::text::iconvName(drawingCp);
    auto fromTerminal = std::make_unique<Converter>();
    auto toFileNames = std::make_unique<Converter>();
    auto fromFileNames = std::make_unique<Converter>();
    if (!streams.standardOutput.converter().openFromCodePage(iconvCp, dbcs, terminal + "//TRANSLIT") ||
        !streams.standardError.converter().openFromCodePage(iconvCp, dbcs, terminal + "//TRANSLIT") ||
        !fromTerminal->openToCodePage(terminal, iconvCp, dbcs) ||
        !toFileNames->openFromCodePage(iconvCp, dbcs, fileNameEncoding(terminal)) ||
        !fromFileNames->openToCodePage(fileNameEncoding(terminal), iconvCp, dbcs)) {
        std::cerr << "kestavor: iconv cannot convert between " << iconvCp << " and " << terminal
                  << "; text passes unconverted, as with --raw\n";
        streams.standardOutput.converter().open("", "");
        streams.standardError.converter().open("", "");
        return;
    }
    session.setCodePageConverter(std::move(fromTerminal), std::move(toFileNames), std::move(fromFileNames),
                                 terminal, drawingCp.empty() ? "ANSI_949" : drawingCp);
    // LISP's files and file names are in the terminal's encoding, as scripts are.
    auto toTerminal = std::make_shared<Converter>();
    if (toTerminal->openFromCodePage(iconvCp, dbcs, terminal))
        interp.setFileEncoding([&session](const std::string& t) { return session.toCodePage(t); },
                               [toTerminal](const std::string& t) { return toTerminal->convert(t); });
}

// --by and --where for the pictures and the sheet: property names and a pattern are texts of the
// drawing, in its code page.
std::optional<int> plotSettings(const Options& opt, Session& session) {
    std::string by = opt.by, name = opt.whereName, pattern = opt.wherePattern;
    for (std::string* t : {&by, &name, &pattern}) {
        std::string why;
        auto converted = session.toCodePage(*t, &why);
        if (!converted) return usageError((t == &by ? "--by: " : "--where: ") + why);
        *t = *converted;
    }
    session.setPlotOptions(by, name, pattern, opt.width, opt.height);
    return std::nullopt;
}

// The module --module names, or the one installed with the program, unless --no-module.
std::optional<int> loadTheModule(khost::Host& host, const Options& opt, Output& transcript) {
    if (opt.noModule) return std::nullopt;
    std::string path = opt.module.empty() ? installedModule() : opt.module;
    std::string error;
    if (host.loadModule(path, &error)) return std::nullopt;
    transcript.freshLine();
    transcript.flush();
    // The loader's message names the module and says why.
    std::cerr << "kestavor: " << (error.empty() ? "cannot load module '" + path + "'" : error) << "\n";
    return 2;
}

// The inputs in the order given; without any, standard input: at a terminal the line editor,
// and Ctrl-C that cancels instead of ending.
void runInputs(const Options& opt, std::vector<std::string>& scriptTexts, Session& session,
               Output& transcript) {
    bool going = true;
    size_t expressions = 0;
    for (size_t i = 0; i < opt.inputs.size() && going; ++i) {
        const Input& in = opt.inputs[i];
        if (in.sheet != Input::Sheet::None) {
            if (in.sheet == Input::Sheet::Plot)
                session.plotOption(in.text);
            else if (in.sheet == Input::Sheet::Export)
                session.exportSheet(in.text, opt.sheetForm);
            else
                session.importSheet(in.text);
            going = !session.stopped();
            session.reportStop(i + 1 < opt.inputs.size());
            continue;
        }
        // Each script runs once: its text goes to its source.
        auto src = in.script ? scriptSource(in.text, std::move(scriptTexts[i]), session)
                             : expressionSource(in.text, ++expressions, session);
        going = session.run(*src);
        session.reportStop(i + 1 < opt.inputs.size());
    }
    if (!opt.inputs.empty()) return;
    // The prompts stand where the transcript goes.
    if (isTerminal(0) && isTerminal(fileno(transcript.file()))) {
        std::string warning;
        LineEditor editor(stdin, transcript.file(), historyFile(), completions, &warning);
        if (!warning.empty()) session.diagnostic(warning);
        InterruptCatcher catcher;
        auto src = stdinSource(&editor, session, transcript);
        session.run(*src);
    } else {
        auto src = stdinSource(nullptr, session, transcript);
        session.run(*src);
        session.reportStop(false);
    }
}

// The save of -o (unless the run stopped), the LISP files left open closed, the module unloaded
// and the output checked: the exit status.
int finish(khost::Host& host, const Options& opt, Session& session, Interp& interp, Output& transcript,
           Streams& streams, std::FILE* progress) {
    session.finishValues();
    session.reportCallMessages();
    int status = session.failed() ? 1 : 0;
    if (!opt.output.empty() && !session.stopped()) {
        std::string error;
        const bool saved = opt.output == kStandardStream
                               ? khost::dxf::writeTo(host.current(), stdout, "standard output", &error)
                               : saveDrawing(host.current(), opt.output, progress, &error);
        if (!saved) {
            session.diagnostic(error);  // "cannot save FILE: why"
            status = 1;
        }
    } else if (opt.inPlace && !session.stopped()) {
        std::string error, backupFailure;
        if (!saveDrawing(host.current(), opt.drawing, progress, &error, backupName(opt.drawing), &backupFailure)) {
            session.diagnostic(error);
            status = 1;
        } else if (!backupFailure.empty()) {
            session.diagnostic(backupFailure);  // saved, but the older backup is still the backup
            status = 1;
        }
    }
    // A LISP file left open is closed as close would close it, so that a full disk is not
    // taken for success.
    for (const std::string& failure : interp.closeFiles()) {
        session.diagnostic(failure);
        status = 1;
    }
    host.unloadModules();
    transcript.freshLine();
    streams.standardOutput.freshLine();
    session.checkOutput();
    if (session.outputFailed()) status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    prepareProcess();
    // Only the character type follows the locale: numbers keep their decimal point.
    std::string terminal = terminalEncoding();
    if (terminal.empty()) terminal = "UTF-8";

    Options opt;
    if (auto status = parseArguments(argc, argv, terminal, opt)) return *status;
    std::string codePage;
    if (auto status = checkCodePage(opt, &codePage)) return *status;
    std::vector<std::string> scriptTexts;
    if (auto status = readScripts(opt, &scriptTexts)) return *status;
    if (auto status = checkSaving(opt)) return *status;
    if (opt.each) return runOnEach(opt);

    bufferStreams();
    Streams streams;
    // The command line's transcript: with quiet output on standard error, so that standard
    // output holds the values alone; with -o - everything, so that it holds the drawing alone.
    const bool drawingOut = opt.output == kStandardStream;
    Output& out = opt.quiet || drawingOut ? streams.standardError : streams.standardOutput;
    Output& values = drawingOut ? streams.standardError : streams.standardOutput;
    std::FILE* progress = isTerminal(2) ? stderr : nullptr;
    Interp interp;
    Session session(out, values, streams.standardError, interp, sessionOptions(opt, progress));
    connectLisp(interp, values, session);

    khost::Host& host = khost::host();
    connectHost(host, out, session);
    host.setNoticesHidden(opt.noNotices);
    if (auto status = openFirstDrawing(host, opt, codePage, progress)) return *status;
    if (!opt.raw) convertText(host, terminal, streams, session, interp);
    if (auto status = plotSettings(opt, session)) return *status;
    if (auto status = loadTheModule(host, opt, out)) return *status;
    // What the start did to the drawing is no work of the user's.
    session.noteSaved();

    runInputs(opt, scriptTexts, session, out);
    const int status = finish(host, opt, session, interp, out, streams, progress);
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
