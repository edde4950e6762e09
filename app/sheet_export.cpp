// The export: the drawing's properties as a CSV sheet, one row per entity (columns) or one row
// per stored string (rows).
#include "app/sheet_parts.h"

#include "khost/dxf.h"
#include "khost/files.h"
#include "khost/text.h"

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

Columns findColumns(khost::Drawing& d) {
    Columns out;
    std::unordered_map<std::string_view, uint32_t> ids;  // name -> id, in order of first use
    std::vector<std::string_view> names;
    std::vector<size_t> seenBy;                          // id -> the last entity that used it
    std::unordered_map<uint64_t, uint64_t> edges;        // (id before, id after) -> first handle
    std::vector<uint32_t> order;
    std::vector<const std::string*> texts;
    size_t entity = 0;
    for (const auto& e : d.entities()) {
        if (e->erased) continue;
        storedTexts(*e, texts);
        if (texts.empty()) continue;
        ++entity;
        order.clear();
        auto where = [&] { return "entity " + hex(e->handle); };
        for (const std::string* t : texts) {
            const size_t eq = t->find('=');
            if (eq == std::string::npos)
                return out.whyNot = where() + " holds the text " + quoted(*t) + " without \"=\"", out;
            if (eq == 0) return out.whyNot = where() + " holds a property without a name (" + quoted(*t) + ")", out;
            const std::string_view name(t->data(), eq);
            if (eq + 1 == t->size())
                return out.whyNot = where() + " holds the property " + quoted(name) +
                                    " with an empty value, which an empty cell cannot tell from no property",
                       out;
            auto [it, added] = ids.try_emplace(name, static_cast<uint32_t>(names.size()));
            if (added) {
                names.push_back(name);
                seenBy.push_back(0);
            }
            if (seenBy[it->second] == entity)
                return out.whyNot = where() + " holds two properties named " + quoted(name), out;
            seenBy[it->second] = entity;
            order.push_back(it->second);
        }
        for (size_t i = 1; i < order.size(); ++i)
            edges.try_emplace(uint64_t(order[i - 1]) << 32 | order[i], e->handle);
    }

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
        out.whyNot = "entity " + hex(edges.at(uint64_t(a) << 32 | b)) + " has the property " + quoted(names[a]) +
                     " before " + quoted(names[b]) + ", other entities the other way round";
        out.names.clear();
        out.column.clear();
    }
    return out;
}

class SheetWriter {
public:
    SheetWriter(const std::function<bool(std::string_view)>& sink, Converter& toUtf8, std::string codePage)
        : sink_(sink), toUtf8_(toUtf8), codePage_(std::move(codePage)) {
        buf_.reserve(kPiece + 4096);
        buf_ = kBom;
    }

    // A cell of the drawing's text; false when it is no text of the code page.
    bool cell(std::string_view text) {
        if (!first_) buf_ += ',';
        first_ = false;
        if (toUtf8_.passesThrough(text.data(), text.size())) {
            put(text);
            return true;
        }
        auto utf8 = toUtf8_.convert(std::string(text));
        if (!utf8) return false;
        put(*utf8);
        return true;
    }
    void asciiCell(std::string_view text) {
        if (!first_) buf_ += ',';
        first_ = false;
        put(text);
    }
    void handleCell(uint64_t h) {
        if (!first_) buf_ += ',';
        first_ = false;
        std::string text = hex(h);
        if (looksLikeExponent(text)) buf_ += '\'';
        buf_ += text;
    }
    bool endRecord() {
        buf_ += "\r\n";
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
    void put(std::string_view utf8) {
        const bool guarded = looksLikeFormula(utf8) || (!utf8.empty() && utf8[0] == '\'');
        appendField(buf_, guarded ? std::string_view(guard(utf8)) : utf8);
    }

    const std::function<bool(std::string_view)>& sink_;
    Converter& toUtf8_;
    std::string codePage_;
    std::string buf_;
    bool first_ = true;
};

}  // namespace

bool writeSheet(khost::Drawing& d, Form form, const std::function<bool(std::string_view)>& sink,
                Exported& done, std::string* error) {
    done = Exported{};
    Converter toUtf8;
    const std::string codePage = khost::text::iconvName(d.codePage);
    if (!toUtf8.openFromCodePage(codePage, d.isDbcs(), "UTF-8")) {
        *error = "iconv cannot convert code page " + d.codePage + " to UTF-8";
        return false;
    }
    Columns columns;
    if (form != Form::Rows) {
        columns = findColumns(d);
        if (!columns.whyNot.empty()) {
            if (form == Form::Columns) {
                *error = "columns cannot carry the drawing's properties: " + columns.whyNot + kUseRows;
                return false;
            }
            done.whyRows = columns.whyNot;
            form = Form::Rows;
        }
    }
    done.form = form == Form::Auto ? Form::Columns : form;

    SheetWriter w(sink, toUtf8, d.codePage);
    bool sinkOk = true;
    w.asciiCell("handle"), w.asciiCell("type"), w.asciiCell("layer");
    if (done.form == Form::Rows) {
        w.asciiCell(kRowsColumn);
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
        if (e->erased) continue;
        storedTexts(*e, texts);
        if (texts.empty()) continue;
        ++done.entities;
        const std::string layer = e->layer();
        auto start = [&]() -> bool {
            w.handleCell(e->handle);
            w.cell(e->type);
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

bool exportFile(khost::Drawing& d, Form form, const std::string& path, const std::string& shownFile,
                Exported& done, std::string* error) try {
    // Pieces go to out; the first failure is kept, and the rest are not written.
    std::string writeError;
    auto writeTo = [&](std::FILE* out, std::string* why) {
        std::string sheetError;
        auto piece = [&](std::string_view p) {
            if (!writeError.empty()) return false;
            if (std::fwrite(p.data(), 1, p.size(), out) != p.size()) writeError = std::strerror(errno);
            return writeError.empty();
        };
        if (writeSheet(d, form, piece, done, &sheetError)) return true;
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
        // Written as drawings are: whole or not at all. A device or a pipe is written as it is.
        khost::files::ReplaceOptions options;
        options.specialFilesInPlace = true;
        ok = khost::files::replaceFile(path, writeTo, &why, options);
    }
    if (!ok) {
        *error = "cannot write " + shownFile + ": " + why;
        return false;
    }
    return true;
} catch (const std::bad_alloc&) {
    *error = "cannot write " + shownFile + ": not enough memory";
    return false;
}

}  // namespace kvapp::sheet
