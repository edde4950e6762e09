// Colours of the picture: the CAD program's colour index, the palette of a property's values and
// the ramp of its numbers, and which colour each entity takes.
#include "plot/plot.h"

#include "khost/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace khost::plot::detail {

namespace {

uint32_t rgbOf(double r, double g, double b) {
    auto c = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

uint32_t hsv(double h, double s, double v) {
    h = std::fmod(h, 360.0);
    if (h < 0) h += 360;
    const double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60, 2.0) - 1)), m = v - c;
    double r = 0, g = 0, b = 0;
    if (h < 60) r = c, g = x;
    else if (h < 120) r = x, g = c;
    else if (h < 180) g = c, b = x;
    else if (h < 240) g = x, b = c;
    else if (h < 300) r = x, b = c;
    else r = c, b = x;
    return rgbOf(r + m, g + m, b + m);
}

}  // namespace

uint32_t aciColour(int index) {
    static const uint32_t first[10] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                       0x0000FF, 0xFF00FF, 0x000000, 0x808080, 0xC0C0C0};
    // Colour 7 is white on a dark screen and black on paper: the picture is paper.
    if (index >= 0 && index < 10) return first[index];
    if (index >= 250 && index <= 255) {
        static const uint32_t greys[6] = {0x333333, 0x5B5B5B, 0x848484, 0xADADAD, 0xD6D6D6, 0xFFFFFF};
        return greys[index - 250];
    }
    if (index < 10 || index > 255) return 0x000000;
    // 10 to 249: 24 hues 15 degrees apart, each in five shades, each shade full and half
    // saturated.
    const int hue = index / 10 - 1, shade = index % 10;
    static const double values[5] = {1.0, 0.8, 0.6, 0.5, 0.3};
    return hsv(hue * 15.0, shade % 2 == 0 ? 1.0 : 0.5, values[shade / 2]);
}

uint32_t paletteColour(size_t i) {
    // Twelve colours that tell apart on white and from the grey of entities without a value;
    // then hues a golden angle apart.
    static const uint32_t palette[12] = {0x1F77B4, 0xFF7F0E, 0x2CA02C, 0xD62728, 0x9467BD, 0x8C564B,
                                         0xE377C2, 0x17BECF, 0xBCBD22, 0x393B79, 0xAD494A, 0x637939};
    if (i < 12) return palette[i];
    return hsv(double(i) * 137.508, 0.75, 0.8);
}

uint32_t rampColour(double t) {
    // From dark violet through blue and green to yellow: light grows with the value.
    static const uint32_t stops[5] = {0x440154, 0x3B528B, 0x21918C, 0x5EC962, 0xFDE725};
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    const double f = t * 4;
    const int k = std::min(3, static_cast<int>(f));
    const double u = f - k;
    auto ch = [&](int shift) {
        const double a = (stops[k] >> shift) & 0xFF, b = (stops[k + 1] >> shift) & 0xFF;
        return static_cast<uint32_t>(std::lround(a + (b - a) * u));
    };
    return ch(16) << 16 | ch(8) << 8 | ch(0);
}

// --- properties

namespace {

bool isApp(const std::string& name) {
    static const char kApp[] = "Kestavor";
    if (name.size() != sizeof kApp - 1) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((name[i] | 0x20) != (kApp[i] | 0x20)) return false;
    return true;
}

std::optional<double> number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

PropertyColouring::PropertyColouring(const Drawing& d, const Options& o) : by_(o.by), where_(!o.whereName.empty()) {
    if (by_.empty() && !where_) return;
    const bool dbcs = d.isDbcs();
    const EntityList& list = const_cast<Drawing&>(d).entities();
    slots_.assign(list.size(), kNoValue);
    std::unordered_map<std::string, int32_t> known;
    for (size_t i = 0; i < list.size(); ++i) {
        const Entity& e = *list[i];
        if (e.erased || e.type == "VERTEX" || e.type == "ATTRIB" || e.type == "SEQEND") continue;
        if (where_ && !propertyMatches(e, o.whereName, o.wherePattern, dbcs)) {
            slots_[i] = kNotChosen;
            continue;
        }
        if (by_.empty()) continue;
        auto v = propertyValue(e, by_);
        if (!v) continue;
        auto [it, added] = known.emplace(std::string(*v), static_cast<int32_t>(values_.size()));
        if (added) values_.push_back(it->first);
        slots_[i] = it->second;
    }
    counts_.assign(values_.size(), 0);
    colours_.assign(values_.size(), kGrey);
    std::vector<double> numbers;
    for (const std::string& v : values_) {
        auto n = number(v);
        if (!n) {
            numeric_ = false;
            break;
        }
        numbers.push_back(*n);
    }
    if (values_.empty()) numeric_ = false;
    legendOrder_.resize(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) legendOrder_[i] = i;
    if (numeric_) {
        std::stable_sort(legendOrder_.begin(), legendOrder_.end(),
                         [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
        const double lo = numbers[legendOrder_.front()], hi = numbers[legendOrder_.back()];
        for (size_t i = 0; i < values_.size(); ++i) colours_[i] = rampColour(hi > lo ? (numbers[i] - lo) / (hi - lo) : 0.5);
    } else {
        // Values in the order of their bytes, each the next colour of the palette.
        std::sort(legendOrder_.begin(), legendOrder_.end(), [&](size_t a, size_t b) { return values_[a] < values_[b]; });
        for (size_t k = 0; k < legendOrder_.size(); ++k) colours_[legendOrder_[k]] = paletteColour(k);
    }
}

std::optional<uint32_t> PropertyColouring::colourOf(const Entity& e) {
    if (slots_.empty()) return std::nullopt;
    const int32_t s = slotOf(e);
    if (s == kNotChosen) return kGrey;
    if (by_.empty()) return std::nullopt;
    return s >= 0 ? colours_[static_cast<size_t>(s)] : kGrey;
}

void PropertyColouring::drawn(const Entity& e) {
    if (by_.empty()) return;
    const int32_t s = slotOf(e);
    if (s >= 0) ++counts_[static_cast<size_t>(s)];
    else ++noneCount_;
}

void PropertyColouring::fillLegend(Report& report) const {
    report.numeric = numeric_;
    if (by_.empty()) return;
    for (size_t i : legendOrder_)
        if (counts_[i] > 0) report.legend.push_back({values_[i], false, colours_[i], counts_[i]});
    if (noneCount_ > 0) report.legend.push_back({"", true, kGrey, noneCount_});
}

}  // namespace khost::plot::detail

namespace khost::plot {

std::optional<std::string_view> propertyValue(const Entity& e, const std::string& name) {
    for (const XData& x : e.xdata) {
        if (!detail::isApp(x.app)) continue;
        for (const Group& g : x.items) {
            if (g.code != 1000) continue;
            const std::string* s = std::get_if<std::string>(&g.value);
            if (s && s->size() > name.size() && (*s)[name.size()] == '=' && s->compare(0, name.size(), name) == 0)
                return std::string_view(*s).substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

bool propertyMatches(const Entity& e, const std::string& name, const std::string& pattern, bool dbcs) {
    auto v = propertyValue(e, name);
    return v && khost::text::wcMatch(std::string(*v), pattern, dbcs, false);
}

}  // namespace khost::plot
