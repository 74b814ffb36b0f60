// Status polling of the selected node: six requests (system information,
// UPS identity, output, input and battery blocks, alarm table) sent round
// robin through the request engine, one outstanding at a time, each at
// most once per poll period.
#pragma once
#include <cstdint>
#include <ctime>

#include "wire/alarm_records.h"
#include "wire/ups_records.h"

namespace kvx {

constexpr int PollItemCount = 6;
constexpr int PollTimeoutAddMs = 5000;

struct PollItem {
    std::uint8_t Type;
    int TimeoutAdd;  // ms
    void* ReplyBuffer;
    int ReplySize;
    int Status;  // 15 after a reset, 0 while outstanding, then the final status
    int Period;  // seconds
    int Pane;
    std::time_t LastSent;
    int Slot;
};

extern PollItem g_PollItems[PollItemCount];
extern int g_PollOutstanding;  // item index, -1 when none
extern int g_PollCursor;       // the item sent last

// The polled records of the selected node (its SystemInfo lives in the
// node table).
extern UpsIdentity g_PolledIdentity;
extern StatusBlock g_PolledOutput;
extern StatusBlock g_PolledInput;
extern StatusBlock g_PolledBattery;
extern AlarmTable g_PolledAlarms;

// Ready for a newly selected node; an outstanding poll's slot is released
// so that no late answer lands in a record of the new node.
void ResetPollItems();
// One step: finish the outstanding item, or send the next item due.
void RunPollItems();

}  // namespace kvx
