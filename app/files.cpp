// Opening and saving drawing files for the command line.
#include "app/files.h"

#include "app/progress.h"

#include "khost/dxf.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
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

#if !defined(_WIN32)
// Copies the file at from to a new file to; false with *why.
bool copyFile(const std::string& from, const std::string& to, std::string* why) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return *why = std::strerror(errno), false;
    struct stat st {};
    fstat(in, &st);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        *why = std::strerror(errno);
        close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) ok = false, *why = std::strerror(errno);
            break;
        }
        for (ssize_t done = 0; done < n && ok;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) ok = false, *why = std::strerror(errno);
            else done += w;
        }
        if (!ok) break;
    }
    if (ok && fsync(out) != 0) ok = false, *why = std::strerror(errno);
    if (close(out) != 0 && ok) ok = false, *why = std::strerror(errno);
    close(in);
    if (!ok) unlink(to.c_str());
    return ok;
}
#endif

}  // namespace

std::unique_ptr<khost::Drawing> openDrawing(const std::string& path, int32_t drawingId, std::FILE* progress,
                                            std::string* error, std::string* warning,
                                            std::chrono::milliseconds delay) {
    ProgressLine line(progress, "Opening " + path, delay);
    ProgressReports reports(line);
    return khost::dxf::read(path, drawingId, error, warning);
}

bool saveDrawing(khost::Drawing& drawing, const std::string& path, std::FILE* progress, std::string* error,
                 std::chrono::milliseconds delay) {
    ProgressLine line(progress, "Saving " + path, delay);
    ProgressReports reports(line);
    return khost::dxf::write(drawing, path, error);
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

bool keepBackup(const std::string& path, std::string* why) {
    const std::string bak = backupName(path);
    if (bak == path) return true;
#if defined(_WIN32)
    DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return true;
    if (!CopyFileA(path.c_str(), bak.c_str(), FALSE)) {
        *why = "cannot keep the previous version as " + bak + " (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
#else
    struct stat st {};
    // Nothing to keep yet, or nothing a save replaces (the save itself refuses what is no file).
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    auto failed = [&](const std::string& reason) {
        *why = "cannot keep the previous version as " + bak + ": " + reason;
        return false;
    };
    if (unlink(bak.c_str()) != 0 && errno != ENOENT) return failed(std::strerror(errno));
    // A second name for the file as it is: the save puts a new file in its place and leaves
    // this one alone. A link names the file it points to. Where the file system has no such
    // names, a copy.
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, bak.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return failed(std::strerror(errno));
    std::string reason;
    if (!copyFile(path, bak, &reason)) return failed(reason);
    return true;
#endif
}

}  // namespace kvapp
