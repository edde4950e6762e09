// Drawing files: ASCII DXF from R12 (AC1009) to R2018 (AC1032), read into a host drawing and
// written back without losing what the job did not change.
#ifndef KHOST_DXF_H
#define KHOST_DXF_H

#include "khost/host.h"

#include <memory>
#include <string>

namespace khost::dxf {

// Reads a drawing file. On failure gives null and one line in *error naming the file, the line
// and what was expected (or that the format is not supported).
std::unique_ptr<Drawing> read(const std::string& path, int32_t drawingId, std::string* error);

// Writes the drawing to path through a temporary file beside it, renamed over path only when
// complete; on Linux an unnamed file, so that a save killed at any moment leaves no file behind.
// path must be a regular file, a symbolic link to one, or a new name; anything else (a device,
// a pipe, a folder, a dangling link) is refused. On failure the old file is intact, no temporary
// file is left, and *error says why.
bool write(Drawing& drawing, const std::string& path, std::string* error);

// The iconv name of a drawing code page ($DWGCODEPAGE): ANSI_1252 -> CP1252, DOS850 -> CP850;
// an empty one is the host's default, CP949.
std::string iconvName(const std::string& codePage);

}  // namespace khost::dxf

#endif
