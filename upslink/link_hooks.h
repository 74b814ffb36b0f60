// What the UPS link calls in the load-segment schedule. The placeholders in
// link_hooks.cpp stand until the schedule module defines these; its owner
// deletes the placeholder and defines the function in its own module.
#pragma once

namespace kvx {

// Reads the segment and schedule files at start-up.
void LoadSchedule();
// Orders the group members on the segment to shut down; the seconds the
// local computer needs before the power goes (its shutdown lead when the
// segment feeds it, else 0).
int OrderSegmentShutdown(int segment);
// Begins the local system shutdown when the segment feeds this computer.
void ShutdownLocalOnSegment(int segment);

}  // namespace kvx
