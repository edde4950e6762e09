// Many drawings, one process each: started with posix_spawn, their output kept in unnamed
// temporary files until they end, so that each drawing's output stays in one piece.
#include "app/each.h"

#include "app/files.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kvapp {

namespace {

std::string lastPart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the folder and those above it that are missing; false with *why.
bool makeFolder(const std::string& dir, std::string* why) {
    struct stat st {};
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (!part.empty() && stat(part.c_str(), &st) != 0) {
#if defined(_WIN32)
            const int made = mkdir(part.c_str());
#else
            const int made = mkdir(part.c_str(), 0777);
#endif
            if (made != 0 && errno != EEXIST) return *why = "cannot make " + part + ": " + std::strerror(errno), false;
        }
        if (at == std::string::npos) break;
    }
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return *why = dir + " is not a folder", false;
    return true;
}

}  // namespace

std::string outputOf(const EachRun& run, const std::string& drawing) {
    std::string dir = run.outDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/" + lastPart(drawing);
}

std::string partFile(const EachRun& run, size_t k, size_t i) {
    return run.partsFolder + "/" + std::to_string(k + 1) + "-" + std::to_string(i + 1) + ".csv";
}

std::vector<std::string> eachArguments(const EachRun& run, size_t i) {
    const std::string& drawing = run.drawings[i];
    std::vector<std::string> args = run.arguments;
    for (size_t k = 0; k < run.sheetExports.size(); ++k) args[run.sheetExports[k]] = partFile(run, k, i);
    if (!run.sheetExports.empty()) {
        args.push_back("--sheet-part");
        args.push_back(drawing);
    }
    if (!run.outDir.empty()) {
        args.push_back("-o");
        args.push_back(outputOf(run, drawing));
    } else if (run.inPlace) {
        args.push_back("--in-place");
    }
    // After --, the drawing is a drawing whatever its name begins with.
    args.push_back("--");
    args.push_back(drawing);
    return args;
}

bool checkEach(const EachRun& run, std::string* why) {
    std::map<std::string, std::string> saved;  // the file saved -> the drawing saved there
    for (const std::string& d : run.drawings) {
        const std::string target = run.outDir.empty() ? (run.inPlace ? d : std::string()) : outputOf(run, d);
        if (target.empty()) continue;
        auto [it, added] = saved.emplace(target, d);
        // A name given twice, or two names of one file (d.dxf and ./d.dxf, a link): the message
        // names the drawing that came first.
        if (added && run.inPlace)
            it = std::find_if(saved.begin(), saved.end(),
                              [&](const auto& s) { return s.first != target && sameFile(s.first, target); });
        else if (added)
            it = saved.end();
        if (it != saved.end()) {
            *why = it->second + " and " + d + " would both be saved as " + target;
            return false;
        }
        if (!run.outDir.empty() && sameFile(d, target)) {
            *why = target + " is the drawing " + d + " itself; --in-place saves it over its file, keeping a backup";
            return false;
        }
    }
    if (!run.outDir.empty() && !makeFolder(run.outDir, why)) return false;
    return true;
}

#if defined(_WIN32)

int runEach(const EachRun&, std::vector<bool>*) {
    std::fprintf(stderr, "kestavor: --each is not available on Windows yet; run the program once a drawing\n");
    return 2;
}

#else

namespace {

// One drawing's run: its process and where its output waits.
struct Job {
    size_t index = 0;
    pid_t pid = -1;
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
};

// Copies what a run wrote into a temporary file to one of ours.
void copyOut(std::FILE* from, std::FILE* to) {
    std::rewind(from);
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, from)) > 0) std::fwrite(buf, 1, n, to);
    std::fflush(to);
}

// The last line of a run's standard error that says what went wrong, for its status line.
std::string lastError(std::FILE* err) {
    std::rewind(err);
    std::string line, last;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, err)) {
        line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.rfind("kestavor: ", 0) == 0 || line.find("error:") != std::string::npos) last = line;
    }
    if (last.rfind("kestavor: ", 0) == 0) last.erase(0, 10);
    return last;
}

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) { stopSignal = signal; }

std::string plural(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

int runEach(const EachRun& run, std::vector<bool>* done) {
    const size_t total = run.drawings.size();
    if (done != nullptr) done->assign(total, false);
    const unsigned jobs = std::max(1u, run.jobs);
    std::vector<Job> running;
    std::vector<std::string> failed;
    size_t next = 0, finished = 0;
    std::fflush(stdout);
    std::fflush(stderr);

    auto start = [&](size_t index) -> bool {
        Job job;
        job.index = index;
        job.out = std::tmpfile();
        job.err = std::tmpfile();
        if (job.out == nullptr || job.err == nullptr) {
            if (job.out) std::fclose(job.out);
            if (job.err) std::fclose(job.err);
            std::fprintf(stderr, "kestavor: %s: cannot make a temporary file for its output: %s\n",
                         run.drawings[index].c_str(), std::strerror(errno));
            return false;
        }
        std::vector<std::string> args = eachArguments(run, index);
        std::vector<char*> argv;
        std::string program = run.program;
        argv.push_back(&program[0]);
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fileno(job.out), 1);
        posix_spawn_file_actions_adddup2(&actions, fileno(job.err), 2);
        // The runs get the usual signals back: this program ignores SIGPIPE for itself only.
        posix_spawnattr_t attrs;
        posix_spawnattr_init(&attrs);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attrs, &defaults);
        posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGDEF);
        const int err = posix_spawn(&job.pid, program.c_str(), &actions, &attrs, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attrs);
        if (err != 0) {
            std::fclose(job.out);
            std::fclose(job.err);
            std::fprintf(stderr, "kestavor: %s: cannot start %s: %s\n", run.drawings[index].c_str(), program.c_str(),
                         std::strerror(err));
            return false;
        }
        running.push_back(job);
        return true;
    };

    // Ctrl-C or SIGTERM: no more drawings start, the running ones are ended with the same
    // signal (the terminal's Ctrl-C reaches them anyway), and the run ends once they have.
    struct sigaction stop {}, oldInt {}, oldTerm {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stopSignal = 0;
    sigaction(SIGINT, &stop, &oldInt);
    sigaction(SIGTERM, &stop, &oldTerm);
    int forwarded = 0;
    while (finished < total) {
        if (stopSignal != 0) {
            if (forwarded == 0) {
                forwarded = stopSignal;
                for (const Job& j : running) kill(j.pid, forwarded);
            }
            if (running.empty()) break;
        }
        while (stopSignal == 0 && running.size() < jobs && next < total) {
            const size_t index = next++;
            if (!start(index)) {
                failed.push_back(run.drawings[index]);
                ++finished;
            }
        }
        if (running.empty()) continue;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "kestavor: waiting for the drawings' runs: %s\n", std::strerror(errno));
            break;
        }
        auto it = std::find_if(running.begin(), running.end(), [&](const Job& j) { return j.pid == pid; });
        if (it == running.end()) continue;
        Job job = *it;
        running.erase(it);
        ++finished;
        const std::string& drawing = run.drawings[job.index];
        copyOut(job.out, stdout);
        copyOut(job.err, stderr);
        std::string line = "[" + std::to_string(finished) + "/" + std::to_string(total) + "] " + drawing + ": ";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            if (done != nullptr) (*done)[job.index] = true;
            line += !run.outDir.empty() ? "done, saved as " + outputOf(run, drawing)
                    : run.inPlace       ? "done, saved, the previous version kept as " + backupName(drawing)
                                        : "done";
        } else {
            failed.push_back(drawing);
            line += WIFEXITED(status) ? "failed (status " + std::to_string(WEXITSTATUS(status)) + ")"
                                      : "failed (ended by signal " + std::to_string(WTERMSIG(status)) + ")";
            const std::string why = lastError(job.err);
            if (!why.empty()) line += ": " + why;
            if (!run.outDir.empty() || run.inPlace) line += "; not saved";
        }
        std::fclose(job.out);
        std::fclose(job.err);
        std::fprintf(stderr, "kestavor: %s\n", line.c_str());
        std::fflush(stderr);
    }

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    const size_t notRun = total - finished;
    std::string summary = plural(total, "drawing", "drawings") + ": " +
                          std::to_string(finished - failed.size()) + " done";
    if (!failed.empty()) {
        // In the order given, not the order they ended.
        std::vector<std::string> names;
        for (const std::string& d : run.drawings)
            if (std::find(failed.begin(), failed.end(), d) != failed.end()) names.push_back(d);
        summary += ", " + std::to_string(failed.size()) + " failed: ";
        const size_t shown = std::min<size_t>(names.size(), 20);
        for (size_t i = 0; i < shown; ++i) summary += (i ? ", " : "") + names[i];
        if (shown < names.size()) summary += " and " + std::to_string(names.size() - shown) + " more (their lines above)";
    }
    if (notRun != 0) summary += ", " + std::to_string(notRun) + " not run (the run was interrupted)";
    std::fprintf(stderr, "kestavor: %s\n", summary.c_str());
    std::fflush(stderr);
    if (forwarded != 0) return 128 + forwarded;
    return failed.empty() ? 0 : 1;
}

#endif

}  // namespace kvapp
