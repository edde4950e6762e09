// Writing a drawing as ASCII DXF: the file's image as it was read, with the entities, the
// applications registered since and the handle seed of the drawing as it is now.
#include "dxf/write.h"

#include "dxf/image.h"
#include "dxf/progress.h"
#include "dxf/reals.h"
#include "dxf/text.h"
#include "internal.h"
#include "khost/text.h"

#include <cerrno>
#if defined(__linux__)
#include <fcntl.h>
#endif
#if defined(__unix__)
#include <sys/uio.h>
#include <unistd.h>
#endif
#include <charconv>
#include <cstring>
#include <memory>
#include <algorithm>
#include <map>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace khost::dxf::detail {

namespace {

// The line of each group code below kCodes with its line ending, right-aligned to three places
// as the CAD program writes codes: eight bytes to store at once, and how many of them count.
struct CodeLines {
    static constexpr int kCodes = 1100;
    uint64_t text[kCodes];
    uint8_t size[kCodes];

    explicit CodeLines(std::string_view eol) {
        for (int code = 0; code < kCodes; ++code) {
            char line[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            char digits[8];
            const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, code).ptr - digits);
            const size_t width = n < 3 ? 3 : n;
            std::memcpy(line + width - n, digits, n);
            std::memcpy(line + width, eol.data(), eol.size());
            std::memcpy(&text[code], line, sizeof line);
            size[code] = static_cast<uint8_t>(width + eol.size());
        }
    }
    static const CodeLines& of(std::string_view eol) {
        static const CodeLines lf("\n"), crlf("\r\n");
        return eol == "\r\n" ? crlf : lf;
    }
};

// A part of the file formatted apart: its bytes, in room that grows and is kept for the next part.
struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
    std::string_view text() const { return std::string_view(bytes.get(), size); }
};

// Formats the file into a buffer of its own and hands it to the stream in large blocks, or
// formats a part of it into a block. Numbers are formatted straight into the buffer.
class Writer {
public:
    // Writes to f; without one, formats parts into blocks (startPiece). dbcs: the drawing's code
    // page is a double-byte one.
    Writer(std::FILE* f, const Image& img, const std::string& codePage, bool dbcs)
        : f_(f), img_(img), lines_(CodeLines::of(img.eol)), size_(f ? kSize : 0),
          buf_(f ? new char[size_] : nullptr), p_(buf_.get()), end_(buf_.get() + size_), dbcs_(dbcs) {
        if (img.utf8) cpOk_ = cp_.open(codePage);
        codePage_ = codePage;
        eolSize_ = img.eol.size() > 1 ? 2 : 1;
        std::memcpy(eol_, img.eol.data(), eolSize_);
    }

    bool failed() const { return !why_.empty(); }
    void fail(const std::string& why) {
        if (why_.empty()) why_ = why;
    }
    const std::string& why() const { return why_; }
    bool converterOk() const { return !img_.utf8 || cpOk_; }

    void tag(int code, std::string_view value) {
        if (value.size() <= kRoom - 16 && static_cast<size_t>(end_ - p_) >= kRoom) {
            char* p = putCode(p_, code);
            const size_t n = value.size();
            if (n >= 8 && n <= 16) {  // most texts: two stores of eight bytes, the second over the first
                uint64_t head, tail;
                std::memcpy(&head, value.data(), 8);
                std::memcpy(&tail, value.data() + n - 8, 8);
                std::memcpy(p, &head, 8);
                std::memcpy(p + n - 8, &tail, 8);
            } else {
                std::memcpy(p, value.data(), n);
            }
            p_ = putEol(p + n);
            return;
        }
        room(kRoom);
        p_ = putCode(p_, code);
        put(value);
        room(kRoom);
        p_ = putEol(p_);
    }
    // A text of the drawing: in caret notation, so that no text can end its line early, and
    // UTF-8 in files from AC1021 on.
    // spaced: every caret as a caret and a space, as the file held the text.
    void text(int code, const std::string& value, const Entity* e, bool spaced = false) {
        if (plain(value)) return tag(code, value);
        std::string_view v = value;
        if (img_.utf8 && !(isAscii(v) && v.find("\\U+") == std::string_view::npos)) {
            if (!cp_.toUtf8(value, scratch_)) {
                std::string where = e ? "entity " + hex(e->handle) : std::string("the drawing");
                if (why_.empty())
                    why_ = "the text of group " + std::to_string(code) + " of " + where +
                           " is not valid in code page " + codePage_;
                return tag(code, value);
            }
            v = scratch_;
        }
        if (!needsCarets(v)) return tag(code, v);
        carets_.clear();
        caretEncode(v, !img_.utf8 && dbcs_, carets_, spaced);
        tag(code, carets_);
    }
    void group(const Group& g, const Entity& e);
    void raw(std::string_view bytes) { put(bytes); }
    // Blocks of the file formatted apart, written as they are after what is buffered: in one
    // system call where there is one for several, as a write of a few hundred kilobytes or more
    // costs the system less per byte than many smaller ones.
    void blocks(const std::string_view* parts, size_t count) {
        flush();
#if defined(__unix__)
        if (f_ != nullptr && why_.empty() && count > 1) {
            if (std::fflush(f_) != 0) {
                why_ = std::strerror(errno);
                return;
            }
            iovec io[kMostBlocks];
            size_t n = 0;
            for (size_t i = 0; i < count && i < kMostBlocks; ++i) {
                if (parts[i].empty()) continue;
                io[n].iov_base = const_cast<char*>(parts[i].data());
                io[n].iov_len = parts[i].size();
                written_ += parts[i].size();
                ++n;
            }
            for (size_t first = 0; first < n;) {
                const ssize_t done = ::writev(fileno(f_), io + first, static_cast<int>(n - first));
                if (done <= 0) {
                    if (done < 0 && errno == EINTR) continue;
                    why_ = done < 0 ? std::strerror(errno) : "the file took no more bytes";
                    return;
                }
                // A short write: on from where it ended.
                auto left = static_cast<size_t>(done);
                for (; first < n && left >= io[first].iov_len; ++first) left -= io[first].iov_len;
                if (first < n) {
                    io[first].iov_base = static_cast<char*>(io[first].iov_base) + left;
                    io[first].iov_len -= left;
                }
            }
            startWriteback();
            return;
        }
#endif
        for (size_t i = 0; i < count; ++i) {
            emit(parts[i].data(), parts[i].size());
            written_ += parts[i].size();
        }
        startWriteback();
    }
    // The most blocks written in one call.
    static constexpr size_t kMostBlocks = 16;
    // From now on formats a part of the file into *piece, in place of what it held; the failure
    // of the part before is forgotten. flush() then ends the part.
    void startPiece(Block* piece) {
        piece_ = piece;
        if (piece->capacity < kPieceSize) {
            piece->bytes.reset(new char[kPieceSize]);
            piece->capacity = kPieceSize;
        }
        piece->size = 0;
        p_ = piece->bytes.get();
        end_ = p_ + piece->capacity;
        why_.clear();
    }
    void entity(const Entity& e, bool withHandle);

    bool flush() {
        if (piece_ != nullptr) {
            piece_->size = static_cast<size_t>(p_ - piece_->bytes.get());
            return why_.empty();
        }
        size_t n = static_cast<size_t>(p_ - buf_.get());
        emit(buf_.get(), n);
        p_ = buf_.get();
        written_ += n;
        startWriteback();
        return why_.empty();
    }

    static std::string hex(uint64_t h) { return khost::text::handleText(h); }

private:
    static constexpr size_t kSize = 256 << 10;
    static constexpr size_t kPieceSize = 64 << 10;
    static constexpr uint64_t kWritebackStep = 8 << 20;

    // Starts writing what the file has so far to the disk while the rest is formatted, so that
    // the save's final sync has little left to wait for. It waits for nothing itself.
    void startWriteback() {
#if defined(__linux__)
        if (f_ == nullptr || written_ - synced_ < kWritebackStep || !why_.empty() || std::fflush(f_) != 0)
            return;
        sync_file_range(fileno(f_), static_cast<off64_t>(synced_), static_cast<off64_t>(written_ - synced_),
                        SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
#endif
    }
    // What one group of a code and a number takes at most, with room to spare for the fixed-size
    // stores of the number forms.
    static constexpr size_t kRoom = 80;
    static_assert(kRoom >= 8 + kRealWithFractionRoom + 2 && kRoom >= 8 + kNumberRoom + 2);

    // Written as it is: no control character, no caret, and in a UTF-8 file ASCII without the
    // \U+ escapes that it gives back as characters.
    bool plain(std::string_view s) const {
        const unsigned stop = img_.utf8 ? kControl | kCaret | kHigh | kBackslash : kControl | kCaret;
        for (char c : s) {
            if ((kTextBytes.kind[static_cast<unsigned char>(c)] & stop) != 0) return false;
        }
        return true;
    }
    void emit(const char* data, size_t n) {
        if (n == 0 || !why_.empty()) return;
        if (std::fwrite(data, 1, n, f_) != n) why_ = std::strerror(errno);
    }
    void room(size_t n) {
        if (static_cast<size_t>(end_ - p_) >= n) return;
        if (piece_ != nullptr) grow(n);
        else flush();
    }
    // A block's room for n bytes more, at least doubled.
    void grow(size_t n) {
        const size_t used = static_cast<size_t>(p_ - piece_->bytes.get());
        const size_t capacity = std::max(2 * piece_->capacity, used + n);
        std::unique_ptr<char[]> bytes(new char[capacity]);
        std::memcpy(bytes.get(), piece_->bytes.get(), used);
        piece_->bytes = std::move(bytes);
        piece_->capacity = capacity;
        p_ = piece_->bytes.get() + used;
        end_ = piece_->bytes.get() + capacity;
    }
    void put(std::string_view v) {
        if (static_cast<size_t>(end_ - p_) < v.size()) {
            if (piece_ != nullptr) {
                grow(v.size());
                std::memcpy(p_, v.data(), v.size());
                p_ += v.size();
                return;
            }
            flush();
            if (v.size() > size_) {  // a value larger than the buffer goes out on its own
                emit(v.data(), v.size());
                written_ += v.size();
                return;
            }
        }
        std::memcpy(p_, v.data(), v.size());
        p_ += v.size();
    }
    // The code's line at p, room given.
    char* putCode(char* p, int code) const {
        if (static_cast<unsigned>(code) < static_cast<unsigned>(CodeLines::kCodes)) {
            std::memcpy(p, &lines_.text[code], sizeof(uint64_t));
            return p + lines_.size[code];
        }
        return putEol(std::to_chars(p, p + 8, code).ptr);
    }
    char* putEol(char* p) const {
        std::memcpy(p, eol_, 2);
        return p + eolSize_;
    }
    // A real: in the form the file gave it while it is the value read, else the shortest form.
    void number(int code, double v, unsigned form) {
        room(kRoom);
        char* p = putCode(p_, code);
        char* end = form != 0 ? putRealWithFraction(p, v, form) : nullptr;
        p_ = putEol(end != nullptr ? end : putReal(p, v));
    }
    void integer(int code, int64_t v) {
        room(kRoom);
        char* p = putCode(p_, code);
        p_ = putEol(std::to_chars(p, p + kNumberRoom, v).ptr);
    }
    void handle(int code, uint64_t h) {
        room(kRoom);
        p_ = putEol(putHandle(putCode(p_, code), h));
    }

    std::FILE* f_;
    Block* piece_ = nullptr;
    uint64_t written_ = 0;  // bytes handed to the stream
    uint64_t synced_ = 0;   // of which the disk was asked to write this many
    const Image& img_;
    const CodeLines& lines_;
    char eol_[2];
    size_t eolSize_;
    size_t size_;
    std::unique_ptr<char[]> buf_;
    char* p_;
    char* end_;
    std::string scratch_;
    std::string carets_;
    bool dbcs_;
    std::string why_;
    std::string codePage_;
    CodePageConverter cp_;
    bool cpOk_ = false;
};

void Writer::group(const Group& g, const Entity& e) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                tag(g.code, "");
            } else if constexpr (std::is_same_v<T, std::string>) {
                text(g.code, v, &e, g.fileForm[0] == kSpacedCarets);
            } else if constexpr (std::is_same_v<T, double>) {
                number(g.code, v, formsOf(g).of[0]);
            } else if constexpr (std::is_same_v<T, Point3>) {
                const RealForms forms = formsOf(g);
                number(g.code, v.x, forms.of[0]);
                number(g.code + 10, v.y, forms.of[1]);
                if (g.dims != 2) number(g.code + 20, v.z, forms.of[2]);
            } else if constexpr (std::is_same_v<T, HandleRef>) {
                handle(g.code, v.handle);
            } else {
                integer(g.code, static_cast<int64_t>(v));
            }
        },
        g.value);
}

void Writer::entity(const Entity& e, bool withHandle) {
    tag(0, e.type);
    size_t place = 0;
    if (withHandle && !img_.handlePlace.empty()) {
        auto it = img_.handlePlace.find(e.id);
        if (it != img_.handlePlace.end()) place = it->second;
        if (place > e.data.size()) place = e.data.size();
    }
    for (size_t i = 0; i <= e.data.size(); ++i) {
        if (withHandle && i == place) handle(5, e.handle);
        if (i < e.data.size()) group(e.data[i], e);
    }
    for (const XData& x : e.xdata) {
        text(1001, x.app, &e);
        for (const Group& g : x.items) group(g, e);
    }
}

// The groups of a new APPID record, in the form of the file's own records.
std::vector<RawTag> appidRecord(const Image& img, const std::string& name, uint64_t handle) {
    std::vector<RawTag> out;
    out.push_back({0, "APPID"});
    if (img.appidTemplate != kNone) {
        bool named = false;  // a damaged file's record may lack its name or flags: the new one has them
        bool flagged = false;
        for (size_t i = img.appidTemplate + 1; i < img.tags.size() && img.tags[i].code != 0; ++i) {
            const RawTag& t = img.tags[i];
            switch (t.code) {
            case 5: out.push_back({5, Writer::hex(handle)}); break;
            case 2:
                if (!named) out.push_back({2, name});
                named = true;
                break;
            case 70:
                if (!named) out.push_back({2, name});
                if (!flagged) out.push_back({70, "0"});
                named = flagged = true;
                break;
            case 100:
            case 330: out.push_back(t); break;
            default: break;  // reactors, dictionaries, extended data belong to that record alone
            }
        }
        if (!named) out.push_back({2, name});
        if (!flagged) out.push_back({70, "0"});
        return out;
    }
    if (versionAtLeast(img.version, 1012)) {
        out.push_back({5, Writer::hex(handle)});
        out.push_back({330, img.appidTableHandle.empty() ? "0" : img.appidTableHandle});
        out.push_back({100, "AcDbSymbolTableRecord"});
        out.push_back({100, "AcDbRegAppTableRecord"});
    }
    out.push_back({2, name});
    out.push_back({70, "0"});
    return out;
}

// The groups of a new LAYER record, in the form of the file's first record (normally layer 0):
// its subclass markers, linetype, lineweight, plot style and material, with color 7. Reactors,
// dictionaries, true colors and extended data belong to that record alone.
std::vector<RawTag> layerRecord(const Image& img, const Drawing::Layer& layer, uint64_t handle) {
    std::vector<RawTag> out;
    out.push_back({0, "LAYER"});
    const std::string flags = std::to_string(layer.flags);
    const std::string owner = img.layerTableHandle.empty() ? "0" : img.layerTableHandle;
    if (img.layerTemplate != kNone) {
        bool inBraces = false;
        bool named = false;  // a damaged file's record may lack its name or flags: the new one has them
        bool flagged = false;
        for (size_t i = img.layerTemplate + 1; i < img.tags.size() && img.tags[i].code != 0; ++i) {
            const RawTag& t = img.tags[i];
            if (t.code == 102) {
                inBraces = !t.value.empty() && t.value[0] == '{';
                continue;
            }
            if (inBraces) continue;
            if (t.code >= 1000) break;
            switch (t.code) {
            case 5: out.push_back({5, Writer::hex(handle)}); break;
            case 330: out.push_back({330, owner}); break;
            case 2:
                if (!named) out.push_back({2, layer.name});
                named = true;
                break;
            case 70:
                if (!named) out.push_back({2, layer.name});
                if (!flagged) out.push_back({70, flags});
                named = flagged = true;
                break;
            case 62: out.push_back({62, std::to_string(layer.color)}); break;
            case 6:
            case 100:
            case 290:
            case 347:
            case 370:
            case 390: out.push_back(t); break;
            default: break;
            }
        }
        if (!named) out.push_back({2, layer.name});
        if (!flagged) out.push_back({70, flags});
        return out;
    }
    if (versionAtLeast(img.version, 1012)) {
        out.push_back({5, Writer::hex(handle)});
        out.push_back({330, owner});
        out.push_back({100, "AcDbSymbolTableRecord"});
        out.push_back({100, "AcDbLayerTableRecord"});
    }
    out.push_back({2, layer.name});
    out.push_back({70, flags});
    out.push_back({62, std::to_string(layer.color)});
    out.push_back({6, "CONTINUOUS"});
    return out;
}

// Where a table of the file is, for adding records to it.
struct TableAt {
    const char* name;          // APPID, LAYER
    size_t countAt;            // its head's 70 group
    size_t endtab;             // its ENDTAB
    uint64_t* newTableHandle;  // the handle of a table made for the records, kept for resaves
};

using Replaced = std::map<size_t, std::string>;
using Before = std::map<size_t, std::vector<RawTag>>;

// Puts records (count of them, which make(out) appends to out) into their table: before its
// ENDTAB, with the table's count raised; without such a table, into a new one at the end of the
// TABLES section, or in a new TABLES section before the first section that follows TABLES in DXF
// order (BLOCKS, ENTITIES, OBJECTS...) or the end of the file, where a second table joins the
// first. The records are made where they go, so that a save that adds many holds them once.
void addRecords(Drawing& d, const Image& img, const TableAt& table,
                const std::function<void(std::vector<RawTag>&)>& make, size_t count, Replaced& replaced,
                Before& before) {
    if (table.endtab != kNone) {
        if (table.countAt != kNone) {
            auto n = parseInt(img.tags[table.countAt].value);
            size_t total = count;
            for (size_t i = table.countAt; i < table.endtab; ++i)
                total += img.tags[i].code == 0 && img.tags[i].value == table.name;
            if (!n || *n < static_cast<int64_t>(total)) replaced[table.countAt] = std::to_string(total);
        }
        make(before[table.endtab]);
        return;
    }
    std::vector<RawTag>* into = nullptr;
    RawTag sectionEnd;
    const bool inNewSection = img.tablesEndsec == kNone;
    if (!inNewSection) {
        into = &before[img.tablesEndsec];
    } else {
        into = &before[img.tablesInsertAt];
        if (into->empty()) *into = {{0, "SECTION"}, {2, "TABLES"}, {0, "ENDSEC"}};
        sectionEnd = std::move(into->back());
        into->pop_back();
    }
    into->push_back({0, "TABLE"});
    into->push_back({2, table.name});
    std::string owner;
    if (versionAtLeast(img.version, 1012)) {
        uint64_t& th = *table.newTableHandle;
        if (th == 0) th = d.nextHandle();
        owner = Writer::hex(th);
        into->push_back({5, owner});
        into->push_back({330, "0"});
        into->push_back({100, "AcDbSymbolTable"});
    }
    into->push_back({70, std::to_string(count)});
    const size_t first = into->size();
    make(*into);
    if (!owner.empty()) {
        for (size_t i = first; i < into->size(); ++i)
            if ((*into)[i].code == 330) (*into)[i].value = owner;
    }
    into->push_back({0, "ENDTAB"});
    if (inNewSection) into->push_back(std::move(sectionEnd));
}

// Above every handle the file writes when its entities' are not written: its own groups' and
// those of the records and tables made for it that are written with one.
uint64_t writtenSeed(const Image& img, const std::map<size_t, std::vector<RawTag>>& made) {
    uint64_t seed = img.recordsSeed;
    for (const auto& [at, tags] : made) {
        for (const RawTag& t : tags) {
            if (t.code != 5) continue;
            if (auto h = parseHandle(t.value)) seed = std::max(seed, *h + 1);
        }
    }
    return seed;
}

// Whether any text of the drawing holds a byte from 0x80: its entities' and their extended
// data, its layers and applications, and what the file held outside its entities.
bool holdsNonAscii(Drawing& d, const Image& img) {
    auto high = [](const std::string& s) { return (textBytes(s) & kHigh) != 0; };
    auto groupsHigh = [&](const std::vector<Group>& groups) {
        for (const Group& g : groups) {
            if (const auto* s = std::get_if<std::string>(&g.value); s != nullptr && high(*s)) return true;
        }
        return false;
    };
    const EntityList& list = d.entities();
    for (size_t i = 0; i < list.size(); ++i) {
        const Entity& e = *list[i];
        if (e.erased) continue;
        if (high(e.type) || groupsHigh(e.data)) return true;
        for (const XData& x : e.xdata) {
            if (high(x.app) || groupsHigh(x.items)) return true;
        }
    }
    for (const Drawing::Layer& l : d.layers()) {
        if (high(l.name)) return true;
    }
    for (const std::string& a : d.registeredApps()) {
        if (high(a)) return true;
    }
    for (const RawTag& t : img.tags) {
        if (high(t.value)) return true;
    }
    return false;
}

// A file that named no code page is read in the host's, ANSI_949. Saved so while it holds text
// beyond ASCII, every other reader would take that text in its own default; it names the code
// page its texts are in instead: in its header, or in a header made for it.
void nameCodePage(Drawing& d, const Image& img, Before& before, Replaced& replaced) {
    if (img.utf8 || img.codePageNamed || !holdsNonAscii(d, img)) return;
    std::string name = khost::text::canonicalCodePage(d.codePage);
    if (name.empty()) name = "ANSI_949";
    const std::vector<RawTag> var = {{9, "$DWGCODEPAGE"}, {3, name}};
    if (img.codePageAt != kNone) {
        replaced[img.codePageAt] = name;  // a blank one
    } else if (img.headerEndsec != kNone) {
        auto& at = before[img.headerEndsec];
        at.insert(at.begin(), var.begin(), var.end());
    } else if (img.firstSectionAt != kNone) {
        auto& at = before[img.firstSectionAt];
        std::vector<RawTag> header = {{0, "SECTION"}, {2, "HEADER"}};
        header.insert(header.end(), var.begin(), var.end());
        header.push_back({0, "ENDSEC"});
        at.insert(at.begin(), header.begin(), header.end());
    }
}

}  // namespace

bool writeDrawing(Drawing& d, std::FILE* out, std::string* why) {
    auto* img = dynamic_cast<Image*>(d.file.get());
    if (img == nullptr) {
        *why = "the drawing has no file image";
        return false;
    }

    // Names compare as the drawing's tables compare them.
    const bool dbcs = d.isDbcs();
    // Applications registered since the file was read get an APPID record each, with a handle
    // kept for the drawing's lifetime so that saving twice writes the same one.
    std::vector<std::pair<std::string, uint64_t>> added;
    const std::vector<std::string>& apps = d.registeredApps();
    for (size_t i = 0; i < apps.size(); ++i) {
        const std::string& a = apps[i];
        if (i < img->appRecorded.size() && img->appRecorded[i]) continue;
        uint64_t& h = img->newAppHandles[khost::text::foldName(a, dbcs)];
        if (h == 0) h = d.nextHandle();
        added.emplace_back(a, h);
    }
    // Layers added since the file was read (entities made or moved onto a layer the file did not
    // have) get a LAYER record each, with a handle kept in the same way.
    std::vector<std::pair<const Drawing::Layer*, uint64_t>> newLayers;
    for (size_t i = 0; i < d.layers().size(); ++i) {
        if (i < img->layerRead.size() && img->layerRead[i]) continue;
        const Drawing::Layer& l = d.layers()[i];
        std::string key = khost::text::foldName(l.name, dbcs);
        if (key.empty()) continue;
        uint64_t& h = img->newLayerHandles[key];
        if (h == 0) h = d.nextHandle();
        newLayers.emplace_back(&l, h);
    }

    Writer w(out, *img, d.codePage, dbcs);
    if (!w.converterOk()) {
        *why = "code page " + d.codePage + " cannot be converted to UTF-8";
        return false;
    }

    // What goes where: groups replaced, and groups written before a given one.
    Replaced replaced;
    Before before;
    // A layer locked or unlocked since the file was read has its 70 group written anew; one that
    // a command changed (frozen, turned off, given a color) its 70 and 62 groups.
    for (const LayerRecord& l : img->layers) {
        if (l.flagsAt == kNone || l.place >= d.layers().size()) continue;
        const Drawing::Layer& now = d.layers()[l.place];
        const bool locked = (now.flags & 4) != 0;
        if (now.edited && now.flags != l.flags)
            replaced[l.flagsAt] = std::to_string(now.flags);
        else if (!now.edited && locked != ((l.flags & 4) != 0))
            replaced[l.flagsAt] = std::to_string(static_cast<int16_t>(locked ? (l.flags | 4) : (l.flags & ~4)));
        if (now.edited) {
            // Its 62 group lies among the groups of its record around the 70 group.
            size_t from = l.flagsAt;
            while (from > 0 && img->tags[from].code != 0) --from;
            for (size_t i = from + 1; i < img->tags.size() && img->tags[i].code != 0; ++i) {
                if (img->tags[i].code != 62) continue;
                const auto v = parseInt(img->tags[i].value);
                if (!v || *v != now.color) replaced[i] = std::to_string(now.color);
                break;
            }
        }
    }
    if (!added.empty()) {
        addRecords(d, *img, TableAt{"APPID", img->appidCountAt, img->appidEndtab, &img->newAppHandles[""]},
                   [&](std::vector<RawTag>& to) {
                       for (const auto& [name, h] : added) {
                           std::vector<RawTag> r = appidRecord(*img, name, h);
                           if (&name == &added.front().first) to.reserve(to.size() + r.size() * added.size() + 8);
                           to.insert(to.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
                       }
                   },
                   added.size(), replaced, before);
    }
    if (!newLayers.empty()) {
        addRecords(d, *img, TableAt{"LAYER", img->layerCountAt, img->layerEndtab, &img->newLayerHandles[""]},
                   [&](std::vector<RawTag>& to) {
                       for (const auto& [layer, h] : newLayers) {
                           std::vector<RawTag> r = layerRecord(*img, *layer, h);
                           if (layer == newLayers.front().first) to.reserve(to.size() + r.size() * newLayers.size() + 8);
                           to.insert(to.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
                       }
                   },
                   newLayers.size(), replaced, before);
    }
    nameCodePage(d, *img, before, replaced);
    // The seed last: the file's, or one above every handle written when that is higher, new
    // tables' included. Entities whose handles the file does not hold get new ones each time it
    // is read: theirs do not count, so that saving such a drawing unchanged gives the same seed.
    // A seed that stays the file's is written as the file wrote it.
    if (img->handseedAt != kNone) {
        const uint64_t seed =
            std::max(img->handseed, img->entityHandles ? d.handlesAbove() : writtenSeed(*img, before));
        if (seed != img->handseed) replaced[img->handseedAt] = Writer::hex(seed);
    }
    const bool handles = img->entityHandles;
    // A large drawing's entities are formatted in runs by a pool of threads, each thread taking
    // the next run while this thread writes the runs out in order, each as soon as it is
    // formatted; the threads format at most a few runs ahead of the writing. The first failure
    // in entity order is the one reported.
    auto writeEntities = [&] {
        const EntityList& list = d.entities();
        const size_t n = list.size();
        const unsigned threads = khost::detail::workerThreads();
        constexpr size_t kRun = 512;
        if (threads < 2 || n < 4 * kRun) {
            for (size_t i = 0; i < n; ++i) {
                if (list[i]->erased) continue;
                w.entity(*list[i], handles);
                if (w.failed()) return;
            }
            return;
        }
        const size_t runs = (n + kRun - 1) / kRun;
        const size_t ahead = 3 * static_cast<size_t>(threads);
        struct Run {
            Block text;
            std::string failure;
            size_t index = 0;
            bool done = false;
        };
        std::vector<Run> ring(ahead);  // run r in ring[r % ahead]
        std::mutex lock;
        std::condition_variable formatted, roomAhead;
        size_t taken = 0, written = 0;
        unsigned idle = 0;  // threads waiting for room ahead
        bool stopping = false;
        auto work = [&] {
            Writer piece(nullptr, *img, d.codePage, dbcs);
            for (;;) {
                size_t r;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    ++idle;
                    roomAhead.wait(hold, [&] { return stopping || taken >= runs || taken < written + ahead; });
                    --idle;
                    if (stopping || taken >= runs) return;
                    r = taken++;
                }
                Run& run = ring[r % ahead];
                piece.startPiece(&run.text);
                for (size_t i = r * kRun, e = std::min(n, i + kRun); i < e && !piece.failed(); ++i) {
                    if (!list[i]->erased) piece.entity(*list[i], handles);
                }
                piece.flush();
                run.failure = piece.why();
                bool next;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    run.index = r;
                    run.done = true;
                    next = r == written;  // the run this thread waits for
                }
                if (next) formatted.notify_one();
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads && t < runs; ++t) pool.emplace_back(work);
        // What is written at once: the runs formatted in order, up to about a megabyte.
        constexpr size_t kGather = 1 << 20;
        for (size_t r = 0; r < runs && !w.failed();) {
            std::string_view parts[Writer::kMostBlocks];
            size_t count = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                formatted.wait(hold, [&] { return ring[r % ahead].done && ring[r % ahead].index == r; });
                for (size_t bytes = 0; r + count < runs && count < Writer::kMostBlocks && bytes < kGather;) {
                    const Run& run = ring[(r + count) % ahead];
                    if (!run.done || run.index != r + count) break;
                    parts[count++] = run.text.text();
                    bytes += run.text.size;
                    if (!run.failure.empty()) break;  // written up to its failure, and no further
                }
            }
            w.blocks(parts, count);
            const Run& last = ring[(r + count - 1) % ahead];
            if (!last.failure.empty()) w.fail(last.failure);
            bool wake;
            {
                std::lock_guard<std::mutex> hold(lock);
                for (size_t i = 0; i < count; ++i) ring[(r + i) % ahead].done = false;
                written = r + count;
                // The threads are woken when half the runs ahead are free, so that each wakes
                // to format several in a row rather than one each time a run is written.
                wake = idle > 0 && taken < runs && taken <= written + ahead / 2;
            }
            if (wake) roomAhead.notify_all();
            if ((r + count) / 64 != r / 64)
                reportProgress(static_cast<double>(r + count) / static_cast<double>(runs));
            r += count;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        roomAhead.notify_all();
        for (std::thread& t : pool) t.join();
        reportProgress(1.0);
    };
    if (img->bom) w.raw("\xEF\xBB\xBF");
    for (size_t i = 0; i < img->tags.size() && !w.failed(); ++i) {
        auto b = before.find(i);
        if (b != before.end()) {
            // The names of records made for the drawing's layers and applications are its texts.
            for (const RawTag& t : b->second) {
                if (t.code == 2) w.text(2, t.value, nullptr);
                else w.tag(t.code, t.value);
            }
        }
        if (i == img->entitiesAt) {
            writeEntities();
        } else if (i == img->sectionInsertAt && img->entitiesAt == kNone && d.entityCount() > 0) {
            w.tag(0, "SECTION");
            w.tag(2, "ENTITIES");
            writeEntities();
            w.tag(0, "ENDSEC");
        }
        auto r = replaced.find(i);
        w.tag(img->tags[i].code, r != replaced.end() ? std::string_view(r->second)
                                                     : std::string_view(img->tags[i].value));
    }
    w.flush();
    if (w.failed()) {
        *why = w.why();
        return false;
    }
    return true;
}

}  // namespace khost::dxf::detail
