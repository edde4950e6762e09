// The export: the drawing's properties as a CSV sheet, one row per entity (columns) or one row
// per stored string (rows).
#include "app/sheet_parts.h"

#include "khost/dxf.h"
#include "khost/files.h"
#include "khost/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <new>
#include <queue>
#include <unordered_map>

namespace kvapp::sheet {

using namespace parts;

namespace {

constexpr size_t kPiece = 1 << 20;  // the sheet goes to its sink in pieces of this size
constexpr const char kBom[] = "\xEF\xBB\xBF";
constexpr const char kUseRows[] = "; one row per property (--sheet rows, or PROPOUT Rows) carries everything";

// A handle such as 1E5 or 2E10 reads in a spreadsheet as a number in exponent form and comes
// back as 100000: it is written as text.
bool looksLikeExponent(std::string_view h) {
    size_t e = h.find('E');
    if (e == 0 || e == std::string_view::npos || e + 1 == h.size()) return false;
    for (size_t i = 0; i < h.size(); ++i)
        if (i != e && (h[i] < '0' || h[i] > '9')) return false;
    return true;
}

// The columns that carry every entity's properties in order, or why there are none.
struct Columns {
    std::vector<std::string_view> names;  // in column order
    std::unordered_map<std::string_view, uint32_t> column;
    std::string whyNot;
};

// each(visit) calls visit(tag, texts) for every entity with properties, in sheet order, until
// visit gives false; label(tag) names an entity in a message. The texts stay where they are
// while the columns are used.
template <class Each, class Label>
Columns findColumns(const Each& each, const Label& label) {
    Columns out;
    std::unordered_map<std::string_view, uint32_t> ids;  // name -> id, in order of first use
    std::vector<std::string_view> names;
    std::vector<size_t> seenBy;                          // id -> the last entity that used it
    std::unordered_map<uint64_t, uint64_t> edges;        // (id before, id after) -> first tag
    std::vector<uint32_t> order;
    size_t entity = 0;
    each([&](uint64_t tag, const std::vector<std::string_view>& texts) {
        ++entity;
        order.clear();
        auto where = [&] { return label(tag); };
        for (std::string_view t : texts) {
            const size_t eq = t.find('=');
            if (eq == std::string_view::npos)
                return out.whyNot = where() + " holds the text " + quoted(t) + " without \"=\"", false;
            if (eq == 0) return out.whyNot = where() + " holds a property without a name (" + quoted(t) + ")", false;
            const std::string_view name = t.substr(0, eq);
            if (eq + 1 == t.size())
                return out.whyNot = where() + " holds the property " + quoted(name) +
                                    " with an empty value, which an empty cell cannot tell from no property",
                       false;
            auto [it, added] = ids.try_emplace(name, static_cast<uint32_t>(names.size()));
            if (added) {
                names.push_back(name);
                seenBy.push_back(0);
            }
            if (seenBy[it->second] == entity)
                return out.whyNot = where() + " holds two properties named " + quoted(name), false;
            seenBy[it->second] = entity;
            order.push_back(it->second);
        }
        for (size_t i = 1; i < order.size(); ++i) edges.try_emplace(uint64_t(order[i - 1]) << 32 | order[i], tag);
        return true;
    });
    if (!out.whyNot.empty()) return out;

    // Names in an order that keeps every entity's, the first used first where there is a choice.
    const uint32_t n = static_cast<uint32_t>(names.size());
    std::vector<std::vector<uint32_t>> after(n);
    std::vector<uint32_t> before(n, 0);
    for (const auto& edge : edges) {
        after[edge.first >> 32].push_back(static_cast<uint32_t>(edge.first));
        ++before[static_cast<uint32_t>(edge.first)];
    }
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ready;
    for (uint32_t i = 0; i < n; ++i)
        if (before[i] == 0) ready.push(i);
    while (!ready.empty()) {
        uint32_t id = ready.top();
        ready.pop();
        out.column.emplace(names[id], static_cast<uint32_t>(out.names.size()));
        out.names.push_back(names[id]);
        for (uint32_t next : after[id])
            if (--before[next] == 0) ready.push(next);
    }
    if (out.names.size() < n) {
        // The names left each follow another one left: going back from one of them comes round
        // to a cycle, one of whose steps is named in the message.
        std::vector<uint32_t> back(n, UINT32_MAX);
        for (const auto& edge : edges) {
            uint32_t a = static_cast<uint32_t>(edge.first >> 32), b = static_cast<uint32_t>(edge.first);
            if (before[a] != 0 && before[b] != 0 && (back[b] == UINT32_MAX || a < back[b])) back[b] = a;
        }
        uint32_t at = 0;
        while (before[at] == 0) ++at;
        std::vector<bool> seen(n, false);
        while (!seen[at]) {
            seen[at] = true;
            at = back[at];
        }
        const uint32_t a = back[at], b = at;  // a step of the cycle: a before b
        out.whyNot = label(edges.at(uint64_t(a) << 32 | b)) + " has the property " + quoted(names[a]) +
                     " before " + quoted(names[b]) + ", other entities the other way round";
        out.names.clear();
        out.column.clear();
    }
    return out;
}

class SheetWriter {
public:
    // toUtf8: the drawing's texts to UTF-8; null where the texts are UTF-8 already (parts).
    SheetWriter(const std::function<bool(std::string_view)>& sink, Converter* toUtf8, std::string codePage, bool plain)
        : sink_(sink), toUtf8_(toUtf8), codePage_(std::move(codePage)), end_(plain ? "\n" : "\r\n") {
        buf_.reserve(kPiece + 4096);
        if (!plain) buf_ = kBom;
    }

    // A cell of the drawing's text; false when it is no text of the code page.
    bool cell(std::string_view text) {
        separate();
        if (toUtf8_ == nullptr || toUtf8_->passesThrough(text.data(), text.size())) {
            put(text);
            return true;
        }
        auto utf8 = toUtf8_->convert(std::string(text));
        if (!utf8) return false;
        put(*utf8);
        return true;
    }
    // A cell of UTF-8 text.
    void utf8Cell(std::string_view text) {
        separate();
        put(text);
    }
    // The type of an entity, which the import compares with the entity's: a type whose bytes are
    // no text of the code page (a file's) shows those bytes as U+FFFD, as the import compares.
    void typeCell(std::string_view type) {
        separate();
        put(toUtf8_ == nullptr ? std::string(type) : shownType(*toUtf8_, type));
    }
    void handleCell(uint64_t h) { handleText(hex(h)); }
    void handleText(std::string_view text) {
        separate();
        if (looksLikeExponent(text)) buf_ += '\'';
        buf_ += text;
    }
    bool endRecord() {
        buf_ += end_;
        first_ = true;
        if (buf_.size() < kPiece) return true;
        return flush();
    }
    bool flush() {
        bool ok = buf_.empty() || sink_(buf_);
        buf_.clear();
        return ok;
    }
    std::string badText(const khost::Entity& e, const std::string& what) const {
        return "entity " + hex(e.handle) + ": " + what + " holds bytes that are no text of code page " + codePage_;
    }

private:
    void separate() {
        if (!first_) buf_ += ',';
        first_ = false;
    }
    void put(std::string_view utf8) {
        const bool guarded = looksLikeFormula(utf8) || (!utf8.empty() && utf8[0] == '\'');
        appendField(buf_, guarded ? std::string_view(guard(utf8)) : utf8);
    }

    const std::function<bool(std::string_view)>& sink_;
    Converter* toUtf8_;
    std::string codePage_;
    const char* end_;
    std::string buf_;
    bool first_ = true;
};

bool plainFor(const ExportOptions& options) { return options.layout == Layout::Plain; }

// The form and layout written, into done: rows where the columns found cannot carry the
// properties (whose: the drawing's or the drawings'), refused where columns were asked for.
bool settleForm(Form form, const Columns& columns, const ExportOptions& options, const char* whose, Exported& done,
                std::string* error) {
    if (form != Form::Rows && !columns.whyNot.empty()) {
        if (form == Form::Columns) {
            *error = std::string("columns cannot carry the ") + whose + " properties: " + columns.whyNot + kUseRows;
            return false;
        }
        done.whyRows = columns.whyNot;
        form = Form::Rows;
    }
    done.form = form == Form::Auto ? Form::Columns : form;
    done.plain = plainFor(options);
    return true;
}

}  // namespace

bool writeSheet(khost::Drawing& d, const ExportOptions& options, const std::function<bool(std::string_view)>& sink,
                Exported& done, std::string* error, const Filter& only) {
    done = Exported{};
    Form form = options.form;
    Converter toUtf8;
    const std::string codePage = khost::text::iconvName(d.codePage);
    if (!toUtf8.openFromCodePage(codePage, d.isDbcs(), "UTF-8")) {
        *error = "iconv cannot convert code page " + d.codePage + " to UTF-8";
        return false;
    }
    Columns columns;
    if (form != Form::Rows) {
        columns = findColumns(
            [&d, &only](const auto& visit) {
                std::vector<const std::string*> stored;
                std::vector<std::string_view> texts;
                for (const auto& e : d.entities()) {
                    if (e->erased || (only && !only(*e))) continue;
                    storedTexts(*e, stored);
                    if (stored.empty()) continue;
                    texts.assign(stored.size(), std::string_view());
                    for (size_t i = 0; i < stored.size(); ++i) texts[i] = *stored[i];
                    if (!visit(e->handle, texts)) return;
                }
            },
            [](uint64_t handle) { return "entity " + hex(handle); });
    }
    if (!settleForm(form, columns, options, "drawing's", done, error)) return false;

    SheetWriter w(sink, &toUtf8, d.codePage, done.plain);
    const bool withDrawing = !options.drawing.empty();
    bool sinkOk = true;
    if (withDrawing) w.utf8Cell(kDrawingColumn);
    w.utf8Cell("handle"), w.utf8Cell("type"), w.utf8Cell("layer");
    if (done.form == Form::Rows) {
        w.utf8Cell(kRowsColumn);
    } else {
        for (std::string_view name : columns.names)
            if (!w.cell(name)) {
                *error = "the property name " + quoted(name) + " holds bytes that are no text of code page " + d.codePage;
                return false;
            }
    }
    sinkOk = w.endRecord();

    std::vector<std::string_view> cells(columns.names.size());
    std::vector<const std::string*> texts;
    for (const auto& e : d.entities()) {
        if (!sinkOk) break;
        if (e->erased || (only && !only(*e))) continue;
        storedTexts(*e, texts);
        if (texts.empty()) continue;
        ++done.entities;
        const std::string layer = e->layer();
        auto start = [&]() -> bool {
            if (withDrawing) w.utf8Cell(options.drawing);
            w.handleCell(e->handle);
            w.typeCell(e->type);
            if (!w.cell(layer)) return *error = w.badText(*e, "its layer name"), false;
            return true;
        };
        if (done.form == Form::Rows) {
            for (size_t i = 0; i < texts.size(); ++i) {
                if (!start()) return false;
                if (!w.cell(*texts[i])) return *error = w.badText(*e, "property " + std::to_string(i + 1)), false;
                if (!(sinkOk = w.endRecord())) break;
            }
            continue;
        }
        if (!start()) return false;
        std::fill(cells.begin(), cells.end(), std::string_view());
        for (const std::string* t : texts) {
            const size_t eq = t->find('=');
            cells[columns.column.at(std::string_view(t->data(), eq))] = std::string_view(*t).substr(eq + 1);
        }
        for (size_t c = 0; c < cells.size(); ++c)
            if (!w.cell(cells[c]))
                return *error = w.badText(*e, "the value of " + quoted(columns.names[c])), false;
        sinkOk = w.endRecord();
    }
    if (sinkOk) sinkOk = w.flush();
    if (!sinkOk) {
        *error = "the sheet could not be written";
        return false;
    }
    return true;
}

bool isWorkbookName(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string_view ext = std::string_view(path).substr(dot + 1);
    for (const char* w : {"xlsx", "xlsm", "xlsb", "xltx", "xls", "ods", "ots", "fods", "numbers"})
        if (sameWord(ext, w)) return true;
    return false;
}

Layout layoutFor(const std::string& path) {
    if (path == "/dev/stdout" || path == "-") return Layout::Plain;
#if !defined(_WIN32)
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)))
        return Layout::Plain;
#endif
    return Layout::Spreadsheet;
}

namespace {

using Sink = std::function<bool(std::string_view)>;

// Writes a sheet through write to the file at path, as exportFile does: whole or not at all, as
// drawings are written; a device or a pipe is written as it is.
bool toFile(const ExportOptions& options, const std::string& path, const std::string& shownFile, std::string* error,
            const std::function<bool(const ExportOptions&, const Sink&, std::string*)>& write) {
    if (isWorkbookName(path)) {
        *error = "cannot write " + shownFile +
                 ": the sheet is CSV, not a workbook; name it .csv (every spreadsheet opens it, and saves it back "
                 "as CSV UTF-8)";
        return false;
    }
    ExportOptions resolved = options;
    if (resolved.layout == Layout::Auto) resolved.layout = layoutFor(path);
    // Pieces go to out; the first failure is kept, and the rest are not written.
    std::string writeError;
    auto writeTo = [&](std::FILE* out, std::string* why) {
        std::string sheetError;
        auto piece = [&](std::string_view p) {
            if (!writeError.empty()) return false;
            if (std::fwrite(p.data(), 1, p.size(), out) != p.size()) writeError = std::strerror(errno);
            return writeError.empty();
        };
        if (write(resolved, piece, &sheetError)) return true;
        *why = writeError.empty() ? sheetError : writeError;
        return false;
    };
    std::string why;
    bool ok;
    if (path == "/dev/stdout") {
        // The program's own standard output, in order with what it prints.
        ok = writeTo(stdout, &why);
        if (ok && std::fflush(stdout) != 0) ok = false, why = std::strerror(errno);
    } else {
        khost::files::ReplaceOptions replace;
        replace.specialFilesInPlace = true;
        ok = khost::files::replaceFile(path, writeTo, &why, replace);
    }
    if (!ok) {
        *error = "cannot write " + shownFile + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

bool exportFile(khost::Drawing& d, const ExportOptions& options, const std::string& path,
                const std::string& shownFile, Exported& done, std::string* error, const Filter& only) try {
    return toFile(options, path, shownFile, error, [&](const ExportOptions& o, const auto& sink, std::string* why) {
        return writeSheet(d, o, sink, done, why, only);
    });
} catch (const std::bad_alloc&) {
    *error = "cannot write " + shownFile + ": not enough memory";
    return false;
}

// ---------------------------------------------------------------------------------------------
// Several drawings

namespace {

// One entity of a part: its cells as UTF-8 text, the guards taken off.
struct PartEntity {
    std::string drawing, handle, type, layer;
    std::vector<std::string> texts;
};

// where names the part in messages.
bool readPart(std::string_view text, const std::string& where, std::vector<PartEntity>& out, std::string* error) {
    CsvReader reader(text);
    std::vector<std::string> fields;
    auto fail = [&](size_t line, const std::string& what) {
        *error = where + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    if (!reader.next(fields) || fields.size() != 5 || fields[0] != kDrawingColumn || fields[4] != kRowsColumn)
        return fail(reader.error().empty() ? 1 : reader.errorLine(),
                    reader.error().empty() ? std::string("expected the header drawing,handle,type,layer,") + kRowsColumn
                                           : reader.error());
    std::unordered_map<std::string, size_t> at;  // drawing and handle -> its entity
    while (reader.next(fields)) {
        if (fields.size() == 1 && fields[0].empty()) continue;
        if (fields.size() != 5) return fail(reader.line(), std::to_string(fields.size()) + " fields where the header has 5");
        std::string handle = fields[1];
        if (!handle.empty() && handle[0] == '\'') handle.erase(0, 1);
        std::string drawing = unguard(fields[0]);
        const std::string key = drawing + '\0' + handle;
        auto [it, added] = at.try_emplace(key, out.size());
        if (added) out.push_back(PartEntity{std::move(drawing), handle, unguard(fields[2]), unguard(fields[3]), {}});
        out[it->second].texts.push_back(unguard(fields[4]));
    }
    if (!reader.error().empty()) return fail(reader.errorLine(), reader.error());
    return true;
}

bool writeMerged(const std::vector<PartEntity>& entities, const ExportOptions& options,
                 const std::function<bool(std::string_view)>& sink, Exported& done, std::string* error) {
    Form form = options.form;
    Columns columns;
    if (form != Form::Rows) {
        columns = findColumns(
            [&entities](const auto& visit) {
                std::vector<std::string_view> texts;
                for (size_t i = 0; i < entities.size(); ++i) {
                    texts.assign(entities[i].texts.begin(), entities[i].texts.end());
                    if (!visit(i, texts)) return;
                }
            },
            [&entities](uint64_t i) { return entities[i].drawing + ": entity " + entities[i].handle; });
    }
    if (!settleForm(form, columns, options, "drawings'", done, error)) return false;
    SheetWriter w(sink, nullptr, "UTF-8", done.plain);
    w.utf8Cell(kDrawingColumn), w.utf8Cell("handle"), w.utf8Cell("type"), w.utf8Cell("layer");
    if (done.form == Form::Rows) w.utf8Cell(kRowsColumn);
    else
        for (std::string_view name : columns.names) w.utf8Cell(name);
    bool ok = w.endRecord();
    std::vector<std::string_view> cells(columns.names.size());
    for (const PartEntity& e : entities) {
        if (!ok) break;
        ++done.entities;
        auto start = [&] {
            w.utf8Cell(e.drawing);
            w.handleText(e.handle);
            w.utf8Cell(e.type);
            w.utf8Cell(e.layer);
        };
        if (done.form == Form::Rows) {
            for (const std::string& t : e.texts) {
                start();
                w.utf8Cell(t);
                if (!(ok = w.endRecord())) break;
            }
            continue;
        }
        start();
        std::fill(cells.begin(), cells.end(), std::string_view());
        for (const std::string& t : e.texts) {
            const size_t eq = t.find('=');
            cells[columns.column.at(std::string_view(t).substr(0, eq))] = std::string_view(t).substr(eq + 1);
        }
        for (std::string_view c : cells) w.utf8Cell(c);
        ok = w.endRecord();
    }
    if (ok) ok = w.flush();
    if (!ok) *error = "the sheet could not be written";
    return ok;
}

}  // namespace

bool mergeParts(const std::vector<std::string>& parts, const ExportOptions& options,
                const std::function<bool(std::string_view)>& sink, Exported& done, std::string* error) {
    done = Exported{};
    std::vector<PartEntity> entities;
    for (size_t i = 0; i < parts.size(); ++i)
        if (!readPart(parts[i], "part " + std::to_string(i + 1), entities, error)) return false;
    return writeMerged(entities, options, sink, done, error);
}

bool exportParts(const std::vector<std::string>& partFiles, const ExportOptions& options, const std::string& path,
                 const std::string& shownFile, Exported& done, std::string* error) try {
    done = Exported{};
    std::vector<PartEntity> entities;
    for (size_t i = 0; i < partFiles.size(); ++i) {
        std::string text, why;
        if (!readFile(partFiles[i], text, &why)) {
            *error = "cannot read " + partFiles[i] + ": " + why;
            return false;
        }
        if (!readPart(text, partFiles[i], entities, error)) return false;
    }
    return toFile(options, path, shownFile, error, [&](const ExportOptions& o, const auto& sink, std::string* why) {
        return writeMerged(entities, o, sink, done, why);
    });
} catch (const std::bad_alloc&) {
    *error = "cannot write " + shownFile + ": not enough memory";
    return false;
}

}  // namespace kvapp::sheet
