// The module's version, shown by tools and benchmarks.
#include "version.h"

namespace vindar {
const char* const versionText = VINDAR_VERSION;
}
