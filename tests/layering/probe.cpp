// A module file that includes what a module must not see; it must not compile.
#include "framework/arxhost.h"

#include PROBE_HEADER
