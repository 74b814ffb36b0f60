/*
 * Keeps the six-item poll table of the selected node and steps through it. ResetPollItems readies
 * the table, and RunPollItems either collects the result of the one outstanding item or sends the
 * next item that is due. The request engine writes each answer straight into the item's
 * ReplyBuffer, which is one of the polled records or, for item 0, the node's record in the node
 * table. That pointer is set only by ResetPollItems, so the reset must follow every change of
 * g_Console.CurrentNode.
 */
#include "xconsole/framework/poll_items.h"

#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/trace.h"

namespace kvx {

UpsIdentity g_PolledIdentity;
StatusBlock g_PolledOutput;
StatusBlock g_PolledInput;
StatusBlock g_PolledBattery;
AlarmTable g_PolledAlarms;

// Item 0 has no buffer here, and each Period of 1 is replaced from the settings by ResetPollItems.
PollItem g_PollItems[PollItemCount] = {
    {MsgSystemInfo, PollTimeoutAddMs, nullptr, sizeof(SystemInfo), StatusContacting, 1,
     PaneNodeInfo, 0, -1},
    {MsgGetUpsIdentity, PollTimeoutAddMs, &g_PolledIdentity, sizeof(UpsIdentity), StatusContacting,
     1, PaneNodeInfo, 0, -1},
    {MsgGetOutputData, PollTimeoutAddMs, &g_PolledOutput, sizeof(StatusBlock), StatusContacting, 1,
     PaneOutput, 0, -1},
    {MsgGetInputData, PollTimeoutAddMs, &g_PolledInput, sizeof(StatusBlock), StatusContacting, 1,
     PaneInput, 0, -1},
    {MsgGetBatteryData, PollTimeoutAddMs, &g_PolledBattery, sizeof(StatusBlock), StatusContacting,
     1, PaneBattery, 0, -1},
    {MsgAlarmTable, PollTimeoutAddMs, &g_PolledAlarms, sizeof(AlarmTable), StatusContacting, 1,
     PaneOperational, 0, -1},
};
int g_PollOutstanding = -1;
int g_PollCursor = PollItemCount - 1;

void ResetPollItems() {
    // The slot index has to be released before the loop below overwrites Slot with -1, or it is
    // lost while the slot stays in use.
    if (g_PollOutstanding >= 0) ReleaseRequest(g_PollItems[g_PollOutstanding].Slot);
    for (PollItem& item : g_PollItems) {
        item.LastSent = 0;
        item.Status = StatusContacting;
        item.Slot = -1;
        item.Period = g_Settings.ConsolePollSeconds;
    }
    g_PollOutstanding = -1;
    // The cursor starts at the last item, so the first send picks item (5 + 1) % 6 = 0, the system
    // information.
    g_PollCursor = PollItemCount - 1;
    // With no node selected the buffer is null, and SendMsgToNode then treats the reply size as 0.
    g_PollItems[0].ReplyBuffer = g_Console.CurrentNode >= 0 ? NodeRecord(g_Console.CurrentNode)
                                                            : nullptr;
}

void RunPollItems() {
    if (g_Console.CurrentNode < 0) return;
    if (g_PollOutstanding >= 0) {
        PollItem& item = g_PollItems[g_PollOutstanding];
        // GetRequestStatus frees the slot once it returns a final status, so that status can be
        // read only once; a released or invalid slot reads as StatusNoResponse.
        item.Status = GetRequestStatus(item.Slot);
        if (item.Status == StatusNoResponse) g_CommStatus = StatusNoResponse;
        // A status of 0 means the item is still pending, so this call neither repaints nor sends.
        if (item.Status != 0) {
            Trace("poll type=%u status=%d", item.Type, item.Status);
            // The status screen's repaint applies the menu rules when the
            // node's system information changed.
            RefreshPane(item.Pane);
            g_PollOutstanding = -1;
        }
        return;
    }
    const std::time_t now = ConsoleTime();
    // The scan starts just after the item sent last, so due items take turns. Each call sends at
    // most one.
    for (int step = 1; step <= PollItemCount; ++step) {
        const int i = (g_PollCursor + step) % PollItemCount;
        PollItem& item = g_PollItems[i];
        // For example, with Period 5 and LastSent 100 the item is due from now = 105.
        if (item.LastSent + item.Period > now) continue;
        const int slot = SendMsgToNode(g_Console.CurrentNode, item.Type, nullptr, 0,
                                       item.ReplyBuffer, item.ReplySize, item.TimeoutAdd);
        // When no slot is free or the network is down, the item stays unsent and not outstanding,
        // and the next call tries it again.
        if (slot < 0) return;
        item.Slot = slot;
        item.Status = 0;
        item.LastSent = now;
        g_PollOutstanding = i;
        g_PollCursor = i;
        return;
    }
}

}  // namespace kvx
