#include "monitor/build_variant.h"

namespace kvx {

namespace {
const BuildTraits* g_override = nullptr;
}  // namespace

const BuildTraits& Build() { return g_override ? *g_override : g_Build; }

void SetBuildTraitsForTest(const BuildTraits* traits) { g_override = traits; }

}  // namespace kvx
