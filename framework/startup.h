// Start-up services: the dialog settings file, the sign-on banner, and the unscrambling of the
// texts the module keeps scrambled in its data.
#ifndef KESTAVOR_FRAMEWORK_STARTUP_H
#define KESTAVOR_FRAMEWORK_STARTUP_H

#include <cstdint>

namespace kestavor {

using PrintOperation = int (*)(const char* text);

void runStartupServices(PrintOperation print);
// destination: at least the source's length plus one byte.
void unscrambleText(char* destination, const char* source);
void printSignOn(PrintOperation print);
// Reads baseName.CFG of the current directory into the settings table: RTNORM when it was read
// to its end; RTERROR, without a message, when it is missing, not a regular file, cannot be read
// or goes on past kDclFileLimit bytes (the settings of its whole lines before that are kept).
int loadDclSettings(const char* baseName);
bool findDclSetting(const char* name, int32_t* first, int32_t* second);
void storeDclSetting(const char* name, int32_t first, int32_t second);

// The two notice texts every LISP function prints, in scrambled form.
const char* noticeText1();
const char* noticeText2();

// The two banner texts, in scrambled form.
const char* signOnText1();
const char* signOnText2();

// The build stamp fixed into the module: "Nov 26 2005" and "18:07:56" (UTC).
const char* buildDate();
const char* buildTime();

// The dialog settings table. An empty name marks an empty record; records are never cleared, and
// count is the number of records the current load filled.
constexpr int kDclSettingsCapacity = 100;
constexpr int kDclNameSize = 256;
// The most a load reads of the settings file, 1 MiB: four thousand lines of the longest kind, far
// more than a table of 100 settings needs, so that a huge file cannot hold up the start.
constexpr long kDclFileLimit = 1L << 20;

struct DclSettingsRecord {
    char name[kDclNameSize];
    int32_t first;
    int32_t second;
};

struct DclSettingsTable {
    DclSettingsRecord records[kDclSettingsCapacity];
    int32_t count;
};

DclSettingsTable& dclSettings();

// How one line of the settings file scans.
enum class DclLine {
    Setting,      // name, first and second were filled
    Blank,        // nothing but white space
    Malformed,    // not of the form "name = first,second"
    OutOfRange,   // a value does not fit in 32 bits
};

// Scans one line as "name = first,second" with the rules of "%s = %d,%d": the name is a run of
// characters other than white space, "=" follows after white space, "," follows the first value
// directly, and whatever follows the second value is ignored. name receives at most 255 bytes
// and a terminator.
DclLine scanDclSettingLine(const char* line, char (&name)[kDclNameSize], int32_t* first,
                           int32_t* second);

}  // namespace kestavor

#endif
