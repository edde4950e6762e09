// Placeholder for the KESTAVOR command until the property editor lands.
#include "framework/arxhost.h"
#include "framework/handlers.h"

namespace kestavor {
int kestavorCommand() { return RTERROR; }
}  // namespace kestavor
