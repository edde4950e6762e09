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
};
// Which entities a sheet lists, of those that carry properties; none given: all.
using Filter = std::function<bool(const khost::Entity&)>;
// The drawing's sheet, handed to sink in pieces. False, with *error, when a stored text is no
// text of the drawing's code page, when Columns cannot carry the drawing, or when sink fails.
bool writeSheet(khost::Drawing& d, Form form, const std::function<bool(std::string_view)>& sink,
                Exported& done, std::string* error, const Filter& only = nullptr);
// The sheet to a file, written through a temporary file beside it that replaces the file only
// when complete. shownFile names the file in messages.
bool exportFile(khost::Drawing& d, Form form, const std::string& path, const std::string& shownFile,
                Exported& done, std::string* error, const Filter& only = nullptr);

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
// *error as "FILE:LINE: what".
bool planImport(khost::Drawing& d, std::string_view text, const std::string& shownFile, Plan& plan,
                std::string* error);
// Writes what the plan changes: PROP-SETLIST where it can store the texts; an entity to be left
// with no properties, or with a text without "=", through the host's entity modification. When
// a write fails or stores anything but the texts, every entity written is put back as it was,
// and *error says which entity and why.
bool applyImport(khost::Drawing& d, const Plan& plan, const std::string& shownFile, std::string* error);

struct Imported {
    size_t listed = 0;   // entities the sheet lists
    size_t changed = 0;  // of them, those whose properties changed
    Form form = Form::Columns;
};
bool importFile(khost::Drawing& d, const std::string& path, const std::string& shownFile,
                Imported& done, std::string* error);

// The stored strings of an entity: its group-1000 items under the application Kestavor.
std::vector<const std::string*> storedTexts(const khost::Entity& e);
void storedTexts(const khost::Entity& e, std::vector<const std::string*>& out);

}  // namespace kvapp::sheet

#endif
