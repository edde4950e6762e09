// Helpers of the framework tests.
#ifndef KESTAVOR_TESTS_FRAMEWORK_SUPPORT_H
#define KESTAVOR_TESTS_FRAMEWORK_SUPPORT_H

#include <string>

namespace kestavor::test {

// A temporary folder made the current directory for the life of the object: the host's current
// directory is where the module looks for its settings file.
class TempCurrentDir {
public:
    TempCurrentDir();
    ~TempCurrentDir();
    TempCurrentDir(const TempCurrentDir&) = delete;
    TempCurrentDir& operator=(const TempCurrentDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file of the folder with exactly these bytes.
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
    std::string previous_;
};

// Text of code page 949 as UTF-8, to compare the module's Korean messages with their wording.
std::string fromCp949(const std::string& bytes);

}  // namespace kestavor::test

#endif
