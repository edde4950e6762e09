// The command line's two output streams and the progress line.
#include "app/progress.h"
#include "app/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace {

using kvapp::Output;
using kvapp::ProgressLine;

std::string readAll(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string got;
    for (int c; (c = std::fgetc(f)) != EOF;) got += static_cast<char>(c);
    return got;
}

#if !defined(_WIN32)
// Standard output and standard error into one file, each buffered: what each writes arrives in
// the order written.
TEST(Output, TwoStreamsIntoOnePlaceKeepTheirOrder) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    FILE* a = fdopen(dup(fileno(file)), "a");
    FILE* b = fdopen(dup(fileno(file)), "a");
    char bufA[256], bufB[256];
    std::setvbuf(a, bufA, _IOFBF, sizeof bufA);
    std::setvbuf(b, bufB, _IOFBF, sizeof bufB);
    {
        Output values(a), messages(b);
        values.keepOrderWith(messages);
        values.write("1\n");
        messages.write("notice\n");
        messages.write("error: x\n");
        values.write("nil\n");
        messages.writeShown("kestavor: y\n");
        values.flush();
        messages.flush();
    }
    EXPECT_EQ(readAll(file), "1\nnotice\nerror: x\nnil\nkestavor: y\n");
    std::fclose(a);
    std::fclose(b);
    std::fclose(file);
}

// A signal whose handler does not ask for restarts cuts a write into a full pipe short (EINTR):
// the output writes the rest, loses nothing and takes it for no failure.
TEST(Output, WritesInterruptedBySignalsLoseNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction tick {}, previous {};
    tick.sa_handler = [](int) {};
    sigemptyset(&tick.sa_mask);
    tick.sa_flags = 0;  // no SA_RESTART
    ASSERT_EQ(sigaction(SIGALRM, &tick, &previous), 0);
    // A slow reader, so that the writer waits in write while the signals come.
    std::string received;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the signals go to the writer
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            received.append(buf, static_cast<size_t>(n));
            usleep(200);
        }
    });
    itimerval every{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, nullptr);
    std::string expected;
    {
        FILE* f = fdopen(fds[1], "w");
        ASSERT_NE(f, nullptr);
        Output out(f);
        const std::string line(999, 'x');
        for (int i = 0; i < 2000; ++i) {
            out.write(line + "\n");
            expected += line + "\n";
        }
        out.flush();
        EXPECT_EQ(out.error(), 0) << std::strerror(out.error());
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        std::fclose(f);
    }
    reader.join();
    sigaction(SIGALRM, &previous, nullptr);
    close(fds[0]);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes came out changed";
}

TEST(Output, AWriteThatFailsIsKept) {
    FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    Output out(full);
    EXPECT_EQ(out.error(), 0);
    out.write("3\n");
    out.flush();
    EXPECT_EQ(out.error(), ENOSPC);
    std::fclose(full);
}
#endif

TEST(Progress, ShowsThePercentageElseTheSecondsGone) {
    using std::chrono::milliseconds;
    EXPECT_EQ(ProgressLine::text("Opening plan.dxf", 0.456, milliseconds(1500)), "Opening plan.dxf... 45%");
    EXPECT_EQ(ProgressLine::text("Saving plan.dxf", 1.0, milliseconds(1500)), "Saving plan.dxf... 100%");
    EXPECT_EQ(ProgressLine::text("Opening plan.dxf", -1, milliseconds(2999)), "Opening plan.dxf... 2 s");
}

TEST(Progress, ShowsAfterItsDelayAndClearsItsLine) {
    FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        ProgressLine line(terminal, "Saving plan.dxf", std::chrono::milliseconds(0));
        line.update(0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string shown = readAll(terminal);
    EXPECT_EQ(shown.find("\rSaving plan.dxf... "), 0u) << shown;
    const std::string cleared = "\r" + std::string(std::string("Saving plan.dxf... 50%").size(), ' ') + "\r";
    ASSERT_GE(shown.size(), cleared.size());
    EXPECT_EQ(shown.substr(shown.size() - cleared.size()), cleared) << shown;
    std::fclose(terminal);
}

TEST(Progress, WorkShorterThanTheDelayShowsNothing) {
    FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    { ProgressLine line(terminal, "Opening plan.dxf"); }
    { ProgressLine none(nullptr, "Opening plan.dxf", std::chrono::milliseconds(0)); }
    EXPECT_EQ(readAll(terminal), "");
    std::fclose(terminal);
}

}  // namespace
