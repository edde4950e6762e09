// The program on a module that mishandles the host's records: each fault the host's ledger
// recorded is reported in one line that says where, and the session goes on as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace {

struct ProgramRun {
    std::string transcript;  // standard output and error, in order
    int status = -1;
};

// The program with the probe module on the given -e expressions.
ProgramRun runProgram(const std::vector<std::string>& expressions) {
    std::string command = "'" KESTAVOR_PROGRAM "' --raw --module '" PROBE_MODULE "'";
    for (const std::string& e : expressions) command += " -e '" + e + "'";
    command += " 2>&1 </dev/null";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.transcript.append(buf, n);
    const int wait = pclose(pipe);
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return run;
}

TEST(ModuleFaults, AReleaseTheHostRefusedIsReportedWhereItHappened) {
    const ProgramRun run = runProgram({"(PROBE-FREEARGS \"a\" 1)", "(+ 1 2)"});
    EXPECT_EQ(run.status, 0) << run.transcript;
    // The module's release of its argument chain is refused (RTERROR) and the chain kept.
    EXPECT_NE(run.transcript.find("-5001\nkestavor: -e expression 1: module fault: acutRelRb: record 0 of the "
                                  "chain ("),
              std::string::npos)
        << run.transcript;
    EXPECT_NE(run.transcript.find(") is lent by the host and must not be released\n3\n"), std::string::npos)
        << run.transcript;
}

TEST(ModuleFaults, ARecordACallLeftAliveIsReported) {
    const ProgramRun run = runProgram({"(probe-leak)", "(probe-code)"});
    EXPECT_EQ(run.status, 0) << run.transcript;
    // By count under the program's light ledger, by type under the sanitizers' full one.
    const size_t at = run.transcript.find("T\nkestavor: -e expression 1: module fault: (PROBE-LEAK) left ");
    ASSERT_NE(at, std::string::npos) << run.transcript;
    const size_t end = run.transcript.find(" alive after the call\n", at);
    ASSERT_NE(end, std::string::npos) << run.transcript;
    EXPECT_EQ(run.transcript.find("module fault", end), std::string::npos) << "the next call is clean\n" << run.transcript;
}

}  // namespace
