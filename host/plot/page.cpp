// The page: one self-contained HTML file that shows the drawing as SVG, made from the same
// geometry walk as the picture, each entity a group that carries its handle, with the entities'
// types, layers and properties as data for the page's script (page_script.cpp).
#include "plot/plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace khost::plot::detail {

extern const char kPageStyle[];
extern const char kPageScript[];

namespace {

void appendHex(std::string& out, uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", rgb & 0xFFFFFF);
    out += buf;
}

// Text as XML character data or an attribute's value.
void appendXml(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters are no XML; a tab or a line break shows as a space.
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
}

// Text as a JSON string, quotes included; safe inside a script element (no "</").
void appendJson(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '<') {
            out += "\\u003C";
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Writes what the walk draws as SVG elements, y upwards turned downwards; every top-level entity
// a group with its handle, in the order of the page's data.
class SvgSink : public Sink {
public:
    SvgSink(std::string& out, int decimals) : out_(out), decimals_(decimals) {}

    void beginEntity(const Entity& e) override {
        mark_ = out_.size();
        char buf[48];
        std::snprintf(buf, sizeof buf, "<g class=\"e\" data-h=\"%llX\">", static_cast<unsigned long long>(e.handle));
        out_ += buf;
        shapes_ = 0;
    }
    void endEntity() override {
        if (shapes_ == 0) {
            out_.resize(mark_);  // nothing drawn: no element
            return;
        }
        out_ += "</g>\n";
        ++index_;
    }
    // Whether the last entity begun gave an element (its place in the data is index() - 1).
    size_t index() const { return index_; }

    void polyline(const Pt* p, size_t n, bool closed, uint32_t rgb, double width) override {
        if (n == 0) return;
        ++shapes_;
        out_ += width > 0 ? "<path d=\"" : "<path class=\"t\" d=\"";
        path(p, n, closed);
        out_ += "\" stroke=\"";
        appendHex(out_, rgb);
        if (width > 0) {
            out_ += "\" stroke-width=\"";
            number(width);
        }
        out_ += "\"/>";
    }

    void fill(const std::vector<std::vector<Pt>>& loops, uint32_t rgb) override {
        ++shapes_;
        out_ += "<path class=\"f\" d=\"";
        for (const auto& l : loops)
            if (!l.empty()) path(l.data(), l.size(), true);
        out_ += "\" fill=\"";
        appendHex(out_, rgb);
        out_ += "\"/>";
    }

    void text(const TextRun& t, uint32_t rgb) override {
        ++shapes_;
        out_ += "<text x=\"";
        number(t.at.x);
        out_ += "\" y=\"";
        number(-t.at.y);
        out_ += "\" font-size=\"";
        number(t.height / 0.73);
        out_ += '"';
        if (t.halign != 0) out_ += t.halign == 1 ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
        if (t.valign == 3) out_ += " dominant-baseline=\"text-before-edge\"";
        else if (t.valign == 2) out_ += " dominant-baseline=\"central\"";
        else if (t.valign == 1) out_ += " dominant-baseline=\"text-after-edge\"";
        if (t.angle != 0 || t.widthFactor != 1) {
            out_ += " transform=\"translate(";
            number(t.at.x);
            out_ += ' ';
            number(-t.at.y);
            out_ += ") rotate(";
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.3f", -t.angle * 180 / 3.14159265358979323846);
            out_ += buf;
            out_ += ')';
            if (t.widthFactor != 1) {
                std::snprintf(buf, sizeof buf, " scale(%.4f 1)", t.widthFactor);
                out_ += buf;
            }
            out_ += " translate(";
            number(-t.at.x);
            out_ += ' ';
            number(t.at.y);
            out_ += ")\"";
        }
        out_ += " fill=\"";
        appendHex(out_, rgb);
        out_ += "\">";
        appendXml(out_, t.utf8);
        out_ += "</text>";
    }

    void dot(Pt p, uint32_t rgb) override {
        ++shapes_;
        out_ += "<path class=\"d\" d=\"M";
        number(p.x);
        out_ += ' ';
        number(-p.y);
        out_ += "h0\" stroke=\"";
        appendHex(out_, rgb);
        out_ += "\"/>";
    }

private:
    void path(const Pt* p, size_t n, bool closed) {
        for (size_t i = 0; i < n; ++i) {
            out_ += i == 0 ? 'M' : 'L';
            number(p[i].x);
            out_ += ' ';
            number(-p[i].y);
        }
        if (n == 1) out_ += "h0";
        if (closed) out_ += 'Z';
    }
    void number(double v) {
        if (!std::isfinite(v)) v = 0;
        char buf[48];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals_);
        char* end = r.ptr;
        // No trailing zeros: "12.50" is "12.5", "3.000" is "3".
        if (decimals_ > 0) {
            while (end[-1] == '0') --end;
            if (end[-1] == '.') --end;
        }
        if (end - buf == 2 && buf[0] == '-' && buf[1] == '0') {
            out_ += '0';
            return;
        }
        out_.append(buf, static_cast<size_t>(end - buf));
    }

    std::string& out_;
    int decimals_;
    size_t mark_ = 0;
    size_t shapes_ = 0;
    size_t index_ = 0;
};

// Records the entities the page shows, in the order of their elements, for its data.
class DataSink : public SvgSink {
public:
    DataSink(std::string& svg, std::string& data, int decimals, Utf8Text& utf8, const Options& o, bool dbcs)
        : SvgSink(svg, decimals), data_(data), utf8_(utf8), o_(o), dbcs_(dbcs) {}
    void beginEntity(const Entity& e) override {
        entity_ = &e;
        SvgSink::beginEntity(e);
    }
    void endEntity() override {
        const size_t before = index();
        SvgSink::endEntity();
        if (index() == before) return;
        const Entity& e = *entity_;
        data_ += index() == 1 ? "[" : ",\n[";
        char buf[32];
        std::snprintf(buf, sizeof buf, "\"%llX\",", static_cast<unsigned long long>(e.handle));
        data_ += buf;
        appendJson(data_, e.type);
        data_ += ',';
        appendJson(data_, utf8_(e.layer()));
        data_ += ",[";
        bool first = true;
        // The properties as stored: name and value of each string with "=", in order.
        for (const XData& x : e.xdata) {
            std::string app = x.app;
            for (char& c : app) c = static_cast<char>(c | 0x20);
            if (app != "kestavor") continue;
            for (const Group& g : x.items) {
                const std::string* s = g.code == 1000 ? std::get_if<std::string>(&g.value) : nullptr;
                if (!s) continue;
                const size_t eq = s->find('=');
                if (eq == std::string::npos) continue;
                if (!first) data_ += ',';
                first = false;
                appendJson(data_, utf8_(std::string_view(*s).substr(0, eq)));
                data_ += ',';
                appendJson(data_, utf8_(std::string_view(*s).substr(eq + 1)));
            }
        }
        data_ += ']';
        if (!o_.whereName.empty() && !propertyMatches(e, o_.whereName, o_.wherePattern, dbcs_)) data_ += ",0";
        data_ += ']';
    }

private:
    std::string& data_;
    Utf8Text& utf8_;
    const Options& o_;
    bool dbcs_;
    const Entity* entity_ = nullptr;
};

// Entities keep their own colours in the page's SVG; the script colours them by a property.
struct OwnColours : Colouring {
    explicit OwnColours(PropertyColouring& counting) : counting_(counting) {}
    std::optional<uint32_t> colourOf(const Entity&) override { return std::nullopt; }
    void drawn(const Entity& e) override { counting_.drawn(e); }
    PropertyColouring& counting_;
};

}  // namespace

bool writePage(const Drawing& d, const Options& o, std::string& out, Report& report, std::string* error) {
    PropertyColouring colouring(d, o);
    OwnColours own(colouring);
    ExtentsSink bounds;
    WalkReport first;
    walk(d, bounds, own, 0, first);
    colouring.resetCounts();
    const Extents& e = bounds.extents;
    const double size = e.empty ? 1 : std::max({e.maxX - e.minX, e.maxY - e.minY, 1e-9});
    // Coordinates to a hundred-thousandth of the drawing's size: finer than any screen shows.
    const int decimals = static_cast<int>(std::clamp(std::ceil(5 - std::log10(size)), 0.0, 12.0));
    Utf8Text utf8(d.codePage);
    std::string svg, data;
    WalkReport walked;
    {
        DataSink sink(svg, data, decimals, utf8, o, d.isDbcs());
        // Curves as fine as a page 4000 pixels wide shows them.
        walk(d, sink, own, size / 4000 * 0.3, walked);
    }
    fillReport(report, walked, first, e);
    colouring.fillLegend(report);

    const double pad = size * 0.02;
    const double vx = e.empty ? 0 : e.minX - pad, vy = e.empty ? 0 : -e.maxY - pad;
    const double vw = e.empty ? 1 : e.maxX - e.minX + 2 * pad, vh = e.empty ? 1 : e.maxY - e.minY + 2 * pad;
    char view[160];
    std::snprintf(view, sizeof view, "%.*f %.*f %.*f %.*f", decimals, vx, decimals, vy, decimals, vw, decimals,
                  vh);

    std::string title = d.path.empty() ? "drawing" : d.path.substr(d.path.find_last_of("/\\") + 1);
    out.clear();
    out.reserve(svg.size() + data.size() + 64 * 1024);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    appendXml(out, utf8(title));
    out += "</title>\n<style>\n";
    out += kPageStyle;
    out += "</style>\n</head>\n<body>\n<div id=\"view\"><svg id=\"drawing\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"";
    out += view;
    out += "\" preserveAspectRatio=\"xMidYMid meet\"><g id=\"all\">\n";
    out += svg;
    out += "</g><g id=\"chosen\"></g></svg><div id=\"tip\" hidden></div></div>\n";
    out += "<aside id=\"side\"><header><h1>";
    appendXml(out, utf8(title));
    out += "</h1><label>Colour by <select id=\"by\"></select></label></header>"
           "<div id=\"legend\"></div><section id=\"pinned\"><p class=\"hint\">Click an entity to pin it here.</p>"
           "</section><section id=\"tablebox\"><input id=\"filter\" type=\"search\" placeholder=\"Filter the table\">"
           "<p id=\"count\"></p><div id=\"table\"><div id=\"thead\"></div><div id=\"rows\"><div id=\"spacer\">"
           "</div></div></div></section></aside>\n";
    out += "<script id=\"data\" type=\"application/json\">{\"entities\":[";
    out += data;
    out += "],\n\"by\":";
    appendJson(out, utf8(o.by));
    out += ",\"where\":";
    appendJson(out, o.whereName.empty() ? std::string() : utf8(o.whereName + "=" + o.wherePattern));
    out += ",\"palette\":[";
    for (size_t i = 0; i < 64; ++i) {
        if (i) out += ',';
        out += '"';
        appendHex(out, paletteColour(i));
        out += '"';
    }
    out += "],\"ramp\":[";
    for (int i = 0; i <= 100; ++i) {
        if (i) out += ',';
        out += '"';
        appendHex(out, rampColour(i / 100.0));
        out += '"';
    }
    out += "],\"grey\":\"";
    appendHex(out, kGrey);
    out += "\"}</script>\n<script>\n";
    out += kPageScript;
    out += "</script>\n</body>\n</html>\n";
    (void)error;
    return true;
}

}  // namespace khost::plot::detail
