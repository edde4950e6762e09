// The import: a sheet read and checked whole against the drawing, then each changed entity's
// properties set, all or nothing.
#include "app/sheet_parts.h"

#include "khost/dxf.h"
#include "khost/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace kvapp::sheet {

using namespace parts;

namespace {

class Planner {
public:
    Planner(khost::Drawing& d, const std::string& file, Plan& plan) : d_(d), file_(file), plan_(plan) {}

    bool run(std::string_view text, std::string* error) {
        error_ = error;
        const std::string codePage = khost::text::iconvName(d_.codePage);
        if (!toCodePage_.openToCodePage("UTF-8", codePage, d_.isDbcs())) {
            *error = file_ + ": iconv cannot convert UTF-8 to code page " + d_.codePage;
            return false;
        }
        CsvReader reader(text);
        std::vector<std::string> fields;
        if (!reader.next(fields)) {
            if (!reader.error().empty()) return fail(reader.errorLine(), reader.error());
            return fail(0, "the file is empty; a sheet begins with the header handle,type,layer");
        }
        if (!header(reader.line(), fields)) return false;

        changeOf_.assign(d_.entities().size(), 0);
        while (reader.next(fields)) {
            if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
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
        return "column " + std::to_string(i + 1) + " (" + quoted(headerShown_[i]) + ")";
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
            if (name.empty()) return fail(line, "column " + std::to_string(i + 1) + " has no property name");
            if (name.find('=') != std::string::npos)
                return fail(line, columnName(i) + " cannot name a property: a name holds no \"=\"");
            auto [it, added] = seen.emplace(name, i);
            if (!added)
                return fail(line, columnName(i) + " repeats the property name of column " +
                                      std::to_string(it->second + 1));
            std::string inCodePage;
            if (!toCodePage(line, i, name, inCodePage)) return false;
            names_.push_back(inCodePage + "=");
        }
        return true;
    }

    bool record(size_t line, std::vector<std::string>& fields) {
        if (fields.size() != headerShown_.size())
            return fail(line, std::to_string(fields.size()) + " fields where the header has " +
                                  std::to_string(headerShown_.size()));
        // The handle, without the apostrophe that keeps a spreadsheet from reading it as a number.
        std::string_view h = fields[0];
        if (!h.empty() && h[0] == '\'') h.remove_prefix(1);
        const std::optional<uint64_t> parsed = khost::text::parseHandle(h);
        if (!parsed || *parsed == 0) return fail(line, quoted(shown(toCodePage_, fields[0])) + " is no entity handle");
        const uint64_t handle = *parsed;
        khost::Entity* e = d_.entityByHandle(handle);
        if (e == nullptr || e->erased) return fail(line, "no entity has the handle " + hex(handle));
        const std::string type = unguard(fields[1]);
        if (!sameWord(type, e->type))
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
    ~Restorer() {
        for (Kept& k : kept_) acutRelRb(k.chain);
    }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

    void reserve(size_t n) { kept_.reserve(n); }

    // Keeps the entity's properties before it is written: the chain that puts them back (its
    // name, -3 and the application's data as acdbEntGetX shows it, or the application alone,
    // which removes what the write adds to an entity that had none), and its extended data as it
    // is, to check the result by. False when the host could not make the chain.
    bool keep(khost::Entity& e, const ads_name name) {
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
        if (chain->rbnext == nullptr) {
            chain->rbnext = acutBuildList(-3, 1001, khost::kPropertyApp, 0);
            if (chain->rbnext == nullptr) return acutRelRb(chain), false;
        }
        try {
            kept_.push_back(Kept{&e, chain, e.xdata});
        } catch (...) {
            acutRelRb(chain);
            throw;
        }
        return true;
    }

    // Every entity kept, last written first. Where the host refuses to put back what the entity
    // held (a text over 255 bytes or outside the code page that it kept from its file, which
    // acdbEntMod takes only while the entity still holds it), its extended data is put back as
    // it was directly: the import never leaves an entity half changed.
    void putBack() {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (acdbEntMod(it->chain) == RTNORM && sameXData(it->entity->xdata, it->xdata)) continue;
            it->entity->xdata = std::move(it->xdata);
        }
        for (Kept& k : kept_) acutRelRb(k.chain);
        kept_.clear();
    }

private:
    struct Kept {
        khost::Entity* entity;
        resbuf* chain;
        std::vector<khost::XData> xdata;
    };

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
    static bool sameXData(const std::vector<khost::XData>& a, const std::vector<khost::XData>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].app != b[i].app || a[i].items.size() != b[i].items.size()) return false;
            for (size_t k = 0; k < a[i].items.size(); ++k)
                if (a[i].items[k].code != b[i].items[k].code || !sameValue(a[i].items[k].value, b[i].items[k].value))
                    return false;
        }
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
                std::string* error) {
    plan = Plan{};
    return Planner(d, shownFile, plan).run(text, error);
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

            before.putBack();
            const std::string why = errorLines(printed);
            *error = shownFile + ":" + std::to_string(c.line) + ": " +
                     (c.viaModule ? "PROP-SETLIST" : "the host") + " did not store the properties of entity " +
                     hex(e->handle) + (ok ? " as given" : "") + (why.empty() ? std::string() : " (" + why + ")") +
                     "; nothing was changed";
            return false;
        }
    } catch (const std::bad_alloc&) {
        before.putBack();
        *error = shownFile + ": not enough memory to set the properties; nothing was changed";
        return false;
    }
    return true;
}

bool importFile(khost::Drawing& d, const std::string& path, const std::string& shownFile, Imported& done,
                std::string* error) try {
    done = Imported{};
    std::string text, why;
    if (!readFile(path, text, &why)) {
        *error = "cannot read " + shownFile + ": " + why;
        return false;
    }
    Plan plan;
    if (!planImport(d, text, shownFile, plan, error)) return false;
    text.clear();
    text.shrink_to_fit();
    if (!applyImport(d, plan, shownFile, error)) return false;
    done.listed = plan.changes.size();
    done.changed = plan.writes;
    done.form = plan.form;
    return true;
} catch (const std::bad_alloc&) {
    // Before the writes: the drawing is as it was (applyImport puts back what it wrote).
    *error = shownFile + ": not enough memory to read the sheet; nothing was changed";
    return false;
}

}  // namespace kvapp::sheet
