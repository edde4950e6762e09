// The command PROPPLOT and the options --plot and --html that run it: the drawing as a picture
// or a page, coloured by a property.
#include "app/files.h"
#include "app/session.h"

#include "khost/files.h"
#include "khost/host.h"
#include "khost/plot.h"

#include <cctype>
#include <cstdio>

namespace kvapp {

namespace {

std::string count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

void Session::propPlot(const std::string& rest) {
    std::string answer = rest;
    if (answer.empty()) {
        auto typed = khost::host().readInput("\nEnter picture file name (.svg, .png, .pdf or .html): ");
        if (!typed) return;
        answer = trim(*typed);
    }
    if (answer.empty()) return message("PROPPLOT needs a file name.", true);
    // The file, then the property that colours the picture: PROPPLOT plan.png Material.
    std::string property = plotBy_;
    bool named = false;
    if (answer.front() != '"') {
        const size_t sp = answer.find_first_of(" \t");
        if (sp != std::string::npos) {
            property = trim(answer.substr(sp));
            answer = answer.substr(0, sp);
            named = true;
        }
    } else if (const size_t close = answer.find('"', 1); close != std::string::npos && close + 1 < answer.size()) {
        property = trim(answer.substr(close + 1));
        answer = answer.substr(0, close + 1);
        named = true;
    }
    if (named && property == ".") property.clear();  // the entities' own colours
    auto name = fileName(answer);
    if (!name) return;
    if (!khost::plot::formatOf(*name))
        return message("PROPPLOT writes .svg, .png, .pdf or .html files, not " + shownName(*name) + ".", true);
    if (mayReplace(*name, true)) plotTo(*name, shownName(*name), property);
}

void Session::plotOption(const std::string& path) {
    option_ = (khost::plot::formatOf(path) == khost::plot::Format::Html ? "--html " : "--plot ") + path;
    plotTo(path, shownName(path), plotBy_);
    checkOutput();
    option_.clear();
}

void Session::setPlotOptions(const std::string& by, const std::string& whereName, const std::string& wherePattern,
                             int width, int height) {
    plotBy_ = by;
    whereName_ = whereName;
    wherePattern_ = wherePattern;
    plotWidth_ = width;
    plotHeight_ = height;
}

void Session::plotTo(const std::string& path, const std::string& shownFile, const std::string& by) {
    const auto format = khost::plot::formatOf(path);
    if (!format) return message("cannot write " + shownFile + ": a picture is a .svg, .png, .pdf or .html file", true);
    if (*format != khost::plot::Format::Html && !khost::plot::pictureAvailable())
        return message("cannot write " + shownFile +
                           ": this build draws no pictures (it has no cairo); .html writes the page",
                       true);
    khost::plot::Options o;
    o.by = by;
    o.whereName = whereName_;
    o.wherePattern = wherePattern_;
    o.width = plotWidth_;
    o.height = plotHeight_;
    khost::Drawing& d = khost::host().current();
    std::string out, error;
    khost::plot::Report report;
    if (!khost::plot::render(d, *format, o, out, report, &error))
        return message("cannot write " + shownFile + ": " + error, true);
    std::string why;
    const bool written = khost::files::replaceFile(
        path,
        [&out](std::FILE* f, std::string* whyNot) {
            if (std::fwrite(out.data(), 1, out.size(), f) == out.size()) return true;
            *whyNot = "cannot write all of it";
            return false;
        },
        &why);
    if (!written) return message("cannot write " + shownFile + ": " + why, true);
    std::string line = "Plotted " + count(report.drawn, "entity", "entities") + " to " + shownFile;
    if (*format != khost::plot::Format::Html)
        line += " (" + std::to_string(o.width) + "x" + std::to_string(o.height) + ")";
    if (!report.extents.empty)
        line += ", extents " + number(report.extents.minX) + "," + number(report.extents.minY) + " to " +
                number(report.extents.maxX) + "," + number(report.extents.maxY);
    if (!by.empty()) {
        size_t values = 0;
        for (const auto& l : report.legend) values += l.none ? 0 : 1;
        line += ", coloured by " + by + " (" + count(values, "value", "values") + (report.numeric ? ", a ramp" : "") + ")";
    }
    message(line + ".", false);
    if (!report.other.empty()) {
        size_t n = 0;
        std::string types;
        for (const auto& [type, k] : report.other) {
            n += k;
            types += (types.empty() ? "" : ", ") + type + " " + std::to_string(k);
        }
        message("Not drawn: " + count(n, "entity", "entities") + " of types this picture does not draw (" + types + ").",
                false);
    }
    if (report.cut)
        message("Some blocks were left out: their inserts within inserts hold more entities than a picture draws.",
                false);
    if (report.hidden > 0)
        message(count(report.hidden, "entity", "entities") + " on frozen or off layers or in paper space left out.",
                false);
}

}  // namespace kvapp
