// What the picture's files share: the geometry walk over a drawing and the sink it draws into,
// colours, and the texts of TEXT and MTEXT as they show.
#ifndef KHOST_PLOT_PLOT_H
#define KHOST_PLOT_PLOT_H

#include "khost/plot.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace khost::plot::detail {

struct Pt {
    double x = 0, y = 0;
};

// One line of text as it shows: where its alignment point is, how it sits on it.
struct TextRun {
    std::string utf8;
    Pt at;                    // the alignment point
    double height = 1;        // of capitals, in drawing units
    double angle = 0;         // of its baseline, radians counterclockwise
    double widthFactor = 1;
    int halign = 0;           // 0 left, 1 centre, 2 right
    int valign = 0;           // 0 baseline, 1 bottom, 2 middle, 3 top
};

// What the walk draws into, in drawing units of the plan (x, y of the world). Each shape comes
// with its colour (0xRRGGBB); width is a line's width in drawing units (0: a thin line).
class Sink {
public:
    virtual ~Sink() = default;
    // A top-level entity of the model space begins; its shapes follow until endEntity.
    virtual void beginEntity(const Entity& e) {}
    virtual void endEntity() {}
    virtual void polyline(const Pt* p, size_t n, bool closed, uint32_t rgb, double width) = 0;
    // Closed loops filled together (even-odd), as a hatch's boundaries.
    virtual void fill(const std::vector<std::vector<Pt>>& loops, uint32_t rgb) = 0;
    virtual void text(const TextRun& t, uint32_t rgb) = 0;
    virtual void dot(Pt p, uint32_t rgb) = 0;
};

// How the walk colours what it draws.
struct Colouring {
    virtual ~Colouring() = default;
    // The colour of a top-level entity, or nothing to use the entities' own colours.
    virtual std::optional<uint32_t> colourOf(const Entity& e) = 0;
    // The entity was drawn (the legend counts it).
    virtual void drawn(const Entity& e) {}
};

struct WalkReport {
    size_t drawn = 0;
    size_t hidden = 0;
    std::map<std::string, size_t> other;
    bool cut = false;  // blocks left out, beyond what one picture draws
};

// Walks the model space in drawing order and draws every entity it can into sink. tolerance:
// the largest distance, in drawing units, between a curve and the lines that stand for it; 0: a
// fixed 128 lines a turn, for bounds before the scale is known.
void walk(const Drawing& d, Sink& sink, Colouring& colouring, double tolerance, WalkReport& report);
// What a picture or page tells of itself: what the drawing walk drew, whether the walk for its
// bounds (bounds) or the drawing one cut blocks, and the extents.
void fillReport(Report& report, const WalkReport& drawn, const WalkReport& bounds, const Extents& extents);

// Bounds of everything drawn, a text by an estimate of its box.
class ExtentsSink : public Sink {
public:
    void polyline(const Pt* p, size_t n, bool closed, uint32_t rgb, double width) override;
    void fill(const std::vector<std::vector<Pt>>& loops, uint32_t rgb) override;
    void text(const TextRun& t, uint32_t rgb) override;
    void dot(Pt p, uint32_t rgb) override { add(p); }
    Extents extents;

private:
    void add(Pt p);
};

// Colours: the CAD program's colour index (1-255) on a white page, the palette of values and
// the ramp of numbers.
uint32_t aciColour(int index);
constexpr uint32_t kGrey = 0xC8C8C8;   // entities without the property, or outside --where
uint32_t paletteColour(size_t i);      // the i-th value of a property
uint32_t rampColour(double t);         // t from 0 to 1

// The colours of a picture coloured by a property, with its legend; or of one in the entities'
// own colours, with those outside --where in grey.
class PropertyColouring : public Colouring {
public:
    PropertyColouring(const Drawing& d, const Options& o);
    std::optional<uint32_t> colourOf(const Entity& e) override;
    void drawn(const Entity& e) override;
    // After the walk: the legend of what was drawn, in the report.
    void fillLegend(Report& report) const;
    void resetCounts() { std::fill(counts_.begin(), counts_.end(), 0), noneCount_ = 0; }
    bool byProperty() const { return !by_.empty(); }

private:
    // What each entity shows, by its id: the place of its value among values_, or one of these.
    static constexpr int32_t kNoValue = -1, kNotChosen = -2;
    int32_t slotOf(const Entity& e) const {
        return e.id >= 1 && e.id <= slots_.size() ? slots_[e.id - 1] : kNoValue;
    }
    std::string by_;
    bool where_;
    bool numeric_ = true;
    std::vector<int32_t> slots_;
    std::vector<std::string> values_;  // in the order first met
    std::vector<uint32_t> colours_;    // of each value
    std::vector<size_t> legendOrder_;  // the values' places, as the legend lists them
    std::vector<size_t> counts_;       // entities drawn of each value
    size_t noneCount_ = 0;
};

// The text of a TEXT, ATTRIB or ATTDEF as it shows: %%d, %%p, %%c as their signs, %%u, %%o, %%k
// left out; of an MTEXT: its formatting codes taken out, one line a paragraph. In the
// drawing's code page still, with \U+XXXX as the character's UTF-8 bytes.
// dbcs: a double-byte code page, whose trail bytes may look like a backslash or a brace.
std::string plainText(std::string_view text, bool dbcs);
std::vector<std::string> mtextLines(std::string_view text, bool dbcs);

// Text of the drawing's code page as UTF-8, for the picture's fonts and the page; a byte that
// the code page does not hold becomes U+FFFD.
class Utf8Text {
public:
    explicit Utf8Text(const std::string& codePage);
    ~Utf8Text();
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    std::string operator()(std::string_view codePageText);

private:
    void* cd_ = nullptr;
};

}  // namespace khost::plot::detail

#endif
