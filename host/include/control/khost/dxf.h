// Drawing files: ASCII DXF from R12 (AC1009) to R2018 (AC1032), read into a host drawing and
// written back without losing what the job did not change.
#ifndef KHOST_DXF_H
#define KHOST_DXF_H

#include "khost/host.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace khost::dxf {

// Reads a drawing file. On failure gives null and one line in *error naming the file, the line
// and what was expected (or that the format is not supported). A drawing read in another way
// than its file says (a code page this host does not know, read as ANSI_1252) gives one line
// saying so in *warning, when given.
std::unique_ptr<Drawing> read(const std::string& path, int32_t drawingId, std::string* error,
                              std::string* warning = nullptr);

// Writes the drawing to path through a temporary file beside it, renamed over path only when
// complete; on Linux an unnamed file, so that a save killed at any moment leaves no file behind.
// path must be a regular file, a symbolic link to one, or a new name; anything else (a device,
// a pipe, a folder, a dangling link) is refused. On failure the old file is intact, no temporary
// file is left, and *error says why.
bool write(Drawing& drawing, const std::string& path, std::string* error);

// How far a read or write has come, for a program that shows it: the receiver is called on the
// thread that called read or write, with the fraction of the entities done (0 to 1), after
// each part of a large drawing's entities; a small drawing reports nothing. Null: no reports.
using Progress = void (*)(void* context, double fraction);
void setProgress(Progress report, void* context);

// The iconv name of a drawing code page ($DWGCODEPAGE, without regard to case): ANSI_1252 ->
// CP1252, DOS850 -> CP850, MAC-ROMAN -> MACINTOSH; an empty one is the host's default, CP949.
// A code page that isKnownCodePage does not know (UNDEFINED, or one whose bytes below 0x80 are
// not ASCII) is read as ANSI_1252: CP1252.
std::string iconvName(const std::string& codePage);
// One of the CAD program's code pages (ANSI_*, DOS*, ISO8859-*, MAC-ROMAN, KSC5601, BIG5,
// GB2312, JOHAB, ASCII), also under the names other programs write (CP1252, ISO-8859-1,
// UTF-8), or empty.
bool isKnownCodePage(const std::string& codePage);
// The text is valid in the code page: a save can write it. Texts of ASCII only always are.
bool codePageHolds(const std::string& codePage, std::string_view text);

// The block definitions of the file's BLOCKS section, in file order, for drawing the drawing:
// each block's groups (those after its 0 BLOCK: 2 its name, 10 its base point, 70 its flags)
// and its entities, each its type and groups read as the entities' are (a point as one group,
// texts in the drawing's code page). Empty for a drawing that was not read from a file.
struct BlockEntity {
    std::string type;  // upper case
    std::vector<Group> data;
};
struct BlockDefinition {
    std::vector<Group> header;
    std::vector<BlockEntity> entities;
};
std::vector<BlockDefinition> blockDefinitions(const Drawing& d);

}  // namespace khost::dxf

#endif
