// The program's receiver of progress reports.
#include "dxf/progress.h"

#include "khost/dxf.h"

namespace khost::dxf {

namespace {

Progress receiver = nullptr;
void* receiverContext = nullptr;

}  // namespace

void setProgress(Progress report, void* context) {
    receiver = report;
    receiverContext = report ? context : nullptr;
}

namespace detail {

void reportProgress(double fraction) {
    if (receiver) receiver(receiverContext, fraction < 0 ? 0 : fraction > 1 ? 1 : fraction);
}

}  // namespace detail
}  // namespace khost::dxf
