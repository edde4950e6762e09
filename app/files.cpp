// Opening and saving drawing files for the command line.
#include "app/files.h"

#include "app/progress.h"

#include "khost/dxf.h"

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kvapp {

namespace {

// Reports of the drawing files' progress go to line while it lives.
class ProgressReports {
public:
    explicit ProgressReports(ProgressLine& line) { khost::dxf::setProgress(&ProgressLine::receive, &line); }
    ~ProgressReports() { khost::dxf::setProgress(nullptr, nullptr); }
};

// Where the last part of a path begins.
size_t lastPartAt(const std::string& path) {
#if defined(_WIN32)
    size_t sep = path.find_last_of("/\\:");
#else
    size_t sep = path.rfind('/');
#endif
    return sep == std::string::npos ? 0 : sep + 1;
}

// Where the extension of the path's last part begins (its dot), or npos. A leading dot names a
// hidden file and starts no extension.
size_t extensionAt(const std::string& path) {
    const size_t part = lastPartAt(path);
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || dot <= part ? std::string::npos : dot;
}


}  // namespace

std::unique_ptr<khost::Drawing> openDrawing(const std::string& path, int32_t drawingId, std::FILE* progress,
                                            std::string* error, std::string* warning,
                                            std::chrono::milliseconds delay) {
    ProgressLine line(progress, "Opening " + path, delay);
    ProgressReports reports(line);
    return khost::dxf::read(path, drawingId, error, warning);
}

bool saveDrawing(khost::Drawing& drawing, const std::string& path, std::FILE* progress, std::string* error,
                 const std::string& backup, std::string* backupFailure, std::chrono::milliseconds delay) {
    ProgressLine line(progress, "Saving " + path, delay);
    ProgressReports reports(line);
    return khost::dxf::write(drawing, path, error, backup, backupFailure);
}

std::string withExtension(const std::string& name, const std::string& extension) {
    if (name.empty() || lastPartAt(name) == name.size() || extensionAt(name) != std::string::npos) return name;
#if !defined(_WIN32)
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return name;
#endif
    return name + extension;
}

std::string withDrawingExtension(const std::string& name) { return withExtension(name, ".dxf"); }

std::string backupName(const std::string& path) {
    const size_t dot = extensionAt(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ".bak";
}

bool exists(const std::string& path) {
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
#endif
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    auto isStream = [](const std::string& n) { return n == "-" || n.rfind("/dev/", 0) == 0; };
    if (a.empty() || b.empty() || isStream(a) || isStream(b)) return false;
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    const bool hasA = fs::exists(a, ea), hasB = fs::exists(b, eb);
    if (hasA && hasB) {
        std::error_code e;
        return fs::equivalent(a, b, e);
    }
    if (hasA != hasB) return false;
    std::error_code e1, e2;
    const fs::path pa = fs::absolute(a, e1).lexically_normal(), pb = fs::absolute(b, e2).lexically_normal();
    return !e1 && !e2 && pa == pb;
}

}  // namespace kvapp
