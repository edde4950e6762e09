// The floor of the job's file side: one pass over a drawing file that copies it line by line and
// adds the job's extended data (an application and one text) at the end of each entity of the
// ENTITIES section, then syncs the new file and renames it over OUT, as the program's save does.
// It builds no drawing and checks nothing, so it is not a reader of DXF: it shows what reading,
// writing and syncing the bytes cost on one thread, beside `dd conv=fsync` and the program.
//
//   dxf_stream_floor IN.dxf OUT.dxf
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "dxf_stream_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

// Writes all of data to fd; false on an error.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Whether a code line holds the code c, with the blanks in front and the CR of a CR LF file.
bool codeIs(std::string_view code, std::string_view c) {
    while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
    if (!code.empty() && code.back() == '\r') code.remove_suffix(1);
    return code == c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dxf_stream_floor IN.dxf OUT.dxf\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0) return fail(argv[1]);
    const size_t size = static_cast<size_t>(st.st_size);
    const char* text = "";
    if (size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
        if (map == MAP_FAILED) return fail(argv[1]);
        madvise(map, size, MADV_SEQUENTIAL);
        text = static_cast<const char*>(map);
    }
    const std::string temp = std::string(argv[2]) + ".floor";
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail(temp);

    std::vector<char> buf(1 << 20);
    size_t used = 0;
    bool ok = true;
    auto put = [&](const char* s, size_t n) {
        if (used + n > buf.size()) {
            ok = ok && writeAll(out, buf.data(), used);
            used = 0;
        }
        if (n > buf.size()) {
            ok = ok && writeAll(out, s, n);
            return;
        }
        std::memcpy(buf.data() + used, s, n);
        used += n;
    };
    static const char kXData[] = "1001\nKestavor\n1000\nWidth=2.5\n";
    const char* const end = text + size;
    const char* p = text;
    bool inEntities = false, inEntity = false;
    while (p < end) {
        // A group: its code line and its value line.
        const char* codeEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* valueEnd =
            codeEnd ? static_cast<const char*>(std::memchr(codeEnd + 1, '\n', static_cast<size_t>(end - codeEnd - 1)))
                    : nullptr;
        if (valueEnd == nullptr) {
            put(p, static_cast<size_t>(end - p));
            break;
        }
        const std::string_view code(p, static_cast<size_t>(codeEnd - p));
        std::string_view value(codeEnd + 1, static_cast<size_t>(valueEnd - codeEnd - 1));
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        if (codeIs(code, "0")) {
            if (inEntity) put(kXData, sizeof kXData - 1);
            inEntity = inEntities && value != "ENDSEC";
            if (value == "ENDSEC") inEntities = false;
        } else if (value == "ENTITIES" && codeIs(code, "2")) {
            inEntities = true;
        }
        put(p, static_cast<size_t>(valueEnd + 1 - p));
        p = valueEnd + 1;
    }
    ok = ok && writeAll(out, buf.data(), used);
    if (!ok || fsync(out) != 0 || close(out) != 0) return fail(temp);
    if (std::rename(temp.c_str(), argv[2]) != 0) return fail(argv[2]);
    return 0;
}
