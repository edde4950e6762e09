// Drawing files: ASCII DXF from R12 (AC1009) to R2018 (AC1032), read into a host drawing and
// written back without losing what the job did not change.
#ifndef KHOST_DXF_H
#define KHOST_DXF_H

#include "khost/host.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace khost::dxf {

// Reads a drawing file. On failure gives null and one line in *error naming the file, the line
// and what was expected (or that the format is not supported). A drawing read in another way
// than its file says (a code page this host does not know, read as ANSI_1252; a version older
// than R12, read as R12) gives a line for each in *warning, when given.
std::unique_ptr<Drawing> read(const std::string& path, int32_t drawingId, std::string* error,
                              std::string* warning = nullptr);

// Reads a drawing from the text of a file already read (standard input, say); name stands for
// the file in messages and becomes the drawing's path.
std::unique_ptr<Drawing> readText(const std::string& name, std::string_view text, int32_t drawingId,
                                  std::string* error, std::string* warning = nullptr);

// Writes the drawing to path through a temporary file beside it, renamed over path only when
// complete; on Linux an unnamed file, so that a save killed at any moment leaves no file behind.
// path must be a regular file, a symbolic link to one, or a new name; anything else (a device,
// a pipe, a folder, a dangling link) is refused. On failure the old file is intact, no temporary
// file is left, and *error says why. backup: where the version replaced is kept (plan.bak), once
// the new file is in place; a failed save leaves an older backup as it was. When the drawing is
// saved but the backup could not take its place, *backupFailure says why (else it is emptied).
bool write(Drawing& drawing, const std::string& path, std::string* error, const std::string& backup = "",
           std::string* backupFailure = nullptr);

// Writes the drawing to a stream that is open already (standard output), as it is: nothing to
// replace, so no temporary file. name stands for the stream in *error ("cannot save NAME: why").
bool writeTo(Drawing& drawing, std::FILE* out, const std::string& name, std::string* error);

// How far a read or write has come, for a program that shows it: the receiver is called on the
// thread that called read or write, with the fraction of the entities done (0 to 1), after
// each part of a large drawing's entities; a small drawing reports nothing. Null: no reports.
using Progress = void (*)(void* context, double fraction);
void setProgress(Progress report, void* context);

// Read-only views of what a drawing's file held outside its entities, for LISP's tblsearch,
// tblnext and getvar.
// The records of one table as the file held them, in file order: each record its groups after
// its group 0, a point as one group, texts in the drawing's code page, values that do not read
// as their group's kind kept as text. table is a name of the TABLES section (LAYER, LTYPE,
// STYLE, VIEW, UCS, VPORT, APPID, DIMSTYLE, BLOCK_RECORD), or BLOCK for the block definitions of
// the BLOCKS section (the groups of each BLOCK). Upper case. Empty for a drawing that was not
// read from a file or a table the file did not hold.
std::vector<std::vector<Group>> tableRecords(const Drawing& d, const std::string& table);

// The objects of one type (upper case, such as LAYOUT) of the file's OBJECTS section, in file
// order: each its groups after its group 0, as tableRecords gives a record. An empty type gives
// every object, each with its group 0 (its type) first.
std::vector<std::vector<Group>> objectRecords(const Drawing& d, const std::string& type);

// The groups of a header variable of the file, by its name without the $ (upper case, such as
// CLAYER); nothing when the file did not hold it or the drawing was not read from a file.
std::optional<std::vector<Group>> headerVariable(const Drawing& d, const std::string& name);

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
