// Writing drawing files, for dxf/files.cpp.
#ifndef KHOST_DXF_WRITE_H
#define KHOST_DXF_WRITE_H

#include "khost/host.h"

#include <cstdio>
#include <string>

namespace khost::dxf::detail {

// Writes the drawing as ASCII DXF to an open file; false with the reason in *why.
bool writeDrawing(Drawing& d, std::FILE* out, std::string* why);

}  // namespace khost::dxf::detail

#endif
