// Fuzz target: the dialog settings file. The input is written as OXA_DCL.CFG and loaded. The
// load must print nothing, and the table must hold what the file's lines give in order: each
// line ended by its line break alone, a line over 255 characters skipped whole, a zero byte
// ending the scan of its line only, at most 100 names. Each line's scan must also agree with
// the C library's sscanf of "%s = %d,%d" wherever that is defined (no number beyond 9 digits).
#include "fuzz/check.h"
#include "framework/startup.h"
#include "khost/host.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kestavor::DclLine;

struct Setting {
    std::string name;
    int32_t first;
    int32_t second;
};

// The folder the loads run in, made once and removed with its file when the run ends.
char gFolder[] = "/tmp/kestavor-fuzz-settings.XXXXXX";

void removeFolder() {
    std::remove((std::string(gFolder) + "/OXA_DCL.CFG").c_str());
    rmdir(gFolder);
}

void enterFolder() {
    static bool entered = false;
    if (entered) return;
    if (mkdtemp(gFolder) == nullptr || chdir(gFolder) != 0) fuzz::fail("cannot make a folder to work in");
    std::atexit(removeFolder);
    entered = true;
}

bool digitRunsShort(const char* s) {
    int run = 0;
    for (; *s; ++s) {
        run = std::isdigit(static_cast<unsigned char>(*s)) ? run + 1 : 0;
        if (run > 9) return false;
    }
    return true;
}

void checkScanAgainstSscanf(const char* line) {
    if (!digitRunsShort(line)) return;
    char name[kestavor::kDclNameSize];
    int32_t first = 0, second = 0;
    DclLine got = kestavor::scanDclSettingLine(line, name, &first, &second);
    char refName[kestavor::kDclNameSize];
    int a = 0, b = 0;
    bool ref = std::sscanf(line, "%255s = %d,%d", refName, &a, &b) == 3;
    if ((got == DclLine::Setting) != ref)
        fuzz::fail("the line " + fuzz::quoted(line) + (ref ? " is a setting to sscanf only" : " is a setting to the scan only"));
    if (ref && (std::strcmp(name, refName) != 0 || first != a || second != b))
        fuzz::fail("the line " + fuzz::quoted(line) + " scans as " + fuzz::quoted(name) + " = " +
                   std::to_string(first) + "," + std::to_string(second) + ", sscanf gives " + fuzz::quoted(refName) +
                   " = " + std::to_string(a) + "," + std::to_string(b));
}

// What a load of text gives: the settings in the order the table fills.
std::vector<Setting> expected(std::string_view text) {
    std::vector<Setting> table;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        start = next;
        if (line.size() > 255) continue;
        std::string scanned(line.substr(0, line.find('\0')));
        checkScanAgainstSscanf(scanned.c_str());
        char name[kestavor::kDclNameSize];
        int32_t first = 0, second = 0;
        if (kestavor::scanDclSettingLine(scanned.c_str(), name, &first, &second) != DclLine::Setting) continue;
        bool known = false;
        for (Setting& s : table) {
            if (s.name == name) {
                s.first = first, s.second = second, known = true;
                break;
            }
        }
        if (!known && table.size() < static_cast<size_t>(kestavor::kDclSettingsCapacity))
            table.push_back({name, first, second});
    }
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enterFolder();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.size() > static_cast<size_t>(kestavor::kDclFileLimit)) return 0;
    std::FILE* f = std::fopen("OXA_DCL.CFG", "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        fuzz::fail("cannot write the settings file");

    kestavor::dclSettings() = kestavor::DclSettingsTable{};
    khost::host().takeOutput();
    int result = kestavor::loadDclSettings("OXA_DCL");
    std::string printed = khost::host().takeOutput();
    if (result != RTNORM) fuzz::fail("a readable settings file gave " + std::to_string(result));
    if (!printed.empty()) fuzz::fail("the load printed " + fuzz::quoted(printed));

    const std::vector<Setting> want = expected(text);
    const kestavor::DclSettingsTable& got = kestavor::dclSettings();
    if (got.count != static_cast<int32_t>(want.size()))
        fuzz::fail(std::to_string(got.count) + " settings stored, " + std::to_string(want.size()) + " expected");
    for (size_t i = 0; i < static_cast<size_t>(kestavor::kDclSettingsCapacity); ++i) {
        const kestavor::DclSettingsRecord& r = got.records[i];
        if (i >= want.size()) {
            if (r.name[0] != '\0') fuzz::fail("record " + std::to_string(i) + " holds " + fuzz::quoted(r.name));
            continue;
        }
        if (want[i].name != r.name || want[i].first != r.first || want[i].second != r.second)
            fuzz::fail("record " + std::to_string(i) + " holds " + fuzz::quoted(r.name) + " = " +
                       std::to_string(r.first) + "," + std::to_string(r.second) + ", expected " +
                       fuzz::quoted(want[i].name) + " = " + std::to_string(want[i].first) + "," +
                       std::to_string(want[i].second));
    }
    return 0;
}
