// Reading a file whole within a bound, and writing that a signal does not cut short.
#include "khost/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace khost::files {

namespace {

#if defined(_WIN32)
constexpr int kReadFlags = O_RDONLY | O_BINARY;
#else
// Not waiting in open for a pipe's writer; the reads below wait as usual.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

std::optional<std::string> failed(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return std::nullopt;
}

std::string tooLarge(size_t limit) { return "it is larger than " + sizeText(limit) + ", the most a file read whole may hold"; }

}  // namespace

std::string sizeText(size_t bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    size_t shown = bytes;
    while (unit + 1 < sizeof units / sizeof *units && shown >= 1024 && shown % 1024 == 0) shown /= 1024, ++unit;
    return std::to_string(shown) + " " + units[unit];
}

std::optional<std::string> readDescriptor(int fd, std::string* why, size_t limit) {
    try {
        std::string text;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (static_cast<unsigned long long>(st.st_size) > limit) return failed(why, tooLarge(limit));
            text.reserve(static_cast<size_t>(st.st_size) + 1);
        }
        size_t size = 0;
        for (;;) {
            if (text.size() - size < 65536) {
                // One byte beyond the limit tells a file of exactly the limit from a larger one.
                size_t want = std::max(text.size() * 2, size + 65536);
                text.resize(std::min(want, limit < SIZE_MAX ? limit + 1 : limit));
                if (text.size() == size) return failed(why, tooLarge(limit));
            }
            const size_t room = std::min(text.size() - size, size_t(1) << 30);
#if defined(_WIN32)
            int n = _read(fd, &text[size], static_cast<unsigned>(room));
#else
            ssize_t n = ::read(fd, &text[size], room);
            if (n < 0 && errno == EINTR) continue;
#endif
            if (n < 0) return failed(why, std::strerror(errno));
            if (n == 0) break;
            size += static_cast<size_t>(n);
            if (size > limit) return failed(why, tooLarge(limit));
        }
        text.resize(size);
        text.shrink_to_fit();
        return text;
    } catch (const std::bad_alloc&) {
        return failed(why, "not enough memory to read it");
    } catch (const std::length_error&) {
        return failed(why, "not enough memory to read it");
    }
}

std::optional<std::string> readFile(const std::string& path, std::string* why, size_t limit) {
    if (path == "/dev/stdin") return readDescriptor(0, why, limit);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return failed(why, "it is a directory");
    int fd = open(path.c_str(), kReadFlags);
    if (fd < 0) return failed(why, std::strerror(errno));
#if !defined(_WIN32)
    // From here on the reads of a pipe or a device wait for their data; a pipe without a writer
    // ends at once.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
    auto text = readDescriptor(fd, why, limit);
    close(fd);
    return text;
}

bool isReadable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
#if defined(_WIN32)
    return _access(path.c_str(), 4) == 0;
#else
    return access(path.c_str(), R_OK) == 0;
#endif
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
#if defined(_WIN32)
        int n = _write(fd, data, static_cast<unsigned>(std::min(size, size_t(1) << 30)));
#else
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) return false;
        if (n == 0) return errno = EIO, false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace khost::files
