// Start-up services: the dialog settings file OXA_DCL.CFG and the sign-on banner.
#include "framework/startup.h"

#include "framework/arxhost.h"
#include "framework/build_stamp.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifndef KESTAVOR_BUILD_EPOCH
#error "KESTAVOR_BUILD_EPOCH (seconds since 1970, UTC) must be defined by the build"
#endif

namespace kestavor {
namespace {

static_assert(KESTAVOR_BUILD_EPOCH >= 0 && KESTAVOR_BUILD_EPOCH <= kLastStampEpoch,
              "KESTAVOR_BUILD_EPOCH must fall between 1970 and 9999");
constexpr BuildStamp kBuildStamp = makeBuildStamp(KESTAVOR_BUILD_EPOCH);

constexpr std::size_t kLineSize = 256;  // 255 characters and a terminator

// All records empty at library load.
DclSettingsTable gSettings;

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* skipBlanks(const char* p) {
    while (*p != '\0' && isBlank(*p)) ++p;
    return p;
}

// One decimal value as "%d" takes it: leading white space, an optional sign, at least one digit.
// Sets *end past the digits; false when there is no number or it does not fit in 32 bits.
bool scanValue(const char* p, int32_t* value, const char** end, bool* outOfRange) {
    p = skipBlanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t v = 0;
    bool big = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (!big) v = v * 10 + (*p - '0');
        if (v > int64_t{INT32_MAX} + 1) big = true;
    }
    if (negative) v = -v;
    if (big || v > INT32_MAX || v < INT32_MIN) {
        *outOfRange = true;
        return false;
    }
    *value = static_cast<int32_t>(v);
    *end = p;
    return true;
}

// How one line of the settings file was read.
enum class LineRead {
    Line,  // a line of at most 255 characters, in the line buffer
    Long,  // a longer line, read to its line break and dropped
    Cut,   // the file goes on past the bytes a load reads
    End,   // nothing more
};

// Reads the next line into line, without its line break and ended by a zero byte. Only a line
// break or the end of the file ends a line, so that a zero byte in one line never takes the next
// line with it (the scan of the line stops at that byte, as a scan of the text does). *left
// counts down the bytes the load may still read.
LineRead readSettingLine(std::FILE* file, char (&line)[kLineSize], long* left) {
    std::size_t length = 0;
    bool any = false;
    bool tooLong = false;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) break;
        if (*left == 0) return LineRead::Cut;
        --*left;
        any = true;
        if (c == '\n') break;
        if (length < kLineSize - 1)
            line[length++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    line[length] = '\0';
    if (!any) return LineRead::End;
    return tooLong ? LineRead::Long : LineRead::Line;
}

// True for a regular file (or a link to one): a device or a pipe of that name could block the
// start or never end.
bool isRegularFile(const char* fileName) {
    struct stat st;
    return stat(fileName, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

}  // namespace

DclSettingsTable& dclSettings() { return gSettings; }

const char* buildDate() { return kBuildStamp.date; }
const char* buildTime() { return kBuildStamp.time; }

DclLine scanDclSettingLine(const char* line, char (&name)[kDclNameSize], int32_t* first,
                           int32_t* second) {
    const char* p = skipBlanks(line);
    if (*p == '\0') return DclLine::Blank;
    const char* nameStart = p;
    while (*p != '\0' && !isBlank(*p)) ++p;
    std::size_t nameLength = static_cast<std::size_t>(p - nameStart);
    if (nameLength >= kDclNameSize) return DclLine::Malformed;

    p = skipBlanks(p);
    if (*p != '=') return DclLine::Malformed;
    bool outOfRange = false;
    int32_t a = 0, b = 0;
    if (!scanValue(p + 1, &a, &p, &outOfRange) || *p != ',' ||
        !scanValue(p + 1, &b, &p, &outOfRange))
        return outOfRange ? DclLine::OutOfRange : DclLine::Malformed;

    std::memcpy(name, nameStart, nameLength);
    name[nameLength] = '\0';
    *first = a;
    *second = b;
    return DclLine::Setting;
}

bool findDclSetting(const char* name, int32_t* first, int32_t* second) {
    // The empty name marks an empty record and is never a setting of its own.
    if (name == nullptr || name[0] == '\0') return false;
    for (const DclSettingsRecord& r : gSettings.records) {
        if (std::strcmp(r.name, name) == 0) {
            if (first != nullptr) *first = r.first;
            if (second != nullptr) *second = r.second;
            return true;
        }
    }
    return false;
}

void storeDclSetting(const char* name, int32_t first, int32_t second) {
    if (name == nullptr || name[0] == '\0') return;
    std::size_t length = std::strlen(name);
    if (length >= kDclNameSize) return;  // would not fit the record's name field
    for (DclSettingsRecord& r : gSettings.records) {
        if (std::strcmp(r.name, name) == 0) {
            r.first = first;
            r.second = second;
            return;
        }
    }
    for (DclSettingsRecord& r : gSettings.records) {
        if (r.name[0] == '\0') {
            std::memcpy(r.name, name, length + 1);
            r.first = first;
            r.second = second;
            ++gSettings.count;
            return;
        }
    }
}

int loadDclSettings(const char* baseName) {
    gSettings.count = 0;
    if (baseName == nullptr) return RTERROR;
    char fileName[kLineSize];
    int n = std::snprintf(fileName, sizeof fileName, "%s.CFG", baseName);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof fileName) return RTERROR;

    // A bare name: the file is looked for in the host's current directory.
    if (!isRegularFile(fileName)) return RTERROR;
    std::FILE* file = std::fopen(fileName, "r");
    if (file == nullptr) return RTERROR;

    // Lines that do not give a setting are skipped without a word, as is a line longer than the
    // line buffer: a piece of it would be a cut name or value.
    char line[kLineSize];
    long left = kDclFileLimit;
    LineRead read;
    while ((read = readSettingLine(file, line, &left)) == LineRead::Line ||
           read == LineRead::Long) {
        if (read == LineRead::Long) continue;
        char name[kDclNameSize];
        int32_t first = 0, second = 0;
        if (scanDclSettingLine(line, name, &first, &second) == DclLine::Setting)
            storeDclSetting(name, first, second);
    }
    bool complete = read == LineRead::End && std::ferror(file) == 0;
    std::fclose(file);
    return complete ? RTNORM : RTERROR;
}

void printSignOn(PrintOperation print) {
    char text[kLineSize];
    char line[kLineSize];
    // The stored texts are all far shorter than the line buffer.
    unscrambleText(text, signOnText1());
    if (std::snprintf(line, sizeof line, "\n%s", text) > 0) print(line);
    unscrambleText(text, signOnText2());
    if (std::snprintf(line, sizeof line, "\n%s", text) > 0) print(line);
    if (std::snprintf(line, sizeof line, "\nOXA portions created on %s, %s", buildDate(),
                      buildTime()) > 0)
        print(line);
    print("\n");
}

void runStartupServices(PrintOperation print) {
    loadDclSettings("OXA_DCL");
    printSignOn(print);
}

}  // namespace kestavor
