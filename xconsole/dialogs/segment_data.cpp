/*
 * Holds the console's copies of the current node's segment table, restart delays, run minutes,
 * weekly bitmaps and per-computer segment assignments, and moves them between the console and the
 * node. The get senders read a fixed-size record straight into its global. The set senders first
 * pass the copy through a rule from segment_rules.h, then write it. The weekly and computer
 * senders loop: they send one request per schedulable segment or per GroupList row behind the
 * communication wait dialog. When fewer than two segments are present, the computer reader instead
 * puts every computer on segment 0.
 */
#include "xconsole/dialogs/segment_data.h"

#include <cstring>

#include "wire/message.h"
#include "xconsole/dialogs/segment_rules.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

SegmentTable g_SegmentTable;
RestartDelays g_RestartDelays;
SegmentMinutes g_SegmentMinutes;
// Indexed by segment number; WeeklyRequests fills or sends only the entries of schedulable
// segments.
WeekBitmap g_WeekBitmaps[MaxSegments];
std::int16_t g_ComputerSegments[GroupListMax];
int g_OwnSegment = 0;

namespace {

// Every request goes to the console's current node as it is at the moment of the call.
int Node() { return g_Console.CurrentNode; }

// Nothing is shown when there is no wait UI or when it has no Open hook.
void OpenWait(int textNumber) {
    const CommWaitUi* ui = GetCommWaitUi();
    if (ui && ui->Open) ui->Open(GetStatusText(textNumber));
}

void CloseWait() {
    const CommWaitUi* ui = GetCommWaitUi();
    if (ui && ui->Close) ui->Close();
}

// Returns 0 without contacting the node when the node does not list the message; otherwise it
// returns whatever ReadNodeData reports.
int Read(std::uint8_t type, void* record, int size) {
    if (!NodeSupports(Node(), type)) return 0;
    return ReadNodeData(Node(), type, record, size);
}

// The copy of a text field of a node's record, cut to the entry's field.
void PutText(char* field, std::size_t fieldSize, const char* text, std::size_t textSize) {
    // Zeroing first pads a shorter text with NULs. The field ends up terminated only when the text
    // is shorter than the field.
    std::memset(field, 0, fieldSize);
    // The bound is the smaller of the two sizes, so neither buffer is overrun. With a 32-byte
    // source, a 16-byte field and a 20-character text, 16 bytes are copied and no terminator is
    // left.
    const std::size_t n = strnlen(text, textSize < fieldSize ? textSize : fieldSize);
    std::memcpy(field, text, n);
}

// Builds the request record for a GroupList row. Name, address and port come from the node's info
// when ValidNode finds it, and stay zero otherwise. The segment always comes from
// g_ComputerSegments.
ComputerEntry EntryOf(int row) {
    ComputerEntry e{};
    const SystemInfo* info = ValidNode(g_GroupList.Nodes[row]);
    if (info) {
        PutText(e.ComputerName, sizeof e.ComputerName, info->NetworkField,
                sizeof info->NetworkField);
        PutText(e.ComputerAddress, sizeof e.ComputerAddress, info->NetworkAddressText,
                sizeof info->NetworkAddressText);
        // The port text is five bytes, copied as they are.
        std::memcpy(e.ComputerPort, info->PortText, sizeof info->PortText);
    }
    e.ComputerSegment = g_ComputerSegments[row];
    return e;
}

// Clamps the list count to the array capacity, so loops over rows never index past
// g_ComputerSegments.
int Rows() { return g_GroupList.Count < GroupListMax ? g_GroupList.Count : GroupListMax; }

// Every schedulable segment's 338-byte record in turn, behind one dialog.
int WeeklyRequests(std::uint8_t type, bool keepAnswer) {
    if (!NodeSupports(Node(), type)) return 0;
    // The wait text follows the direction: reading for a get, writing for a set.
    OpenWait(keepAnswer ? TextReadingConfiguration : TextWritingConfiguration);
    int status = StatusCommOk;
    bool cancelled = false;
    // The loop stops at the first failed or cancelled request, so later segments are neither read
    // nor sent.
    for (int s = 0; s < MaxSegments && status == StatusCommOk && !cancelled; ++s) {
        if (!g_SegmentTable.Schedulable[s]) continue;
        WeekBitmap request{};
        // A get request carries only the segment number; a set sends the stored bitmap as it is.
        if (keepAnswer) {
            request.Segment = static_cast<std::uint16_t>(s);
        } else {
            request = g_WeekBitmaps[s];
        }
        WeekBitmap answer{};
        status = WaitForRequest(Node(), type, &request, sizeof request,
                                keepAnswer ? &answer : nullptr, keepAnswer ? sizeof answer : 0, 0,
                                &cancelled);
        // The answer is stored only on success, so a failed read leaves that segment's previous
        // bitmap in place.
        if (keepAnswer && status == StatusCommOk && !cancelled) g_WeekBitmaps[s] = answer;
        Trace("week type=%u segment=%d status=%d", type, s, status);
    }
    CloseWait();
    // When no segment is schedulable, status stays StatusCommOk and the call reports 1.
    return status == StatusCommOk && !cancelled ? 1 : 0;
}

}  // namespace

int SendGetSegmentTable() {
    return Read(MsgGetSegmentTable, &g_SegmentTable, sizeof g_SegmentTable);
}

int SendGetRestartDelays() {
    return Read(MsgGetRestartDelays, &g_RestartDelays, sizeof g_RestartDelays);
}

int SendGetSegmentRunTimes() {
    return Read(MsgGetSegmentRunTimes, &g_SegmentMinutes, sizeof g_SegmentMinutes);
}

int SendSetSegmentRunTimes() {
    if (!NodeSupports(Node(), MsgSetSegmentRunTimes)) return 0;
    // The copy is adjusted in place before sending, so after the call it matches what was written.
    ApplyRunTimeRule(g_SegmentMinutes, g_SegmentTable, g_ComputerSegments, Rows());
    return WriteNodeData(Node(), MsgSetSegmentRunTimes, &g_SegmentMinutes, sizeof g_SegmentMinutes,
                         0);
}

int SendSetRestartDelays() {
    if (!NodeSupports(Node(), MsgSetRestartDelays)) return 0;
    // The monitor refuses a delay for a segment that keeps none.
    ApplyRestartRule(g_RestartDelays, g_SegmentTable);
    return WriteNodeData(Node(), MsgSetRestartDelays, &g_RestartDelays, sizeof g_RestartDelays, 0);
}

int SendGetWeeklySchedule() { return WeeklyRequests(MsgGetWeeklySchedule, true); }
int SendSetWeeklySchedule() { return WeeklyRequests(MsgSetWeeklySchedule, false); }

int SendGetComputer() {
    if (!NodeSupports(Node(), MsgGetComputer)) return 0;
    // The list is rebuilt first so that row indices match the current GroupList.
    RefreshGroupList();
    int status = 0;
    bool cancelled = false;
    for (int row = 0; row < Rows(); ++row) {
        const ComputerEntry request = EntryOf(row);
        ComputerEntry answer{};
        // The wait dialog is opened and closed around each row's request.
        OpenWait(TextReadingConfiguration);
        status = WaitForRequest(Node(), MsgGetComputer, &request, sizeof request, &answer,
                                sizeof answer, 0, &cancelled);
        CloseWait();
        // A failed row keeps what it had; a segment out of range is the
        // whole UPS.
        if (status == StatusCommOk && !cancelled) {
            const int s = answer.ComputerSegment;
            // An answer of -1, or of MaxSegments or above, is stored as segment 0.
            g_ComputerSegments[row] = static_cast<std::int16_t>(s >= 0 && s < MaxSegments ? s : 0);
        }
    }
    g_OwnSegment = Rows() > 0 ? g_ComputerSegments[0] : 0;
    // The result comes from the last row's request only.
    return status == StatusCommOk && !cancelled ? 1 : 0;
}

int SendSetComputer() {
    if (!NodeSupports(Node(), MsgSetComputer)) return 0;
    int status = 0;
    bool cancelled = false;
    for (int row = 0; row < Rows(); ++row) {
        const ComputerEntry request = EntryOf(row);
        OpenWait(TextWritingConfiguration);
        status = WaitForRequest(Node(), MsgSetComputer, &request, sizeof request, nullptr, 0, 0,
                                &cancelled);
        CloseWait();
    }
    return status == StatusCommOk && !cancelled ? 1 : 0;
}

int CountPresentSegments() {
    int p = 0;
    // Counts the nonzero Present flags.
    for (const std::uint8_t present : g_SegmentTable.Present) p += present ? 1 : 0;
    return p;
}

bool ComputersReadable(int presentCount) {
    return presentCount >= 2 && NodeSupports(Node(), MsgGetComputer);
}

// Fallback path: the list is still refreshed so Rows() is current, every computer and the own
// segment are set to 0, and 1 is reported.
int ReadComputersFor(int presentCount) {
    if (ComputersReadable(presentCount)) return SendGetComputer();
    RefreshGroupList();
    std::memset(g_ComputerSegments, 0, sizeof g_ComputerSegments);
    g_OwnSegment = 0;
    return 1;
}

bool FindSegmentRow(int segment, int* rows, int* count) {
    // Passes the current clamped row count so the search never reads past the stored rows.
    return FindSegmentRowIn(g_ComputerSegments, Rows(), segment, rows, count);
}

}  // namespace kvx
