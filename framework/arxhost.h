// The module's one seam to its host: every module file reaches the host's operations, types and
// runtime classes through this header. Building against another implementation of the same
// interface changes this file alone.
#ifndef KESTAVOR_FRAMEWORK_ARXHOST_H
#define KESTAVOR_FRAMEWORK_ARXHOST_H

#include <khost/ads.h>
#include <khost/rx.h>

#endif
