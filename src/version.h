// The module's version, shown by tools and benchmarks.
#pragma once

namespace vindar {
extern const char* const versionText;
}
