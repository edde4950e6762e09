// Drawing files: ASCII DXF read into a host drawing and written back through the host's file
// replacement (khost/files.h).
#include "khost/dxf.h"
#include "khost/files.h"

#include "internal.h"
#include "khost/text.h"
#include "dxf/binary.h"
#include "dxf/image.h"
#include "dxf/read.h"
#include "dxf/text.h"
#include "dxf/write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <map>
#include <thread>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace khost::detail {

unsigned workerThreads() { return std::min(8u, std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace khost::detail

namespace khost::dxf {

namespace {

// The file of a drawing that was never read from one: an R12 drawing with the drawing's code
// page, its layers and the tables its entities need.
std::string newDrawingText(Drawing& d) {
    // One record a layer, as the host compares layer names (without regard to case), under the
    // name the drawing's table gives it, else under the spelling its first entity gives it.
    const bool dbcs = d.isDbcs();
    std::map<std::string, std::string> table;  // folded name -> the table's spelling
    for (const Drawing::Layer& l : d.layers()) table.emplace(khost::text::foldName(l.name, dbcs), l.name);
    std::map<std::string, std::string> used;   // folded name -> the name written
    auto use = [&](const std::string& name) {
        std::string key = khost::text::foldName(name, dbcs);
        if (used.count(key)) return;
        auto it = table.find(key);
        used.emplace(std::move(key), it != table.end() ? it->second : name);
    };
    use("0");
    std::string last;  // entities come in runs on one layer: fold each run's name once
    for (const auto& e : d.entities()) {
        if (e->erased) continue;
        std::string l = e->layer();
        if (l == last) continue;
        use(l);
        last = std::move(l);
    }
    std::string t;
    auto tag = [&](int code, const std::string& v) {
        t += std::to_string(code) + "\n" + v + "\n";
    };
    // A text of the drawing, in the caret notation that the reader takes back.
    auto text = [&](int code, const std::string& v) {
        t += std::to_string(code) + "\n";
        detail::caretEncode(v, dbcs, t);
        t += "\n";
    };
    tag(0, "SECTION"), tag(2, "HEADER");
    tag(9, "$ACADVER"), tag(1, "AC1009");
    tag(9, "$DWGCODEPAGE"), text(3, d.codePage);
    tag(9, "$HANDLING"), tag(70, "1");
    tag(9, "$HANDSEED"), tag(5, "1");
    tag(0, "ENDSEC");
    tag(0, "SECTION"), tag(2, "TABLES");
    tag(0, "TABLE"), tag(2, "LTYPE"), tag(70, "1");
    tag(0, "LTYPE"), tag(2, "CONTINUOUS"), tag(70, "0"), tag(3, "Solid line"), tag(72, "65"),
        tag(73, "0"), tag(40, "0.0");
    tag(0, "ENDTAB");
    tag(0, "TABLE"), tag(2, "LAYER"), tag(70, std::to_string(used.size()));
    for (const auto& [key, l] : used) {
        tag(0, "LAYER"), text(2, l), tag(70, "0"), tag(62, "7"), tag(6, "CONTINUOUS");
    }
    tag(0, "ENDTAB");
    tag(0, "TABLE"), tag(2, "STYLE"), tag(70, "1");
    tag(0, "STYLE"), tag(2, "STANDARD"), tag(70, "0"), tag(40, "0.0"), tag(41, "1.0"),
        tag(50, "0.0"), tag(71, "0"), tag(42, "0.2"), tag(3, "txt"), tag(4, "");
    tag(0, "ENDTAB");
    tag(0, "TABLE"), tag(2, "APPID"), tag(70, "1");
    tag(0, "APPID"), tag(2, "ACAD"), tag(70, "0");
    tag(0, "ENDTAB");
    tag(0, "ENDSEC");
    tag(0, "SECTION"), tag(2, "BLOCKS"), tag(0, "ENDSEC");
    tag(0, "SECTION"), tag(2, "ENTITIES"), tag(0, "ENDSEC");
    tag(0, "EOF");
    return t;
}

}  // namespace

std::unique_ptr<Drawing> read(const std::string& path, int32_t drawingId, std::string* error,
                              std::string* warning) {
    if (warning) warning->clear();
    return detail::readPath(path, drawingId, error, warning);
}

std::unique_ptr<Drawing> readText(const std::string& name, std::string_view text, int32_t drawingId,
                                  std::string* error, std::string* warning) {
    if (warning) warning->clear();
    return detail::parse(name, text, drawingId, error, false, warning);
}

namespace {

// A drawing that was never read from a file gets the image of a new drawing's file.
bool giveImage(Drawing& drawing, std::string* why) {
    if (dynamic_cast<detail::Image*>(drawing.file.get()) != nullptr) return true;
    auto blank = detail::parse("(new drawing)", newDrawingText(drawing), drawing.id(), why);
    if (!blank) return false;
    // The image names layers and applications by their places in the drawing it was read into:
    // those of the blank drawing become the drawing's places of the same names.
    auto& img = static_cast<detail::Image&>(*blank->file);
    for (detail::LayerRecord& l : img.layers) {
        const size_t at = drawing.layerPlace(blank->layers()[l.place].name);
        if (at == SIZE_MAX) l.flagsAt = detail::kNone;  // a layer only entities name: never locked
        else l.place = static_cast<uint32_t>(at);
    }
    img.layerRead.assign(drawing.layers().size(), false);
    for (size_t i = 0; i < drawing.layers().size(); ++i) img.layerRead[i] = blank->hasLayer(drawing.layers()[i].name);
    const std::vector<std::string>& apps = drawing.registeredApps();
    img.appRecorded.assign(apps.size(), false);
    for (size_t i = 0; i < apps.size(); ++i) img.appRecorded[i] = blank->isAppRegistered(apps[i]);
    drawing.file = std::move(blank->file);
    return true;
}

// A file of the system's temporary folder that is removed when it is closed.
std::FILE* scratchFile() {
#if defined(_WIN32)
    // tmpfile makes its file in the root of the drive, where a user may not write.
    char folder[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameA(folder, "kv", 0, name) == 0) return nullptr;
    return std::fopen(name, "w+bD");
#else
    return std::tmpfile();
#endif
}

// The drawing written to out in the form its file had: ASCII, or binary from the ASCII text a
// save makes, written first to a temporary file of its own.
bool writeInForm(Drawing& drawing, std::FILE* out, std::string* why) {
    auto* img = dynamic_cast<detail::Image*>(drawing.file.get());
    if (img == nullptr || !img->binary) return detail::writeDrawing(drawing, out, why);
    std::FILE* text = scratchFile();
    if (text == nullptr) {
        *why = std::string("cannot make a temporary file for the binary form: ") + std::strerror(errno);
        return false;
    }
    std::string ascii;
    bool ok = detail::writeDrawing(drawing, text, why);
    if (ok && (std::fflush(text) != 0 || std::fseek(text, 0, SEEK_SET) != 0)) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (ok) {
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, text)) > 0) ascii.append(buf, n);
        if (std::ferror(text)) {
            *why = std::strerror(errno);
            ok = false;
        }
    }
    std::fclose(text);
    return ok && detail::textToBinary(ascii, img->twoByteCodes, out, why);
}

}  // namespace

bool writeTo(Drawing& drawing, std::FILE* out, const std::string& name, std::string* error) {
    std::string why;
    if (giveImage(drawing, &why) && writeInForm(drawing, out, &why)) {
        if (std::fflush(out) == 0) return true;
        why = std::strerror(errno);
    }
    if (error) *error = "cannot save " + name + ": " + why;
    return false;
}

bool write(Drawing& drawing, const std::string& path, std::string* error, const std::string& backup,
           std::string* backupFailure) {
    if (backupFailure) backupFailure->clear();
    auto failed = [&](const std::string& why) {
        if (error) *error = "cannot save " + path + ": " + why;
        return false;
    };
    if (path.empty()) return failed("no file name");
    {
        std::string why;
        if (!giveImage(drawing, &why)) return failed(why);
    }

    std::string why;
    files::ReplaceOptions options;
    options.backup = backup;
    files::ReplaceNotes notes;
    if (!files::replaceFile(
            path, [&](std::FILE* out, std::string* reason) { return writeInForm(drawing, out, reason); },
            &why, options, &notes))
        return failed(why);
    if (backupFailure) *backupFailure = notes.backupFailure;
    return true;
}

}  // namespace khost::dxf
