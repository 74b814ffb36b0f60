// The Shutdown menu's rules that need no display: the come-up window and
// its clock text, the minutes of a timed shutdown, the power-command
// payloads, the unload list's selection rule, the requests of an unload and
// a single node's shutdown, and the rows of a group shutdown with their
// texts. The toolkit side (shutdown_dialogs_x.cpp) runs the dialogs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wire/catalogue_records.h"
#include "xconsole/dialogs/node_requests.h"

namespace kvx {

// ---- Come-up window ----------------------------------------------------------

constexpr std::int32_t ComeUpPresetSeconds = 300;
constexpr std::uint32_t ComeUpSpanMax = 604800;  // a week
constexpr int ComeUpMinutesMax = 10080;
constexpr int ComeUpTextSize = 40;

struct ComeUpWindow {
    std::int32_t Base;    // earliest come-up base
    std::int32_t Latest;  // latest come-up time
};

// base = now, latest = now + 300.
void PresetComeUpWindow(ComeUpWindow& w, std::time_t now);
// A span above a week (taken unsigned, so also a latest before the base)
// falls back to base + 300; then the base moves to the next whole minute.
void SettleComeUpWindow(ComeUpWindow& w);
// The spin's value when "Timed" is chosen: (latest - base) / 60 as a signed
// 16-bit number, 1 when above 10080 (the spin clamps the rest).
std::int32_t ComeUpSpinPreset(const ComeUpWindow& w);
// The come-up time base + 60 x minutes in local time with "%c"; a text that
// does not fit falls back to "%Y-%m-%d %H:%M". `out` holds `size` bytes.
void FormatComeUpTime(char* out, std::size_t size, const ComeUpWindow& w, std::int32_t minutes);

// ---- Power commands ------------------------------------------------------------

constexpr std::uint16_t RebootRestartSeconds = 15;

// Minutes the UPS stays off after a timed shutdown: the spin's minutes less
// the whole minutes since the dialog opened and the node's down time in
// minutes rounded up, within 1..10080.
std::int32_t TimedShutdownMinutes(std::int32_t spin, std::time_t opened, std::time_t now,
                                  std::int32_t downSeconds);

// The payload of message 29, 30 or 31 with the console's code (scrambled,
// as it rests), segment 0 and `value` (29: ignored, 15 s; 30: minutes).
// Returns its size (54, 54 or 52), 0 for any other type.
int BuildPowerCommand(int type, std::int32_t value, UpsPowerCommand& out);

// ---- Unload ------------------------------------------------------------------------

// The unload list's rule: every flag follows the selection; a selected
// controller (row 0) takes every row. `selected` and `flags` hold `count`
// entries; returns how many rows were added to the selection.
int ApplyUnloadSelection(const bool* selected, int count, bool* flags);

// Unloads the flagged group-list rows in order, one "Unloading Power
// Monitor ..." wait each (a node other than the current one is logged in
// first, as for the group shutdown). A node that does not answer counts as
// unloaded only when it has gone: a member its controller (still running)
// no longer lists, or a monitor silent after its unload and after. Any
// other failure stays shown until Cancel, which ends the loop. An unloaded
// member is left out of the group's lists. 1 when row 0 was unloaded (the
// caller then selects no node).
int UnloadFlaggedRows(const bool* flags, int count);

// One power command to the current node behind "Sending shutdown message
// ..."; 1 on StatusCommOk.
int SendNodeShutdown(int type, const void* payload, int size);

// ---- Group shutdown -------------------------------------------------------------

constexpr int GroupStateWaiting = -2;
constexpr int GroupStateSent = 0;
constexpr int GroupStateAnswered = -1;
constexpr int GroupStateDown = -3;
constexpr int GroupShutdownTimeoutAddMs = 15000;
constexpr int GroupNameCut = 26;

// A member is logged in through the console's own socket before its
// command: the polls keep only the current node's login, and the login of
// the group poll or of discovery belongs to another socket.
struct GroupShutdownRow {
    std::int32_t Start;
    int Slot;   // -1 when no request is outstanding
    int State;  // the states above, or a failing status code
    bool LoggingIn;
    bool LoggedIn;
};
extern GroupShutdownRow g_GroupShutdownRows[GroupListMax];

// Every row of the group list: start now, no request, waiting.
void StartGroupShutdownRows(std::time_t now);
// One pass over the rows: due rows send, outstanding ones read their
// status. True when every row is final.
bool AdvanceGroupShutdown(int type, const void* payload, int size, std::time_t now);
// Frees the slots of requests still outstanding, so no late answer finds them.
void ReleaseGroupShutdownRequests();
// A row's text: the name (members "  +"), cut to 26, " ... " and its state.
// An answered row whose down time has passed becomes "shut down" here.
void FormatGroupShutdownRow(char* out, std::size_t size, int row, std::time_t now);

}  // namespace kvx
