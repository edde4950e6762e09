// Small drawings written out group by group, and files to read them from.
#ifndef TESTS_DXF_FIXTURES_H
#define TESTS_DXF_FIXTURES_H

#include "khost/host.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dxftest {

using Tags = std::vector<std::pair<int, std::string>>;

// The text of a file in the layout the writer uses: group codes right-aligned to three places.
std::string text(const Tags& tags, const std::string& eol = "\n");

// The groups of the header, tables and block sections of a small drawing of the version, with
// layers 0, WALLS and LOCKED (locked), and the applications ACAD and SURVEY; handles below 0x40.
Tags head(const std::string& version, const std::string& codePage = "ANSI_1252");
// The sections after the entities.
Tags tail(const std::string& version);
// A whole drawing: head, the entity groups, tail.
std::string drawing(const std::string& version, const Tags& entities,
                    const std::string& codePage = "ANSI_1252");

// A fresh directory under the test's temporary folder, removed with its files at exit.
std::string tempDir();
std::string writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
std::vector<std::string> listDir(const std::string& dir);

// The drawing a file of this content reads as, from a fresh folder: null, with the message in
// *error, when it does not read (a failed check unless error is given); *warning gets the
// reader's warning.
std::unique_ptr<khost::Drawing> readText(const std::string& content, std::string* error = nullptr,
                                         const std::string& name = "drawing.dxf",
                                         std::string* warning = nullptr);
// The file a save of the drawing writes (a failed check when the save fails).
std::string writeText(khost::Drawing& d);

// s with the first occurrence of from replaced by to (a failed check when there is none).
std::string replaced(std::string s, const std::string& from, const std::string& to);
// The number of the line where marker begins in s, plus lines further on.
long lineOf(const std::string& s, const std::string& marker, long further = 0);
// The job through the host's own operations: a registered Kestavor and one property string
// appended to the entget list of every entity of the current drawing, each taken by entmod.
void setWidthOnEveryEntity();

// The first group of the code, or null.
const khost::Group* find(const std::vector<khost::Group>& groups, int code);
// The entities that are not erased, in drawing order.
std::vector<khost::Entity*> live(khost::Drawing& d);

}  // namespace dxftest

#endif
