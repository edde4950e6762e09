// The host's commands as the program offers them: one list, which --help, HELP and the man page
// (made from --help) all show.
#ifndef KESTAVOR_APP_COMMANDS_H
#define KESTAVOR_APP_COMMANDS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kvapp {

struct CommandHelp {
    const char* usage;  // the names, and what follows them: "SAVEAS file"
    const char* what;
};

// The host's own commands, in the order help shows them.
extern const CommandHelp kHostCommands[];
extern const size_t kHostCommandCount;

// The names of the host's commands, as the list gives them: HELP, SAVE, QSAVE, SAVEAS...
std::vector<std::string> hostCommandNames();

// The lines of a command list: each usage padded to one column after indent, then what it does.
// extra: more commands, such as the module's, in the same form.
std::string commandLines(const std::string& indent, const CommandHelp* extra = nullptr, size_t extraCount = 0);

// What Tab offers for the word being typed (see Completer in terminal.h): after the command
// prompt the names of commands (the host's and the loaded module's) as the first word, and
// LISP's symbols (its functions, the module's, the variables) in an expression, as in an
// expression left open after its continuation prompt; file names after a command's name, inside
// a text and at other prompts (nothing). The words keep the case the word was begun in.
std::optional<std::vector<std::string>> completions(const std::string& prompt, const std::string& line, size_t start,
                                                    const std::string& word);

}  // namespace kvapp

#endif
