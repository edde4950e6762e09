// The host's commands and their one line of help each.
#include "app/commands.h"

#include "khost/host.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace kvapp {

const CommandHelp kHostCommands[] = {
    {"HELP", "what can be typed, and the loaded module's commands and functions"},
    {"SAVE, QSAVE", "save the drawing to its own file, the previous version kept as .bak"},
    {"SAVEAS file", "save the drawing as a DXF file (.dxf is added to a name without one)"},
    {"PROPOUT file", "write the properties to a CSV sheet ([Columns/Rows] before the name)"},
    {"PROPIN file", "set the properties of the entities a CSV sheet lists ([Dry-run] before the name)"},
    {"PROPPLOT file [property]", "draw the drawing into a .svg, .png or .pdf picture or an .html page, coloured by the property"},
    {"UNDO, U", "take back steps of work (a number, BEgin, End, Mark, Back)"},
    {"LAYER", "make, set and change layers (ON, OFF, Freeze, Thaw, LOck, Unlock, Color)"},
    {"ERASE, MOVE", "erase or move a selection; COPY, CHPROP and CHANGE as well"},
    {"LINE, CIRCLE", "draw from the points given; ARC, POINT, TEXT, PLINE and INSERT as well"},
    {"ZOOM, REGEN", "accepted, changing nothing (REDRAW and REGENALL as well)"},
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

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The names that begin with word, whatever its case, in the case word was begun in (lower case
// when it has no letter yet), sorted and each once.
std::vector<std::string> matching(const std::set<std::string>& names, const std::string& word) {
    const std::string begun = upper(word);
    const bool lowerCase = std::none_of(word.begin(), word.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
    std::vector<std::string> words;
    for (const std::string& name : names)
        if (name.compare(0, begun.size(), begun) == 0) words.push_back(lowerCase ? lower(name) : name);
    return words;
}

// Inside a text: an odd number of double quotes before start, a quote after a backslash not
// counted.
bool inText(const std::string& line, size_t start) {
    bool in = false;
    for (size_t i = 0; i < start && i < line.size(); ++i) {
        if (in && line[i] == '\\') ++i;
        else if (line[i] == '"') in = !in;
    }
    return in;
}

}  // namespace

std::optional<std::vector<std::string>> completions(const std::string& prompt, const std::string& line, size_t start,
                                                    const std::string& word) {
    const bool continuing = prompt.size() >= 3 && prompt.compare(prompt.size() - 3, 3, "_> ") == 0;
    const bool atCommand = prompt == "Command: ";
    if ((!atCommand && !continuing) || inText(line, start)) return std::nullopt;
    const size_t first = line.find_first_not_of(" \t");
    const bool lisp = continuing || (first != std::string::npos && (line[first] == '(' || line[first] == '!'));
    std::set<std::string> names;
    khost::Host& host = khost::host();
    if (lisp) {
        for (int32_t i = 1; i < khost::lisp::symbolCount(); ++i) names.insert(khost::lisp::symbolName(i));
        for (const auto& def : host.definitions()) names.insert(upper(def.first));
        return matching(names, word);
    }
    // Only the first word is a command's name; what follows it names a file.
    if (first != start && !(first == std::string::npos && start == line.size())) return std::nullopt;
    for (const std::string& name : hostCommandNames()) names.insert(name);
    // A LISP function C:NAME is a command NAME.
    for (int32_t i = 1; i < khost::lisp::symbolCount(); ++i) {
        const std::string& symbol = khost::lisp::symbolName(i);
        if (symbol.size() > 2 && symbol.compare(0, 2, "C:") == 0) names.insert(symbol.substr(2));
    }
    for (const auto& def : host.definitions())
        if (host.hasCommand(def.first)) names.insert(upper(def.first));
    return matching(names, word);
}

}  // namespace kvapp
