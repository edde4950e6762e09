// Fuzz target: a drawing file read, saved, read again and saved again. Whatever the reader
// accepts must save; the saved file must read back as the same drawing (its entities with their
// handles, groups and texts, its code page, layers and applications), and a second save must give
// the same bytes; saved in the form its file had (binary DXF stays binary) it reads back the same.
#include "fuzz/check.h"
#include "fuzz/drawing.h"
#include "host/dxf/read.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto first = khost::dxf::detail::parse("drawing.dxf", text, 1, &error);
    if (!first) return 0;  // refused, with its reason: fine

    std::string saved;
    if (!fuzz::saveToText(*first, &saved, &error)) fuzz::fail("a drawing that read does not save: " + error);
    auto second = khost::dxf::detail::parse("saved.dxf", saved, 2, &error);
    if (!second) fuzz::fail("the saved drawing does not read back: " + error);
    fuzz::compareDrawings(*first, *second);  // as read, then as read back
    std::string resaved;
    if (!fuzz::saveToText(*second, &resaved, &error)) fuzz::fail("the drawing read back does not save: " + error);
    if (resaved != saved) fuzz::fail("a second save differs from the first:\n" + fuzz::firstDifference(saved, resaved));
    // Saved in its own form (binary stays binary), it reads back as the same drawing.
    std::string inForm;
    if (!fuzz::saveInForm(*first, &inForm, &error)) fuzz::fail("a drawing that read does not save in its form: " + error);
    auto third = khost::dxf::detail::parse("form.dxf", inForm, 3, &error);
    if (!third) fuzz::fail("the drawing saved in its form does not read back: " + error);
    fuzz::compareDrawings(*first, *third);
    return 0;
}
