// The picture's entry points: the format a file name asks for, the size option, and drawing a
// drawing into the bytes of a picture or the page.
#include "plot/plot.h"

#include <cctype>
#include <charconv>
#if defined(KHOST_PLOT_CAIRO)
#include <dlfcn.h>

#include <mutex>
#endif

namespace khost::plot {

namespace detail {
bool writePage(const Drawing& d, const Options& o, std::string& out, Report& report, std::string* error);

#if defined(KHOST_PLOT_CAIRO)
namespace {

// The picture library's entry (plot/picture.cpp).
using DrawPicture = bool (*)(const Drawing& d, Format format, const Options& o, std::string& out,
                             Report& report, std::string* error);

// The picture library, loaded at the first picture from the folder the host's own library is
// in (the build folder, or the installation's library folder): never from a search path.
DrawPicture pictureLibrary(std::string* error) {
    static std::mutex lock;
    static DrawPicture draw = nullptr;
    static std::string why;
    std::lock_guard<std::mutex> hold(lock);
    if (draw == nullptr && why.empty()) {
        Dl_info self{};
        std::string path = KHOST_PICTURE_LIBRARY;
        if (dladdr(reinterpret_cast<void*>(&pictureLibrary), &self) != 0 && self.dli_fname != nullptr) {
            const std::string host = self.dli_fname;
            const size_t slash = host.rfind('/');
            path = (slash == std::string::npos ? std::string(".") : host.substr(0, slash)) + "/" + path;
        }
        if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            draw = reinterpret_cast<DrawPicture>(dlsym(library, "khost_draw_picture"));
            if (draw == nullptr) why = "the picture library " + path + " has no khost_draw_picture";
        } else {
            const char* e = dlerror();
            why = "cannot load the picture library: " + std::string(e ? e : path);
        }
    }
    if (draw == nullptr) *error = why;
    return draw;
}

}  // namespace
#endif
}  // namespace detail

std::optional<Format> formatOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string ext;
    for (char c : path.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "svg") return Format::Svg;
    if (ext == "png") return Format::Png;
    if (ext == "pdf") return Format::Pdf;
    if (ext == "html" || ext == "htm") return Format::Html;
    return std::nullopt;
}

bool pictureAvailable() {
#if defined(KHOST_PLOT_CAIRO)
    return true;
#else
    return false;
#endif
}

std::optional<std::pair<int, int>> parseSize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return std::nullopt;
    int w = 0, h = 0;
    const char* b = text.data();
    auto rw = std::from_chars(b, b + x, w);
    auto rh = std::from_chars(b + x + 1, b + text.size(), h);
    if (rw.ec != std::errc() || rw.ptr != b + x || rh.ec != std::errc() || rh.ptr != b + text.size())
        return std::nullopt;
    if (w < 16 || h < 16 || w > 20000 || h > 20000) return std::nullopt;
    return std::make_pair(w, h);
}

bool render(Drawing& d, Format format, const Options& options, std::string& out, Report& report,
            std::string* error) {
    report = Report();
    if (format == Format::Html) return detail::writePage(d, options, out, report, error);
#if defined(KHOST_PLOT_CAIRO)
    const detail::DrawPicture draw = detail::pictureLibrary(error);
    return draw != nullptr && draw(d, format, options, out, report, error);
#else
    *error = "this build draws no pictures (it was built without cairo); --html writes the page";
    return false;
#endif
}

}  // namespace khost::plot
