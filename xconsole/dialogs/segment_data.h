// The console's copies of the selected node's load-segment records and the
// senders that read and write them for every segment dialog. Each sender
// works on the current node, returns 1 on success and 0 otherwise, and does
// nothing (0) when the node does not list its message.
#pragma once
#include <cstdint>

#include "wire/segment_records.h"
#include "xconsole/dialogs/node_requests.h"

namespace kvx {

extern SegmentTable g_SegmentTable;
extern RestartDelays g_RestartDelays;
extern SegmentMinutes g_SegmentMinutes;
extern WeekBitmap g_WeekBitmaps[MaxSegments];
// The load segment of each GroupList row's computer; 0 until read.
extern std::int16_t g_ComputerSegments[GroupListMax];
// The segment that powers the selected node itself (GroupList row 0).
extern int g_OwnSegment;

int SendGetSegmentTable();
int SendGetRestartDelays();
int SendGetSegmentRunTimes();
// Applies the run-time rule to the copy first.
int SendSetSegmentRunTimes();
int SendSetRestartDelays();
// One request per schedulable segment behind one wait dialog.
int SendGetWeeklySchedule();
int SendSetWeeklySchedule();
// One request per GroupList row (the list is rebuilt first).
int SendGetComputer();
int SendSetComputer();

// Whether the computers' segments can be read: two or more present segments
// and the node lists message 74. Otherwise every computer counts as on
// segment 0.
bool ComputersReadable(int presentCount);
// Reads them when readable (0 on failure), else puts every computer on
// segment 0 (1).
int ReadComputersFor(int presentCount);

int CountPresentSegments();

// The GroupList rows whose computer is on `segment`; true when there is one.
bool FindSegmentRow(int segment, int* rows, int* count);

}  // namespace kvx
