// The host's commands and their one line of help each.
#include "app/commands.h"

#include <algorithm>
#include <cstring>

namespace kvapp {

const CommandHelp kHostCommands[] = {
    {"HELP", "what can be typed, and the loaded module's commands and functions"},
    {"SAVE, QSAVE", "save the drawing to its own file, the previous version kept as .bak"},
    {"SAVEAS file", "save the drawing as a DXF file (.dxf is added to a name without one)"},
    {"PROPOUT file", "write the properties to a CSV sheet ([Columns/Rows] before the name)"},
    {"PROPIN file", "set the properties of the entities a CSV sheet lists"},
    {"QUIT, EXIT", "end the session"},
};
const size_t kHostCommandCount = sizeof kHostCommands / sizeof kHostCommands[0];

std::vector<std::string> hostCommandNames() {
    std::vector<std::string> names;
    // "SAVE, QSAVE": names apart by commas; "SAVEAS file": the name is the first word.
    for (size_t i = 0; i < kHostCommandCount; ++i) {
        const std::string usage = kHostCommands[i].usage;
        for (size_t at = 0; at < usage.size();) {
            const size_t end = usage.find_first_of(", ", at);
            names.push_back(usage.substr(at, end - at));
            if (end == std::string::npos || usage[end] == ' ') break;
            at = usage.find_first_not_of(", ", end);
        }
    }
    return names;
}

std::string commandLines(const std::string& indent, const CommandHelp* extra, size_t extraCount) {
    size_t width = 0;
    for (size_t i = 0; i < kHostCommandCount; ++i) width = std::max(width, std::strlen(kHostCommands[i].usage));
    for (size_t i = 0; i < extraCount; ++i) width = std::max(width, std::strlen(extra[i].usage));
    std::string lines;
    auto add = [&](const CommandHelp& c) {
        lines += indent + c.usage + std::string(width + 2 - std::strlen(c.usage), ' ') + c.what + "\n";
    };
    for (size_t i = 0; i < kHostCommandCount; ++i) add(kHostCommands[i]);
    for (size_t i = 0; i < extraCount; ++i) add(extra[i]);
    return lines;
}

}  // namespace kvapp
