// Sheets over a run of many drawings: the parts each run writes, joined once all have ended.
#include "app/sheet_each.h"

#include "khost/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace kvapp {

namespace {

std::string entities(size_t n) { return std::to_string(n) + (n == 1 ? " entity" : " entities"); }

// A folder of our own for the parts, removed with what it holds.
class PartsFolder {
public:
    bool make(std::string* why) {
#if defined(_WIN32)
        *why = "a run over many drawings is not available in this build";
        return false;
#else
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestavor-parts-XXXXXX";
        if (mkdtemp(name.data()) == nullptr) return *why = "cannot make " + name + ": " + std::strerror(errno), false;
        path_ = name;
        return true;
#endif
    }
    const std::string& path() const { return path_; }
    void add(const std::string& file) { files_.push_back(file); }
    ~PartsFolder() {
        for (const std::string& f : files_) std::remove(f.c_str());
#if !defined(_WIN32)
        if (!path_.empty()) rmdir(path_.c_str());
#endif
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace

int runEachWithSheets(EachRun run, const EachSheets& sheets) {
    for (const std::string& in : sheets.imports) {
        std::string why;
        auto text = khost::files::readFile(in, &why);
        if (!text) {
            std::cerr << "kestavor: cannot read " << in << ": " << why << "\n";
            return 2;
        }
        if (!sheet::checkDrawings(*text, in, run.drawings, &why)) {
            std::cerr << "kestavor: " << why << "; nothing was run\n";
            return 1;
        }
    }
    PartsFolder parts;
    if (!sheets.exports.empty()) {
        std::string why;
        if (!parts.make(&why)) {
            std::cerr << "kestavor: " << why << "\n";
            return 1;
        }
        run.partsFolder = parts.path();
        for (size_t k = 0; k < sheets.exports.size(); ++k)
            for (size_t i = 0; i < run.drawings.size(); ++i) parts.add(partFile(run, k, i));
    }
    std::vector<bool> done;
    int status = runEach(run, &done);
    // An interrupted run writes no sheet of the drawings.
    for (size_t k = 0; k < sheets.exports.size() && status <= 1; ++k) {
        std::vector<std::string> files;
        size_t left = 0;
        for (size_t i = 0; i < run.drawings.size(); ++i) {
            if (done[i]) files.push_back(partFile(run, k, i));
            else ++left;
        }
        const std::string& path = sheets.exports[k];
        sheet::Exported exported;
        std::string error;
        if (!sheet::exportParts(files, sheet::ExportOptions{sheets.form, sheets.layout, {}}, path,
                                sheet::shownStream(path), exported, &error)) {
            std::cerr << "kestavor: " << error << "\n";
            status = 1;
            continue;
        }
        std::string how = exported.form == sheet::Form::Rows ? "one row per property" : "one row per entity";
        if (!exported.whyRows.empty()) how += " (columns cannot carry them: " + exported.whyRows + ")";
        std::cerr << "kestavor: wrote " << entities(exported.entities) << " of " << files.size()
                  << (files.size() == 1 ? " drawing" : " drawings") << " to " << sheet::shownStream(path) << ", " << how
                  << (left != 0 ? "; without the " + std::to_string(left) + " whose run failed" : std::string())
                  << "\n";
    }
    return status;
}

}  // namespace kvapp
