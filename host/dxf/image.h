// What a drawing file held beyond its entities, kept so that a save writes it back as it was.
#ifndef KHOST_DXF_IMAGE_H
#define KHOST_DXF_IMAGE_H

#include "khost/host.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace khost::dxf::detail {

// One group of the file outside the ENTITIES section, its value exactly as the file wrote it.
struct RawTag {
    int code = 0;
    std::string value;
};

constexpr size_t kNone = static_cast<size_t>(-1);

struct LayerRecord {
    size_t flagsAt = kNone;  // its 70 group
    uint32_t place = 0;      // its layer's place in the drawing's layers
    int16_t flags = 0;
    int16_t color = 7;
};

struct Image : FileImage {
    std::string version = "AC1009";  // $ACADVER
    bool utf8 = false;               // AC1021 on: texts are UTF-8 in the file
    bool bom = false;                // the file began with a UTF-8 byte-order mark
    std::string eol = "\n";          // the file's line ending
    bool binary = false;             // a binary DXF file, read as the ASCII text of its groups
    bool twoByteCodes = false;       // binary with two-byte group codes (R13 on)
    // Everything but the entities, in file order. A deque, so that holding more never copies
    // what is held: a file's memory stays within what the reader allows it.
    std::deque<RawTag> tags;

    // Where the entities go: before tags[entitiesAt] (the ENDSEC of the ENTITIES section).
    // Without such a section, a new one goes before tags[sectionInsertAt].
    size_t entitiesAt = kNone;
    size_t sectionInsertAt = kNone;
    // Where a TABLES section goes when the file has none: before tags[tablesInsertAt], the first
    // section that follows TABLES in a DXF file (BLOCKS, ENTITIES, OBJECTS...), or the EOF.
    size_t tablesInsertAt = kNone;
    bool entityHandles = true;       // the file gave its entities handles (group 5)
    // Entities whose handle group did not come first: entity id -> its place among the groups.
    std::unordered_map<uint32_t, size_t> handlePlace;

    // Where the file's header is: the ENDSEC of its HEADER section; without one, the first
    // section, before which a header goes.
    size_t headerEndsec = kNone;
    size_t firstSectionAt = kNone;
    bool codePageNamed = false;      // the header named the code page ($DWGCODEPAGE, not blank)
    size_t codePageAt = kNone;       // the value of $DWGCODEPAGE

    size_t handseedAt = kNone;       // the value of $HANDSEED
    uint64_t handseed = 0;
    // The seed above every handle of the file's own groups, before entities without a handle
    // got theirs: in a file whose entities have none written, those are the drawing's alone.
    uint64_t recordsSeed = 0;

    // The APPID table: its head's 70 group, its handle, its ENDTAB; a record to copy the form of.
    size_t appidCountAt = kNone;
    size_t appidEndtab = kNone;
    std::string appidTableHandle;
    size_t appidTemplate = kNone;    // the index of a record's "0 APPID"
    size_t tablesEndsec = kNone;     // the ENDSEC of the TABLES section, when it has no APPID table
    // By place among the drawing's applications once read: the file has a record of it (else
    // only its entities' extended data named it).
    std::vector<bool> appRecorded;
    std::unordered_map<std::string, uint64_t> newAppHandles;  // handles given to added records

    // The LAYER table, as for APPID; layers added since the file was read get records.
    size_t layerCountAt = kNone;
    size_t layerEndtab = kNone;
    std::string layerTableHandle;
    size_t layerTemplate = kNone;    // the index of a record's "0 LAYER"
    std::unordered_map<std::string, uint64_t> newLayerHandles;  // folded name -> its record's
    // By place among the drawing's layers once read: the file has a record of it (layer 0 always).
    std::vector<bool> layerRead;

    std::vector<LayerRecord> layers;
};

bool versionAtLeast(const std::string& version, int number);  // "AC1021" >= 1021

}  // namespace khost::dxf::detail

#endif
