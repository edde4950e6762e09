// Read-only views of what a drawing's file held outside its entities: the records of its symbol
// tables and block definitions, and its header variables, for LISP's tblsearch, tblnext and
// getvar.
#ifndef KHOST_DXF_TABLES_H
#define KHOST_DXF_TABLES_H

#include "khost/host.h"

#include <optional>
#include <string>
#include <vector>

namespace khost::dxf {

// The records of one table as the file held them, in file order: each record its groups after
// its group 0, a point as one group, texts in the drawing's code page, values that do not read
// as their group's kind kept as text. table is a name of the TABLES section (LAYER, LTYPE,
// STYLE, VIEW, UCS, VPORT, APPID, DIMSTYLE, BLOCK_RECORD), or BLOCK for the block definitions of
// the BLOCKS section (the groups of each BLOCK). Upper case. Empty for a drawing that was not
// read from a file or a table the file did not hold.
std::vector<std::vector<Group>> tableRecords(const Drawing& d, const std::string& table);

// The objects of one type (upper case, such as LAYOUT) of the file's OBJECTS section, in file
// order: each its groups after its group 0, as tableRecords gives a record.
std::vector<std::vector<Group>> objectRecords(const Drawing& d, const std::string& type);

// The groups of a header variable of the file, by its name without the $ (upper case, such as
// CLAYER); nothing when the file did not hold it or the drawing was not read from a file.
std::optional<std::vector<Group>> headerVariable(const Drawing& d, const std::string& name);

}  // namespace khost::dxf

#endif
