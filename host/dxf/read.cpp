// Reading an ASCII DXF file: entities of the ENTITIES section become the drawing's entities, the
// rest of the file is kept group by group in the drawing's image.
#include "dxf/read.h"

#include "dxf/binary.h"
#include "dxf/groups.h"
#include "dxf/image.h"
#include "dxf/pieces.h"
#include "dxf/reader.h"
#include "dxf/reals.h"
#include "dxf/tags.h"
#include "dxf/text.h"
#include "internal.h"
#include "khost/dxf.h"
#include "khost/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace khost::dxf::detail {

bool versionAtLeast(const std::string& version, int number) {
    auto n = version.size() == 6 && version.compare(0, 2, "AC") == 0
                 ? parseInt(std::string_view(version).substr(2))
                 : std::nullopt;
    return n && *n >= number;
}

namespace {

using khost::detail::GroupKind;

// A section's end or start in another case or with blanks around it (" ENDSEC", "eof"): read as
// an entity type, it would be written back as the marker itself.
bool isSectionWord(std::string_view type) {
    for (std::string_view word : {"ENDSEC", "SECTION", "EOF"}) {
        if (type.size() != word.size()) continue;
        size_t i = 0;
        while (i < type.size() && std::toupper(static_cast<unsigned char>(type[i])) == word[i]) ++i;
        if (i == type.size()) return true;
    }
    return false;
}

// A control character (below 0x20) in v.
bool holdsControl(std::string_view v) { return (textBytes(v) & kControl) != 0; }

// Binary data in hex as extended data holds it: an even number of hexadecimal digits.
bool isHexData(std::string_view v) {
    if (v.size() % 2 != 0) return false;
    return std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

}  // namespace



bool Reader::overBudget(size_t line) {
    return fail(line, "the drawing would take more than " + std::to_string(kBudgetFactor) +
                          " times the file's size in memory (" + std::to_string(budget_ >> 20) +
                          " MB); a file of so many near-empty entities or groups is refused");
}

bool Reader::run() {
    dbcs_ = d_.isDbcs();
    dec_.open(false, dbcs_, d_.codePage);
    Tag t;
    while (true) {
        if (!next(t)) return failed_ ? false : failEnd("expected \"0 EOF\"");
        if (t.code == 999) {  // a comment
            if (!keptText(t)) return false;
            keep(t);
            continue;
        }
        if (t.code != 0 || (t.value != "SECTION" && t.value != "EOF"))
            return fail(t.line, "expected \"0 SECTION\" or \"0 EOF\", found group " +
                                    std::to_string(t.code) + " " + shown(t.value));
        if (t.value == "EOF") {
            if (img_.sectionInsertAt == kNone) img_.sectionInsertAt = img_.tags.size();
            if (img_.tablesInsertAt == kNone) img_.tablesInsertAt = img_.tags.size();
            keep(t);
            break;
        }
        size_t start = img_.tags.size();
        if (img_.firstSectionAt == kNone) img_.firstSectionAt = start;
        keep(t);
        Tag name;
        if (!next(name)) return failed_ ? false : failEnd("expected the section name (group 2)");
        if (name.code != 2)
            return fail(name.line, "expected the section name (group 2), found group " +
                                       std::to_string(name.code));
        if (!typeName(name, trimBlanks(name.value))) return false;
        keep(name);
        std::string sectionName(name.value);
        // The header gives the version and code page that every text after it is read in.
        if (sectionName == "HEADER" && sections_ > 0)
            return fail(name.line + 1, "expected one HEADER section, the first of the file");
        ++sections_;
        const bool later = sectionName == "OBJECTS" || sectionName == "THUMBNAILIMAGE" ||
                           sectionName == "ACDSDATA";
        if (img_.sectionInsertAt == kNone && later) img_.sectionInsertAt = start;
        if (img_.tablesInsertAt == kNone && (later || sectionName == "BLOCKS" || sectionName == "ENTITIES"))
            img_.tablesInsertAt = start;
        bool ok = sectionName == "ENTITIES" ? entities() : section(sectionName);
        if (!ok || (sectionName == "HEADER" && !headerEnded(name.line))) return false;
    }
    // An R12 file without handles gets none written; other files give every entity one.
    img_.entityHandles = withHandle_ > 0 ||
                         (withoutHandle_ == 0 && (handling_ || versionAtLeast(img_.version, 1012)));
    // Entities without a handle of their own get theirs now that every handle of the file is
    // known: above the seed and every handle, so that none takes one an object or a later
    // entity has.
    if (img_.handseed > 0) d_.noteHandle(img_.handseed - 1);
    img_.recordsSeed = d_.handlesAbove();
    // An entity that has the handle of a table record, block or object of the file gets a new
    // one: the object keeps it, as the references to it mean.
    for (uint64_t h : objectHandles_) d_.yieldReadHandle(h);
    std::vector<uint64_t>().swap(objectHandles_);
    d_.giveHandles();
    // The applications the file has records of; those only its entities named get theirs when
    // the drawing is saved.
    const size_t apps = d_.registeredApps().size();
    img_.appRecorded.assign(apps, true);
    for (size_t place : unrecordedApps_) img_.appRecorded[place] = false;
    img_.layerRead.assign(d_.layers().size(), true);
    return true;
}

bool Reader::section(const std::string& name) {
    Tag t;
    std::string var;
    std::string object;
    bool ownHandle = false;  // the object being read has given its handle
    while (true) {
        if (!next(t))
            return failed_ ? false : failEnd("expected \"0 ENDSEC\" closing the " + name + " section");
        size_t index = img_.tags.size();
        if (t.code == 0 && (t.value == "SECTION" || t.value == "EOF"))
            return fail(t.line, "expected \"0 ENDSEC\" closing the " + name + " section, found " +
                                    shown(t.value));
        if (!keptText(t)) return false;
        keep(t);
        if (!checkKept(t)) return false;
        if (used_ > budget_) return overBudget(t.line);
        if (name == "HEADER") {
            if (!headerTag(t, var)) return false;
        } else {
            // Handles of tables, blocks and objects keep the seed above them. The file's text
            // is what is kept, so one that is not a handle is left for its owner to judge. A
            // dimension style has its handle in 105 and a block name in 5. An object's own
            // handle is its first: the later 5 groups of a SORTENTSTABLE are the sort handles
            // of the entities it orders, often the entities' own.
            if (t.code == 0) {
                object = t.value;
                ownHandle = false;
            }
            if ((t.code == 5 && object != "DIMSTYLE") || t.code == 105) {
                if (auto h = parseHandle(t.value)) {
                    d_.noteHandle(*h);
                    if (!ownHandle) {
                        objectHandles_.push_back(*h);
                        used_ += sizeof(uint64_t);
                    }
                }
                ownHandle = true;
            }
            if (name == "TABLES" && !tableTag(t, index)) return false;
        }
        if (t.code == 0 && t.value == "ENDSEC") {
            if (name == "TABLES") img_.tablesEndsec = index;
            if (name == "HEADER") img_.headerEndsec = index;
            return true;
        }
    }
}

bool Reader::checkKept(const Tag& t) {
    switch (khost::detail::quickGroupKind(static_cast<short>(t.code))) {
    case GroupKind::Point:
    case GroupKind::Real: {
        unsigned form = 0;
        return readReal(t.value, &form) ? true : expectedValue(t, "a real number");
    }
    // An integer is kept as written whatever its range, and so is one written as a real
    // ("1.0", as some programs write them); only what is no number at all is no DXF.
    case GroupKind::Int16:
    case GroupKind::Int32:
    case GroupKind::Int64: {
        unsigned form = 0;
        if (parseInt(t.value) || readReal(t.value, &form)) return true;
        const GroupKind kind = khost::detail::quickGroupKind(static_cast<short>(t.code));
        return expectedValue(t, kind == GroupKind::Int16   ? "a 16-bit integer"
                                : kind == GroupKind::Int32 ? "a 32-bit integer"
                                                           : "a 64-bit integer");
    }
    case GroupKind::Handle:  // kept whatever it holds: the host follows no reference of these
    case GroupKind::Text:
    case GroupKind::None:
        if (img_.utf8 && !isAscii(t.value) && !isUtf8(t.value))
            return fail(t.line + 1, "expected UTF-8 text for group " + std::to_string(t.code));
        return true;
    }
    return true;
}

bool Reader::typeName(const Tag& t, std::string_view name) {
    const unsigned bytes = textBytes(name);
    if ((bytes & kControl) != 0)
        return fail(t.line + 1, "expected a name without control characters for group " + std::to_string(t.code) +
                                    ", found " + shown(t.value));
    if (img_.utf8 && (bytes & kHigh) != 0 && !isUtf8(name))
        return fail(t.line + 1, "expected UTF-8 text for group " + std::to_string(t.code));
    return true;
}

bool Reader::codePageText(const Tag& t, std::string_view v) {
    if (!leadBeforeUnwritable(v)) return true;
    return fail(t.line + 1, "expected a text of code page " + d_.codePage + " for group " +
                                std::to_string(t.code) +
                                ", found a zero byte or carriage return after the first byte of a double-byte "
                                "character");
}

// Most kept texts are written back byte for byte. Two kinds of byte would not read back so: a
// zero byte (a file with one among its first bytes reads as binary) and, in a file of LF line
// ends, a carriage return that ends the value (it would read as part of the line end). A text
// holding one is kept in caret notation instead, which reads as the same text.
bool Reader::keptText(Tag& t) {
    if (t.code == 0) return typeName(t, trimBlanks(t.value));
    const GroupKind kind = khost::detail::quickGroupKind(static_cast<short>(t.code));
    if (kind != GroupKind::Text && kind != GroupKind::None) return true;  // checkKept judges it
    const unsigned bytes = textBytes(t.value);
    if ((bytes & kControl) == 0) return true;
    const bool dbcs = !img_.utf8 && dbcs_;
    if (dbcs && (bytes & kHigh) != 0 && !codePageText(t, t.value)) return false;
    const bool zero = t.value.find('\0') != std::string_view::npos;
    const bool endsInCr = t.value.back() == '\r' && img_.eol == "\n";
    if (!zero && !endsInCr) return true;
    std::string decoded;
    caretDecode(t.value, dbcs, decoded);
    fixed_.clear();
    caretEncode(decoded, dbcs, fixed_, spacesEveryCaret(t.value, dbcs));
    t.value = fixed_;
    return true;
}

// Cold, as headerEnded and parse below: read once a file, they are made small and leave the
// compiler's inlining to the entity loop, whose texts' construction a change here once pushed
// out of line.
[[gnu::cold]] bool Reader::headerTag(const Tag& t, std::string& var) {
    if (t.code == 9) {
        var = std::string(t.value);
        return true;
    }
    if (var == "$ACADVER" && t.code == 1) {
        std::string v(trimBlanks(t.value));
        auto n = v.size() == 6 && v.compare(0, 2, "AC") == 0 ? parseInt(std::string_view(v).substr(2))
                                                             : std::nullopt;
        const long number = n.value_or(0);
        if (number < 1001 || number > 1032)
            return fail(t.line + 1, "expected a version from AC1001 (R2.2) to AC1032 (R2018), found " +
                                    shown(t.value));
        if (number < 1009) {
            // Older than R12: what such a file holds is what R12 has too, and a save writes it as
            // R12, the oldest version with extended data, as the CAD program and ezdxf do.
            note(path_ + ":" + std::to_string(t.line + 1) + ": $ACADVER " + shown(v) +
                 " is older than R12: the drawing is read as R12, and a save writes it as AC1009");
            v = "AC1009";
            img_.tags.back().value = v;
        }
        img_.version = v;
        img_.utf8 = number >= 1021;
    } else if (var == "$DWGCODEPAGE" && t.code == 3) {
        // A blank one names none: the drawing is read in the host's code page, as without one.
        const std::string_view named = trimBlanks(t.value);
        if (!named.empty()) d_.codePage = std::string(named);
        codePageLine_ = t.line;
        img_.codePageNamed = !named.empty();
        img_.codePageAt = img_.tags.size() - 1;
    } else if (var == "$HANDSEED" && t.code == 5) {
        auto h = parseHandle(t.value);
        if (!h) return fail(t.line + 1, "expected a handle (hexadecimal) for $HANDSEED, found " + shown(t.value));
        img_.handseed = *h;
        img_.handseedAt = img_.tags.size() - 1;
    } else if (var == "$HANDLING" && t.code == 70) {
        auto v = parseInt(t.value);
        handling_ = !v || *v != 0;
    }
    return true;
}

// The APPID and LAYER tables are where a save adds the records of applications and layers the
// drawing brings in: one of each, closed by its ENDTAB, or the records would go into one of two
// (or into a new table beside an open one) and read back in another order or not at all.
[[gnu::cold]] bool Reader::headerEnded(size_t nameLine) {
    // Header variables after the header's ENDSEC, up to a second one, as dxflib (LibreCAD,
    // QCAD) wrote its templates: read as the header's, and kept where they stand.
    Tag* more = nullptr;
    if (peek(more) && more->code == 9) {
        note(path_ + ":" + std::to_string(more->line) + ": header variables follow the HEADER section's "
             "end; they are read as the header's, up to the next ENDSEC, and kept where they stand");
        if (!section("HEADER")) return false;
    }
    if (failed_) return false;
    dbcs_ = d_.isDbcs();
    const size_t at = codePageLine_ ? codePageLine_ + 1 : nameLine;
    if (!khost::text::isKnownCodePage(d_.codePage))
        note(path_ + ":" + std::to_string(at) + ": $DWGCODEPAGE " + shown(d_.codePage) +
             " is no code page this host knows; its texts are read as ANSI_1252");
    if (!dec_.open(img_.utf8, dbcs_, d_.codePage))
        return fail(at, "expected a code page this host can convert, found $DWGCODEPAGE " + shown(d_.codePage));
    return true;
}

bool Reader::tableClosed(const Tag& t) {
    if (table_ != "APPID" && table_ != "LAYER") return true;
    return fail(t.line, "expected \"0 ENDTAB\" closing the " + table_ + " table, found " + shown(t.value));
}

bool Reader::firstTable(const Tag& t) {
    if (table_ != "APPID" && table_ != "LAYER") return true;
    bool& seen = table_ == "APPID" ? appidTableSeen_ : layerTableSeen_;
    if (!seen) return seen = true;
    return fail(t.line + 1, "expected one " + table_ + " table, found a second");
}

bool Reader::tableTag(const Tag& t, size_t index) {
    if (t.code == 0) {
        if (inRecord_ && table_ == "LAYER" && record_ == "LAYER") {
            const size_t layers = d_.layers().size();
            layer_.place = static_cast<uint32_t>(d_.addLayer(layerName_, layer_.flags, layerColor_));
            img_.layers.push_back(layer_);
            // What the layer takes, as the budget counts: its record here, and a new layer's
            // place in the drawing's table and index, room for a table that doubles.
            used_ += 2 * sizeof(LayerRecord);
            if (d_.layers().size() > layers) used_ += 2 * sizeof(Drawing::Layer) + kNameIndexBytes;
        }
        inRecord_ = false;
        if ((t.value == "TABLE" || t.value == "ENDSEC") && !tableClosed(t)) return false;
        if (t.value == "TABLE") {
            table_.clear();
        } else if (t.value == "ENDTAB") {
            if (table_ == "APPID") img_.appidEndtab = index;
            if (table_ == "LAYER") img_.layerEndtab = index;
            table_.clear();
        } else if (t.value != "ENDSEC") {
            inRecord_ = true;
            record_ = std::string(t.value);
            layer_ = LayerRecord{};
            layerName_.clear();
            layerColor_ = 7;
            if (table_ == "APPID" && record_ == "APPID") {
                ++appidRecords_;
                if (img_.appidTemplate == kNone) img_.appidTemplate = index;
            }
            if (table_ == "LAYER" && record_ == "LAYER" && img_.layerTemplate == kNone)
                img_.layerTemplate = index;
        }
        return true;
    }
    if (!inRecord_) {  // the table's head
        if (t.code == 2 && table_.empty()) {
            table_ = std::string(trimBlanks(t.value));
            if (!firstTable(t)) return false;
        }
        if (table_ == "APPID" && t.code == 70) img_.appidCountAt = index;
        // The table's handle, as new records name their owner; one that is not a handle is kept
        // as the file has it, and owns none of them.
        if (table_ == "APPID" && t.code == 5 && parseHandle(t.value)) img_.appidTableHandle = std::string(t.value);
        if (table_ == "LAYER" && t.code == 70) img_.layerCountAt = index;
        if (table_ == "LAYER" && t.code == 5 && parseHandle(t.value)) img_.layerTableHandle = std::string(t.value);
        return true;
    }
    if (t.code == 2 && (record_ == "LAYER" || record_ == "APPID")) {
        std::string name;
        if (!text(t, name)) return false;
        if (record_ == "LAYER") {
            layerName_ = name;
        } else if (table_ == "APPID") {
            if (registerApp(name) == kNone) {
                // A record after the entities that named it: the file has it after all.
                const std::string* held = d_.registeredApp(name.data(), name.size());
                if (held != nullptr) unrecordedApps_.erase(static_cast<size_t>(held - d_.registeredApps().data()));
            }
        }
    } else if (t.code == 70 && record_ == "LAYER") {
        auto v = parseInt(t.value);
        if (!v || *v < -32768 || *v > 32767)
            return fail(t.line + 1, "expected a 16-bit integer for group 70, found " + shown(t.value));
        layer_.flags = static_cast<int16_t>(*v);
        layer_.flagsAt = index;
    } else if (t.code == 62 && record_ == "LAYER") {
        // A color that is no 16-bit integer is kept as the file has it; the layer shows 7.
        auto v = parseInt(t.value);
        if (v && *v >= -32768 && *v <= 32767) {
            layerColor_ = static_cast<int16_t>(*v);
        }
    }
    return true;
}

bool Reader::entities() {
    if (!PieceReading(*this).run()) return false;
    Tag t;
    if (!next(t)) return failed_ ? false : failEnd("expected \"0 ENDSEC\" closing the ENTITIES section");
    while (true) {
        if (t.code != 0)
            return fail(t.line, "expected group 0 starting an entity, found group " +
                                    std::to_string(t.code));
        if (t.value == "ENDSEC") {
            // Entities of a second ENTITIES section join those of the first.
            if (img_.entitiesAt == kNone) img_.entitiesAt = img_.tags.size();
            keep(t);
            return true;
        }
        if (t.value == "SECTION" || t.value == "EOF")
            return fail(t.line, "expected \"0 ENDSEC\" closing the ENTITIES section, found " +
                                    shown(t.value));
        if (!entity(t)) return false;
        if (!next(t)) return failed_ ? false : failEnd("expected \"0 ENDSEC\" closing the ENTITIES section");
    }
}

bool Reader::entity(const Tag& start) {
    Parsed e;
    if (!parseEntity(start, e)) return false;
    return add(e, 0);
}

size_t Reader::cost(const Parsed& p) {
    size_t bytes = sizeof(Entity) + kIndexBytes + p.data.size() * sizeof(Group);
    for (const XData& x : p.xdata) bytes += sizeof(XData) + x.items.size() * sizeof(Group);
    return bytes;
}

bool Reader::application(const Tag& t, const std::string& app, const std::vector<XData>& xdata) {
    if (app.empty()) return fail(t.line + 1, "expected an application name for group 1001");
    if (holdsControl(app))
        return fail(t.line + 1, "expected an application name without control characters for group 1001, found " +
                                    shown(t.value));
    auto twice = [&] {
        return fail(t.line + 1, "expected each application once in an entity's extended data, found " +
                                    shown(t.value) + " a second time");
    };
    // A few are compared in turn; beyond them, the names are kept in an index for the entity.
    constexpr size_t kFew = 8;
    if (xdata.size() < kFew) {
        for (const XData& x : xdata) {
            if (khost::text::sameFoldedName(x.app, app, dbcs_)) return twice();
        }
        return true;
    }
    if (entityApps_.empty()) {
        for (size_t i = 0; i < xdata.size(); ++i) placeApp(xdata, i, foldedHash(xdata[i].app));
    }
    const uint64_t hash = foldedHash(app);
    for (size_t i = hash & (entityApps_.size() - 1); entityApps_[i].place != 0; i = (i + 1) & (entityApps_.size() - 1)) {
        const AppSlot& s = entityApps_[i];
        if (s.hash == static_cast<uint32_t>(hash) && khost::text::sameFoldedName(xdata[s.place - 1].app, app, dbcs_))
            return twice();
    }
    placeApp(xdata, xdata.size(), hash);  // the place the caller gives it next
    return true;
}

uint64_t Reader::foldedHash(const std::string& app) const {
    return khost::text::foldedNameHash(app.data(), app.size(), dbcs_);
}

void Reader::placeApp(const std::vector<XData>& xdata, size_t place, uint64_t hash) {
    if ((place + 1) * 2 > entityApps_.size()) {
        std::vector<AppSlot> old(std::max<size_t>(32, entityApps_.size() * 2));
        old.swap(entityApps_);
        for (const AppSlot& s : old) {
            if (s.place != 0) placeApp(xdata, s.place - 1, foldedHash(xdata[s.place - 1].app));
        }
    }
    const size_t mask = entityApps_.size() - 1;
    size_t i = hash & mask;
    while (entityApps_[i].place != 0) i = (i + 1) & mask;
    entityApps_[i] = AppSlot{static_cast<uint32_t>(place + 1), static_cast<uint32_t>(hash)};
}

// Registers an application the file names; its place among the drawing's applications when it
// is new, else kNone. What the drawing's table takes is counted as the budget counts.
size_t Reader::registerApp(const std::string& name) {
    if (!d_.registerApp(name)) return kNone;
    used_ += 2 * sizeof(std::string) + kNameIndexBytes;
    return d_.registeredApps().size() - 1;
}

bool Reader::xdataItem(const Tag& t, const Group& g, Braces& braces) {
    const auto* s = std::get_if<std::string>(&g.value);
    if (s == nullptr) return true;
    if (g.code == 1002) {
        if (*s == "{") {
            if (braces.depth++ == 0) braces.openedAt = t.line + 1;
        } else if (*s == "}" && braces.depth > 0) {
            --braces.depth;
        } else {
            return fail(t.line + 1, std::string("expected \"{\" or a \"}\" closing one for group 1002, found ") +
                                        shown(t.value));
        }
    } else if (g.code == 1004 && !isHexData(*s)) {
        return fail(t.line + 1, "expected binary data (an even number of hexadecimal digits) for group 1004, found " +
                                    shown(t.value));
    }
    return true;
}

bool Reader::xdataEnd(const XData& x, const Braces& braces) {
    if (braces.depth == 0) return true;
    return fail(braces.openedAt, "expected a \"}\" of group 1002 closing this \"{\" in the extended data of " +
                                     shown(x.app));
}

bool Reader::add(Parsed& p, size_t base) {
    used_ += cost(p);
    if (used_ > budget_) return overBudget(base + p.line);
    for (const XData& x : p.xdata) {
        const size_t place = registerApp(x.app);
        if (place != kNone) unrecordedApps_.insert(place);
    }
    p.haveHandle ? ++withHandle_ : ++withoutHandle_;
    Entity& e = d_.addReadEntity(std::move(p.type), std::move(p.data), std::move(p.xdata), p.handle);
    if (p.haveHandle && p.handlePlace != 0) img_.handlePlace[e.id] = p.handlePlace;
    return true;
}

bool Reader::value(const Tag& t, Group& g) {
    switch (khost::detail::quickGroupKind(static_cast<short>(t.code))) {
    case GroupKind::Point: break;
    case GroupKind::Real: return decoded(t, GroupDecoder::realValue<true>(t.value, g));
    case GroupKind::Int16: return decoded(t, GroupDecoder::int16Value(t.value, g));
    case GroupKind::Int32: return decoded(t, GroupDecoder::int32Value(t.value, g));
    case GroupKind::Int64: return decoded(t, GroupDecoder::int64Value(t.value, g));
    case GroupKind::Handle: return decoded(t, dec_.handleValue(t.value, g));
    case GroupKind::Text:
    case GroupKind::None: return decoded(t, dec_.textValue<true>(t.value, g));
    }
    // A point: its x, and the y and z that follow it as groups of their own.
    RealForms forms;
    unsigned form = 0;
    auto x = GroupDecoder::real(t.value, &form);
    if (!x) return expectedValue(t, "a real number");
    forms.of[0] = static_cast<uint8_t>(form);
    Tag* n = nullptr;
    if (!peek(n) || n->code != t.code + 10) {  // a lone coordinate stays one
        if (failed_) return false;
        g.value = *x;
        if (forms.any()) keepForms(g, forms);
        return true;
    }
    Point3 p{*x, 0, 0};
    Tag yt = *n;
    havePending_ = false;
    auto y = GroupDecoder::real(yt.value, &form);
    if (!y) return expectedValue(yt, "a real number");
    p.y = *y;
    forms.of[1] = static_cast<uint8_t>(form);
    g.dims = 2;
    if (peek(n) && n->code == t.code + 20) {
        Tag zt = *n;
        havePending_ = false;
        auto z = GroupDecoder::real(zt.value, &form);
        if (!z) return expectedValue(zt, "a real number");
        p.z = *z;
        forms.of[2] = static_cast<uint8_t>(form);
        g.dims = 3;
    }
    if (failed_) return false;
    g.value = p;
    if (forms.any()) keepForms(g, forms);
    return true;
}

bool Reader::parseEntity(const Tag& start, Parsed& out) {
    std::string type(trimBlanks(start.value));
    if (type.empty()) return fail(start.line + 1, "expected an entity type after group 0");
    if (!typeName(start, type)) return false;
    if (isSectionWord(type))
        return fail(start.line + 1, "expected an entity type or \"0 ENDSEC\", found " + shown(start.value));
    if (!entityApps_.empty()) std::vector<AppSlot>().swap(entityApps_);
    // The groups go straight into room of the size the last entity of the type took, which
    // most entities fill exactly; else into reused room, then moved into room of their size.
    GroupCount& known = groupCountOf(type);
    const bool guessed = known.groups != 0;
    std::vector<Group>& data = guessed ? out.data : scratch_;
    if (guessed) data.reserve(known.groups);
    else data.clear();
    std::vector<XData> xdata;
    uint64_t handle = 0;
    bool haveHandle = false;
    size_t handlePlace = 0;
    Braces braces;
    Tag cur;
    while (nextGroup(cur)) {
        if (cur.code < 0)  // entget's and entmod's own codes (-1 the name, -3 the data marker...)
            return fail(cur.line, "expected a group code of 0 or more, found " + std::to_string(cur.code));
        if (cur.code == 5 && xdata.empty()) {
            // A second one would be data that entmod takes as the entity's handle.
            if (haveHandle) return fail(cur.line, "expected one handle (group 5) in an entity, found a second");
            auto h = parseHandle(cur.value);
            if (!h) return fail(cur.line + 1, "expected a handle (hexadecimal) for group 5, found " +
                                              shown(cur.value));
            handle = *h;
            haveHandle = true;
            handlePlace = data.size();
            continue;
        }
        if (cur.code == 1001) {
            if (!xdata.empty() && !xdataEnd(xdata.back(), braces)) return false;
            XData x;
            if (!text(cur, x.app) || !application(cur, x.app, xdata)) return false;
            xdata.push_back(std::move(x));
            braces = Braces{};
            continue;
        }
        if (!xdata.empty() && (cur.code < 1000 || cur.code > 1071))
            return fail(cur.line, "expected an extended-data group (1000-1071) after group 1001, "
                                  "found group " + std::to_string(cur.code));
        if (xdata.empty() && cur.code >= 1000 && cur.code <= 1071)
            return fail(cur.line, "expected group 1001 (an application name) before extended-data group " +
                                      std::to_string(cur.code));
        std::vector<Group>& into = xdata.empty() ? data : xdata.back().items;
        // Before the groups' room doubles, whether the drawing may take it.
        if (into.size() == into.capacity() && used_ + 2 * (into.capacity() + 1) * sizeof(Group) > budget_)
            return overBudget(cur.line);
        Group& g = into.emplace_back();
        g.code = static_cast<int16_t>(cur.code);
        if (!value(cur, g)) return false;
        if (!xdata.empty() && !xdataItem(cur, g, braces)) return false;
    }
    if (failed_) return false;
    if (!xdata.empty() && !xdataEnd(xdata.back(), braces)) return false;
    // A piece of the section ends just before an entity's group 0; only the whole file's end is
    // an error here.
    if (atEnd_ && !piece_) return failEnd("expected \"0 ENDSEC\" closing the ENTITIES section");
    known.groups = data.size();
    if (!guessed) out.data.assign(std::make_move_iterator(data.begin()), std::make_move_iterator(data.end()));
    else if (data.size() != data.capacity()) data.shrink_to_fit();
    out.type = std::move(type);
    out.xdata = std::move(xdata);
    out.handle = handle;
    out.haveHandle = haveHandle;
    out.handlePlace = handlePlace;
    out.line = start.line;
    return true;
}

bool Reader::faulted(const Tag& t, Fault f) {
    switch (f) {
    case Fault::None: return true;
    case Fault::Utf8: return fail(t.line + 1, "expected UTF-8 text for group " + std::to_string(t.code));
    case Fault::CodePage: return codePageText(t, t.value);
    default: return expectedValue(t, expectedOf(f));
    }
}

// A text of the file: in caret notation, and UTF-8 from AC1021 on.
bool Reader::text(const Tag& t, std::string& out) { return decoded(t, dec_.text(t.value, out)); }

namespace {

// What the first bytes say the file is, when it is neither ASCII nor binary DXF.
const char* notSupported(std::string_view head) {
    if (head.substr(0, 18) == "AutoCAD Binary DXF")
        return "a binary DXF file whose first line is damaged: \"AutoCAD Binary DXF\" is followed by "
               "CR LF, SUB and a zero byte";
    // A DWG file starts with its version, "AC1032" or, before release 10, such as "AC1.40";
    // an ASCII DXF file with a group code.
    const auto versionChar = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (head.size() >= 6 && head.substr(0, 2) == "AC" && std::all_of(head.begin() + 2, head.begin() + 6, versionChar))
        return "DWG files are not supported; save the drawing as ASCII DXF";
    if (head.find('\0') != std::string_view::npos)
        return "not an ASCII DXF file (it holds binary data); only ASCII DXF is supported";
    return nullptr;
}

}  // namespace

std::unique_ptr<Drawing> readPath(const std::string& path, int32_t drawingId, std::string* error,
                                  std::string* warning) {
#if !defined(_WIN32)
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (map != MAP_FAILED) {
            madvise(map, size, MADV_SEQUENTIAL);
            auto d = parse(path, std::string_view(static_cast<const char*>(map), size), drawingId,
                           error, true, warning);
            munmap(map, size);
            return d;
        }
    } else if (fd >= 0) {
        close(fd);
    }
#endif
    std::string text;  // a pipe, an empty file, or no mapping to be had
    if (!readFile(path, text, error)) return nullptr;
    return parse(path, text, drawingId, error, false, warning);
}

bool readFile(const std::string& path, std::string& content, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error) *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    content.clear();
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    bool bad = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (bad) {
        if (error) *error = path + ": cannot read: " + std::strerror(err);
        return false;
    }
    return true;
}

[[gnu::cold]] std::unique_ptr<Drawing> parse(const std::string& path, std::string_view text, int32_t drawingId,
                                             std::string* error, bool mapped, std::string* warning) {
    // A binary file is read as the ASCII text of its groups; its messages name the byte of the
    // group they are about.
    const bool binary = isBinaryDxf(text);
    BinaryLayout layout;
    std::string ascii;
    if (binary) {
        if (!binaryToText(path, text, ascii, layout, error)) return nullptr;
        text = ascii;
        mapped = false;
    }
    auto said = [&](const std::string& message) { return binary ? atBytes(message, path, layout) : message; };
    if (const char* why = notSupported(text.substr(0, 512))) {
        if (error) *error = path + ": " + why;
        return nullptr;
    }
    auto img = std::make_unique<Image>();
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        img->bom = true;
        text.remove_prefix(3);
    }
    size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') img->eol = "\r\n";
    img->binary = binary;
    img->twoByteCodes = layout.twoByteCodes;
    auto d = std::make_unique<Drawing>(drawingId);
    d->path = path;
    Reader r(path, text, *d, *img);
    r.setBudget(text.size());
    if (mapped) r.mapBase = text.data() - (img->bom ? 3 : 0);
    if (!r.run()) {
        if (error) *error = said(r.error());
        return nullptr;
    }
    if (warning) *warning = said(r.warning());
    d->file = std::move(img);
    return d;
}

}  // namespace khost::dxf::detail
