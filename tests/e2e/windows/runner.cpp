// Runs the end-to-end jobs of one job file in a single Windows process, so that a suite run
// under an emulator starts it once. Each job starts the program in its folder with its
// arguments and, as CMake's execute_process does, takes standard output and standard error
// into one transcript, in the order written (or, for a job marked "split", standard error
// into a file of its own). See run_case.cmake for the job file, which is
// UTF-8; the runs get their arguments through the wide command line, as a user's typing does.
//   e2e-runner JOBFILE
// Exit status: 0 when every job ran (whatever the programs answered), 2 when the job file is
// malformed or a job could not be started or recorded.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Job {
    std::string dir, out, stdinFile;
    bool split = false;  // standard error apart, in out + ".stderr"
    std::vector<std::string> args;
    size_t line = 0;
};

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
std::string quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string q = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') ++i, ++backslashes;
        if (i == arg.size()) {
            q.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') q.append(backslashes * 2 + 1, '\\');
        else q.append(backslashes, '\\');
        q += arg[i];
    }
    return q + "\"";
}

std::wstring wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &w[0], n);
    return w;
}

bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = _wfopen(wide(path).c_str(), L"wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string systemError(const std::string& what) {
    return what + " (system error " + std::to_string(GetLastError()) + ")";
}

// Runs one job; false with *why when it could not be run or recorded.
bool run(const Job& job, std::string* why) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return *why = systemError("no pipe"), false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Standard error apart goes to its file directly, so that neither stream waits on the other.
    HANDLE errorFile = writeEnd;
    if (job.split) {
        errorFile = CreateFileW(wide(job.out + ".stderr").c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (errorFile == INVALID_HANDLE_VALUE) {
            CloseHandle(readEnd), CloseHandle(writeEnd);
            return *why = systemError("cannot write " + job.out + ".stderr"), false;
        }
    }
    std::string input = job.stdinFile.empty() ? "NUL" : job.stdinFile;
    HANDLE in = CreateFileW(wide(input).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        CloseHandle(readEnd), CloseHandle(writeEnd);
        if (job.split) CloseHandle(errorFile);
        return *why = systemError("cannot open " + input), false;
    }
    std::string commandLine;
    for (const std::string& a : job.args) commandLine += (commandLine.empty() ? "" : " ") + quote(a);
    std::wstring commandLineW = wide(commandLine);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = writeEnd;
    si.hStdError = errorFile;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(wide(job.args[0]).c_str(), &commandLineW[0], nullptr, nullptr,
                                  TRUE, 0, nullptr, wide(job.dir).c_str(), &si, &pi);
    CloseHandle(writeEnd);
    if (job.split) CloseHandle(errorFile);
    CloseHandle(in);
    if (!started) {
        CloseHandle(readEnd);
        return *why = systemError("cannot start " + job.args[0]), false;
    }
    std::string transcript;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) transcript.append(buf, n);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (!writeFile(job.out, transcript) ||
        !writeFile(job.out + ".status", std::to_string(status) + "\n"))
        return *why = "cannot write " + job.out, false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: e2e-runner JOBFILE\n";
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        std::cerr << "e2e-runner: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::vector<Job> jobs;
    bool inJob = false;
    std::string line;
    for (size_t no = 1; std::getline(f, line); ++no) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto fail = [&](const std::string& what) {
            std::cerr << "e2e-runner: " << argv[1] << ":" << no << ": " << what << "\n";
            return 2;
        };
        size_t space = line.find(' ');
        std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (!inJob) {
            if (key != "job") return fail("expected 'job', got '" + line + "'");
            jobs.push_back(Job{});
            jobs.back().line = no;
            inJob = true;
        } else if (key == "dir") jobs.back().dir = value;
        else if (key == "out") jobs.back().out = value;
        else if (key == "stdin") jobs.back().stdinFile = value;
        else if (key == "split") jobs.back().split = true;
        else if (key == "arg") jobs.back().args.push_back(value);
        else if (key == "end") {
            const Job& j = jobs.back();
            if (j.dir.empty() || j.out.empty() || j.args.empty())
                return fail("a job needs 'dir', 'out' and at least one 'arg'");
            inJob = false;
        } else {
            return fail("unknown line '" + line + "'");
        }
    }
    if (inJob) {
        std::cerr << "e2e-runner: " << argv[1] << ": the job of line " << jobs.back().line << " has no 'end'\n";
        return 2;
    }
    int status = 0;
    for (const Job& job : jobs) {
        std::string why;
        if (!run(job, &why)) {
            std::cerr << "e2e-runner: " << job.out << ": " << why << "\n";
            status = 2;
        }
    }
    return status;
}
