// Drawing files: ASCII DXF read into a host drawing and written back through a temporary file.
#include "khost/dxf.h"

#include "db/db.h"
#include "dxf/image.h"
#include "dxf/read.h"
#include "dxf/text.h"
#include "dxf/write.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace khost::detail {

unsigned workerThreads() { return std::min(8u, std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace khost::detail

namespace khost::dxf {

namespace {

// The file of a drawing that was never read from one: an R12 drawing with the drawing's code
// page, its layers and the tables its entities need.
std::string newDrawingText(Drawing& d) {
    // One record a layer, as the host compares layer names (without regard to case), under the
    // name the drawing's table gives it, else under the spelling its first entity gives it.
    const bool dbcs = d.isDbcs();
    std::map<std::string, std::string> table;  // folded name -> the table's spelling
    for (const Drawing::Layer& l : d.layers()) table.emplace(khost::detail::foldName(l.name, dbcs), l.name);
    std::map<std::string, std::string> used;   // folded name -> the name written
    auto use = [&](const std::string& name) {
        std::string key = khost::detail::foldName(name, dbcs);
        if (used.count(key)) return;
        auto it = table.find(key);
        used.emplace(std::move(key), it != table.end() ? it->second : name);
    };
    use("0");
    std::string last;  // entities come in runs on one layer: fold each run's name once
    for (const auto& e : d.entities()) {
        if (e->erased) continue;
        std::string l = e->layer();
        if (l == last) continue;
        use(l);
        last = std::move(l);
    }
    std::string t;
    auto tag = [&](int code, const std::string& v) {
        t += std::to_string(code) + "\n" + v + "\n";
    };
    // A text of the drawing, in the caret notation that the reader takes back.
    auto text = [&](int code, const std::string& v) {
        t += std::to_string(code) + "\n";
        detail::caretEncode(v, dbcs, t);
        t += "\n";
    };
    tag(0, "SECTION"), tag(2, "HEADER");
    tag(9, "$ACADVER"), tag(1, "AC1009");
    tag(9, "$DWGCODEPAGE"), text(3, d.codePage);
    tag(9, "$HANDLING"), tag(70, "1");
    tag(9, "$HANDSEED"), tag(5, "1");
    tag(0, "ENDSEC");
    tag(0, "SECTION"), tag(2, "TABLES");
    tag(0, "TABLE"), tag(2, "LTYPE"), tag(70, "1");
    tag(0, "LTYPE"), tag(2, "CONTINUOUS"), tag(70, "0"), tag(3, "Solid line"), tag(72, "65"),
        tag(73, "0"), tag(40, "0.0");
    tag(0, "ENDTAB");
    tag(0, "TABLE"), tag(2, "LAYER"), tag(70, std::to_string(used.size()));
    for (const auto& [key, l] : used) {
        tag(0, "LAYER"), text(2, l), tag(70, "0"), tag(62, "7"), tag(6, "CONTINUOUS");
    }
    tag(0, "ENDTAB");
    tag(0, "TABLE"), tag(2, "STYLE"), tag(70, "1");
    tag(0, "STYLE"), tag(2, "STANDARD"), tag(70, "0"), tag(40, "0.0"), tag(41, "1.0"),
        tag(50, "0.0"), tag(71, "0"), tag(42, "0.2"), tag(3, "txt"), tag(4, "");
    tag(0, "ENDTAB");
    tag(0, "TABLE"), tag(2, "APPID"), tag(70, "1");
    tag(0, "APPID"), tag(2, "ACAD"), tag(70, "0");
    tag(0, "ENDTAB");
    tag(0, "ENDSEC");
    tag(0, "SECTION"), tag(2, "BLOCKS"), tag(0, "ENDSEC");
    tag(0, "SECTION"), tag(2, "ENTITIES"), tag(0, "ENDSEC");
    tag(0, "EOF");
    return t;
}

// Writes the drawing to f, forces it to the disk with sync and closes f, whatever happens;
// false with *why set on the first failure.
bool writeSynced(Drawing& drawing, std::FILE* f, int (*sync)(int), std::string* why) {
    bool ok = detail::writeDrawing(drawing, f, why);
    if (ok && std::fflush(f) != 0) ok = false, *why = std::strerror(errno);
    if (ok && sync(fileno(f)) != 0) ok = false, *why = std::strerror(errno);
    if (std::fclose(f) != 0 && ok) ok = false, *why = std::strerror(errno);
    return ok;
}

#if !defined(_WIN32)
std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
#else
// The save on Windows: the drawing goes to a temporary file in the target's folder, which then
// replaces the target in one step (MoveFileEx), so that a failed save leaves the old file whole.
template <typename Failed>
bool writeReplacing(Drawing& drawing, const std::string& path, Failed failed) {
    size_t sep = path.find_last_of("/\\:");
    std::string folder = sep == std::string::npos ? "" : path.substr(0, sep + 1);
    std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
    DWORD attrs = GetFileAttributesA(path.c_str());
    if (base.empty() || (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)))
        return failed("it is a directory");
    std::string temp = folder + "." + base + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return failed("cannot make a file in " +
                      (folder.empty() ? std::string(".") : folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1)) +
                      ": " + std::strerror(errno));
    auto discard = [&](const std::string& why) {
        _unlink(temp.c_str());
        return failed(why);
    };
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) {
        _close(fd);
        return discard(std::strerror(errno));
    }
    std::string why;
    if (!writeSynced(drawing, f, _commit, &why)) return discard(why);
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard("cannot replace the file (system error " + std::to_string(GetLastError()) + ")");
    return true;
}
#endif

}  // namespace

std::unique_ptr<Drawing> read(const std::string& path, int32_t drawingId, std::string* error,
                              std::string* warning) {
    if (warning) warning->clear();
    return detail::readPath(path, drawingId, error, warning);
}

bool write(Drawing& drawing, const std::string& path, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error) *error = "cannot save " + path + ": " + why;
        return false;
    };
    if (path.empty()) return failed("no file name");
    if (dynamic_cast<detail::Image*>(drawing.file.get()) == nullptr) {
        std::string why;
        auto blank = detail::parse("(new drawing)", newDrawingText(drawing), drawing.id(), &why);
        if (!blank) return failed(why);
        drawing.file = std::move(blank->file);
    }

#if defined(_WIN32)
    return writeReplacing(drawing, path, failed);
#else
    // A link is followed, so that the file it names is replaced and the link stays.
    std::string target = path;
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) != nullptr) target = real;
        exists = stat(target.c_str(), &st) == 0;
    }
    if (exists && S_ISDIR(st.st_mode)) return failed("it is a directory");

    std::string temp = dirOf(target) + "/." + target.substr(target.rfind('/') + 1) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return failed(std::string("cannot make a file in ") + dirOf(target) + ": " +
                              std::strerror(errno));
    auto discard = [&](const std::string& why) {
        unlink(temp.c_str());
        return failed(why);
    };
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
        return discard(std::strerror(errno));
    }
    std::string why;
    if (!writeSynced(drawing, f, fsync, &why)) return discard(why);
    if (std::rename(temp.c_str(), target.c_str()) != 0) return discard(std::strerror(errno));
    int dir = open(dirOf(target).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
#endif
}

}  // namespace khost::dxf
