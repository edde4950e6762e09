// The structure reader of an ASCII DXF file: its sections, tables and entities, checked as they
// are read, kept in the drawing's image or made the drawing's entities. Private to dxf/.
#ifndef KHOST_DXF_READER_H
#define KHOST_DXF_READER_H

#include "internal.h"
#include "dxf/groups.h"
#include "dxf/image.h"
#include "dxf/tags.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace khost::dxf::detail {

class Reader : public TagStream {
public:
    Reader(const std::string& path, std::string_view text, Drawing& d, Image& img)
        : TagStream(path, text), d_(d), img_(img) {}

    bool run();
    const std::string& warning() const { return warning_; }
    // What the drawing may take in memory, entities and kept groups: beyond it the file is refused.
    void setBudget(size_t fileBytes) {
        budget_ = fileBytes > (SIZE_MAX - kBudgetSlack) / kBudgetFactor ? SIZE_MAX
                                                                        : fileBytes * kBudgetFactor + kBudgetSlack;
    }

private:
    // The reading in pieces reads entities with readers of the pieces and joins them as this
    // reader would.
    friend class PieceReading;
    // A reader of one piece of an ENTITIES section, whose entities the whole file's reader joins:
    // it reads only whether texts are UTF-8 and the code page of the drawing, which joining
    // never changes.
    Reader(const Reader& whole, std::string_view piece)
        : TagStream(whole.path_, piece), piece_(true), d_(whole.d_), img_(whole.img_), dbcs_(whole.dbcs_) {}

    bool overBudget(size_t line);
    // A line of the warning: the file read in another way than it says.
    void note(const std::string& line) { warning_ += (warning_.empty() ? "" : "\n") + line; }

    // --- sections
    bool section(const std::string& name);
    // The value of a group kept as the file wrote it is one of its code's kind.
    bool checkKept(const Tag& t);
    // A group kept as the file wrote it, checked (and its text repaired) before it is kept.
    bool keptText(Tag& t);
    // A type (group 0) or section name: no control character, UTF-8 in a UTF-8 file.
    bool typeName(const Tag& t, std::string_view name);
    // In a double-byte code page, no lead byte before a zero byte or carriage return.
    bool codePageText(const Tag& t, std::string_view v);
    bool headerTag(const Tag& t, std::string& var);
    // After the HEADER section (whose name is at nameLine): the texts after it are read in its
    // version and code page.
    bool headerEnded(size_t nameLine);
    bool tableClosed(const Tag& t);  // the APPID or LAYER table being read is closed
    bool firstTable(const Tag& t);   // the table that starts is the file's first of its name
    bool tableTag(const Tag& t, size_t index);
    bool entities();
    // One entity as read, before it joins the drawing.
    struct Parsed {
        std::string type;
        std::vector<Group> data;
        std::vector<XData> xdata;
        uint64_t handle = 0;
        bool haveHandle = false;
        size_t handlePlace = 0;
        size_t line = 0;  // of its group 0, in the text its reader read
    };
    bool entity(const Tag& start);
    bool parseEntity(const Tag& start, Parsed& out);
    // Extended data as entmod takes it back: each application once, by a name, its 1002 braces
    // balanced, its 1004 binary data in hex.
    struct Braces {
        int depth = 0;
        size_t openedAt = 0;  // the line of the outermost open "{"
    };
    bool application(const Tag& t, const std::string& app, const std::vector<XData>& xdata);
    bool xdataItem(const Tag& t, const Group& g, Braces& braces);
    bool xdataEnd(const XData& x, const Braces& braces);
    // Adds an entity to the drawing; base: the lines before the text its reader read.
    bool add(Parsed& e, size_t base);
    // What the entity takes in the drawing, as the budget counts it.
    static size_t cost(const Parsed& e);
    // Inline: the entity loop's one call, defined beside it in read.cpp.
    [[gnu::always_inline]] inline bool value(const Tag& t, Group& g);
    bool text(const Tag& t, std::string& out);
    // True for a value decoded; else the fault's message for t, false.
    bool decoded(const Tag& t, Fault f) { return f == Fault::None || faulted(t, f); }
    bool faulted(const Tag& t, Fault f);
    void keep(const Tag& t) {
        img_.tags.push_back(RawTag{t.code, std::string(t.value)});
        used_ += sizeof(RawTag);
    }

    // A drawing takes about three times its file's size; one that would take more than
    // kBudgetFactor times (millions of near-empty entities or groups) is refused. Texts are not
    // counted: they take about what they take in the file.
    static constexpr size_t kBudgetFactor = 10;
    static constexpr size_t kBudgetSlack = 16u << 20;
    // What an entity takes beside its groups: its slots in the handle index, which is at most
    // half full and doubles.
    static constexpr size_t kIndexBytes = 32;
    // What a name of the layer or application table takes in its index: two slots of 8 bytes.
    static constexpr size_t kNameIndexBytes = 16;

    bool piece_ = false;  // reads one piece of the ENTITIES section, which ends before a group 0
    Drawing& d_;
    Image& img_;
    GroupDecoder dec_;
    bool dbcs_ = false;  // texts of a file before AC1021 in a double-byte code page
    std::string fixed_;  // a kept text in caret notation, for the tag being read
    size_t codePageLine_ = 0;
    size_t sections_ = 0;
    size_t used_ = 0;
    size_t budget_ = SIZE_MAX;
    std::string warning_;
    bool handling_ = true;
    size_t withHandle_ = 0, withoutHandle_ = 0;

    // Where the TABLES section is: the table and record being read.
    std::string table_;
    std::string record_;
    bool inRecord_ = false;
    LayerRecord layer_;
    std::string layerName_;
    int16_t layerColor_ = 7;  // the record's 62 group
    size_t appidRecords_ = 0;
    bool appidTableSeen_ = false, layerTableSeen_ = false;
    std::vector<Group> scratch_;
    // How many groups the last entity of a type had, for a few types.
    struct GroupCount {
        std::string type;
        size_t groups = 0;
    };
    GroupCount groupCounts_[16];
    GroupCount& groupCountOf(const std::string& type) {
        const size_t at = (type.size() * 7 + static_cast<unsigned char>(type[0]) +
                           static_cast<unsigned char>(type.back())) % 16;
        GroupCount& c = groupCounts_[at];
        if (c.type != type) {
            c.type = type;
            c.groups = 0;
        }
        return c;
    }
    // Applications that entities' extended data names and the APPID table lacks: registered as
    // they are read, so that a save writes their records.
    std::unordered_set<size_t> unrecordedApps_;  // by their places among the drawing's
    size_t registerApp(const std::string& name);
    // The applications of the entity being read, once it names more than a few: open addressing
    // over their places + 1 among its extended data, with a hash of the folded name.
    struct AppSlot {
        uint32_t place = 0;
        uint32_t hash = 0;
    };
    std::vector<AppSlot> entityApps_;
    uint64_t foldedHash(const std::string& app) const;
    void placeApp(const std::vector<XData>& xdata, size_t place, uint64_t hash);
    // The handles of the tables, blocks and objects read.
    std::vector<uint64_t> objectHandles_;

};

}  // namespace khost::dxf::detail

#endif
