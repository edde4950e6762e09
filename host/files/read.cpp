// Reading a file whole within a bound, and writing that a signal does not cut short.
#include "khost/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <vector>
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
        // What is read goes into pieces: for a regular file one of its size and a byte (which
        // sees a file that grew), else pieces that grow to 64 MiB, so that nothing read is
        // copied until the end, and a source past the bound costs no more than the bound.
        const size_t beyond = limit < SIZE_MAX ? limit + 1 : limit;  // tells "exactly" from "more"
        size_t next = size_t(64) << 10;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (static_cast<unsigned long long>(st.st_size) > limit) return failed(why, tooLarge(limit));
            next = static_cast<size_t>(st.st_size) + 1;
        }
        std::vector<std::string> pieces;
        size_t total = 0, used = 0;  // bytes read in all, and in the last piece
        for (;;) {
            if (pieces.empty() || used == pieces.back().size()) {
                if (total >= beyond) return failed(why, tooLarge(limit));
                pieces.emplace_back(std::min(next, beyond - total), '\0');
                next = std::min(std::max(next, pieces.back().size()) * 2, size_t(64) << 20);
                used = 0;
            }
            std::string& piece = pieces.back();
            const size_t room = std::min(piece.size() - used, size_t(1) << 30);
#if defined(_WIN32)
            int n = _read(fd, &piece[used], static_cast<unsigned>(room));
#else
            ssize_t n = ::read(fd, &piece[used], room);
            if (n < 0 && errno == EINTR) continue;
#endif
            if (n < 0) return failed(why, std::strerror(errno));
            if (n == 0) break;
            used += static_cast<size_t>(n);
            total += static_cast<size_t>(n);
            if (total > limit) return failed(why, tooLarge(limit));
        }
        pieces.back().resize(used);
        if (pieces.size() == 1) return std::move(pieces.front());
        std::string text;
        text.reserve(total);
        for (std::string& piece : pieces) {
            text += piece;
            std::string().swap(piece);
        }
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
