// A module file that includes what every module file may: its own folders, the host's
// module-facing interface and the dialog headers. It must compile.
#include "framework/arxhost.h"
#include "props/properties.h"
#include "rblist/resbuf_list.h"

#include <WynAppDlg.h>
#include <WynCtrl.h>
#include <khost/ads.h>
#include <khost/rx.h>

int layeringAllowedProbe() { return RTNORM; }
