// The program on a module that mishandles the host's records: each fault the host's ledger
// recorded is reported in one line that says where, and the session goes on as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    std::string transcript;  // standard output and error, in order
    int status = -1;
};

// The program with a probe module, on these arguments (each in single quotes, none holding one).
ProgramRun runProgram(const std::vector<std::string>& args, const char* module = PROBE_MODULE) {
    std::string command = "'" KESTAVOR_PROGRAM "' --raw --module '" + std::string(module) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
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

std::vector<std::string> expressions(const std::vector<std::string>& list) {
    std::vector<std::string> args;
    for (const std::string& e : list) args.insert(args.end(), {"-e", e});
    return args;
}

TEST(ModuleFaults, AReleaseTheHostRefusedIsReportedWhereItHappened) {
    const ProgramRun run = runProgram(expressions({"(PROBE-FREEARGS \"a\" 1)", "(+ 1 2)"}));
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
    const ProgramRun run = runProgram(expressions({"(probe-leak)", "(probe-code)"}));
    EXPECT_EQ(run.status, 0) << run.transcript;
    // By count under the program's light ledger, by type under the sanitizers' full one.
    const size_t at = run.transcript.find("T\nkestavor: -e expression 1: module fault: (PROBE-LEAK) left ");
    ASSERT_NE(at, std::string::npos) << run.transcript;
    const size_t end = run.transcript.find(" alive after the call\n", at);
    ASSERT_NE(end, std::string::npos) << run.transcript;
    EXPECT_EQ(run.transcript.find("module fault", end), std::string::npos) << "the next call is clean\n" << run.transcript;
}

// An import calls the module's PROP-SETLIST for each entity: what the module did wrong there is
// reported as the import's, before the next input runs.
TEST(ModuleFaults, AFaultDuringAnImportIsReportedAsTheImports) {
    char folder[] = "/tmp/kestavor-module-fault-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder, drawing = dir + "/one.dxf", sheet = dir + "/one.csv";
    const ProgramRun made = runProgram({"-o", drawing, "-e",
                                        "(entmake (list (cons 0 \"LINE\") (cons 8 \"0\") (list 10 0.0 0.0 0.0) (list 11 1.0 0.0 0.0)))"});
    ASSERT_EQ(made.status, 0) << made.transcript;
    {
        std::ofstream(sheet) << "handle,type,layer,Width\n20,LINE,0,4\n";
    }
    const ProgramRun run =
        runProgram({"-k", drawing, "--import", sheet, "-e", "(+ 1 2)"}, PROBE_SETLIST_MODULE);
    std::remove(drawing.c_str());
    std::remove(sheet.c_str());
    rmdir(folder);
    EXPECT_EQ(run.status, 1) << "the module stored nothing: the import failed\n" << run.transcript;
    const size_t at = run.transcript.find("kestavor: --import " + sheet + ": module fault: acutRelRb: record 0 ");
    ASSERT_NE(at, std::string::npos) << run.transcript;
    EXPECT_LT(at, run.transcript.find("\n3\n")) << run.transcript;
    EXPECT_EQ(run.transcript.find("-e expression 1: module fault"), std::string::npos) << run.transcript;
}

}  // namespace
