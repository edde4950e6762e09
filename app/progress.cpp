// The progress line, drawn by a thread of its own while the main thread reads or writes the
// drawing; that thread writes nothing else to the terminal meanwhile.
#include "app/progress.h"

#include <algorithm>

namespace kvapp {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);

}  // namespace

ProgressLine::ProgressLine(std::FILE* terminal, std::string what, std::chrono::milliseconds delay)
    : terminal_(terminal), what_(std::move(what)), delay_(delay), start_(std::chrono::steady_clock::now()) {
    if (terminal_ == nullptr) return;
    ticker_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, delay_, [this] { return done_; })) return;
        do show();
        while (!wake_.wait_for(lock, kRedraw, [this] { return done_; }));
    });
}

ProgressLine::~ProgressLine() {
    if (!ticker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    ticker_.join();
    if (shownWidth_ > 0) {
        std::fputs(("\r" + std::string(shownWidth_, ' ') + "\r").c_str(), terminal_);
        std::fflush(terminal_);
    }
}

std::string ProgressLine::text(const std::string& what, double fraction, std::chrono::milliseconds elapsed) {
    if (fraction >= 0) return what + "... " + std::to_string(static_cast<int>(fraction * 100)) + "%";
    return what + "... " + std::to_string(elapsed.count() / 1000) + " s";
}

void ProgressLine::show() {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    std::string line = text(what_, fraction_, elapsed);
    // Spaces over what a longer line before left behind.
    std::string padded = line + std::string(shownWidth_ > line.size() ? shownWidth_ - line.size() : 0, ' ');
    std::fputs(("\r" + padded).c_str(), terminal_);
    std::fflush(terminal_);
    shownWidth_ = std::max(shownWidth_, line.size());
}

}  // namespace kvapp
