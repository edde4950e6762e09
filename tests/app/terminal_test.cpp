// The program at a terminal: Ctrl-C cancels the line being typed, an open expression or a
// prompt, and the session goes on with its changes kept.
#include <gtest/gtest.h>

#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

class Terminal {
public:
    explicit Terminal(const std::string& program) {
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("LANG", "C.UTF-8", 1);
            setenv("TERM", "dumb", 1);
            execl(program.c_str(), program.c_str(), "--no-module", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }
    void type(const std::string& keys) { ASSERT_EQ(write(fd_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // Reads until the screen holds `text` after what was already seen, or 10 s pass.
    bool waitFor(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (screen_.find(text, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            screen_.append(buf, size_t(n));
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }
    // The exit status, once the program has ended by itself.
    int exitStatus() {
        int status = 0;
        for (int i = 0; i < 400; ++i) {  // up to 20 s
            char buf[512];
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(fd_, buf, sizeof buf) > 0) continue;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(50 * 1000);  // a closed terminal polls ready at once
        }
        return -1;
    }
    const std::string& screen() const { return screen_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

TEST(TerminalTest, CtrlCCancelsTheLineAndTheSessionGoesOn) {
    Terminal t(std::string(KESTAVOR_BUILD_DIR) + "/kestavor");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitFor("Command: ")) << t.screen();
    t.type("(setq kept 41)\r");
    ASSERT_TRUE(t.waitFor("\n41\r\nCommand: ")) << t.screen();  // back at the prompt

    t.type("half typed");  // a line being typed
    ASSERT_TRUE(t.waitFor("typed")) << t.screen();
    t.type("\x03");
    ASSERT_TRUE(t.waitFor("*Cancel*\r\nCommand: ")) << t.screen();

    t.type("(+ kept\r");  // an open expression
    ASSERT_TRUE(t.waitFor("(_> ")) << t.screen();
    t.type("\x03");
    ASSERT_TRUE(t.waitFor("*Cancel*\r\nCommand: ")) << t.screen();

    t.type("SAVEAS\r");  // a prompt
    ASSERT_TRUE(t.waitFor("Enter file name: ")) << t.screen();
    // The host shows its prompt just before the line editor starts to wait for keys.
    usleep(300 * 1000);
    t.type("\x03");
    ASSERT_TRUE(t.waitFor("*Cancel*\r\nCommand: ")) << t.screen();

    t.type("(1+ kept)\r");
    ASSERT_TRUE(t.waitFor("\n42\r\nCommand: ")) << "the session did not go on after Ctrl-C:\n" << t.screen();
    t.type("QUIT\r");
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
}

}  // namespace
