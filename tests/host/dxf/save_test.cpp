// Saving a drawing: what the target may be, what the new file keeps, and that a save cut short
// by a signal leaves the old file and no temporary file.
#include "fixtures.h"

#include "khost/dxf.h"
#include "khost/files.h"
#include "khost/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dxftest;
using khost::files::TempFile;
using khost::files::WriteContent;

namespace {

bool replaceFile(const std::string& path, const WriteContent& write, std::string* why, TempFile how) {
    khost::files::ReplaceOptions options;
    options.temp = how;
    return khost::files::replaceFile(path, write, why, options);
}

const TempFile kBothKinds[] = {TempFile::Unnamed, TempFile::Named};

const char* nameOf(TempFile how) { return how == TempFile::Unnamed ? "unnamed" : "named"; }

WriteContent contentOf(const std::string& text) {
    return [text](std::FILE* out, std::string* why) {
        if (std::fwrite(text.data(), 1, text.size(), out) == text.size()) return true;
        return *why = "short write", false;
    };
}

std::unique_ptr<khost::Drawing> smallDrawing() {
    std::string err;
    auto d = khost::dxf::read(writeFile(tempDir() + "/in.dxf", drawing("AC1015", {})), 1, &err);
    EXPECT_TRUE(d) << err;
    return d;
}

// The kind of file at path, as lstat sees it, and where a link points.
std::string describe(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        ssize_t n = readlink(path.c_str(), to, sizeof to);
        return "link to " + std::string(to, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (S_ISREG(st.st_mode)) return "file of " + std::to_string(st.st_size) + " bytes";
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISCHR(st.st_mode)) return "character device";
    return "other";
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// --- what the target may be

TEST(DxfSaveTarget, NotARegularFileIsRefusedAndLeftAsItWas) {
    auto d = smallDrawing();
    ASSERT_TRUE(d);
    struct Case {
        const char* name;
        // Makes the target in dir; false when this system does not allow it (the case is skipped).
        bool (*make)(const std::string& dir, const std::string& path);
        std::string why;  // after "cannot save PATH: "
    };
    const Case cases[] = {
        {"fifo", [](const std::string&, const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
         "it is a pipe (FIFO), not a regular file"},
        {"socket",
         [](const std::string&, const std::string& p) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             if (p.size() >= sizeof addr.sun_path) return false;
             std::strcpy(addr.sun_path, p.c_str());
             bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
             close(s);
             return ok;
         },
         "it is a socket, not a regular file"},
        {"device",  // a null device of its own: making one needs the right to
         [](const std::string&, const std::string& p) {
             return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         "it is a character device, not a regular file"},
        {"folder", [](const std::string&, const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
         "it is a directory"},
        {"link-to-folder",
         [](const std::string& dir, const std::string& p) {
             return mkdir((dir + "/sub").c_str(), 0700) == 0 && symlink("sub", p.c_str()) == 0;
         },
         "it is a directory"},
        {"link-to-fifo",
         [](const std::string& dir, const std::string& p) {
             return mkfifo((dir + "/pipe").c_str(), 0600) == 0 && symlink("pipe", p.c_str()) == 0;
         },
         "it is a pipe (FIFO), not a regular file"},
        {"dangling-link",
         [](const std::string&, const std::string& p) { return symlink("gone/plan.dxf", p.c_str()) == 0; },
         "it is a symbolic link to a file that does not exist (gone/plan.dxf)"},
        {"link-loop",
         [](const std::string& dir, const std::string& p) {
             return symlink("loop-b", p.c_str()) == 0 && symlink("link-loop", (dir + "/loop-b").c_str()) == 0;
         },
         std::strerror(ELOOP)},
    };
    for (const Case& c : cases) {
        std::string dir = tempDir();
        std::string path = dir + "/" + c.name;
        if (!c.make(dir, path)) {
            std::printf("skipped: cannot make a %s here\n", c.name);
            continue;
        }
        const std::string before = describe(path);
        const auto names = sorted(listDir(dir));
        std::string err;
        EXPECT_FALSE(khost::dxf::write(*d, path, &err)) << c.name;
        EXPECT_EQ(err, "cannot save " + path + ": " + c.why) << c.name;
        EXPECT_EQ(describe(path), before) << c.name << " was changed";
        EXPECT_EQ(sorted(listDir(dir)), names) << c.name << ": a file was left or removed";
    }
}

TEST(DxfSaveTarget, LinkToAFileReplacesTheFileAndKeepsTheLink) {
    auto d = smallDrawing();
    ASSERT_TRUE(d);
    d->registerApp("Kestavor");
    std::string dir = tempDir();
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    writeFile(dir + "/real/plan.dxf", "old\n");
    ASSERT_EQ(symlink("real/plan.dxf", (dir + "/plan.dxf").c_str()), 0);
    std::string err;
    ASSERT_TRUE(khost::dxf::write(*d, dir + "/plan.dxf", &err)) << err;
    EXPECT_EQ(describe(dir + "/plan.dxf"), "link to real/plan.dxf");
    EXPECT_NE(readFile(dir + "/real/plan.dxf").find("Kestavor"), std::string::npos);
    EXPECT_EQ(sorted(listDir(dir + "/real")), std::vector<std::string>{"plan.dxf"});
}

TEST(DxfSaveTarget, NewFileTakesTheUmaskAndAReplacedFileKeepsItsMode) {
    const mode_t mask = umask(027);
    for (TempFile how : kBothKinds) {
        std::string dir = tempDir();
        std::string err;
        ASSERT_TRUE(replaceFile(dir + "/new.dxf", contentOf("new\n"), &err, how)) << err;
        ASSERT_TRUE(replaceFile(writeFile(dir + "/old.dxf", "old\n"), contentOf("new\n"), &err, how)) << err;
        chmod((dir + "/old.dxf").c_str(), 0604);
        ASSERT_TRUE(replaceFile(dir + "/old.dxf", contentOf("newer\n"), &err, how)) << err;
        struct stat st {};
        ASSERT_EQ(stat((dir + "/new.dxf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << nameOf(how);
        ASSERT_EQ(stat((dir + "/old.dxf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u) << nameOf(how);
        EXPECT_EQ(readFile(dir + "/old.dxf"), "newer\n") << nameOf(how);
        EXPECT_EQ(sorted(listDir(dir)), (std::vector<std::string>{"new.dxf", "old.dxf"})) << nameOf(how);
    }
    umask(mask);
}

TEST(DxfSaveTarget, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    for (TempFile how : kBothKinds) {
        std::string dir = tempDir();
        std::string path = writeFile(dir + "/d.dxf", "old\n");
        WriteContent failing = [](std::FILE* out, std::string* why) {
            std::fputs("half a drawing", out);
            return *why = "the text of group 1 is not valid", false;
        };
        std::string err;
        EXPECT_FALSE(replaceFile(path, failing, &err, how)) << nameOf(how);
        EXPECT_EQ(err, "the text of group 1 is not valid") << nameOf(how);
        EXPECT_EQ(readFile(path), "old\n") << nameOf(how);
        EXPECT_EQ(listDir(dir), std::vector<std::string>{"d.dxf"}) << nameOf(how);
    }
}

// --- a save cut short

// A child process saves over dir/d.dxf with content that writes half of itself, tells the parent
// so through a pipe and waits for a word from the parent before it writes the rest. The parent
// sends the signal while the child waits, then lets it go on.
struct Interrupted {
    int status = 0;       // the child's wait status
    std::string content;  // of dir/d.dxf afterwards
    std::vector<std::string> names;
};

Interrupted saveInterrupted(TempFile how, int sig, void (*prepare)()) {
    std::string dir = tempDir();
    std::string path = writeFile(dir + "/d.dxf", "old\n");
    int started[2], go[2];
    EXPECT_EQ(pipe(started), 0);
    EXPECT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        prepare();
        WriteContent content = [&](std::FILE* out, std::string*) {
            std::fputs("first half\n", out);
            std::fflush(out);
            char c = 'w';
            if (write(started[1], &c, 1) != 1) _exit(3);
            while (read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            std::fputs("second half\n", out);
            return true;
        };
        std::string err;
        _exit(replaceFile(path, content, &err, how) ? 0 : 4);
    }
    char c = 0;
    EXPECT_EQ(read(started[0], &c, 1), 1) << "the child did not start its save";
    kill(child, sig);
    usleep(20 * 1000);  // a handled or ignored signal has been dealt with by now
    EXPECT_EQ(write(go[1], "g", 1), 1);
    Interrupted result;
    waitpid(child, &result.status, 0);
    for (int fd : {started[0], started[1], go[0], go[1]}) close(fd);
    result.content = readFile(path);
    result.names = sorted(listDir(dir));
    return result;
}

void keepDefaults() {}
void ignoreTerm() { std::signal(SIGTERM, SIG_IGN); }
volatile sig_atomic_t gSeen = 0;
void handleInt() {
    std::signal(SIGINT, [](int) { gSeen = 1; });
}

TEST(DxfSaveInterrupted, SignalThatEndsTheProgramLeavesOnlyTheOldFile) {
    struct Case {
        TempFile how;
        int sig;
    };
    const Case cases[] = {
        {TempFile::Unnamed, SIGKILL}, {TempFile::Unnamed, SIGTERM}, {TempFile::Unnamed, SIGINT},
        {TempFile::Named, SIGTERM},   {TempFile::Named, SIGINT},
    };
    for (const Case& c : cases) {
        Interrupted r = saveInterrupted(c.how, c.sig, keepDefaults);
        std::string what = std::string(nameOf(c.how)) + " file, signal " + std::to_string(c.sig);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.sig)
            << what << ": the child ended with status " << r.status;
        EXPECT_EQ(r.content, "old\n") << what;
        EXPECT_EQ(r.names, std::vector<std::string>{"d.dxf"}) << what << ": a temporary file was left";
    }
}

TEST(DxfSaveInterrupted, SignalThatTheProgramHandlesLetsTheSaveFinish) {
    const std::pair<int, void (*)()> cases[] = {{SIGTERM, ignoreTerm}, {SIGINT, handleInt}};
    for (TempFile how : kBothKinds) {
        for (const auto& [sig, prepare] : cases) {
            Interrupted r = saveInterrupted(how, sig, prepare);
            std::string what = std::string(nameOf(how)) + " file, signal " + std::to_string(sig);
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
                << what << ": the child ended with status " << r.status;
            EXPECT_EQ(r.content, "first half\nsecond half\n") << what;
            EXPECT_EQ(r.names, std::vector<std::string>{"d.dxf"}) << what;
        }
    }
}

}  // namespace
