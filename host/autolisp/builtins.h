// What the builtins of the host's AutoLISP share: their tables, the argument checks, the cancel
// check, the files of open, and what the builtins keep between calls.
#ifndef KHOST_AUTOLISP_BUILTINS_H
#define KHOST_AUTOLISP_BUILTINS_H

#include "khost/autolisp.h"
#include "khost/host.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace khost::lisp {

using Args = std::vector<Value>;
constexpr uint16_t kMany = kManyArgs;
constexpr double kPi = 3.14159265358979323846;

// The rows of one table of builtins. Each file of builtins has its table, a plain array of rows
// (see Builtin), and names it in builtinTables (builtins.cpp); the interpreter binds every row.
struct BuiltinRows {
    const Builtin* rows;
    size_t count;
    const Builtin* begin() const { return rows; }
    const Builtin* end() const { return rows + count; }
};
template <size_t N>
constexpr BuiltinRows rowsOf(const Builtin (&rows)[N]) {
    return BuiltinRows{rows, N};
}

// The tables by kind: arithmetic, lists and predicates; strings; output, files and prompts;
// entities, selections, tables and system variables.
BuiltinRows coreBuiltins();
BuiltinRows stringBuiltins();
BuiltinRows fileBuiltins();
BuiltinRows entityBuiltins();
BuiltinRows variableBuiltins();
BuiltinRows spaceBuiltins();
BuiltinRows controlBuiltins();
BuiltinRows geometryBuiltins();
BuiltinRows objectBuiltins();
BuiltinRows commandBuiltins();
BuiltinRows activexBuiltins();
// The object model's constants (:vlax-true, vlax-vbDouble, acByLayer...) as values of their symbols.
void installObjectConstants(Interp& in);
// The items of a collection of the object model, for vlax-for; LispError for any other value.
std::vector<Value> collectionItems(const Value& collection);
// The host's commands read and set system variables through an interpreter's getvar and setvar:
// the one made last, until it goes.
void installVariableAccess(Interp& in);
void removeVariableAccess(Interp& in);
// Every table, in the order they are bound: a later row of a name replaces an earlier one.
const std::vector<BuiltinRows>& builtinTables();

// Set by requestCancel, possibly from a signal handler.
extern volatile std::sig_atomic_t cancelFlag;
// Abandons the input when a cancel was requested: asked at every call, every loop step and
// every element of a builtin's walk over a list.
inline void checkCancel() {
    if (cancelFlag) throw LispError("Function cancelled");
}

// Argument checks shared by the builtins; each throws LispError as AutoLISP words it.
// "too few arguments" or "too many arguments", for a count outside [min, max]; the evaluator
// calls it for every builtin before the function runs.
[[noreturn]] void wrongArgCount(size_t given, size_t min);
inline void checkArgCount(size_t given, size_t min, size_t max) {
    // One compare: below min, given - min wraps past max - min.
    if (given - min > max - min) wrongArgCount(given, min);
}
[[noreturn]] void badType(const char* predicate, const Value& v);
[[noreturn]] void badValue(const Value& v);  // "bad argument value: V"
double numberArg(const Value& v);
int32_t intArg(const Value& v);
const std::string& stringArg(const Value& v);
bool isList(const Value& v);  // nil or a cons
// A list argument (nil or a cons; "bad argument type: listp" else); properList also refuses a
// dotted list ("bad list").
const Value& listArg(const Value& v);
const Value& properListArg(const Value& v);
// A point: a list of two or three numbers ("bad argument type: 2D/3D point" else).
struct Point {
    double x = 0, y = 0, z = 0;
    bool is3d = false;
};
Point pointArg(const Value& v);
Value boolValue(bool b);

// A file that open opened. Reading: the whole file, converted to the drawing's code page when
// it was opened, handed out from pos. Writing: each text converted back and written at once.
struct File {
    std::string name;        // as LISP gave it
    char mode = 'r';         // 'r', 'w' or 'a'
    std::string text;        // reading: what the file holds
    size_t pos = 0;
    std::FILE* out = nullptr;  // writing: null once closed
    bool closed = false;
    // A file dropped without close is closed here; a failure to write what it held is kept for
    // Interp::closeFiles to report.
    ~File();
};
// The open file of a descriptor argument, for reading or for writing ("bad argument type:
// streamp" for no file, "bad argument value" for a closed one or one of the other mode).
File& fileArg(const Value& v, bool forWriting);
// Writes a text of the drawing's code page to the file in the terminal's encoding.
void writeToFile(Interp& in, File& f, const std::string& text);

// A group of a drawing's table record or header variable as LISP shows it: (code . value), (code x
// y z) for a point; nil for a group that holds no value LISP shows.
Value groupPair(const Group& g);

// A system variable by its upper-case name, as getvar gives it; nothing for one the host does
// not know. Other builtins act on what setvar set through it (CLAYER, CECOLOR, CMDECHO...).
std::optional<Value> systemVariable(Interp& in, const std::string& name);

// The drawing's paper-space layouts in their tab order, as layoutlist gives them: those of the
// file's LAYOUT objects, or Layout1 and Layout2 as the CAD program gives a drawing without any.
std::vector<std::string> layoutNames(const Drawing& d);

// What entget adds to the list of entity e, as the CAD program shows every entity (see
// ImpliedGroups); layout holds the text of the 410 group it adds.
struct ImpliedGroups;
ImpliedGroups impliedGroups(const Drawing& d, const Entity& e, std::string& layout);
// An entity list for entmod (the entity it names, e) or entmake (e null) without the groups that
// only say what the entity is anyway: (67 . 0), (410 . its layout) and (210 0.0 0.0 1.0) where it
// holds no such group of its own, so that a list entget gave writes back no group the entity
// did not have.
Value withoutImpliedGroups(const Value& list, const Drawing* d, const Entity* e);
// The list entmod hands the host: without the implied groups of the entity its -1 names.
Value modifiedEntityList(const Value& list);
// The list entmake hands the host: without the implied groups, and with the current layer
// (CLAYER) and color (CECOLOR) for an entity the list gives none.
Value madeEntityList(Interp& in, const Value& list);

// A DIESEL expression evaluated, as menucmd "M=" does.
std::string diesel(Interp& in, const std::string& expression);
// Now as the CAD program's DATE gives it: a Julian date of the local time, the day's fraction
// after the point.
double localJulianDate();
// The local time now, and the milliseconds past its second.
struct LocalTime {
    std::tm time{};
    int milliseconds = 0;
};
LocalTime localTimeNow();

// entmake: the entity the list describes, made in the current drawing; the list, or nil.
Value makeEntity(Interp& in, Args& a);
// entsel: the entity picked at the next input (its handle, or L) and the point of the pick.
Value pickEntity(Interp& in, Args& a);

// The text of a LISP file that load evaluates, from the file's bytes: in the code page (that of
// the current drawing) as they are, or converted from UTF-8 when what they hold outside comments
// is valid UTF-8; a leading byte-order mark skipped. Nothing only when the code page has no
// conversion, with *error saying so.
std::optional<std::string> lispFileText(std::string_view bytes, const std::string& codePage, std::string* error);

// What initget sets for the next getint, getreal, getstring or getkword.
struct InputSettings {
    int bits = 0;                       // 1 no empty answer, 2 no zero, 4 no negative
    std::vector<std::string> keywords;  // as given, each with its capitals the abbreviation
};

struct BuiltinState {
    InputSettings next;                 // initget's, for the next input function only
    // tblnext's place in each table of each drawing: the index of the record it gives next.
    std::map<std::pair<int32_t, std::string>, size_t> tablePlace;
    // Variables setvar set, by drawing and upper-case name.
    std::map<std::pair<int32_t, std::string>, Value> variables;
    // What read-char left of the last line it read from the input, its line end included.
    std::string keyboard;
    // The selection sssetfirst made the pickfirst set, and dictnext's place in each dictionary
    // (by its handle): the index of the entry it gives next.
    Value pickfirst;
    std::map<uint64_t, size_t> dictionaryPlace;
    // The files open opened for writing, for closeFiles; a dropped one has expired.
    std::vector<std::weak_ptr<File>> writing;
};

}  // namespace khost::lisp

#endif
