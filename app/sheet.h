// Entity properties to and from a spreadsheet: a CSV sheet (UTF-8 behind a byte-order mark,
// RFC 4180 quoting) that lists every entity carrying properties by its handle, type and layer.
// The sheet is written from the stored strings as they are; it is read back all or nothing, each
// entity's properties set through the module's PROP-SETLIST, so that the stored form stays the
// module's.
#ifndef KESTAVOR_APP_SHEET_H
#define KESTAVOR_APP_SHEET_H

#include "khost/host.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvapp::sheet {

// Columns: one row per entity, one column per property name, the value in the cell. It carries
// a drawing whose properties all have a name, "=" and a value, each name once an entity, in an
// order that one sequence of columns fits for every entity.
// Rows: one row per stored string, the text as it is stored; it carries everything.
// Auto: columns when they carry the drawing exactly, else rows.
enum class Form { Auto, Columns, Rows };

// The header of the rows form; no property name holds "=", so no columns header is this.
extern const char kRowsColumn[];
// The first column of a sheet of several drawings.
extern const char kDrawingColumn[];

// Cells as a spreadsheet reads them. A cell that begins with = + - @, a tab or a carriage
// return is taken for a formula, so it is written behind an apostrophe, which spreadsheets read
// as "text"; so is a cell that begins with an apostrophe, so that the guard can be told from the
// text. A plain negative number such as -2.5 stays a number. unguard takes the apostrophe off.
std::string guard(std::string_view text);
std::string unguard(std::string_view cell);
// Appends one field to a record: in quotes, with quotes doubled, when it holds a comma, a quote
// or a line break.
void appendField(std::string& record, std::string_view cell);

// The records of CSV text: fields separated by commas, a record ended by CR LF, LF or CR, a
// field in quotes holding anything (a quote as two). A leading byte-order mark is skipped.
class CsvReader {
public:
    explicit CsvReader(std::string_view text);
    // The next record; false at the end of the text, or on a malformed record with error() set.
    bool next(std::vector<std::string>& fields);
    size_t line() const { return recordLine_; }          // the line the last record began on
    const std::string& error() const { return error_; }  // empty at the end of the text
    size_t errorLine() const { return errorLine_; }

private:
    bool fail(size_t line, std::string what);

    std::string_view text_;
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t recordLine_ = 1;
    size_t errorLine_ = 0;
    std::string error_;
};

// Export. Messages are text of the drawing's code page, as the command line prints it.
struct Exported {
    size_t entities = 0;
    Form form = Form::Columns;  // the form written
    std::string whyRows;        // Auto wrote rows: what columns cannot carry
    bool plain = false;         // written with LF and no byte-order mark
};

// How a sheet's text is laid out. For a spreadsheet: a byte-order mark (without it Excel reads
// the file in the system's code page) and CR LF line ends. Plain, for pipes and the text tools
// (sed, cut, grep): LF and no mark. Auto: plain to standard output, a pipe or a terminal, for a
// spreadsheet to a file. Import takes both.
enum class Layout { Auto, Spreadsheet, Plain };

struct ExportOptions {
    Form form = Form::Auto;
    Layout layout = Layout::Auto;
    // Not empty: every row begins with the column "drawing" holding this name: the drawing's
    // part of a sheet of several drawings (see mergeParts).
    std::string drawing;
};

// The drawing's sheet, handed to sink in pieces (Layout::Auto writes for a spreadsheet). False,
// with *error, when a stored text is no text of the drawing's code page, when Columns cannot
// carry the drawing, or when sink fails.
// only: which entities the sheet lists, of those that carry properties (--where); none: all.
using Filter = std::function<bool(const khost::Entity&)>;
bool writeSheet(khost::Drawing& d, const ExportOptions& options, const std::function<bool(std::string_view)>& sink,
                Exported& done, std::string* error, const Filter& only = nullptr);
inline bool writeSheet(khost::Drawing& d, Form form, const std::function<bool(std::string_view)>& sink,
                       Exported& done, std::string* error) {
    return writeSheet(d, ExportOptions{form, Layout::Spreadsheet, {}}, sink, done, error);
}
// The sheet to a file, written through a temporary file beside it that replaces the file only
// when complete. shownFile names the file in messages. A name that a workbook has (.xlsx, .xls,
// .ods...) is refused: the sheet is CSV, which every spreadsheet opens.
bool exportFile(khost::Drawing& d, const ExportOptions& options, const std::string& path,
                const std::string& shownFile, Exported& done, std::string* error, const Filter& only = nullptr);
inline bool exportFile(khost::Drawing& d, Form form, const std::string& path, const std::string& shownFile,
                       Exported& done, std::string* error) {
    return exportFile(d, ExportOptions{form, Layout::Auto, {}}, path, shownFile, done, error);
}
// How messages name a sheet's file: the program's own streams, which --export - and --import -
// stand for, by what they are; any other name as it is.
inline std::string shownStream(const std::string& path) {
    if (path == "/dev/stdout") return "standard output";
    if (path == "/dev/stdin") return "standard input";
    return path;
}
// A file name with the extension of a workbook, which a CSV sheet must not be written under.
bool isWorkbookName(const std::string& path);
// The layout Auto stands for when writing to path.
Layout layoutFor(const std::string& path);

// Several drawings in one sheet, whose first column "drawing" names each row's drawing as the
// run was given it. The process that holds a drawing writes its part (writeSheet with
// options.drawing set and Form::Rows, which carries everything); the parts of every drawing
// then make one sheet in the form asked: columns when one sequence of columns fits every
// drawing's entities, else rows. The parts are UTF-8 sheets as writeSheet writes them, in any
// layout; *error names the part (its number from 1) where one is not such a sheet.
bool mergeParts(const std::vector<std::string>& parts, const ExportOptions& options,
                const std::function<bool(std::string_view)>& sink, Exported& done, std::string* error);
// The same from the parts' files to a file, as exportFile writes it.
bool exportParts(const std::vector<std::string>& partFiles, const ExportOptions& options, const std::string& path,
                 const std::string& shownFile, Exported& done, std::string* error);
// Whether two names in a sheet's drawing column (or given to a run) are the same drawing: the
// same text, or names of one file.
bool sameDrawing(const std::string& a, const std::string& b);
// A run over several drawings checks its sheet before each drawing reads its rows: false, with
// "FILE:LINE: ..." in *error, at the first row whose drawing is none of drawings. A sheet
// without the drawing column is one drawing's, which each drawing's run reads whole: true.
bool checkDrawings(std::string_view text, const std::string& shownFile, const std::vector<std::string>& drawings,
                   std::string* error);

// Import: what a sheet changes, checked in full before anything is written.
struct Plan {
    struct Change {
        khost::Entity* entity = nullptr;
        size_t line = 0;         // the sheet line that lists it first
        size_t first = 0;        // its texts: texts[first, first + count)
        uint32_t count = 0;
        bool write = false;      // the texts differ from what the entity holds
        bool viaModule = false;  // PROP-SETLIST can store them (some, each with "=")
    };
    Form form = Form::Columns;
    bool severalDrawings = false;  // the sheet has the column "drawing": only its rows were read
    std::vector<Change> changes;  // in the order the sheet lists the entities
    std::string arena;            // the texts in the drawing's code page
    std::vector<std::pair<size_t, uint32_t>> texts;  // offset into arena, length
    size_t writes = 0;

    std::string_view text(const Change& c, uint32_t i) const {
        const auto& t = texts[c.first + i];
        return std::string_view(arena).substr(t.first, t.second);
    }
};
// Reads a sheet and checks every record against the drawing; changes nothing. False with
// *error as "FILE:LINE: what". drawing: as ImportOptions::drawing.
bool planImport(khost::Drawing& d, std::string_view text, const std::string& shownFile, Plan& plan,
                std::string* error, const std::string& drawing = {});
// Writes what the plan changes: PROP-SETLIST where it can store the texts; an entity to be left
// with no properties, or with a text without "=", through the host's entity modification. When
// a write fails or stores anything but the texts, every entity written is put back as it was,
// and *error says which entity and why.
bool applyImport(khost::Drawing& d, const Plan& plan, const std::string& shownFile, std::string* error);

// One property that an import changes, in the drawing's code page: a name whose value is
// replaced, added or removed, or a stored text without "=" (name empty) added or removed. An
// entity whose properties stay the same but for their order has one change without a name
// and without values.
struct PropertyChange {
    uint64_t handle = 0;
    std::string name;
    std::optional<std::string> before, after;  // empty: not there
    bool bare = false;                          // a text without "=", in before or after
    // Not empty: the new value looks like a spreadsheet's reformatting of the old one, and says
    // how ("leading zeros lost", "a fraction turned into a date", ...).
    std::string reformatted;
};
// The same as views into the drawing and the plan, valid while the callback that is given it
// runs; reformatted is "" where the value does not look reformatted.
struct ChangeView {
    uint64_t handle = 0;
    std::string_view name;
    std::optional<std::string_view> before, after;
    bool bare = false;
    const char* reformatted = "";
};
PropertyChange owned(const ChangeView& c);
// Calls each for every property the plan changes, entity by entity in the sheet's order, until
// it gives false; changesOf gives them all.
void forEachChange(const Plan& plan, const std::function<bool(const ChangeView&)>& each);
std::vector<PropertyChange> changesOf(const Plan& plan);
// The way a spreadsheet may have reformatted before into after ("leading zeros lost", "an
// exponent form", ...), or empty: the same number written another way, or a fraction such as
// 1/2 become a date.
std::string reformatting(std::string_view before, std::string_view after);

struct ImportOptions {
    bool dryRun = false;  // check and find the changes, change nothing
    // The drawing's name in a sheet of several drawings (one with the column "drawing"): only
    // the rows that name it are read. Empty: the drawing's file (Drawing::path).
    std::string drawing;
    // Called for every property that changes (or would), before anything is written.
    std::function<void(const PropertyChange&)> each;
};

struct Imported {
    size_t listed = 0;   // entities the sheet lists
    size_t changed = 0;  // of them, those whose properties changed (or would, in a dry run)
    Form form = Form::Columns;
    bool severalDrawings = false;  // the sheet has the column "drawing"
    // Properties whose value is replaced, added, removed; entities changed in order alone; and
    // values that look reformatted by a spreadsheet.
    size_t replaced = 0, added = 0, removed = 0, reordered = 0, reformatted = 0;
    static constexpr size_t kShown = 10;
    std::vector<PropertyChange> first;       // the first kShown changes
    std::vector<PropertyChange> suspicious;  // the first kShown that look reformatted
};
// Reads, checks and (unless a dry run) applies a sheet. A workbook (xlsx, ods, xls) is refused
// with what to do instead.
bool importFile(khost::Drawing& d, const std::string& path, const std::string& shownFile, Imported& done,
                std::string* error, const ImportOptions& options = {});

// The stored strings of an entity: its group-1000 items under the application Kestavor.
std::vector<const std::string*> storedTexts(const khost::Entity& e);
void storedTexts(const khost::Entity& e, std::vector<const std::string*>& out);

}  // namespace kvapp::sheet

#endif
