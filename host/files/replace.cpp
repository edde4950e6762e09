// Replacing a file safely: the new content goes to a temporary file in the target's folder, is
// forced to the disk, and only then takes the target's place in one rename. The version replaced
// becomes the backup only after that rename, so that a failed replacement leaves the older
// backup alone.
#include "khost/files.h"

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

namespace khost::files {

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

std::string keepFailure(const std::string& backup, const std::string& reason) {
    return "cannot keep the previous version as " + backup + ": " + reason;
}

// Writes the content straight into what path names (a device or a pipe).
bool writeInPlace(const std::string& path, const WriteContent& write, std::string* why) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return *why = std::strerror(errno), false;
    std::string reason;
    bool ok = write(f, &reason);
    if (ok && std::fflush(f) != 0) ok = false, reason = std::strerror(errno);
    if (!closeFile(f, ok, &reason)) return *why = reason, false;
    return true;
}

#if defined(_WIN32)

std::string windowsError(const char* what) {
    return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}

// On Windows the new file is a named file beside the target, which replaces the target in one
// step (MoveFileEx), so that a failed replacement leaves the old file whole. The backup is a
// copy made beside its place first and moved into it once the new file is in place.
bool replaceWindows(const std::string& path, const WriteContent& write, const ReplaceOptions& options,
                    std::string* why, ReplaceNotes* notes) {
    auto failed = [&](const std::string& reason) { return *why = reason, false; };
    size_t sep = path.find_last_of("/\\:");
    std::string folder = sep == std::string::npos ? "" : path.substr(0, sep + 1);
    std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
    DWORD attrs = GetFileAttributesA(path.c_str());
    if (base.empty() || (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)))
        return failed("it is a directory");
    if (options.specialFilesInPlace && (path.rfind("/dev/", 0) == 0 || path == "NUL" || path == "CON"))
        return writeInPlace(path, write, why);
    std::string temp = folder + "." + base + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return failed("cannot make a file in " +
                      (folder.empty() ? std::string(".") : folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1)) +
                      ": " + std::strerror(errno));
    std::string keep;  // the copy that becomes the backup
    auto discard = [&](const std::string& reason) {
        _unlink(temp.c_str());
        if (!keep.empty()) _unlink(keep.c_str());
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
    const bool keeping = !options.backup.empty() && options.backup != path && attrs != INVALID_FILE_ATTRIBUTES;
    if (keeping) {
        DWORD bakAttrs = GetFileAttributesA(options.backup.c_str());
        if (bakAttrs != INVALID_FILE_ATTRIBUTES && (bakAttrs & FILE_ATTRIBUTE_DIRECTORY))
            return discard(keepFailure(options.backup, "it is a directory"));
        size_t bsep = options.backup.find_last_of("/\\:");
        std::string bfolder = bsep == std::string::npos ? "" : options.backup.substr(0, bsep + 1);
        std::string bbase = bsep == std::string::npos ? options.backup : options.backup.substr(bsep + 1);
        keep = bfolder + "." + bbase + ".XXXXXX";
        int kfd = mkstemp(keep.data());
        if (kfd < 0) {
            keep.clear();
            return discard(keepFailure(options.backup, std::strerror(errno)));
        }
        _close(kfd);
        if (!CopyFileA(path.c_str(), keep.c_str(), FALSE))
            return discard(keepFailure(options.backup, windowsError("cannot copy the file")));
    }
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(windowsError("cannot replace the file"));
    if (keeping &&
        !MoveFileExA(keep.c_str(), options.backup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (notes) notes->backupFailure = keepFailure(options.backup, windowsError("cannot move the copy there"));
        _unlink(keep.c_str());
    }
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

// The file a replacement writes: path itself, or the file a symbolic link at path leads to.
struct Target {
    std::string path;
    bool exists = false;
    bool inPlace = false;  // a device or a pipe, written as it is
    mode_t mode = 0;       // permission bits of the file that exists
    uid_t owner = 0;       // and its owner and group
    gid_t group = 0;
};

// Gives a new file the owner, group and permission bits of the file it replaces. A replacement
// is a new file, which would otherwise belong to whoever saves: a drawing saved by root (or by
// a member of its group) would no longer be its owner's to write. Only root may give a file to
// another user, and a user only to a group of theirs: what cannot be kept stays the saver's, as
// with the editors and sed -i. The owner goes first, since a change of owner clears the set-ID
// bits of the mode.
void keepOwnerAndMode(int fd, const Target& target) {
    if (fchown(fd, target.owner, target.group) != 0 && fchown(fd, static_cast<uid_t>(-1), target.group) != 0) {
        // Neither could be kept: the file stays the saver's.
    }
    fchmod(fd, target.mode);
}

bool findTarget(const std::string& path, bool specialInPlace, Target* target, std::string* why) {
    target->path = path;
    // A descriptor named as /dev/stdout or /dev/fd/3, and the system's own files, are written
    // as they are: a file renamed over the file behind one would take its place.
    if (specialInPlace && (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0))
        return target->inPlace = true, true;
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
    if (!S_ISREG(st.st_mode)) {
        if (specialInPlace && !S_ISSOCK(st.st_mode)) {
            target->path = path;
            return target->inPlace = true, true;
        }
        return *why = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file", false;
    }
    // A file the user may not write is not replaced through the rename, which its folder's
    // rights alone would allow: as cp and an editor do, the replacement is refused.
    if (access(target->path.c_str(), W_OK) != 0) return *why = std::strerror(errno), false;
    target->exists = true;
    target->mode = st.st_mode & 07777;
    target->owner = st.st_uid;
    target->group = st.st_gid;
    return true;
}

// --- The named files of a replacement in progress (the temporary file, the backup-to-be),
// removed when SIGINT or SIGTERM ends the program. Only a signal whose action is the default
// (ending the program) is caught: a program that handles or ignores it itself keeps its
// handling, and the replacement goes on.

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM};
enum Slot { kTemp, kBackup, kSlots };

std::mutex gNamedSaveMutex;             // one replacement at a time holds the slots below
char gPaths[kSlots][PATH_MAX + 64];     // each file while its gSet is 1
volatile sig_atomic_t gSet[kSlots] = {0, 0};
struct sigaction gPrevious[2];
bool gCaught[2] = {false, false};

extern "C" void removeNamedFilesAndEnd(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (gSet[i]) unlink(gPaths[i]);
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

// Holds the slots for one replacement: catches the signals while it lives, with them blocked
// whenever a slot changes, so that a signal never finds a name half set. What is still named in
// a slot when it ends is removed.
class NamedFiles {
public:
    NamedFiles() : lock_(gNamedSaveMutex) {
        for (size_t i = 0; i < 2; ++i) {
            struct sigaction current {};
            sigaction(kCleanupSignals[i], nullptr, &current);
            gCaught[i] = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
            if (!gCaught[i]) continue;
            struct sigaction catcher {};
            catcher.sa_handler = removeNamedFilesAndEnd;
            sigemptyset(&catcher.sa_mask);
            for (int sig : kCleanupSignals) sigaddset(&catcher.sa_mask, sig);
            sigaction(kCleanupSignals[i], &catcher, &gPrevious[i]);
        }
    }
    ~NamedFiles() {
        clear(kTemp);
        clear(kBackup);
        for (size_t i = 0; i < 2; ++i)
            if (gCaught[i]) sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
    }
    NamedFiles(const NamedFiles&) = delete;
    NamedFiles& operator=(const NamedFiles&) = delete;

    // Makes a file from a template ending in XXXXXX into the slot; the descriptor or -1.
    int make(Slot slot, const std::string& templ) {
        if (templ.size() >= sizeof gPaths[slot]) return errno = ENAMETOOLONG, -1;
        Blocked blocked;
        std::memcpy(gPaths[slot], templ.c_str(), templ.size() + 1);
        int fd = mkstemp(gPaths[slot]);
        gSet[slot] = fd >= 0;
        return fd;
    }
    // Names a file already linked in under name.
    bool adopt(Slot slot, const std::string& name) {
        if (name.size() >= sizeof gPaths[slot]) return false;
        Blocked blocked;
        std::memcpy(gPaths[slot], name.c_str(), name.size() + 1);
        gSet[slot] = 1;
        return true;
    }
    // Renames the slot's file to target; on failure the file is removed, errno kept.
    bool renameOver(Slot slot, const std::string& target) {
        Blocked blocked;
        if (std::rename(gPaths[slot], target.c_str()) == 0) {
            gSet[slot] = 0;
            return true;
        }
        int saved = errno;
        unlink(gPaths[slot]);
        gSet[slot] = 0;
        errno = saved;
        return false;
    }
    // Lets go of the slot's name without removing anything.
    void forget(Slot slot) {
        Blocked blocked;
        gSet[slot] = 0;
    }
    // Removes the slot's file, if there is one.
    void clear(Slot slot) {
        Blocked blocked;
        if (gSet[slot]) unlink(gPaths[slot]);
        gSet[slot] = 0;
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

// A name for a file linked in beside base in dir. It need not be hard to guess: linking never
// replaces or follows what is already there.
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

// Gives the unnamed file fd the name; false with errno set when it cannot (EEXIST: the name is
// taken).
bool linkAs(int fd, const std::string& name) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
#if defined(AT_EMPTY_PATH)
    // Without /proc, the descriptor itself (which needs the right to link any file).
    if (errno != EEXIST && linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
#endif
    return false;
}

// Gives the unnamed file fd a hidden name beside the target, held in the temporary slot; false
// when the system cannot. The slot names it before the link, so that a signal that comes
// between them finds it.
bool linkUnnamed(int fd, const std::string& dir, const std::string& base, NamedFiles& files) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = linkName(dir, base);
        if (!files.adopt(kTemp, name)) return errno = ENAMETOOLONG, false;
        if (linkAs(fd, name)) return true;
        const int err = errno;
        files.forget(kTemp);  // someone else's name, or none was made
        if (err != EEXIST) return errno = err, false;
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

// Copies the file at from into the open file out; false with *why.
bool copyInto(const std::string& from, int out, std::string* why) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return *why = std::strerror(errno), false;
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) ok = false, *why = std::strerror(errno);
            break;
        }
        if (!writeAll(out, buf, static_cast<size_t>(n))) {
            ok = false, *why = std::strerror(errno);
            break;
        }
    }
    if (ok && fsync(out) != 0) ok = false, *why = std::strerror(errno);
    close(in);
    return ok;
}

// Gives the file that is about to be replaced a second, hidden name beside the backup's place,
// held in the backup slot: a link where the file system has them, else a copy. The replacement
// puts a new file at the target's name and leaves this one alone.
bool prepareBackup(const Target& target, const std::string& backup, NamedFiles& files, std::string* why) {
    struct stat st {};
    if (lstat(backup.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return *why = keepFailure(backup, "it is a directory"), false;
    const std::string dir = dirOf(backup), base = baseOf(backup);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = linkName(dir, base);
        Slot slot = kBackup;
        // Named in the slot first, so that a signal between the link and the slot finds it.
        if (!files.adopt(slot, name)) return *why = keepFailure(backup, std::strerror(ENAMETOOLONG)), false;
        if (linkat(AT_FDCWD, target.path.c_str(), AT_FDCWD, name.c_str(), 0) == 0) return true;
        int err = errno;
        files.forget(kBackup);  // someone else's name, or none was made
        if (err == EEXIST) continue;
        if (err != EPERM && err != EXDEV && err != EMLINK && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS)
            return *why = keepFailure(backup, std::strerror(err)), false;
        break;
    }
    // No second name for the file here: a copy of it.
    int fd = files.make(kBackup, dir + "/." + base + ".XXXXXX");
    if (fd < 0) return *why = keepFailure(backup, std::strerror(errno)), false;
    keepOwnerAndMode(fd, target);
    std::string reason;
    bool ok = copyInto(target.path, fd, &reason);
    if (close(fd) != 0 && ok) ok = false, reason = std::strerror(errno);
    if (!ok) {
        files.clear(kBackup);
        return *why = keepFailure(backup, reason), false;
    }
    return true;
}

// Puts the new file (named in the temporary slot) over the target, and the old one (named in
// the backup slot, when keeping) over the backup.
bool putInPlace(const Target& target, const std::string& backup, bool keeping, NamedFiles& files,
                std::string* why, ReplaceNotes* notes) {
    if (keeping && !prepareBackup(target, backup, files, why)) return false;
    if (!files.renameOver(kTemp, target.path)) return *why = std::strerror(errno), false;
    syncFolder(dirOf(target.path));
    if (keeping) {
        if (!files.renameOver(kBackup, backup)) {
            if (notes) notes->backupFailure = keepFailure(backup, std::strerror(errno));
        } else {
            syncFolder(dirOf(backup));
        }
    }
    return true;
}

// The replacement through an unnamed file. False with *fallBack set when the file system has
// none or the file cannot be linked in, so that the caller replaces through a named one.
bool replaceUnnamed(const Target& target, const WriteContent& write, const std::string& backup, bool keeping,
                    std::string* why, bool* fallBack, ReplaceNotes* notes) {
    *fallBack = false;
#if defined(O_TMPFILE)
    const std::string dir = dirOf(target.path);
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // EISDIR and EINVAL from a kernel or a file system without unnamed files.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return *fallBack = true, false;
        return *why = "cannot make a file in " + dir + ": " + std::strerror(errno), false;
    }
    if (target.exists) keepOwnerAndMode(fd, target);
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
    // A new file takes its name in one step: nothing is ever left under another name.
    if (!target.exists) {
        if (linkAs(fileno(f), target.path)) {
            if (!closeFile(f, true, &reason)) {
                unlink(target.path.c_str());
                return *why = reason, false;
            }
            syncFolder(dir);
            return true;
        }
        if (errno != EEXIST) {
            std::fclose(f);
            return *fallBack = true, false;
        }
        // Made by someone else meanwhile: replaced as an existing file is.
    }
    // An existing file is replaced by a rename, which needs a name: a hidden one, for the
    // moment before the rename.
    NamedFiles files;
    if (!linkUnnamed(fileno(f), dir, baseOf(target.path), files)) {
        std::fclose(f);
        return *fallBack = true, false;
    }
    if (!closeFile(f, true, &reason)) return *why = reason, false;  // the slot's file is removed
    return putInPlace(target, backup, keeping, files, why, notes);
#else
    (void)target, (void)write, (void)backup, (void)keeping, (void)why, (void)notes;
    *fallBack = true;
    return false;
#endif
}

// The replacement through a named temporary file beside the target.
bool replaceNamed(const Target& target, const WriteContent& write, const std::string& backup, bool keeping,
                  std::string* why, ReplaceNotes* notes) {
    const std::string dir = dirOf(target.path);
    NamedFiles files;
    int fd = files.make(kTemp, dir + "/." + baseOf(target.path) + ".XXXXXX");
    if (fd < 0) return *why = "cannot make a file in " + dir + ": " + std::strerror(errno), false;
    if (target.exists) {
        keepOwnerAndMode(fd, target);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        close(fd);
        return false;  // the slot's file is removed
    }
    std::string reason;
    bool ok = write(f, &reason) && flushSynced(f, fsync, &reason);
    if (!closeFile(f, ok, &reason)) return *why = reason, false;
    return putInPlace(target, backup, keeping, files, why, notes);
}

#endif

}  // namespace

bool replaceFile(const std::string& path, const WriteContent& write, std::string* why, const ReplaceOptions& options,
                 ReplaceNotes* notes) {
    if (notes) *notes = ReplaceNotes{};
    std::string reason;
    bool ok;
    if (path.empty()) {
        ok = false, reason = "no file name";
    } else {
#if defined(_WIN32)
        ok = replaceWindows(path, write, options, &reason, notes);
#else
        Target target;
        if (!findTarget(path, options.specialFilesInPlace, &target, &reason)) {
            ok = false;
        } else if (target.inPlace) {
            ok = writeInPlace(target.path, write, &reason);
        } else {
            const bool keeping = !options.backup.empty() && options.backup != path && target.exists;
            bool fallBack = true;
            ok = options.temp == TempFile::Unnamed &&
                 replaceUnnamed(target, write, options.backup, keeping, &reason, &fallBack, notes);
            if (!ok && fallBack) ok = replaceNamed(target, write, options.backup, keeping, &reason, notes);
        }
#endif
    }
    if (!ok && why) *why = reason;
    return ok;
}

}  // namespace khost::files
