// The picture of a drawing: its model space drawn as an SVG, PNG or PDF file, coloured by the
// values of one property or by the entities' own colours, and a self-contained HTML page to
// explore it. The geometry walk over the drawing is the host's own; pictures are drawn through
// cairo, which builds without it lack (pictureAvailable), while the page needs no library.
#ifndef KHOST_PLOT_H
#define KHOST_PLOT_H

#include "khost/host.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace khost::plot {

enum class Format { Svg, Png, Pdf, Html };
// The format a file name asks for by its extension (.svg, .png, .pdf, .html or .htm, without
// regard to case); nothing for any other name.
std::optional<Format> formatOf(const std::string& path);
// Whether this build draws pictures (SVG, PNG, PDF); the page is always available.
bool pictureAvailable();

struct Options {
    // The property whose values colour the entities; empty: the entities' own colours.
    std::string by;
    // Only entities whose property whereName matches wherePattern (a wildcard pattern, as LISP's
    // wcmatch takes it) are drawn in colour, the rest in grey; an empty whereName: all are.
    std::string whereName, wherePattern;
    int width = 1600, height = 1200;  // pixels (points for PDF)
};

// A size as "WIDTHxHEIGHT" (1600x1200), each from 16 to 20000; nothing for anything else.
std::optional<std::pair<int, int>> parseSize(const std::string& text);

struct LegendEntry {
    std::string value;  // in the drawing's code page; empty with none set
    bool none = false;  // the entities without the property (or outside --where)
    uint32_t rgb = 0;   // 0xRRGGBB
    size_t count = 0;   // top-level entities of this value drawn
};

struct Extents {
    bool empty = true;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

struct Report {
    size_t drawn = 0;                      // top-level entities drawn
    size_t hidden = 0;                     // on frozen or off layers, or in paper space
    std::map<std::string, size_t> other;   // types this picture does not draw, with their counts
    // Blocks were left out: their inserts, nested in one another, hold more entities than one
    // picture draws (5 million, or 20 for each entity of the drawing).
    bool cut = false;
    Extents extents;                       // of what was drawn, in drawing units
    bool numeric = false;                  // the values of `by` are all numbers: a ramp
    std::vector<LegendEntry> legend;       // with `by`: every value, then those without it
};

// Draws the drawing's model space into bytes of the format. False, with *error, when the build
// lacks pictures or the drawing cannot be drawn.
bool render(Drawing& d, Format format, const Options& options, std::string& out, Report& report,
            std::string* error);

// The value of an entity's property name as stored (the first "name=..." string of its
// extended data under the application Kestavor; names compare exactly), or nothing.
std::optional<std::string_view> propertyValue(const Entity& e, const std::string& name);
// Whether the entity has the property and its value matches the pattern as LISP's wcmatch
// matches (case counts); dbcs: the drawing's code page is a double-byte one.
bool propertyMatches(const Entity& e, const std::string& name, const std::string& pattern, bool dbcs);

}  // namespace khost::plot

#endif
