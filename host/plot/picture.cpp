// The picture as SVG, PNG or PDF, drawn through cairo: the drawing fitted to the page, a legend
// of the values at its right. Built as a library of its own, which the host loads at the first
// picture through khost_draw_picture.
#include "plot/plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

namespace khost::plot::detail {

namespace {

constexpr double kCapHeight = 0.73;  // of a sans-serif font's em

// The font of a text: cairo's own text interface takes one font for all of it, so a text with
// Hangul takes a Korean font (which holds Latin too), every other the system's sans-serif.
const char* familyFor(const std::string& utf8) {
    for (size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0xE1 || c > 0xED) continue;
        const uint32_t cp = (c & 0x0F) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6 |
                            (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
        if ((cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F))
            return "NanumGothic";
    }
    return "sans-serif";
}

void setColour(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Where the drawing lands on the page: x, y of the plan to pixels, y downwards.
struct View {
    double scale = 1, ox = 0, oy = 0;
    double x(double px) const { return ox + px * scale; }
    double y(double py) const { return oy - py * scale; }
};

// Draws what the walk gives, lines of one colour and width stroked together.
class CairoSink : public Sink {
public:
    // thin: the width of a line without one of its own, in pixels.
    CairoSink(cairo_t* cr, View v, double thin) : cr_(cr), v_(v), thin_(thin) {
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    ~CairoSink() override { flush(); }

    void polyline(const Pt* p, size_t n, bool closed, uint32_t rgb, double width) override {
        if (n == 0) return;
        const double w = std::max(thin_, width * v_.scale);
        if (pending_ > 0 && (rgb != rgb_ || w != width_ || pending_ > 4096)) flush();
        rgb_ = rgb;
        width_ = w;
        cairo_move_to(cr_, v_.x(p[0].x), v_.y(p[0].y));
        if (n == 1) cairo_line_to(cr_, v_.x(p[0].x), v_.y(p[0].y));
        for (size_t i = 1; i < n; ++i) cairo_line_to(cr_, v_.x(p[i].x), v_.y(p[i].y));
        if (closed) cairo_close_path(cr_);
        ++pending_;
    }

    void fill(const std::vector<std::vector<Pt>>& loops, uint32_t rgb) override {
        flush();
        for (const auto& l : loops) {
            if (l.empty()) continue;
            cairo_move_to(cr_, v_.x(l[0].x), v_.y(l[0].y));
            for (size_t i = 1; i < l.size(); ++i) cairo_line_to(cr_, v_.x(l[i].x), v_.y(l[i].y));
            cairo_close_path(cr_);
        }
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        setColour(cr_, rgb);
        cairo_fill(cr_);
    }

    void text(const TextRun& t, uint32_t rgb) override {
        const double h = t.height * v_.scale;
        if (h < 0.5 || h > 1e5) return;  // too small to read, or beyond any page
        flush();
        // Chosen outside the saved state, so that it stays for the texts after.
        const char* family = familyFor(t.utf8);
        if (family != family_) {
            cairo_select_font_face(cr_, family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            family_ = family;
        }
        cairo_save(cr_);
        cairo_translate(cr_, v_.x(t.at.x), v_.y(t.at.y));
        cairo_rotate(cr_, -t.angle);
        cairo_scale(cr_, t.widthFactor, 1);
        cairo_set_font_size(cr_, h / kCapHeight);
        cairo_text_extents_t ext;
        cairo_text_extents(cr_, t.utf8.c_str(), &ext);
        const double dx = t.halign == 0 ? 0 : t.halign == 1 ? -ext.x_advance / 2 : -ext.x_advance;
        const double dy = t.valign == 3 ? h : t.valign == 2 ? h / 2 : t.valign == 1 ? -0.28 * h : 0;
        cairo_move_to(cr_, dx, dy);
        setColour(cr_, rgb);
        cairo_show_text(cr_, t.utf8.c_str());
        cairo_restore(cr_);
    }

    void dot(Pt p, uint32_t rgb) override {
        flush();
        cairo_rectangle(cr_, v_.x(p.x) - 1, v_.y(p.y) - 1, 2, 2);
        setColour(cr_, rgb);
        cairo_fill(cr_);
    }

    void flush() {
        if (pending_ == 0) return;
        setColour(cr_, rgb_);
        cairo_set_line_width(cr_, width_);
        cairo_stroke(cr_);
        pending_ = 0;
    }

private:
    cairo_t* cr_;
    View v_;
    double thin_;
    const char* family_ = "sans-serif";
    uint32_t rgb_ = 0;
    double width_ = 1;
    size_t pending_ = 0;
};

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The legend: the property's name, then a swatch, the value and its count a line, as many as
// fit, and how many more there are.
void drawLegend(cairo_t* cr, double x0, double width, double height, const std::string& title,
                const Report& report, Utf8Text& utf8, bool whereGiven) {
    const double row = std::clamp(height / 28, 16.0, 32.0);
    const double font = row * 0.62;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, font * 1.1);
    setColour(cr, 0x000000);
    double y = row * 1.2;
    cairo_move_to(cr, x0, y);
    const std::string shownTitle = utf8(title);
    cairo_select_font_face(cr, familyFor(shownTitle), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_show_text(cr, shownTitle.c_str());
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font);
    const size_t fit = static_cast<size_t>(std::max(1.0, (height - y - row) / row));
    const size_t n = report.legend.size();
    const size_t shown = n <= fit ? n : fit - 1;
    for (size_t i = 0; i < n && i < shown; ++i) {
        const LegendEntry& l = report.legend[i];
        y += row;
        cairo_rectangle(cr, x0, y - row * 0.62, row * 0.8, row * 0.7);
        setColour(cr, l.rgb);
        cairo_fill_preserve(cr);
        setColour(cr, 0x606060);
        cairo_set_line_width(cr, 0.5);
        cairo_stroke(cr);
        std::string label = l.none ? (whereGiven ? "(no value or not chosen)" : "(no value)") : utf8(l.value);
        label += "  " + std::to_string(l.count);
        setColour(cr, 0x000000);
        cairo_save(cr);
        cairo_rectangle(cr, x0, y - row, width, row * 1.2);
        cairo_clip(cr);
        cairo_move_to(cr, x0 + row * 1.1, y);
        cairo_select_font_face(cr, familyFor(label), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_show_text(cr, label.c_str());
        cairo_restore(cr);
    }
    if (shown < n) {
        y += row;
        setColour(cr, 0x000000);
        cairo_move_to(cr, x0, y);
        cairo_show_text(cr, ("... " + std::to_string(n - shown) + " more values").c_str());
    }
}

// Another thread's view of the colours: the same colours, and nothing counted.
struct Borrowed : Colouring {
    explicit Borrowed(PropertyColouring& c) : c_(c) {}
    std::optional<uint32_t> colourOf(const Entity& e) override { return c_.colourOf(e); }
    PropertyColouring& c_;
};

// How many bands of rows a PNG is drawn in: one a core up to eight for a drawing of more than
// 20,000 entities, each at least 64 rows; one for a smaller drawing, where a thread costs more
// than it saves.
unsigned bandsFor(const Drawing& d, int height) {
    if (const_cast<Drawing&>(d).entities().size() <= 20000) return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1u, std::min({cores, 8u, static_cast<unsigned>(height / 64)}));
}

}  // namespace

bool drawPicture(const Drawing& d, Format format, const Options& o, std::string& out, Report& report,
                 std::string* error) {
    PropertyColouring colouring(d, o);
    // Bounds first, so that the second walk knows how fine its curves must be.
    ExtentsSink bounds;
    WalkReport first;
    walk(d, bounds, colouring, 0, first);
    const double W = o.width, H = o.height;
    const bool legend = colouring.byProperty();
    const double legendWidth = legend ? std::clamp(W * 0.22, 120.0, 360.0) : 0;
    const double margin = std::max(8.0, std::min(W, H) * 0.02);
    const double areaW = std::max(1.0, W - legendWidth - 2 * margin), areaH = std::max(1.0, H - 2 * margin);
    View v;
    const Extents& e = bounds.extents;
    if (!e.empty) {
        const double ew = e.maxX - e.minX, eh = e.maxY - e.minY;
        if (ew > 0 || eh > 0)
            v.scale = std::min(ew > 0 ? areaW / ew : INFINITY, eh > 0 ? areaH / eh : INFINITY);
        if (!std::isfinite(v.scale) || v.scale <= 0) v.scale = 1;
        v.ox = margin + (areaW - ew * v.scale) / 2 - e.minX * v.scale;
        v.oy = margin + (areaH + eh * v.scale) / 2 + e.minY * v.scale;
    }

    out.clear();
    cairo_surface_t* surface = nullptr;
    switch (format) {
    case Format::Svg: surface = cairo_svg_surface_create_for_stream(append, &out, W, H); break;
    case Format::Pdf: surface = cairo_pdf_surface_create_for_stream(append, &out, W, H); break;
    default: surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(W), static_cast<int>(H)); break;
    }
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        *error = std::string("cannot make the picture: ") + cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    WalkReport walked;
    colouring.resetCounts();
    const double thin = std::max(1.0, std::min(W, H) / 1000);
    const unsigned bands = format == Format::Png ? bandsFor(d, static_cast<int>(H)) : 1;
    if (bands > 1) {
        // A large drawing's pixels are drawn in bands of rows, each on a thread of its own that
        // walks the whole drawing and draws what falls into its rows; the first counts.
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<WalkReport> reports(bands);
        std::vector<cairo_status_t> statuses(bands, CAIRO_STATUS_SUCCESS);
        std::vector<std::thread> threads;
        for (unsigned b = 0; b < bands; ++b) {
            threads.emplace_back([&, b] {
                const int y0 = static_cast<int>(H) * static_cast<int>(b) / static_cast<int>(bands);
                const int y1 = static_cast<int>(H) * static_cast<int>(b + 1) / static_cast<int>(bands);
                cairo_surface_t* band =
                    cairo_image_surface_create_for_data(data + static_cast<size_t>(y0) * static_cast<size_t>(stride),
                                                        CAIRO_FORMAT_RGB24, static_cast<int>(W), y1 - y0, stride);
                cairo_t* c = cairo_create(band);
                try {
                    cairo_translate(c, 0, -y0);
                    cairo_rectangle(c, 0, 0, W - legendWidth, H);
                    cairo_clip(c);
                    CairoSink sink(c, v, thin);
                    Borrowed borrowed(colouring);
                    walk(d, sink, b == 0 ? static_cast<Colouring&>(colouring) : borrowed, 0.3 / v.scale, reports[b]);
                    sink.flush();
                    statuses[b] = cairo_status(c);
                } catch (const std::bad_alloc&) {
                    statuses[b] = CAIRO_STATUS_NO_MEMORY;
                }
                cairo_destroy(c);
                cairo_surface_finish(band);
                cairo_surface_destroy(band);
            });
        }
        for (std::thread& t : threads) t.join();
        cairo_surface_mark_dirty(surface);
        walked = reports[0];
        for (cairo_status_t st : statuses)
            if (st != CAIRO_STATUS_SUCCESS) {
                cairo_destroy(cr);
                cairo_surface_destroy(surface);
                *error = std::string("cannot draw the picture: ") + cairo_status_to_string(st);
                return false;
            }
    } else {
        // Nothing of the drawing runs into the legend.
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, W - legendWidth, H);
        cairo_clip(cr);
        CairoSink sink(cr, v, thin);
        walk(d, sink, colouring, 0.3 / v.scale, walked);
        sink.flush();
        cairo_restore(cr);
    }
    fillReport(report, walked, first, e);
    colouring.fillLegend(report);
    if (legend) {
        Utf8Text utf8(d.codePage);
        drawLegend(cr, W - legendWidth, legendWidth - margin / 2, H, o.by, report, utf8, !o.whereName.empty());
    }
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && format == Format::Png)
        status = cairo_surface_write_to_png_stream(surface, append, &out);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace khost::plot::detail

// The entry the host looks up when it loads this library.
extern "C" __attribute__((visibility("default"))) bool khost_draw_picture(
    const khost::Drawing& d, khost::plot::Format format, const khost::plot::Options& o, std::string& out,
    khost::plot::Report& report, std::string* error) {
    return khost::plot::detail::drawPicture(d, format, o, out, report, error);
}
