// Drawing files as the program opens and saves them: progress at a terminal, the name a save
// takes, and the previous version kept as a backup.
#ifndef KESTAVOR_APP_FILES_H
#define KESTAVOR_APP_FILES_H

#include "khost/host.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace kvapp {

// khost::dxf::read and write, showing their progress on progress (a terminal; null for none)
// when they take longer than delay. A drawing read with a warning (an unknown code page read as
// ANSI_1252) says it in *warning. A save with a backup name keeps the version it replaces there
// once the new file is in place; *backupFailure says why it could not, after a save that did.
std::unique_ptr<khost::Drawing> openDrawing(const std::string& path, int32_t drawingId,
                                            std::FILE* progress, std::string* error, std::string* warning,
                                            std::chrono::milliseconds delay = std::chrono::seconds(1));
bool saveDrawing(khost::Drawing& drawing, const std::string& path, std::FILE* progress,
                 std::string* error, const std::string& backup = "", std::string* backupFailure = nullptr,
                 std::chrono::milliseconds delay = std::chrono::seconds(1));

// A file name whose last part has no extension gets one, as the CAD program's commands give their
// files theirs: "plan" -> "plan.dxf"; "plan.v2" and "plan.dxf" stay. So does a name of a device
// or a pipe (/dev/stdout), which names what it is.
std::string withExtension(const std::string& name, const std::string& extension);
// withExtension(name, ".dxf"), the extension of a saved drawing.
std::string withDrawingExtension(const std::string& name);
// The backup of a drawing file: its extension replaced by ".bak" ("plan.dxf" -> "plan.bak"),
// or ".bak" added to a name without one.
std::string backupName(const std::string& path);
// Whether something (a file, a folder, a link) has that name.
bool exists(const std::string& path);
// Whether a regular file, or a link to one, has that name.
bool isRegularFile(const std::string& path);
// Whether two names are one file: the same file where both exist (through links, or written
// differently), else the same path. Devices and "-" are never the same as anything: the
// program's own streams are read and written once by checks of their own.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace kvapp

#endif
