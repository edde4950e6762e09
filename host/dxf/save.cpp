// Replacing a file safely: the new content goes to a temporary file in the target's folder, is
// forced to the disk, and only then takes the target's place in one rename.
#include "dxf/save.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <atomic>
#include <chrono>
#endif

namespace khost::dxf::detail {

namespace {

// Flushes f and forces it to the disk with sync; false with *why set on the first failure.
bool flushSynced(std::FILE* f, int (*sync)(int), std::string* why) {
    if (std::fflush(f) != 0) return *why = std::strerror(errno), false;
    if (sync(fileno(f)) != 0) return *why = std::strerror(errno), false;
    return true;
}

// Closes f; false with *why set unless an earlier failure already set it.
bool closeFile(std::FILE* f, bool ok, std::string* why) {
    if (std::fclose(f) != 0 && ok) return *why = std::strerror(errno), false;
    return ok;
}

#if defined(_WIN32)

// On Windows the new file is a named file beside the target, which replaces the target in one
// step (MoveFileEx), so that a failed save leaves the old file whole.
bool replaceWindows(const std::string& path, const WriteContent& write, std::string* why) {
    auto failed = [&](const std::string& reason) { return *why = reason, false; };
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
    auto discard = [&](const std::string& reason) {
        _unlink(temp.c_str());
        return failed(reason);
    };
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) {
        _close(fd);
        return discard(std::strerror(errno));
    }
    std::string reason;
    bool ok = write(f, &reason) && flushSynced(f, _commit, &reason);
    if (!closeFile(f, ok, &reason)) return discard(reason);
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard("cannot replace the file (system error " + std::to_string(GetLastError()) + ")");
    return true;
}

#else

std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What a file that is not a regular file is, for the refusal.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// The file a save replaces: path itself, or the file a symbolic link at path leads to.
struct Target {
    std::string path;
    bool exists = false;
    mode_t mode = 0;  // permission bits of the file that exists
};

bool findTarget(const std::string& path, Target* target, std::string* why) {
    target->path = path;
    struct stat st {};
    // A name that cannot be looked up (a missing folder, no right to search it) is one to make;
    // making the temporary file beside it says what is wrong.
    if (lstat(path.c_str(), &st) != 0) return true;
    if (S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) == nullptr) {
            if (errno != ENOENT) return *why = std::strerror(errno), false;
            // A link that leads nowhere is not followed: where it points may be a place the
            // user never meant to write, and replacing the link itself would lose it.
            char to[PATH_MAX];
            ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
            std::string where = n > 0 ? std::string(to, static_cast<size_t>(n)) : "?";
            return *why = "it is a symbolic link to a file that does not exist (" + where + ")", false;
        }
        target->path = real;
        if (stat(real, &st) != 0) return *why = std::strerror(errno), false;
    }
    if (S_ISDIR(st.st_mode)) return *why = "it is a directory", false;
    if (!S_ISREG(st.st_mode))
        return *why = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file", false;
    // A file the user may not write is not replaced through the rename, which its folder's
    // rights alone would allow: as cp and an editor do, the save is refused.
    if (access(target->path.c_str(), W_OK) != 0) return *why = std::strerror(errno), false;
    target->exists = true;
    target->mode = st.st_mode & 07777;
    return true;
}

// --- The named temporary file of a save in progress, removed when SIGINT or SIGTERM ends the
// program. Only a signal whose action is the default (ending the program) is caught: a program
// that handles or ignores it itself keeps its handling, and the save goes on.

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM};

std::mutex gNamedSaveMutex;         // one named save at a time holds the slot below
char gTempPath[PATH_MAX + 64];      // the temporary file while gTempSet
volatile sig_atomic_t gTempSet = 0;
struct sigaction gPrevious[2];
bool gCaught[2] = {false, false};

extern "C" void removeTempFileAndEnd(int sig) {
    if (gTempSet) unlink(gTempPath);
    // End the program as the signal would have: its default action, raised again once this
    // handler returns and the signal is unblocked.
    signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t cleanupSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    return set;
}

// Holds the slot for one named save: catches the signals for it while it lives, with them
// blocked whenever the slot changes, so that a signal never finds a name half set.
class NamedTempGuard {
public:
    NamedTempGuard() : lock_(gNamedSaveMutex) {
        for (size_t i = 0; i < 2; ++i) {
            struct sigaction current {};
            sigaction(kCleanupSignals[i], nullptr, &current);
            gCaught[i] = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
            if (!gCaught[i]) continue;
            struct sigaction catcher {};
            catcher.sa_handler = removeTempFileAndEnd;
            sigemptyset(&catcher.sa_mask);
            for (int sig : kCleanupSignals) sigaddset(&catcher.sa_mask, sig);
            sigaction(kCleanupSignals[i], &catcher, &gPrevious[i]);
        }
    }
    ~NamedTempGuard() {
        clear();
        for (size_t i = 0; i < 2; ++i)
            if (gCaught[i]) sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
    }
    NamedTempGuard(const NamedTempGuard&) = delete;
    NamedTempGuard& operator=(const NamedTempGuard&) = delete;

    // Makes the temporary file from a template ending in XXXXXX; the descriptor or -1.
    int make(const std::string& templ) {
        if (templ.size() >= sizeof gTempPath) return errno = ENAMETOOLONG, -1;
        Blocked blocked;
        std::memcpy(gTempPath, templ.c_str(), templ.size() + 1);
        int fd = mkstemp(gTempPath);
        gTempSet = fd >= 0;
        return fd;
    }
    // Names a file already linked in under name.
    bool adopt(const std::string& name) {
        if (name.size() >= sizeof gTempPath) return false;
        Blocked blocked;
        std::memcpy(gTempPath, name.c_str(), name.size() + 1);
        gTempSet = 1;
        return true;
    }
    const char* path() const { return gTempPath; }
    // Renames the temporary file over target; on failure the temporary file is removed.
    bool renameOver(const std::string& target) {
        Blocked blocked;
        if (std::rename(gTempPath, target.c_str()) == 0) {
            gTempSet = 0;
            return true;
        }
        int saved = errno;
        unlink(gTempPath);
        gTempSet = 0;
        errno = saved;
        return false;
    }
    // Removes the temporary file, if there is one.
    void clear() {
        Blocked blocked;
        if (gTempSet) unlink(gTempPath);
        gTempSet = 0;
    }

private:
    struct Blocked {
        Blocked() {
            sigset_t set = cleanupSignalSet();
            pthread_sigmask(SIG_BLOCK, &set, &old);
        }
        ~Blocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
        sigset_t old;
    };
    std::lock_guard<std::mutex> lock_;
};

// A name for the moment between linking the unnamed file in and renaming it over the target.
// It need not be hard to guess: linking never replaces or follows what is already there.
std::string linkName(const std::string& dir, const std::string& base) {
    static std::atomic<unsigned> counter{0};
    unsigned long long seed =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(getpid()) << 20) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = dir + "/." + base + ".";
    for (int i = 0; i < 6; ++i, seed /= 62) name += letters[seed % 62];
    return name;
}

// Gives the unnamed file fd a name beside the target; false when the system cannot.
bool linkUnnamed(int fd, const std::string& dir, const std::string& base, std::string* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = linkName(dir, base);
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) continue;
#if defined(AT_EMPTY_PATH)
        // Without /proc, the descriptor itself (which needs the right to link any file).
        if (linkat(fd, "", AT_FDCWD, name->c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) continue;
#endif
        return false;
    }
    return false;
}

void syncFolder(const std::string& dir) {
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
}

// The save through an unnamed file. False with *fallBack set when the file system has none or
// the file cannot be linked in, so that the caller saves through a named one.
bool replaceUnnamed(const Target& target, const WriteContent& write, std::string* why, bool* fallBack) {
    *fallBack = false;
#if defined(O_TMPFILE)
    const std::string dir = dirOf(target.path);
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // EISDIR and EINVAL from a kernel or a file system without unnamed files.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return *fallBack = true, false;
        return *why = "cannot make a file in " + dir + ": " + std::strerror(errno), false;
    }
    if (target.exists) fchmod(fd, target.mode);
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        close(fd);
        return false;
    }
    std::string reason;
    bool ok = write(f, &reason) && flushSynced(f, fsync, &reason);
    if (!ok) {
        std::fclose(f);
        return *why = reason, false;
    }
    NamedTempGuard guard;
    std::string name;
    if (!linkUnnamed(fileno(f), dir, baseOf(target.path), &name)) {
        std::fclose(f);
        return *fallBack = true, false;
    }
    if (!guard.adopt(name)) {
        unlink(name.c_str());
        std::fclose(f);
        return *why = std::strerror(ENAMETOOLONG), false;
    }
    if (!closeFile(f, true, &reason)) return *why = reason, false;  // the guard removes the name
    if (!guard.renameOver(target.path)) return *why = std::strerror(errno), false;
    syncFolder(dir);
    return true;
#else
    (void)target, (void)write, (void)why;
    *fallBack = true;
    return false;
#endif
}

// The save through a named temporary file beside the target.
bool replaceNamed(const Target& target, const WriteContent& write, std::string* why) {
    const std::string dir = dirOf(target.path);
    NamedTempGuard guard;
    int fd = guard.make(dir + "/." + baseOf(target.path) + ".XXXXXX");
    if (fd < 0) return *why = "cannot make a file in " + dir + ": " + std::strerror(errno), false;
    mode_t mode = target.mode;
    if (!target.exists) {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        close(fd);
        return false;  // the guard removes the file
    }
    std::string reason;
    bool ok = write(f, &reason) && flushSynced(f, fsync, &reason);
    if (!closeFile(f, ok, &reason)) return *why = reason, false;
    if (!guard.renameOver(target.path)) return *why = std::strerror(errno), false;
    syncFolder(dir);
    return true;
}

#endif

}  // namespace

bool replaceFile(const std::string& path, const WriteContent& write, std::string* why, TempFile how) {
    std::string reason;
    bool ok;
#if defined(_WIN32)
    (void)how;
    ok = replaceWindows(path, write, &reason);
#else
    Target target;
    if (!findTarget(path, &target, &reason)) {
        ok = false;
    } else {
        bool fallBack = true;
        ok = how == TempFile::Unnamed && replaceUnnamed(target, write, &reason, &fallBack);
        if (!ok && fallBack) ok = replaceNamed(target, write, &reason);
    }
#endif
    if (!ok && why) *why = reason;
    return ok;
}

}  // namespace khost::dxf::detail
