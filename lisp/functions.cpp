// Placeholder handlers until the LISP functions land: each reports that no result was handed over.
#include "framework/arxhost.h"
#include "framework/handlers.h"

namespace kestavor {
int propSetVar() { return RTERROR; }
int propSetList() { return RTERROR; }
int propGetStr() { return RTERROR; }
int propGetInt() { return RTERROR; }
int propGetReal() { return RTERROR; }
int propGetPoint() { return RTERROR; }
int propGetList() { return RTERROR; }
int propCopy() { return RTERROR; }
int propSelect() { return RTERROR; }
}  // namespace kestavor
