/*
 * Serves the build's traits, or a test's replacement, to the routing code: handlers and initial
 * routing bytes come from its rows.
 */
#include "monitor/build_variant.h"

#include <cstring>

namespace kvx {

namespace {
const BuildTraits* g_override = nullptr;
}  // namespace

const BuildTraits& Build() { return g_override ? *g_override : g_Build; }

void SetBuildTraitsForTest(const BuildTraits* traits) { g_override = traits; }

RequestHandler FindHandler(std::uint8_t type) {
    return type < CatalogueSize ? Build().Rows[type].Handler : nullptr;
}

void LoadInitialRoutes(std::uint8_t* table) {
    // Types at or past CatalogueSize keep routing byte 0.
    std::memset(table, 0, 256);
    for (int t = 0; t < CatalogueSize; ++t) table[t] = Build().Rows[t].Route;
}

}  // namespace kvx
