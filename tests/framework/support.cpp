#include "framework/support.h"

#include <iconv.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace kestavor::test {

TempCurrentDir::TempCurrentDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestavor-fw-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

TempCurrentDir::~TempCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempCurrentDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + name);
}

std::string fromCp949(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP949 converter>";
    std::string in = bytes, out(bytes.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<not CP949: " + bytes + ">";
    out.resize(out.size() - ol);
    return out;
}

}  // namespace kestavor::test
