// Property checks of the fuzz targets: a broken property names itself on standard error and aborts, which
// libFuzzer reports as a crash and saves the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace nxFuzz {

/// Aborts with `property` on standard error unless `condition` holds.
inline void Require(bool condition, const char* property) {
    if (condition)
        return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

} // namespace nxFuzz
