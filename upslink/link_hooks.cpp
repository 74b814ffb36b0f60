#include "upslink/link_hooks.h"

namespace kvx {

// No load-segment schedule in this build yet: no files to load, no members
// to order, and nothing says the segment feeds this computer.
void LoadSchedule() {}
int OrderSegmentShutdown(int) { return 0; }
void ShutdownLocalOnSegment(int) {}

}  // namespace kvx
