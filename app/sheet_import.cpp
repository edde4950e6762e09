// The import: a sheet read and checked whole against the drawing, then each changed entity's
// properties set, all or nothing.
#include "app/sheet_parts.h"

#include "khost/dxf.h"
#include "khost/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace kvapp::sheet {

using namespace parts;

namespace {

// What kind of workbook the text is, by its signature, or null: xlsx and ods files are zip
// archives, xls files OLE compound documents.
const char* workbookKind(std::string_view text) {
    if (text.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return "a workbook (xlsx or ods)";
    if (text.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return "an Excel 97-2003 workbook (xls)";
    return nullptr;
}

std::string notASheet(const char* what) {
    return std::string("this is ") + what +
           ", not a CSV sheet; save it as CSV UTF-8 (in Excel \"CSV UTF-8\", in LibreOffice \"Text CSV\" with the "
           "character set Unicode (UTF-8)) and import that";
}

class Planner {
public:
    Planner(khost::Drawing& d, const std::string& file, Plan& plan, const std::string& drawing)
        : d_(d), file_(file), plan_(plan), wanted_(drawing.empty() ? d.path : drawing) {}

    bool run(std::string_view text, std::string* error) {
        error_ = error;
        const std::string codePage = khost::text::iconvName(d_.codePage);
        if (!toCodePage_.openToCodePage("UTF-8", codePage, d_.isDbcs())) {
            *error = file_ + ": iconv cannot convert UTF-8 to code page " + d_.codePage;
            return false;
        }
        if (const char* what = workbookKind(text)) return fail(0, notASheet(what));
        CsvReader reader(text);
        std::vector<std::string> fields;
        if (!reader.next(fields)) {
            if (!reader.error().empty()) return fail(reader.errorLine(), reader.error());
            return fail(0, "the file is empty; a sheet begins with the header handle,type,layer");
        }
        // A sheet of several drawings: its first column names each row's drawing, and only the
        // rows of this one are read.
        if (!fields.empty() && sameWord(fields[0], kDrawingColumn)) {
            plan_.severalDrawings = true;
            shift_ = 1;
            fields.erase(fields.begin());
            if (wanted_.empty())
                return fail(reader.line(), "the sheet lists several drawings (column " + std::string(kDrawingColumn) +
                                               "), and this drawing has no file name to find its rows by");
        }
        if (!header(reader.line(), fields)) return false;

        changeOf_.assign(d_.entities().size(), 0);
        while (reader.next(fields)) {
            if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
            if (shift_ != 0) {
                if (fields.size() != headerShown_.size() + 1) return fieldCount(reader.line(), fields.size());
                if (!isWanted(unguard(fields[0]))) continue;
                fields.erase(fields.begin());
            }
            if (!record(reader.line(), fields)) return false;
        }
        if (!reader.error().empty()) return fail(reader.errorLine(), reader.error());
        group();
        return compare();
    }

private:
    bool fail(size_t line, const std::string& what) {
        *error_ = file_ + (line ? ":" + std::to_string(line) : std::string()) + ": " + what;
        return false;
    }

    std::string columnName(size_t i) const {
        return "column " + std::to_string(i + 1 + shift_) + " (" + quoted(headerShown_[i]) + ")";
    }

    bool fieldCount(size_t line, size_t fields) {
        return fail(line, std::to_string(fields) + " fields where the header has " +
                              std::to_string(headerShown_.size() + shift_));
    }

    // The drawing cell names this drawing; the last answer is kept, as rows of one drawing
    // stand together.
    bool isWanted(const std::string& cell) {
        if (cell != lastCell_) {
            lastCell_ = cell;
            lastWanted_ = sameDrawing(cell, wanted_);
        }
        return lastWanted_;
    }

    // The entity's type as the sheet shows it: itself where it is ASCII, as the export wrote it.
    bool sameType(const std::string& cell, const std::string& type) {
        if (std::all_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return sameWord(cell, type);
        if (!toUtf8Open_) {
            toUtf8Open_ = true;
            if (!toUtf8_.openFromCodePage(khost::text::iconvName(d_.codePage), d_.isDbcs(), "UTF-8")) return false;
        }
        return sameWord(cell, shownType(toUtf8_, type));
    }

    // A cell's text in the drawing's code page, checked: UTF-8, no NUL.
    bool toCodePage(size_t line, size_t column, const std::string& utf8, std::string& out) {
        if (!khost::text::isUtf8(utf8))
            return fail(line, columnName(column) + " is not UTF-8 text (save the sheet as CSV UTF-8)");
        if (utf8.find('\0') != std::string::npos)
            return fail(line, columnName(column) + " holds a NUL character, which no property can hold");
        // A character the code page lacks becomes its escape \U+XXXX, as the CAD program holds it.
        auto converted = convert(toCodePage_, utf8);
        if (!converted) return fail(line, columnName(column) + " is not UTF-8 text (save the sheet as CSV UTF-8)");
        out = std::move(*converted);
        return true;
    }

    bool header(size_t line, const std::vector<std::string>& fields) {
        static const char* const kFirst[] = {"handle", "type", "layer"};
        for (const std::string& f : fields) headerShown_.push_back(shown(toCodePage_, f));
        for (size_t i = 0; i < 3; ++i) {
            if (i < fields.size() && sameWord(fields[i], kFirst[i])) continue;
            // What a spreadsheet saves where its list separator is not the comma, or as
            // "Unicode": said so, since the header is there, only written otherwise.
            const std::string& first = fields.empty() ? std::string() : fields[0];
            for (const char* sep : {";", "\t"})
                if (first.size() > 6 && sameWord(first.substr(0, 6), "handle") && first.substr(6, 1) == sep)
                    return fail(line, std::string("the fields are separated by ") + (*sep == ';' ? "\";\"" : "tabs") +
                                          "; save the sheet as CSV with the comma as the separator");
            if (first.compare(0, 2, "\xFF\xFE") == 0 || first.compare(0, 2, "\xFE\xFF") == 0)
                return fail(line, "the sheet is UTF-16 text; save it as CSV UTF-8");
            return fail(line, "expected the header handle,type,layer followed by the property "
                              "columns (or by " + std::string(kRowsColumn) + ")");
        }
        if (fields.size() == 4 && sameWord(fields[3], kRowsColumn)) {
            plan_.form = Form::Rows;
            return true;
        }
        plan_.form = Form::Columns;
        std::unordered_map<std::string, size_t> seen;
        for (size_t i = 3; i < fields.size(); ++i) {
            std::string name = unguard(fields[i]);
            if (name.empty()) return fail(line, "column " + std::to_string(i + 1 + shift_) + " has no property name");
            if (name.find('=') != std::string::npos)
                return fail(line, columnName(i) + " cannot name a property: a name holds no \"=\"");
            auto [it, added] = seen.emplace(name, i);
            if (!added)
                return fail(line, columnName(i) + " repeats the property name of column " +
                                      std::to_string(it->second + 1 + shift_));
            std::string inCodePage;
            if (!toCodePage(line, i, name, inCodePage)) return false;
            names_.push_back(inCodePage + "=");
        }
        return true;
    }

    bool record(size_t line, std::vector<std::string>& fields) {
        if (fields.size() != headerShown_.size()) return fieldCount(line, fields.size());
        // The handle, without the apostrophe that keeps a spreadsheet from reading it as a number.
        std::string_view h = fields[0];
        if (!h.empty() && h[0] == '\'') h.remove_prefix(1);
        const std::optional<uint64_t> parsed = khost::text::parseHandle(h);
        if (!parsed || *parsed == 0) return fail(line, quoted(shown(toCodePage_, fields[0])) + " is no entity handle");
        const uint64_t handle = *parsed;
        khost::Entity* e = d_.entityByHandle(handle);
        if (e == nullptr || e->erased) return fail(line, "no entity has the handle " + hex(handle));
        const std::string type = unguard(fields[1]);
        if (!sameType(type, e->type))
            return fail(line, "entity " + hex(handle) + " is a " + e->type + ", the sheet says " +
                                  quoted(shown(toCodePage_, type)));

        uint32_t& slot = changeOf_[e->id - 1];
        if (slot != 0 && plan_.form == Form::Columns)
            return fail(line, "entity " + hex(handle) + " is listed again (first on line " +
                                  std::to_string(plan_.changes[slot - 1].line) + ")");
        if (slot == 0) {
            plan_.changes.push_back(Plan::Change{});
            plan_.changes.back().entity = e;
            plan_.changes.back().line = line;
            slot = static_cast<uint32_t>(plan_.changes.size());
        }
        const uint32_t change = slot - 1;

        if (plan_.form == Form::Rows) return addText(line, change, std::string(), 3, unguard(fields[3]));
        for (size_t i = 3; i < fields.size(); ++i) {
            if (fields[i].empty()) continue;  // no such property
            if (!addText(line, change, names_[i - 3], i, unguard(fields[i]))) return false;
        }
        return true;
    }

    bool addText(size_t line, uint32_t change, const std::string& prefix, size_t column, const std::string& utf8) {
        if (!toCodePage(line, column, utf8, converted_)) return false;
        const size_t length = prefix.size() + converted_.size();
        if (length > khost::kMaxXDataString) {
            std::string text = prefix + converted_;
            std::string name = text.substr(0, std::min(text.find('='), text.size()));
            return fail(line, "the property " + quoted(name) + " takes " + std::to_string(length) +
                                  " bytes in code page " + d_.codePage + "; a property holds at most " +
                                  std::to_string(khost::kMaxXDataString));
        }
        pending_.push_back({change, plan_.arena.size(), static_cast<uint32_t>(length)});
        plan_.arena += prefix;
        plan_.arena += converted_;
        return true;
    }

    // The texts of each entity together, in the order the sheet gives them.
    void group() {
        std::vector<size_t> start(plan_.changes.size() + 1, 0);
        for (const Pending& p : pending_) ++start[p.change + 1];
        for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        for (size_t i = 0; i < plan_.changes.size(); ++i) plan_.changes[i].first = start[i];
        plan_.texts.resize(pending_.size());
        for (const Pending& p : pending_) {
            Plan::Change& c = plan_.changes[p.change];
            plan_.texts[c.first + c.count++] = {p.offset, p.length};
        }
        pending_.clear();
        pending_.shrink_to_fit();
    }

    // What changes, and whether the host can store it.
    bool compare() {
        for (Plan::Change& c : plan_.changes) {
            const auto current = storedTexts(*c.entity);
            bool same = current.size() == c.count;
            for (uint32_t i = 0; same && i < c.count; ++i) same = *current[i] == plan_.text(c, i);
            if (same) continue;
            c.write = true;
            ++plan_.writes;
            const std::string where = "entity " + hex(c.entity->handle);
            const std::string layer = c.entity->layer();
            if (d_.isLayerLocked(layer))
                return fail(c.line, where + " is on the locked layer " + quoted(layer) +
                                        "; unlock the layer to change its properties");
            c.viaModule = c.count > 0;
            size_t mine = c.count > 0 ? 2 + sizeof khost::kPropertyApp - 1 : 0;
            for (uint32_t i = 0; i < c.count; ++i) {
                std::string_view t = plan_.text(c, i);
                mine += 2 + t.size();
                if (t.find('=') == std::string_view::npos) c.viaModule = false;
            }
            size_t total = c.entity->xdataSize() + mine;
            if (total > khost::kMaxXDataSize) {
                // Exactly: the entity's extended data without its present properties.
                khost::Entity held;
                for (const khost::XData& x : c.entity->xdata)
                    if (isApp(x.app)) held.xdata.push_back(x);
                total = c.entity->xdataSize() - held.xdataSize() + mine;
            }
            if (total > khost::kMaxXDataSize)
                return fail(c.line, where + " would hold " + std::to_string(total) +
                                        " bytes of extended data; an entity holds at most " + std::to_string(khost::kMaxXDataSize));
        }
        return true;
    }

    struct Pending {
        uint32_t change;
        size_t offset;
        uint32_t length;
    };

    khost::Drawing& d_;
    std::string file_;
    Plan& plan_;
    std::string wanted_;     // the drawing whose rows a sheet of several drawings gives
    size_t shift_ = 0;       // 1 where the sheet begins with the drawing column
    std::string lastCell_;
    bool lastWanted_ = false;
    Converter toUtf8_;       // opened for the first type beyond ASCII
    bool toUtf8Open_ = false;
    std::string* error_ = nullptr;
    Converter toCodePage_;
    std::vector<std::string> headerShown_;  // the header's cells, for messages
    std::vector<std::string> names_;        // columns form: "name=" of each property column
    std::vector<uint32_t> changeOf_;        // entity id - 1 -> its change + 1, 0 when not listed
    std::vector<Pending> pending_;
    std::string converted_;
};

bool holds(const khost::Entity& e, const Plan& plan, const Plan::Change& c) {
    const auto now = storedTexts(e);
    if (now.size() != c.count) return false;
    for (uint32_t i = 0; i < c.count; ++i)
        if (*now[i] != plan.text(c, i)) return false;
    return true;
}

// The entity's properties replaced by the texts through the host's entity modification, as the
// module writes them: -3, the application, one group-1000 string per text.
bool modifyDirectly(khost::Drawing& d, const ads_name name, const Plan& plan, const Plan::Change& c) {
    if (acdbRegApp(khost::kPropertyApp) != RTNORM && !d.isAppRegistered(khost::kPropertyApp)) return false;
    resbuf* head = acutBuildList(-1, name, -3, 1001, khost::kPropertyApp, 0);
    if (head == nullptr) return false;
    resbuf* tail = head;
    while (tail->rbnext != nullptr) tail = tail->rbnext;
    for (uint32_t i = 0; i < c.count; ++i) {
        const std::string text(plan.text(c, i));
        tail->rbnext = acutBuildList(1000, text.c_str(), 0);
        if (tail->rbnext == nullptr) {
            acutRelRb(head);
            return false;
        }
        tail = tail->rbnext;
    }
    const int status = acdbEntMod(head);
    acutRelRb(head);
    return status == RTNORM;
}

// What the entities written had before: put back through acdbEntMod, as any change of an entity
// is made, so that whatever follows the drawing's changes sees the import taken back too.
class Restorer {
public:
    Restorer() = default;
    ~Restorer() { release(); }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

    void reserve(size_t n) { kept_.reserve(n); }

    // Keeps the entity's properties before it is written: the application's data, to put back
    // and to check the result by; none where the entity has none (the application alone puts that
    // back, removing what the write added). Data of anything but texts (group 1000), which the
    // module never writes, is kept as acdbEntGetX shows it too, as the chain that puts it back.
    // False when the host could not make that chain.
    bool keep(khost::Entity& e, const ads_name name) {
        auto mine = std::find_if(e.xdata.begin(), e.xdata.end(), [](const khost::XData& x) { return isApp(x.app); });
        if (mine == e.xdata.end()) {
            kept_.push_back(Kept{&e, nullptr, std::nullopt});
            return true;
        }
        if (std::all_of(mine->items.begin(), mine->items.end(), [](const khost::Group& g) {
                return g.code == 1000 && std::holds_alternative<std::string>(g.value);
            })) {
            kept_.push_back(Kept{&e, nullptr, *mine});
            return true;
        }
        resbuf* apps = acutBuildList(RTSTR, khost::kPropertyApp, RTNONE);
        if (apps == nullptr) return false;
        resbuf* chain = acdbEntGetX(name, apps);
        acutRelRb(apps);
        if (chain == nullptr) return false;
        // The definition groups between the name and -3 stay as they are: cut them out.
        resbuf* last = chain;
        while (last->rbnext != nullptr && last->rbnext->restype != -3) last = last->rbnext;
        resbuf* definition = chain->rbnext;
        if (definition != last->rbnext) {
            chain->rbnext = last->rbnext;
            last->rbnext = nullptr;
            acutRelRb(definition);
        }
        try {
            kept_.push_back(Kept{&e, chain, *mine});
        } catch (...) {
            acutRelRb(chain);
            throw;
        }
        return true;
    }

    // Every entity kept, last written first. Where the host refuses to put back what the entity
    // held (a text over 255 bytes or outside the code page that it kept from its file, which
    // acdbEntMod takes only while the entity still holds it), the application's data is put back
    // as it was directly: the import never leaves an entity half changed.
    void putBack(khost::Drawing& d) {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            khost::Entity& e = *it->entity;
            resbuf* chain = it->chain != nullptr ? it->chain : textsChain(d, e, it->xdata);
            const bool taken = chain != nullptr && acdbEntMod(chain) == RTNORM;
            if (chain != it->chain) acutRelRb(chain);
            auto mine = std::find_if(e.xdata.begin(), e.xdata.end(), [](const khost::XData& x) { return isApp(x.app); });
            if (!it->xdata) {
                if (mine != e.xdata.end()) e.xdata.erase(mine);
                continue;
            }
            if (taken && mine != e.xdata.end() && sameXData(*mine, *it->xdata)) continue;
            if (mine != e.xdata.end()) *mine = std::move(*it->xdata);
            else e.xdata.push_back(std::move(*it->xdata));
        }
        release();
    }

private:
    // The chain that gives the entity back the application's texts (none: removes its data).
    static resbuf* textsChain(khost::Drawing& d, const khost::Entity& e, const std::optional<khost::XData>& texts) {
        ads_name name;
        d.nameOf(e, name);
        resbuf* head = acutBuildList(-1, name, -3, 1001, texts ? texts->app.c_str() : khost::kPropertyApp, 0);
        resbuf* tail = head;
        while (tail != nullptr && tail->rbnext != nullptr) tail = tail->rbnext;
        if (texts)
            for (const khost::Group& g : texts->items) {
                if (tail == nullptr) break;
                tail->rbnext = acutBuildList(1000, std::get<std::string>(g.value).c_str(), 0);
                if (tail->rbnext == nullptr) {
                    acutRelRb(head);
                    return nullptr;
                }
                tail = tail->rbnext;
            }
        return head;
    }

    struct Kept {
        khost::Entity* entity;
        resbuf* chain;                       // the chain from acdbEntGetX, for data not texts alone
        std::optional<khost::XData> xdata;   // the application's data it had
    };

    void release() {
        for (Kept& k : kept_) acutRelRb(k.chain);
        kept_.clear();
    }

    static bool sameValue(const khost::Group::Value& a, const khost::Group::Value& b) {
        if (a.index() != b.index()) return false;
        return std::visit(
            [&b](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                const T& y = std::get<T>(b);
                if constexpr (std::is_same_v<T, std::monostate>) return true;
                else if constexpr (std::is_same_v<T, khost::Point3>) return x.x == y.x && x.y == y.y && x.z == y.z;
                else if constexpr (std::is_same_v<T, khost::HandleRef>) return x.handle == y.handle;
                else return x == y;
            },
            a);
    }
    static bool sameXData(const khost::XData& a, const khost::XData& b) {
        if (a.app != b.app || a.items.size() != b.items.size()) return false;
        for (size_t k = 0; k < a.items.size(); ++k)
            if (a.items[k].code != b.items[k].code || !sameValue(a.items[k].value, b.items[k].value)) return false;
        return true;
    }

    std::vector<Kept> kept_;
};

// The error lines among what a module function printed: its notice lines say nothing of why.
std::string errorLines(const std::string& printed) {
    std::string out;
    size_t from = 0;
    while (from < printed.size()) {
        size_t end = printed.find('\n', from);
        if (end == std::string::npos) end = printed.size();
        std::string_view line(printed.data() + from, end - from);
        if (line.rfind("error", 0) == 0 || line.rfind("; error", 0) == 0) {
            if (!out.empty()) out += "; ";
            out += line;
        }
        from = end + 1;
    }
    return out;
}

}  // namespace

bool planImport(khost::Drawing& d, std::string_view text, const std::string& shownFile, Plan& plan,
                std::string* error, const std::string& drawing) {
    plan = Plan{};
    return Planner(d, shownFile, plan, drawing).run(text, error);
}

bool applyImport(khost::Drawing& d, const Plan& plan, const std::string& shownFile, std::string* error) {
    if (plan.writes == 0) return true;
    khost::Host& host = khost::host();
    if (!host.isDefined("PROP-SETLIST")) {
        *error = shownFile + ": the property module is not loaded (PROP-SETLIST is not defined); nothing was changed";
        return false;
    }
    // Each entity's properties before its write, so that a failure puts back all written.
    Restorer before;
    khost::HeldOutput held;  // the module's notice lines of each call, shown only for a failure
    try {
        before.reserve(plan.writes);
        for (const Plan::Change& c : plan.changes) {
            if (!c.write) continue;
            khost::Entity* e = c.entity;
            ads_name name;
            d.nameOf(*e, name);
            if (!before.keep(*e, name)) throw std::bad_alloc();
            bool ok;
            if (c.viaModule) {
                std::vector<khost::lisp::Value> pairs;
                pairs.reserve(c.count);
                for (uint32_t i = 0; i < c.count; ++i) {
                    std::string_view t = plan.text(c, i);
                    const size_t eq = t.find('=');
                    pairs.push_back(khost::lisp::Value::ofList(
                        {khost::lisp::Value::ofStr(std::string(t.substr(0, eq))),
                         khost::lisp::Value::ofStr(std::string(t.substr(eq + 1)))}));
                }
                khost::CallResult r = host.callFunction(
                    "PROP-SETLIST", {khost::lisp::Value::ofEName(name), khost::lisp::Value::ofList(std::move(pairs))});
                ok = r.defined && r.value && !r.value->isNil();
            } else {
                ok = modifyDirectly(d, name, plan, c);
            }
            std::string printed = held.take();
            if (ok && holds(*e, plan, c)) continue;

            before.putBack(d);
            const std::string why = errorLines(printed);
            *error = shownFile + ":" + std::to_string(c.line) + ": " +
                     (c.viaModule ? "PROP-SETLIST" : "the host") + " did not store the properties of entity " +
                     hex(e->handle) + (ok ? " as given" : "") + (why.empty() ? std::string() : " (" + why + ")") +
                     "; nothing was changed";
            return false;
        }
    } catch (const std::bad_alloc&) {
        before.putBack(d);
        *error = shownFile + ": not enough memory to set the properties; nothing was changed";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// What an import changes

namespace {

// A text as a key of the comparison: the name of "name=value", the whole of a text without "=".
struct Split {
    std::string_view key, value;
    bool bare;
};
Split split(std::string_view t) {
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return {t, {}, true};
    return {t.substr(0, eq), t.substr(eq + 1), false};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number: [+-]digits[.digits][e[+-]digits], the digits on one side of the point
// at least.
bool decimal(std::string_view s, double* value) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    if (i != s.size()) return false;
    const std::string text(s);
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// d/d or d-d with one or two digits each: what a spreadsheet reads as a day and a month.
bool fraction(std::string_view s) {
    const size_t sep = s.find_first_of("/-");
    if (sep == std::string_view::npos || sep == 0 || sep > 2 || s.size() - sep - 1 == 0 || s.size() - sep - 1 > 2)
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (i != sep && !isDigit(s[i])) return false;
    return true;
}

// What a spreadsheet writes for a date: three groups of digits with / - or . between them,
// or digits beside the name of a month (2-Jan, Jan 02).
bool looksLikeDate(std::string_view s) {
    size_t groups = 0, i = 0;
    while (i < s.size()) {
        size_t from = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        if (i == from) break;
        ++groups;
        if (i == s.size()) break;
        if (s[i] != '/' && s[i] != '-' && s[i] != '.') break;
        ++i;
    }
    if (groups == 3 && i == s.size()) return true;
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string lower;
    bool digit = false;
    for (char c : s) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        digit |= isDigit(c);
    }
    if (!digit) return false;
    for (const char* m : kMonths)
        if (lower.find(m) != std::string::npos) return true;
    return false;
}

bool leadingZero(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    return s.size() >= 2 && s[0] == '0' && isDigit(s[1]);
}

bool trailingZero(std::string_view s) {
    const size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    return mantissa.find('.') != std::string_view::npos && (mantissa.back() == '0' || mantissa.back() == '.');
}

}  // namespace

namespace {

const char* reformattingOf(std::string_view before, std::string_view after) {
    if (before == after) return "";
    if (fraction(before) && looksLikeDate(after)) return "a fraction turned into a date";
    double a = 0, b = 0;
    std::string grouped(after);
    grouped.erase(std::remove(grouped.begin(), grouped.end(), ','), grouped.end());
    const bool same = decimal(before, &a) && (decimal(after, &b) || (grouped.size() < after.size() && decimal(grouped, &b)));
    if (!same) return "";
    const double scale = std::max(std::fabs(a), std::fabs(b));
    if (a != b && std::fabs(a - b) > 1e-9 * scale) return "";
    if (before.find_first_of("eE") != std::string_view::npos || after.find_first_of("eE") != std::string_view::npos)
        return "an exponent form";
    if (grouped.size() < after.size()) return "thousands separators added";
    if (leadingZero(before) && !leadingZero(after)) return "leading zeros lost";
    if (trailingZero(before) && !trailingZero(after)) return "trailing zeros lost";
    if (trailingZero(after) && !trailingZero(before)) return "trailing zeros added";
    if (a != b) return "digits lost";
    return "the same number written another way";
}

}  // namespace

std::string reformatting(std::string_view before, std::string_view after) { return reformattingOf(before, after); }

PropertyChange owned(const ChangeView& c) {
    PropertyChange p;
    p.handle = c.handle;
    p.name = std::string(c.name);
    if (c.before) p.before = std::string(*c.before);
    if (c.after) p.after = std::string(*c.after);
    p.bare = c.bare;
    p.reformatted = c.reformatted;
    return p;
}

void forEachChange(const Plan& plan, const std::function<bool(const ChangeView&)>& each) {
    std::vector<ChangeView> out;
    std::vector<const std::string*> stored;
    std::vector<Split> before, after;
    std::vector<bool> used;
    std::unordered_map<std::string_view, std::vector<uint32_t>> byKey;
    for (const Plan::Change& c : plan.changes) {
        if (!c.write) continue;
        const uint64_t handle = c.entity->handle;
        out.clear();
        before.clear();
        after.clear();
        storedTexts(*c.entity, stored);
        for (const std::string* t : stored) before.push_back(split(*t));
        for (uint32_t i = 0; i < c.count; ++i) after.push_back(split(plan.text(c, i)));
        used.assign(before.size(), false);
        auto change = [&](const Split* b, const Split* a) {
            ChangeView p;
            p.handle = handle;
            const Split& s = a ? *a : *b;
            p.bare = s.bare;
            if (!s.bare) p.name = s.key;
            if (b) p.before = s.bare ? b->key : b->value;
            if (a) p.after = s.bare ? a->key : a->value;
            if (a && b && !s.bare) p.reformatted = reformattingOf(b->value, a->value);
            out.push_back(p);
        };
        // Each new text against the old text of the same name and the same occurrence of it,
        // the old texts of an entity found by name (it may hold thousands).
        const bool many = before.size() > 16;
        byKey.clear();
        if (many)
            for (size_t i = 0; i < before.size(); ++i) byKey[before[i].key].push_back(static_cast<uint32_t>(i));
        for (const Split& a : after) {
            size_t match = before.size();
            auto take = [&](uint32_t i) {
                if (used[i] || before[i].bare != a.bare || before[i].key != a.key) return false;
                match = i;
                return true;
            };
            if (many) {
                auto found = byKey.find(a.key);
                if (found != byKey.end())
                    for (uint32_t i : found->second)
                        if (take(i)) break;
            } else {
                for (uint32_t i = 0; i < before.size(); ++i)
                    if (take(i)) break;
            }
            if (match == before.size()) {
                change(nullptr, &a);
                continue;
            }
            used[match] = true;
            if (before[match].value != a.value) change(&before[match], &a);
        }
        for (size_t i = 0; i < before.size(); ++i)
            if (!used[i]) change(&before[i], nullptr);
        if (out.empty()) {
            ChangeView p;  // the same properties in another order
            p.handle = handle;
            out.push_back(p);
        }
        for (const ChangeView& p : out)
            if (!each(p)) return;
    }
}

std::vector<PropertyChange> changesOf(const Plan& plan) {
    std::vector<PropertyChange> out;
    forEachChange(plan, [&out](const ChangeView& p) { return out.push_back(owned(p)), true; });
    return out;
}

bool sameDrawing(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (a.empty() || b.empty()) return false;
#if !defined(_WIN32)
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#else
    return false;
#endif
}

bool checkDrawings(std::string_view text, const std::string& shownFile, const std::vector<std::string>& drawings,
                   std::string* error) {
    if (const char* what = workbookKind(text)) return *error = shownFile + ": " + notASheet(what), false;
    CsvReader reader(text);
    std::vector<std::string> fields;
    if (!reader.next(fields)) {
        if (reader.error().empty()) return true;
        *error = shownFile + ":" + std::to_string(reader.errorLine()) + ": " + reader.error();
        return false;
    }
    if (fields.empty() || !sameWord(fields[0], kDrawingColumn)) return true;
    std::string last;
    bool lastKnown = false;
    while (reader.next(fields)) {
        if (fields.size() == 1 && fields[0].empty()) continue;
        if (unguard(fields[0]) != last || !lastKnown) {
            last = unguard(fields[0]);
            lastKnown = std::any_of(drawings.begin(), drawings.end(),
                                    [&](const std::string& d) { return sameDrawing(last, d); });
            if (!lastKnown) {
                *error = shownFile + ":" + std::to_string(reader.line()) + ": the drawing " + quoted(last) +
                         " is not one of this run's";
                return false;
            }
        }
    }
    if (!reader.error().empty()) {
        *error = shownFile + ":" + std::to_string(reader.errorLine()) + ": " + reader.error();
        return false;
    }
    return true;
}

bool importFile(khost::Drawing& d, const std::string& path, const std::string& shownFile, Imported& done,
                std::string* error, const ImportOptions& options) try {
    done = Imported{};
    std::string text, why;
    if (!readFile(path, text, &why)) {
        *error = "cannot read " + shownFile + ": " + why;
        return false;
    }
    Plan plan;
    if (!planImport(d, text, shownFile, plan, error, options.drawing)) return false;
    text.clear();
    text.shrink_to_fit();
    // What changes is found before the writes, which replace the texts it compares.
    forEachChange(plan, [&](const ChangeView& p) {
        if (!p.before && !p.after) ++done.reordered;
        else if (!p.before) ++done.added;
        else if (!p.after) ++done.removed;
        else ++done.replaced;
        if (done.first.size() < Imported::kShown) done.first.push_back(owned(p));
        if (*p.reformatted != '\0' && done.reformatted++ < Imported::kShown) done.suspicious.push_back(owned(p));
        if (options.each) options.each(owned(p));
        return true;
    });
    if (!options.dryRun && !applyImport(d, plan, shownFile, error)) return false;
    done.listed = plan.changes.size();
    done.changed = plan.writes;
    done.form = plan.form;
    done.severalDrawings = plan.severalDrawings;
    return true;
} catch (const std::bad_alloc&) {
    // Before the writes: the drawing is as it was (applyImport puts back what it wrote).
    *error = shownFile + ": not enough memory to read the sheet; nothing was changed";
    return false;
}

}  // namespace kvapp::sheet
