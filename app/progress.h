// How far a long open or save has come, on a line of standard error at a terminal.
#ifndef KESTAVOR_APP_PROGRESS_H
#define KESTAVOR_APP_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace kvapp {

// From construction to destruction: after the delay, the line "Opening plan.dxf... 45%" (or,
// while no fraction has come, the seconds gone) on the terminal, redrawn in place a few times a
// second, and cleared at the end. Nothing when terminal is null or the work ends first.
class ProgressLine {
public:
    ProgressLine(std::FILE* terminal, std::string what,
                 std::chrono::milliseconds delay = std::chrono::seconds(1));
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The fraction done, 0 to 1; from any thread.
    void update(double fraction) { fraction_ = fraction; }
    // A receiver of the drawing files' progress reports: context is the ProgressLine.
    static void receive(void* context, double fraction) { static_cast<ProgressLine*>(context)->update(fraction); }

    // The line's text: what, then the percentage done, or the seconds gone while none is known.
    static std::string text(const std::string& what, double fraction, std::chrono::milliseconds elapsed);

private:
    void show();

    std::FILE* terminal_;
    std::string what_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<double> fraction_{-1};
    size_t shownWidth_ = 0;  // the length of the line on the terminal
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread ticker_;
};

}  // namespace kvapp

#endif
