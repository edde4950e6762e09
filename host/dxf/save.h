// Replacing a file safely, for dxf/files.cpp: the new content goes to a temporary file in the
// target's folder, is forced to the disk, and only then takes the target's place.
#ifndef KHOST_DXF_SAVE_H
#define KHOST_DXF_SAVE_H

#include <cstdio>
#include <functional>
#include <string>

namespace khost::dxf::detail {

// Writes the new content to an open file; false with the reason in *why.
using WriteContent = std::function<bool(std::FILE* out, std::string* why)>;

// How the new content is held until it replaces the target.
enum class TempFile {
    // An unnamed file in the target's folder (Linux's O_TMPFILE), linked in only when complete,
    // so that a save killed at any moment leaves nothing behind. Where the file system has no
    // unnamed files, a named one as below.
    Unnamed,
    // A named file .NAME.XXXXXX beside the target, removed when the save fails and when SIGINT
    // or SIGTERM would end the program during the save.
    Named,
};

// Replaces the file at path with what write puts out. The target must be a regular file, a
// symbolic link to one (the file it names is replaced and the link stays), or a name that does
// not exist yet; a dangling link, a link loop, a folder, a device, a pipe or a socket is
// refused. The new file keeps the permissions of the file it replaces. On failure the old file
// is as it was, no temporary file is left, and *why says why in one line.
bool replaceFile(const std::string& path, const WriteContent& write, std::string* why,
                 TempFile how = TempFile::Unnamed);

}  // namespace khost::dxf::detail

#endif
