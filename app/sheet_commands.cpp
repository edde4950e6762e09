// The commands PROPOUT and PROPIN, and the options --export and --import that run them.
#include "app/files.h"
#include "app/session.h"

#include "khost/host.h"
#include "khost/plot.h"

#include <cctype>

namespace kvapp {

namespace {

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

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
        answer = trimmed(*typed);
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
    if (form != sheet::Form::Auto) {
        answer = alone ? std::string() : trimmed(answer.substr(sp));
        if (answer.empty()) {
            auto typed = khost::host().readInput("\nEnter CSV file name: ");
            if (!typed) return;
            answer = trimmed(*typed);
        }
    }
    if (answer.empty()) return message("PROPOUT needs a file name.", true);
    auto name = fileName(answer);
    if (!name) return;
    const std::string path = withExtension(*name, ".csv");
    // A sheet replaces a file only when asked, as SAVEAS does; a device such as /dev/stdout is
    // written, not replaced.
    if (mayReplace(path, true)) writeSheet(path, shownName(path), form);
}

void Session::propIn(const std::string& rest) {
    std::string answer = rest;
    if (answer.empty()) {
        auto typed = khost::host().readInput("\nEnter CSV file name: ");
        if (!typed) return;
        answer = trimmed(*typed);
    }
    if (answer.empty()) return message("PROPIN needs a file name.", true);
    auto name = fileName(answer);
    if (!name) return;
    const std::string path = withExtension(*name, ".csv");
    readSheet(path, shownName(path));
}

// The file name of an option is as the terminal gave it; messages show it in the drawing's code
// page, as the command line shows every text.
// The options run as inputs of their own: a failure stops the run as a script's failed input
// does, and what the module did wrong during an import is reported as after any input.
void Session::exportSheet(const std::string& path, sheet::Form form) {
    option_ = "--export " + path;
    // --where chooses the rows of the option's sheet.
    sheet::Filter only;
    if (!whereName_.empty()) {
        const bool dbcs = khost::host().current().isDbcs();
        only = [this, dbcs](const khost::Entity& e) {
            return khost::plot::propertyMatches(e, whereName_, wherePattern_, dbcs);
        };
    }
    writeSheet(path, shownName(path), form, only);
    reportModuleFaults(option_);
    checkOutput();
    option_.clear();
}

void Session::importSheet(const std::string& path) {
    option_ = "--import " + path;
    readSheet(path, shownName(path));
    reportModuleFaults(option_);
    checkOutput();
    option_.clear();
}

void Session::writeSheet(const std::string& path, const std::string& shownFile, sheet::Form form,
                         const sheet::Filter& only) {
    sheet::Exported done;
    std::string error;
    if (!sheet::exportFile(khost::host().current(), form, path, shownFile, done, &error, only)) {
        codePageDiagnostic(error);
        return fail();
    }
    std::string how = done.form == sheet::Form::Rows ? "one row per property" : "one row per entity";
    if (!done.whyRows.empty()) how += " (columns cannot carry them: " + done.whyRows + ")";
    message("Wrote " + entities(done.entities) + " to " + shownFile + ", " + how + ".", false);
}

void Session::readSheet(const std::string& path, const std::string& shownFile) {
    sheet::Imported done;
    std::string error;
    if (!sheet::importFile(khost::host().current(), path, shownFile, done, &error)) {
        codePageDiagnostic(error);
        return fail();
    }
    message("Read " + entities(done.listed) + " from " + shownFile + "; " + std::to_string(done.changed) +
                " changed.",
            false);
}

}  // namespace kvapp
