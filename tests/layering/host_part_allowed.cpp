// A file of the drawing-file part that includes what every file of it may: its own folder, what
// the host's parts share, the text rules and the control interface. It must compile.
#include "dxf/read.h"
#include "internal.h"
#include "khost/dxf.h"
#include "khost/host.h"
#include "khost/text.h"

int layeringHostPartAllowedProbe() { return khost::text::isLeadByte(0x81, true) ? 1 : 0; }
