// Open and save of one drawing file, each timed on its own: wall time, CPU time of all threads,
// the page faults taken and the largest resident size, for every run.
//
//     dxf_io_bench DRAWING.dxf [--runs N] [--out OUT.dxf]
//
// The save goes to OUT (a file beside the drawing unless given), through the host's whole save:
// formatting, the writes, fsync, the rename over the old file and the sync of its folder.
#include <khost/dxf.h>
#include <khost/host.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Usage {
    double wall = 0, user = 0, system = 0;
    long faults = 0, majorFaults = 0;
};

Usage now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    Usage u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    u.user = static_cast<double>(r.ru_utime.tv_sec) + static_cast<double>(r.ru_utime.tv_usec) / 1e6;
    u.system = static_cast<double>(r.ru_stime.tv_sec) + static_cast<double>(r.ru_stime.tv_usec) / 1e6;
    u.faults = r.ru_minflt;
    u.majorFaults = r.ru_majflt;
    return u;
}

void report(const char* what, const Usage& a, const Usage& b) {
    std::printf("%-5s %7.3f s wall %7.3f s user %7.3f s system %8ld faults %5ld major\n", what, b.wall - a.wall,
                b.user - a.user, b.system - a.system, b.faults - a.faults, b.majorFaults - a.majorFaults);
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_TOP_PAD, 32 << 20);  // as the program sets its heap
    std::string in, out;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out = argv[++i];
        else if (in.empty()) in = argv[i];
        else return std::fprintf(stderr, "usage: dxf_io_bench DRAWING.dxf [--runs N] [--out OUT.dxf]\n"), 2;
    }
    if (in.empty()) return std::fprintf(stderr, "usage: dxf_io_bench DRAWING.dxf [--runs N] [--out OUT.dxf]\n"), 2;
    if (out.empty()) out = in + ".bench-out.dxf";
    for (int run = 0; run < runs; ++run) {
        std::string error;
        const Usage a = now();
        std::unique_ptr<khost::Drawing> d = khost::dxf::read(in, 1, &error);
        const Usage b = now();
        if (!d) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        if (!khost::dxf::write(*d, out, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        const Usage c = now();
        const size_t entities = d->entityCount();
        d.reset();
        const Usage e = now();
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        std::printf("run %d: %zu entities, peak %ld MB\n", run + 1, entities, r.ru_maxrss >> 10);
        report("open", a, b);
        report("save", b, c);
        report("free", c, e);
    }
    return 0;
}
