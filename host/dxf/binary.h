// Binary DXF: the same groups as ASCII DXF, each group code in one byte (R12 and older, 255
// then two bytes for a code above 254) or two, each value in the form its code's kind takes
// (texts ending in a zero byte, reals in 8 bytes, integers in 1, 2, 4 or 8, binary chunks with
// their length). A binary file is read as the ASCII text of its groups and written back from
// the ASCII text a save makes, in the layout it was read in.
#ifndef KHOST_DXF_BINARY_H
#define KHOST_DXF_BINARY_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace khost::dxf::detail {

// The 22 bytes a binary DXF file begins with.
constexpr std::string_view kBinarySentinel{"AutoCAD Binary DXF\r\n\x1a\0", 22};
// The same with its CR LF made LF, as a copy that converted line endings leaves it: the rest of
// such a file is whole (a CR LF further on is in a value and was kept), and a save writes the
// sentinel as it should be.
constexpr std::string_view kBinarySentinelLf{"AutoCAD Binary DXF\n\x1a\0", 21};

// The length of the sentinel the file begins with; 0 when it is no binary DXF file.
inline size_t binarySentinel(std::string_view file) {
    if (file.substr(0, kBinarySentinel.size()) == kBinarySentinel) return kBinarySentinel.size();
    if (file.substr(0, kBinarySentinelLf.size()) == kBinarySentinelLf) return kBinarySentinelLf.size();
    return 0;
}
inline bool isBinaryDxf(std::string_view file) { return binarySentinel(file) != 0; }

struct BinaryLayout {
    bool twoByteCodes = false;   // R13 on: every group code in two bytes
    std::vector<size_t> offsets;  // where each group starts in the file, in order
};

// The groups of a binary file as ASCII DXF text, with each value in its ASCII form (reals in
// the fewest digits that give the same number back, binary chunks in hex); false with one
// line in *error naming the file and the byte where it fails.
bool binaryToText(const std::string& path, std::string_view file, std::string& text, BinaryLayout& layout,
                  std::string* error);

// The ASCII DXF text a save made, written to out as binary DXF; false with why.
bool textToBinary(std::string_view text, bool twoByteCodes, std::FILE* out, std::string* why);

// A message of the ASCII reader ("FILE:LINE: what", a line each) with each line number made the
// byte of the binary file where that group starts ("FILE: byte N: what").
std::string atBytes(const std::string& message, const std::string& path, const BinaryLayout& layout);

}  // namespace khost::dxf::detail

#endif
