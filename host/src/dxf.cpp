// Drawing files: reading and writing ASCII DXF.
#include "khost/dxf.h"

namespace khost::dxf {

std::unique_ptr<Drawing> read(const std::string& path, int32_t drawingId, std::string* error) {
    if (error) *error = path + ": drawing files are not supported yet";
    return nullptr;
}

bool write(Drawing& drawing, const std::string& path, std::string* error) {
    if (error) *error = path + ": drawing files are not supported yet";
    return false;
}

}  // namespace khost::dxf
