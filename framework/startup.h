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
int loadDclSettings(const char* baseName);
bool findDclSetting(const char* name, int32_t* first, int32_t* second);
void storeDclSetting(const char* name, int32_t first, int32_t second);

// The two notice texts every LISP function prints, in scrambled form.
const char* noticeText1();
const char* noticeText2();

}  // namespace kestavor

#endif
