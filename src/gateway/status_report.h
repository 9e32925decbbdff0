// status_report.h: the status line and status structure of the current server.
#ifndef VINDAR_GATEWAY_STATUS_REPORT_H
#define VINDAR_GATEWAY_STATUS_REPORT_H

#include "zelmar.h"

namespace vindar {

// Prints one line about the current server (moduleStateC): "Vindar is NOT running\n" without one.
// Host thread only.
void printStatus();

// A 1-by-1 structure with the fields comm, connections and ipc_id, or an empty 0-by-0 double matrix
// without a server. Host thread only; the caller hands it out as an output.
zxArray* statusStruct();

}  // namespace vindar

#endif
