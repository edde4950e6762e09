// Read-only views of a drawing file's tables, block definitions and header, from the groups the
// reader kept as the file wrote them.
#include "khost/dxf.h"

#include "khost/dxf.h"

#include "dxf/groups.h"
#include "dxf/image.h"
#include "dxf/text.h"
#include "internal.h"

namespace khost::dxf {

namespace {

using khost::detail::GroupKind;
using detail::Fault;
using detail::GroupDecoder;
using detail::Image;
using detail::RawTag;

const Image* imageOf(const Drawing& d) { return dynamic_cast<const Image*>(d.file.get()); }

// Turns the groups of tags[from, to) into typed groups: the x, y and z of a point as one group.
// The reader has judged these groups; a value that is not of its code's kind (an integer
// written as a real, out of its code's range) is shown as the file has it, or in a wider kind.
class GroupReader {
public:
    GroupReader(const Drawing& d, const Image& img) : img_(img), dbcs_(d.isDbcs()) {
        // A code page that cannot be converted to leaves the texts as the file has them.
        if (!dec_.open(img.utf8, dbcs_, d.codePage)) dec_.open(false, dbcs_, d.codePage);
    }

    std::vector<Group> read(size_t from, size_t to) {
        std::vector<Group> out;
        const auto& tags = img_.tags;
        for (size_t i = from; i < to; ++i) {
            const RawTag& t = tags[i];
            const auto code = static_cast<int16_t>(t.code);
            const GroupKind kind = khost::detail::quickGroupKind(code);
            if (kind == GroupKind::Point) {
                Point3 p;
                p.x = real(t.value);
                uint8_t dims = 1;
                if (i + 1 < to && tags[i + 1].code == t.code + 10) {
                    p.y = real(tags[++i].value);
                    dims = 2;
                }
                if (i + 1 < to && tags[i + 1].code == t.code + 20) {
                    p.z = real(tags[++i].value);
                    dims = 3;
                }
                out.emplace_back(code, p, dims);
                continue;
            }
            if (kind == GroupKind::Handle && !detail::parseHandle(t.value) && detail::trimBlanks(t.value).empty()) {
                out.emplace_back(code, HandleRef{0});
                continue;
            }
            Group& g = out.emplace_back();
            g.code = code;
            const Fault f = dec_.value<false>(kind, t.value, g);
            if (f == Fault::None) continue;
            auto n = detail::parseInt(t.value);
            if ((f == Fault::Int16 || f == Fault::Int32) && n && *n >= INT32_MIN && *n <= INT32_MAX)
                g.value = static_cast<int32_t>(*n);
            else if ((f == Fault::Int16 || f == Fault::Int32) && n)
                g.value = *n;
            else
                g.value = text(t.value);
        }
        return out;
    }

private:
    static double real(const std::string& s) {
        unsigned form = 0;
        return GroupDecoder::real(s, &form).value_or(0.0);
    }
    // A text as entities' texts are read; one the reader would have refused, out of caret
    // notation as it stands.
    std::string text(const std::string& s) {
        std::string out;
        if (dec_.text(s, out) == Fault::None) return out;
        out.clear();
        detail::caretDecode(s, dbcs_, out);
        return out;
    }

    const Image& img_;
    GroupDecoder dec_;
    bool dbcs_;
};

bool is(const RawTag& t, int code, const char* value) {
    return t.code == code && detail::trimBlanks(t.value) == value;
}

}  // namespace

std::vector<std::vector<Group>> tableRecords(const Drawing& d, const std::string& table) {
    std::vector<std::vector<Group>> records;
    const Image* img = imageOf(d);
    if (!img) return records;
    GroupReader reader(d, *img);
    const auto& tags = img->tags;
    const bool blocks = table == "BLOCK";
    std::string section, current;  // the section, and in TABLES the table, being walked
    size_t recordStart = 0;
    bool inRecord = false;
    auto close = [&](size_t end) {
        if (inRecord) records.push_back(reader.read(recordStart, end));
        inRecord = false;
    };
    for (size_t i = 0; i < tags.size(); ++i) {
        const RawTag& t = tags[i];
        if (t.code != 0) continue;
        if (is(t, 0, "SECTION")) {
            section = i + 1 < tags.size() && tags[i + 1].code == 2 ? std::string(detail::trimBlanks(tags[i + 1].value)) : "";
            current.clear();
            continue;
        }
        if (blocks) {
            if (section != "BLOCKS") continue;
            close(i);
            if (is(t, 0, "BLOCK")) {
                inRecord = true;
                recordStart = i + 1;
            }
            continue;
        }
        if (section != "TABLES") continue;
        close(i);
        if (is(t, 0, "TABLE")) {
            current = i + 1 < tags.size() && tags[i + 1].code == 2 ? std::string(detail::trimBlanks(tags[i + 1].value)) : "";
        } else if (is(t, 0, "ENDTAB") || is(t, 0, "ENDSEC")) {
            current.clear();
        } else if (current == table) {
            inRecord = true;
            recordStart = i + 1;
        }
    }
    return records;
}

std::vector<std::vector<Group>> objectRecords(const Drawing& d, const std::string& type) {
    std::vector<std::vector<Group>> records;
    const Image* img = imageOf(d);
    if (!img) return records;
    GroupReader reader(d, *img);
    const auto& tags = img->tags;
    bool inObjects = false;
    size_t start = 0;
    bool inRecord = false;
    for (size_t i = 0; i < tags.size(); ++i) {
        const RawTag& t = tags[i];
        if (t.code != 0) continue;
        if (inRecord) records.push_back(reader.read(start, i));
        inRecord = false;
        if (is(t, 0, "SECTION")) {
            inObjects = i + 1 < tags.size() && is(tags[i + 1], 2, "OBJECTS");
            continue;
        }
        if (inObjects && type.empty() && !is(t, 0, "ENDSEC")) {
            inRecord = true;
            start = i;  // the object's type as its first group
        } else if (inObjects && is(t, 0, type.c_str())) {
            inRecord = true;
            start = i + 1;
        }
    }
    return records;
}

std::optional<std::vector<Group>> headerVariable(const Drawing& d, const std::string& name) {
    const Image* img = imageOf(d);
    if (!img) return std::nullopt;
    const auto& tags = img->tags;
    const std::string wanted = "$" + name;
    bool inHeader = false;
    for (size_t i = 0; i < tags.size(); ++i) {
        const RawTag& t = tags[i];
        if (t.code == 0) {
            if (inHeader) return std::nullopt;  // the header ended
            inHeader = is(t, 0, "SECTION") && i + 1 < tags.size() && is(tags[i + 1], 2, "HEADER");
            continue;
        }
        if (!inHeader || t.code != 9 || detail::trimBlanks(t.value) != wanted) continue;
        size_t end = i + 1;
        while (end < tags.size() && tags[end].code != 9 && tags[end].code != 0) ++end;
        GroupReader reader(d, *img);
        return reader.read(i + 1, end);
    }
    return std::nullopt;
}

std::vector<BlockDefinition> blockDefinitions(const Drawing& d) {
    std::vector<BlockDefinition> blocks;
    const Image* img = imageOf(d);
    if (!img) return blocks;
    GroupReader reader(d, *img);
    const auto& tags = img->tags;
    bool inBlocks = false;
    BlockDefinition* block = nullptr;  // the block being read, between its BLOCK and ENDBLK
    for (size_t i = 0; i < tags.size(); ++i) {
        const RawTag& t = tags[i];
        if (t.code != 0) continue;
        size_t end = i + 1;
        while (end < tags.size() && tags[end].code != 0) ++end;
        if (is(t, 0, "SECTION")) {
            inBlocks = i + 1 < tags.size() && is(tags[i + 1], 2, "BLOCKS");
            block = nullptr;
        } else if (!inBlocks) {
        } else if (is(t, 0, "ENDSEC") || is(t, 0, "ENDBLK")) {
            block = nullptr;
        } else if (is(t, 0, "BLOCK")) {
            blocks.emplace_back();
            block = &blocks.back();
            block->header = reader.read(i + 1, end);
        } else if (block != nullptr) {
            block->entities.push_back({std::string(detail::trimBlanks(t.value)), reader.read(i + 1, end)});
            for (char& c : block->entities.back().type)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        i = end - 1;
    }
    return blocks;
}

}  // namespace khost::dxf
