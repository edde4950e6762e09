// Reading drawing files, for dxf/files.cpp.
#ifndef KHOST_DXF_READ_H
#define KHOST_DXF_READ_H

#include "khost/host.h"

#include <memory>
#include <string>
#include <string_view>

namespace khost::dxf::detail {

// The whole file; false with *error naming it and why.
bool readFile(const std::string& path, std::string& content, std::string* error);
// A drawing from the text of an ASCII DXF file; null with one line in *error.
// A drawing read in another way than the file says gives a line for each way in *warning (when
// given).
std::unique_ptr<Drawing> parse(const std::string& path, std::string_view text, int32_t drawingId,
                               std::string* error, bool mapped = false, std::string* warning = nullptr);
// A drawing from a file, mapped into memory where it can be.
std::unique_ptr<Drawing> readPath(const std::string& path, int32_t drawingId, std::string* error,
                                  std::string* warning = nullptr);

}  // namespace khost::dxf::detail

#endif
