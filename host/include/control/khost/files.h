// Files as the host and the program write and read them: a file replaced whole or not at all,
// with the version it replaces kept as a backup, and files read whole within a bound.
#ifndef KHOST_FILES_H
#define KHOST_FILES_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace khost::files {

// ---------------------------------------------------------------------------------------------
// Replacing a file

// Writes the new content to an open file; false with the reason in *why.
using WriteContent = std::function<bool(std::FILE* out, std::string* why)>;

// How the new content is held until it replaces the target.
enum class TempFile {
    // An unnamed file in the target's folder (Linux's O_TMPFILE), linked in only when complete,
    // so that a replacement killed at any moment leaves nothing behind. Where the file system
    // has no unnamed files, a named one as below.
    Unnamed,
    // A named file .NAME.XXXXXX beside the target, removed when the replacement fails and when
    // SIGINT or SIGTERM would end the program during it.
    Named,
};

struct ReplaceOptions {
    // Where the version replaced is kept (plan.bak), replacing an older backup; empty for none.
    // The backup changes only once the new file is in place: a replacement that fails leaves
    // the older backup as it was. Nothing is kept when the target does not exist yet or when
    // the backup's name is the target's.
    std::string backup;
    // A device or a pipe (/dev/stdout, a FIFO, a terminal) is written as it is instead of being
    // refused: a file renamed over it would take its place.
    bool specialFilesInPlace = false;
    TempFile temp = TempFile::Unnamed;
};

// What a replacement that succeeded could not do: the new file is in place, but the backup
// could not be renamed into its place (the older backup, if any, is as it was).
struct ReplaceNotes {
    std::string backupFailure;  // empty when the backup is kept (or none was asked for)
};

// Replaces the file at path with what write puts out, through a temporary file in the target's
// folder that is forced to the disk and renamed over the target (on Windows moved over it in one
// step). The target must be a regular file, a symbolic link to one (the file it names is
// replaced and the link stays), or a name that does not exist yet; a dangling link, a link
// loop, a folder, a device, a pipe or a socket is refused (see specialFilesInPlace). The new
// file keeps the permissions of the file it replaces; a new one takes the umask. On failure the
// old file and its backup are as they were, no temporary file is left, and *why says why in one
// line.
bool replaceFile(const std::string& path, const WriteContent& write, std::string* why,
                 const ReplaceOptions& options = {}, ReplaceNotes* notes = nullptr);

// ---------------------------------------------------------------------------------------------
// Reading a file whole

// The most a file read whole may hold (scripts, LISP files, the files of open, sheets): a
// LISP text's length is a 32-bit integer, and a file near that size is no job's input.
constexpr size_t kMaxReadSize = size_t(1) << 30;

// What the file at path holds, read to its end; nothing with *why set when it cannot be read,
// is a folder, holds more than limit bytes ("it is larger than 1 GiB"), or does not fit in
// memory. Never a part of the file. A pipe (FIFO) is read without waiting for a writer: with
// none, it holds nothing. "/dev/stdin" is the program's standard input.
std::optional<std::string> readFile(const std::string& path, std::string* why, size_t limit = kMaxReadSize);

// The same for an open descriptor, read from where it is to its end.
std::optional<std::string> readDescriptor(int fd, std::string* why, size_t limit = kMaxReadSize);

// A size as the limits are said: "1 GiB", "64 KiB", "100 bytes".
std::string sizeText(size_t bytes);

// Whether path names a file that can be opened for reading, without opening it (a pipe opened
// to look would wait for a writer): it exists, is no folder, and the user may read it.
bool isReadable(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Writing

// Writes all of data to the descriptor, again where a signal interrupted the write; false with
// errno set on a lasting failure.
bool writeAll(int fd, const char* data, size_t size);

}  // namespace khost::files

#endif
