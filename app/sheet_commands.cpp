// The commands PROPOUT and PROPIN, and the options --export and --import that run them.
#include "app/files.h"
#include "app/session.h"
#include "app/sheet_parts.h"

#include "khost/host.h"
#include "khost/plot.h"

#include <cctype>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kvapp {

namespace {

bool isKeyword(const std::string& word, const char* keyword) {
    std::string upper;
    for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == keyword;
}

std::string entities(size_t n) { return std::to_string(n) + (n == 1 ? " entity" : " entities"); }

}  // namespace

void Session::propOut(const std::string& rest) {
    std::string answer = rest;
    if (answer.empty()) {
        auto typed = khost::host().readInput("\nEnter CSV file name or [Columns/Rows]: ");
        if (!typed) return;
        answer = trim(*typed);
    }
    // A keyword (Columns, Rows or their initial) first chooses the form: alone, and the name is
    // asked next, or before the name.
    sheet::Form form = sheet::Form::Auto;
    size_t sp = answer.find_first_of(" \t");
    std::string word = answer.substr(0, sp);
    bool alone = sp == std::string::npos;
    if (isKeyword(word, "ROWS") || isKeyword(word, "R"))
        form = sheet::Form::Rows;
    else if (isKeyword(word, "COLUMNS") || isKeyword(word, "C"))
        form = sheet::Form::Columns;
    if (form != sheet::Form::Auto) answer = alone ? std::string() : trim(answer.substr(sp));
    // A keyword alone asks for the name next; an empty answer to the first question is refused.
    auto path = commandFile(answer, form != sheet::Form::Auto ? "\nEnter CSV file name: " : nullptr, "PROPOUT", ".csv");
    if (!path) return;
    // The open drawing's own file is never replaced by its sheet, asked or not (a script's
    // PROPOUT is not asked).
    const std::string& drawingFile = khost::host().current().path;
    if (!drawingFile.empty() && sameFile(*path, drawingFile))
        return message("PROPOUT writes a sheet, not over the drawing " + shownName(*path) + "; name another file",
                       true);
    // A sheet replaces a file only when asked, as SAVEAS does; a device such as /dev/stdout is
    // written, not replaced.
    if (mayReplace(*path, true)) writeSheet(*path, shownName(*path), form);
}

void Session::propIn(const std::string& rest) {
    std::string answer = rest;
    if (answer.empty()) {
        auto typed = khost::host().readInput("\nEnter CSV file name or [Dry-run]: ");
        if (!typed) return;
        answer = trim(*typed);
    }
    // The keyword Dry-run (or its initial) lists what the sheet would change and changes
    // nothing: alone, and the name is asked next, or before the name.
    size_t sp = answer.find_first_of(" \t");
    const std::string word = answer.substr(0, sp);
    const bool dryRun = isKeyword(word, "DRY-RUN") || isKeyword(word, "D");
    if (dryRun) answer = sp == std::string::npos ? std::string() : trim(answer.substr(sp));
    auto path = commandFile(answer, dryRun ? "\nEnter CSV file name: " : nullptr, "PROPIN", ".csv");
    if (path) readSheet(*path, shownName(*path), dryRun);
}

// The file name of an option is as the terminal gave it; messages show it in the drawing's code
// page, as the command line shows every text.
// The options run as inputs of their own: a failure stops the run as a script's failed input
// does, and what the module did wrong during an import is reported as after any input.
void Session::exportSheet(const std::string& path, sheet::Form form) {
    option_ = "--export " + path;
    // --where chooses the rows of the option's sheet.
    std::function<bool(const khost::Entity&)> only;
    if (!whereName_.empty()) {
        const bool dbcs = khost::host().current().isDbcs();
        only = [this, dbcs](const khost::Entity& e) {
            return khost::plot::propertyMatches(e, whereName_, wherePattern_, dbcs);
        };
    }
    if (!options_.sheetPart.empty()) {
        // A part: every row, for the sheet of all the drawings to take its form from all of them.
        sheet::Exported done;
        std::string error;
        sheet::ExportOptions options{sheet::Form::Rows, sheet::Layout::Plain, options_.sheetPart};
        if (!sheet::exportFile(khost::host().current(), options, path, sheet::shownStream(shownName(path)), done,
                               &error, only)) {
            codePageDiagnostic(error);
            fail();
        }
    } else {
        writeSheet(path, sheet::shownStream(shownName(path)), form, only);
    }
    reportModuleFaults(option_);
    checkOutput();
    option_.clear();
}

void Session::importSheet(const std::string& path) {
    option_ = "--import " + path;
    readSheet(path, sheet::shownStream(shownName(path)), options_.dryRun);
    reportModuleFaults(option_);
    checkOutput();
    option_.clear();
}

void Session::writeSheet(const std::string& path, const std::string& shownFile, sheet::Form form,
                         const std::function<bool(const khost::Entity&)>& only) {
    sheet::Exported done;
    std::string error;
    sheet::ExportOptions options;
    options.form = form;
    options.layout = options_.sheetLayout;
    // A sheet to standard output follows what was shown before it.
    values_.flush();
    out_.flush();
    if (!sheet::exportFile(khost::host().current(), options, path, shownFile, done, &error, only)) {
        codePageDiagnostic(error);
        return fail();
    }
    std::string how = done.form == sheet::Form::Rows ? "one row per property" : "one row per entity";
    if (!done.whyRows.empty()) how += " (columns cannot carry them: " + done.whyRows + ")";
    message("Wrote " + entities(done.entities) + " to " + shownFile + ", " + how + ".", false);
}

namespace {

std::string shownValue(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "(none)"; }

std::string counted(size_t n, const char* what) { return std::to_string(n) + " " + what; }

// "2 replaced, 1 added" of the counts that are not 0.
std::string counts(const sheet::Imported& done) {
    std::string out;
    auto add = [&out](size_t n, const char* what) {
        if (n == 0) return;
        if (!out.empty()) out += ", ";
        out += counted(n, what);
    };
    add(done.replaced, "replaced");
    add(done.added, "added");
    add(done.removed, "removed");
    add(done.reordered, done.reordered == 1 ? "entity reordered" : "entities reordered");
    return out;
}

}  // namespace

std::string Session::changeLine(const sheet::PropertyChange& c) {
    std::string line = sheet::parts::hex(c.handle);
    if (!c.before && !c.after) return line + ": the same properties in another order";
    line += c.bare ? " text: " : " " + c.name + ": ";
    return line + shownValue(c.before) + " -> " + shownValue(c.after);
}

bool Session::transcriptAtTerminal() const {
#if defined(_WIN32)
    return _isatty(_fileno(out_.file())) != 0;
#else
    return isatty(fileno(out_.file())) != 0;
#endif
}

void Session::readSheet(const std::string& path, const std::string& shownFile, bool dryRun) {
    sheet::Imported done;
    std::string error;
    // One step of the undo log, so that U takes back every entity the sheet set.
    struct Step {
        khost::UndoLog& log = khost::host().current().undo();
        Step() { log.beginStep("PROPIN"); }
        ~Step() { log.endStep(); }
    } step;
    sheet::ImportOptions options;
    options.dryRun = dryRun;
    // A dry run lists every change on standard output, where a pipe takes it.
    if (dryRun) options.each = [this](const sheet::PropertyChange& c) { values_.write(changeLine(c) + "\n"); };
    out_.freshLine();
    if (!sheet::importFile(khost::host().current(), path, shownFile, done, &error, options)) {
        codePageDiagnostic(error);
        return fail();
    }
    // Values a spreadsheet seems to have reformatted, on standard error also in a pipe.
    for (const sheet::PropertyChange& c : done.suspicious)
        codePageDiagnostic("warning: " + shownFile + ": " + changeLine(c) + " looks like a spreadsheet's reformatting (" +
                           c.reformatted + ")");
    if (done.reformatted > done.suspicious.size())
        codePageDiagnostic("warning: " + shownFile + ": " + std::to_string(done.reformatted - done.suspicious.size()) +
                           " more values look reformatted (--dry-run lists every change)");
    if (done.reformatted > 0)
        codePageDiagnostic("warning: to keep values as they are, open the sheet with its columns as text "
                           "(LibreOffice: column type Text; Excel: Data, From Text/CSV, Do not detect data types)");
    const std::string properties = counts(done);
    const std::string listed = entities(done.listed) + " from " + shownFile;
    if (dryRun) {
        message("Read " + listed + "; " + std::to_string(done.changed) + " would change" +
                    (properties.empty() ? "" : " (properties: " + properties + ")") + "; nothing was changed (dry run).",
                false);
        return;
    }
    message("Read " + listed + "; " + std::to_string(done.changed) + " changed.", false);
    if (done.changed == 0 || !transcriptAtTerminal()) return;
    // At a terminal, what changed: the counts and the first changes.
    std::string shown = "Properties: " + properties + ".";
    for (const sheet::PropertyChange& c : done.first) shown += "\n  " + changeLine(c);
    const size_t all = done.replaced + done.added + done.removed + done.reordered;
    if (all > done.first.size())
        shown += "\n  ... and " + std::to_string(all - done.first.size()) + " more (PROPIN Dry-run lists them all)";
    message(shown, false);
}

}  // namespace kvapp
