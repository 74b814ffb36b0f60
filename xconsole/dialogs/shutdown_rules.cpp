/*
 * Computes the Shutdown menu's rules apart from its dialogs: the switch-on window and its text,
 * the power command's bytes, the unload selection and run, and a per-row state machine for a group
 * shutdown. Unload and single-node shutdown block on one request at a time under the wait dialog.
 * The group run keeps its state in g_GroupShutdownRows, aligned row by row with g_GroupList:
 * StartGroupShutdownRows comes first, AdvanceGroupShutdown is then called repeatedly to send and
 * poll requests, ReleaseGroupShutdownRequests frees what is still out, and FormatGroupShutdownRow
 * renders a row, moving an answered row whose down time has passed to its shut-down state.
 */
#include "xconsole/dialogs/shutdown_rules.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

// One state per group row, in the same order as g_GroupList.Nodes; both the dialog loop and the
// row text read and change it.
GroupShutdownRow g_GroupShutdownRows[GroupListMax];

namespace {

// Numbers of texts in the console's status text table; 84 and 85 are used as formats given minutes
// and seconds.
constexpr int kTextUnloading = 32;
constexpr int kTextSendingShutdown = 33;
constexpr int kTextBeginning = 83;
constexpr int kTextShuttingDown = 84;
constexpr int kTextWillBegin = 85;
constexpr int kTextShutDown = 86;
constexpr int kUnloadTimeoutAddMs = 10000;

void OpenWait(int textNumber) {
    const CommWaitUi* ui = GetCommWaitUi();
    if (ui && ui->Open) ui->Open(GetStatusText(textNumber));
}

void CloseWait() {
    const CommWaitUi* ui = GetCommWaitUi();
    if (ui && ui->Close) ui->Close();
}

int RowCount() { return g_GroupList.Count < GroupListMax ? g_GroupList.Count : GroupListMax; }

// snprintf with a format from the console's own text table.
template <typename... Args>
void FormatText(char* out, std::size_t size, int textNumber, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(out, size, GetStatusText(textNumber), args...);
#pragma GCC diagnostic pop
}

}  // namespace

// ---- Come-up window ----------------------------------------------------------

void PresetComeUpWindow(ComeUpWindow& w, std::time_t now) {
    w.Base = static_cast<std::int32_t>(now);
    w.Latest = static_cast<std::int32_t>(now + ComeUpPresetSeconds);
}

void SettleComeUpWindow(ComeUpWindow& w) {
    // Taken unsigned, so a latest time before the base wraps to a huge span: base 1000 and latest
    // 0 give 4294966296, and the latest time becomes base plus ComeUpPresetSeconds.
    const std::uint32_t span =
        static_cast<std::uint32_t>(w.Latest) - static_cast<std::uint32_t>(w.Base);
    // The base is the monitor's clock as answered, so the sums are taken
    // wide and held within the 32-bit times the UPS works with.
    const std::int64_t top = INT32_MAX;
    if (span > ComeUpSpanMax)
        w.Latest = static_cast<std::int32_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(w.Base) + ComeUpPresetSeconds, top));
    // Whole minutes from the next minute on, as the UPS counts them.
    const std::int64_t next = (static_cast<std::int64_t>(w.Base) / 60) * 60 + 60;
    w.Base = static_cast<std::int32_t>(next > top ? (top / 60) * 60 : next);
}

std::int32_t ComeUpSpinPreset(const ComeUpWindow& w) {
    const auto span =
        static_cast<std::int16_t>((static_cast<std::int64_t>(w.Latest) - w.Base) / 60);
    return span > ComeUpMinutesMax ? 1 : span;
}

void FormatComeUpTime(char* out, std::size_t size, const ComeUpWindow& w, std::int32_t minutes) {
    if (!out || size == 0) return;
    out[0] = '\0';
    // Base plus the spin's minutes; if localtime_r fails, or both formats fail, the text stays
    // empty.
    const std::time_t at =
        static_cast<std::time_t>(w.Base) + 60 * static_cast<std::time_t>(minutes);
    std::tm local{};
    if (!localtime_r(&at, &local)) return;
    char text[ComeUpTextSize];
    // strftime gives 0 when the text does not fit, and leaves the buffer
    // undefined then: nothing of it is used.
    std::size_t n = std::strftime(text, sizeof text, "%c", &local);
    // A "%c" text that does not fit ComeUpTextSize falls back to the numeric form.
    if (n == 0) n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    if (n == 0) return;
    std::snprintf(out, size, "%s", text);
}

// ---- Power commands ------------------------------------------------------------

std::int32_t TimedShutdownMinutes(std::int32_t spin, std::time_t opened, std::time_t now,
                                  std::int32_t downSeconds) {
    // Example: spin 30 with the dialog opened at 10:00:00 and this call at 10:02:30 gives 2
    // elapsed minutes; a down time of 90 seconds rounds up to 2, so 26 minutes result.
    const std::int64_t elapsed = (static_cast<std::int64_t>(now) - opened) / 60;
    const std::int64_t lead = (static_cast<std::int64_t>(downSeconds) + 59) / 60;
    std::int64_t minutes = spin - elapsed - lead;
    if (minutes < 1) minutes = 1;
    if (minutes > ComeUpMinutesMax) minutes = ComeUpMinutesMax;
    return static_cast<std::int32_t>(minutes);
}

int BuildPowerCommand(int type, std::int32_t value, UpsPowerCommand& out) {
    // Zeroed first, so any field a command does not set goes out as 0.
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.AccessCode, g_Settings.AccessCode, sizeof out.AccessCode);
    out.Segment = 0;
    switch (type) {
        // The return value is the byte count to send: the whole record for reboot and timed
        // shutdown, UpsPowerCommandShortSize for permanent shutdown, and 0 with the record wiped
        // for any other type.
        case MsgReboot: out.RestartAfter = RebootRestartSeconds; return sizeof out;
        case MsgTimedShutdown:
            out.RestartAfter = static_cast<std::uint16_t>(value);
            return sizeof out;
        case MsgPermanentShutdown: return UpsPowerCommandShortSize;
        default: std::memset(&out, 0, sizeof out); return 0;
    }
}

// ---- Unload ------------------------------------------------------------------------

int ApplyUnloadSelection(const bool* selected, int count, bool* flags) {
    if (!selected || !flags || count <= 0) return 0;
    bool all = true;
    for (int row = 0; row < count; ++row) {
        flags[row] = selected[row];
        all = all && selected[row];
    }
    int added = 0;
    // The controller's selection pulls in every member: selection {1,0,1,0} gives all flags true
    // and returns 2; otherwise the flags only copy the selection.
    if (selected[0] && !all) {
        for (int row = 1; row < count; ++row) {
            if (flags[row]) continue;
            flags[row] = true;
            ++added;
        }
    }
    return added;
}

namespace {

enum class Unload { Done, Gone, Failed, Cancelled };

const char* UnloadWord(Unload u) {
    switch (u) {
        case Unload::Done: return "done";
        case Unload::Gone: return "gone";
        case Unload::Failed: return "failed";
        default: return "cancelled";
    }
}

// One node's unload inside the open "Unloading" dialog. A node that does
// not answer is looked at again before it counts as failed: a member its
// controller no longer lists has stopped already (and left the group), and
// a monitor that answered a moment ago and is silent after its unload has
// ended before its answer got out. A real failure stays shown until Cancel.
Unload UnloadNode(int node, bool controllerUp) {
    bool cancelled = false;
    int status = StatusCommOk;
    if (node != g_Console.CurrentNode) {
        // Logged in on this socket first: the unload is gated.
        status = RunRequest(node, MsgSystemInfo, nullptr, 0, nullptr, 0, 0, &cancelled);
        if (cancelled) return Unload::Cancelled;
        // A missing answer counts as gone only while the controller is still loaded, its member
        // list could be read, and that list marks the node as having left.
        if (status == StatusNoResponse && controllerUp && ReadGroupMembers(g_Console.CurrentNode) &&
            g_Nodes.LeftGroup[node])
            return Unload::Gone;
    }
    if (status == StatusCommOk) {
        // The unload carries the console's access code and waits kUnloadTimeoutAddMs longer than a
        // plain request.
        status = RunRequest(node, MsgUnloadMonitor, g_Settings.AccessCode, AccessCodeSize, nullptr,
                            0, kUnloadTimeoutAddMs, &cancelled);
        if (cancelled) return Unload::Cancelled;
        if (status == StatusCommOk) return Unload::Done;
        if (status == StatusNoResponse) {
            const int probe =
                RunRequest(node, MsgSystemInfo, nullptr, 0, nullptr, 0, 0, &cancelled);
            if (cancelled) return Unload::Cancelled;
            // If the probe is answered, the monitor is still running, and the unload's no-response
            // is held as the failure.
            if (probe == StatusNoResponse) return Unload::Done;
        }
    }
    // Any other status, including a failed first SystemInfo, is held on the dialog and reported as
    // Failed.
    HoldFailure(status);
    return Unload::Failed;
}

}  // namespace

int UnloadFlaggedRows(const bool* flags, int count) {
    if (!flags) return 0;
    if (count > RowCount()) count = RowCount();
    int unloadedFirst = 0;
    for (int row = 0; row < count; ++row) {
        if (!flags[row]) continue;
        const int node = g_GroupList.Nodes[row];
        OpenWait(kTextUnloading);
        // Once the controller is gone it can no longer say who left.
        const Unload u = UnloadNode(node, unloadedFirst == 0);
        CloseWait();
        Trace("unload row=%d node=%d %s", row, node, UnloadWord(u));
        if (u == Unload::Done || u == Unload::Gone) {
            if (row == 0) unloadedFirst = 1;
            // Gone from its group: no list offers it again.
            else if (node >= 0 && node < MaxNodes) g_Nodes.LeftGroup[node] = 1;
        }
        // Cancel, also after a failure held on the dialog, ends the loop.
        if (u == Unload::Failed || u == Unload::Cancelled) break;
    }
    return unloadedFirst;
}

int SendNodeShutdown(int type, const void* payload, int size) {
    OpenWait(kTextSendingShutdown);
    // Blocks until the request to the current node ends; returns 1 only on StatusCommOk.
    const int status = WaitForRequest(g_Console.CurrentNode, static_cast<std::uint8_t>(type),
                                      payload, size, nullptr, 0, 0, nullptr);
    CloseWait();
    return status == StatusCommOk ? 1 : 0;
}

// ---- Group shutdown -------------------------------------------------------------

void StartGroupShutdownRows(std::time_t now) {
    // Every slot, also those past the group's count, starts waiting at `now`, so each active row
    // is sent on the first pass.
    for (GroupShutdownRow& r : g_GroupShutdownRows) {
        r.Start = static_cast<std::int32_t>(now);
        r.Slot = -1;
        r.State = GroupStateWaiting;
        r.LoggingIn = false;
        r.LoggedIn = false;
    }
}

bool AdvanceGroupShutdown(int type, const void* payload, int size, std::time_t now) {
    bool finished = true;
    for (int row = 0; row < RowCount(); ++row) {
        GroupShutdownRow& r = g_GroupShutdownRows[row];
        if (r.State == GroupStateWaiting && now >= r.Start) r.State = GroupStateSent;
        if (r.State == GroupStateSent) {
            const int node = g_GroupList.Nodes[row];
            if (r.Slot < 0) {
                // A node other than the current one is first logged in with a SystemInfo request;
                // once that succeeds, the next pass sends the command itself.
                r.LoggingIn = !r.LoggedIn && node != g_Console.CurrentNode;
                if (r.LoggingIn)
                    r.Slot = SendMsgToNode(node, MsgSystemInfo, nullptr, 0, nullptr, 0,
                                           GroupShutdownTimeoutAddMs);
                else
                    r.Slot = SendMsgToNode(node, static_cast<std::uint8_t>(type), payload, size,
                                           nullptr, 0, GroupShutdownTimeoutAddMs);
            } else {
                const int status = GetRequestStatus(r.Slot);
                if (status != 0) {
                    // Reading a final status freed the slot.
                    r.Slot = -1;
                    if (r.LoggingIn && status == StatusCommOk) {
                        r.LoggedIn = true;
                    } else {
                        // A failed login or command stores its status as the state, and the row
                        // text then shows that status's text.
                        r.State = status == StatusCommOk ? GroupStateAnswered : status;
                        Trace("group-shutdown row=%d status=%d", row, status);
                    }
                    r.LoggingIn = false;
                }
            }
        }
        // Answered, Down and failed rows are final; the run is finished once no row is waiting or
        // has a request out.
        if (r.State == GroupStateWaiting || r.State == GroupStateSent) finished = false;
    }
    return finished;
}

void ReleaseGroupShutdownRequests() {
    for (GroupShutdownRow& r : g_GroupShutdownRows) {
        // Frees the requests left pending when the dialog was closed before every row finished.
        if (r.Slot >= 0) ReleaseRequest(r.Slot);
        r.Slot = -1;
    }
}

void FormatGroupShutdownRow(char* out, std::size_t size, int row, std::time_t now) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (row < 0 || row >= RowCount()) return;
    const SystemInfo* info = ValidNode(g_GroupList.Nodes[row]);
    char full[sizeof info->NodeName + 4];
    std::snprintf(full, sizeof full, "%s%s", row == 0 ? "" : "  +", info ? info->NodeName : "");
    char name[GroupNameCut + 1];
    std::snprintf(name, sizeof name, "%.*s", GroupNameCut, full);
    GroupShutdownRow& r = g_GroupShutdownRows[row];
    char state[128];
    state[0] = '\0';
    // A state above 0 is a stored request status and shows as its text.
    if (r.State > 0) {
        std::snprintf(state, sizeof state, "%s", StatusCodeText(r.State));
    } else {
        const std::int64_t end =
            static_cast<std::int64_t>(r.Start) + g_GroupTimingTable[row].DownTime;
        // The down time counts from the row's start; once it has passed, an answered row moves to
        // Down here, in the redraw, not in AdvanceGroupShutdown.
        if (r.State == GroupStateAnswered && now >= end) {
            // Down now: this time nothing follows the dots.
            r.State = GroupStateDown;
            std::snprintf(out, size, "%s ... ", name);
            return;
        }
        // Waiting rows count down to their start, others to the end of their down time, never
        // below 0: 125 seconds left give m 2 and s 5.
        std::int64_t left = (r.State == GroupStateWaiting ? r.Start : end) - now;
        if (left < 0) left = 0;
        const int m = static_cast<int>(left / 60);
        const int s = static_cast<int>(left % 60);
        switch (r.State) {
            case GroupStateSent:
                std::snprintf(state, sizeof state, "%s", GetStatusText(kTextBeginning));
                break;
            case GroupStateAnswered:
                FormatText(state, sizeof state, kTextShuttingDown, m, s);
                break;
            case GroupStateWaiting: FormatText(state, sizeof state, kTextWillBegin, m, s); break;
            case GroupStateDown:
                std::snprintf(state, sizeof state, "%s", GetStatusText(kTextShutDown));
                break;
            default: break;
        }
    }
    std::snprintf(out, size, "%s ... %s", name, state);
}

}  // namespace kvx
