// Reads a drawing, changes it as a job would through the host's drawing interface, saves it.
//   dxf_tool IN OUT [--set NAME=VALUE] [--lock LAYER]
// --set gives every entity the extended-data string NAME=VALUE under Kestavor.
#include "khost/dxf.h"
#include "khost/host.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: dxf_tool IN OUT [--set NAME=VALUE] [--lock LAYER]\n");
        return 2;
    }
    std::string err;
    auto d = khost::dxf::read(argv[1], 1, &err);
    if (!d) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--set") == 0) {
            d->registerApp("Kestavor");
            for (khost::Entity* e = d->firstEntity(); e; e = d->nextEntity(*e))
                e->xdata.push_back({"Kestavor", {khost::Group{1000, std::string(argv[i + 1])}}});
        } else if (std::strcmp(argv[i], "--lock") == 0) {
            d->setLayerLocked(argv[i + 1], true);
        }
    }
    if (!khost::dxf::write(*d, argv[2], &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    return 0;
}
