// Progress of a large read or write, reported to the program that set a receiver.
#ifndef KHOST_DXF_PROGRESS_H
#define KHOST_DXF_PROGRESS_H

namespace khost::dxf::detail {

// The fraction done, 0 to 1, of the entities being read or written; nothing without a receiver.
void reportProgress(double fraction);

}  // namespace khost::dxf::detail

#endif
