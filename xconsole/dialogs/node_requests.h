// Reading and writing one record of a node behind the "Communications In
// Progress" dialog, the group list (the selected node and the members of its
// UPS group) and the group's shutdown timing. Every dialog of the console
// uses these; nothing here needs a display: the wait's dialog and event pump
// come in through CommWaitUi.
#pragma once
#include <cstdint>

namespace kvx {

// ---- The wait's face -------------------------------------------------------

// The toolkit side installs the dialog; tests install a driver. Without one
// a wait never ends on its own, so a missing face counts as a Cancel.
struct CommWaitUi {
    // Opens (or keeps) the dialog with the operation text; clears Cancel.
    void (*Open)(const char* operationText);
    // Shows a status under the operation text (0: in progress).
    void (*Show)(int status);
    // One turn of the wait: pumps events for a while; true once the user
    // has pressed Cancel.
    bool (*Turn)();
    void (*Close)();
};
void SetCommWaitUi(const CommWaitUi* ui);
const CommWaitUi* GetCommWaitUi();
// The console's own face, the "Communications In Progress" dialog (toolkit
// side); installed at start-up.
void InstallCommWaitDialog();

// Text numbers of the two operations.
constexpr int TextReadingConfiguration = 29;
constexpr int TextWritingConfiguration = 30;

// One request inside an open wait dialog: sends, then turns the wait until
// the slot ends in StatusCommOk or the user cancels. A failure stays shown
// until Cancel. The slot is released before returning, so a late answer
// never lands in `reply`. Returns the final status (StatusCommOk on
// success), or StatusNoResponse when cancelled before any answer.
// *cancelled (may be null) tells whether Cancel ended the wait.
int WaitForRequest(int node, std::uint8_t type, const void* data, int size, void* reply,
                   int replySize, int timeoutAddMs, bool* cancelled);
// The same request ended at its first final status, a failure too, for a
// caller that looks further before it tells the user (HoldFailure).
int RunRequest(int node, std::uint8_t type, const void* data, int size, void* reply, int replySize,
               int timeoutAddMs, bool* cancelled);
// Keeps a failure shown in the open wait dialog until the user presses
// Cancel.
void HoldFailure(int status);

// Whether the node's monitor lists the message type as supported.
bool NodeSupports(int node, std::uint8_t type);

// Reads one record: an empty request, the answer's first answerSize bytes
// (at most a payload) into `answer`, only on success. 1 on StatusCommOk,
// else 0 (the buffer is then untouched).
int ReadNodeData(int node, std::uint8_t type, void* answer, int answerSize);
// Writes one record; no answer bytes are taken. 1 on StatusCommOk, else 0.
int WriteNodeData(int node, std::uint8_t type, const void* payload, int size, int timeoutAddMs);

// Gated requests (writes, unload, shutdown) are taken only with the cookie
// of a login from the socket they come from. The polls keep only the
// current node's login fresh; another node's is from discovery's socket or
// has lapsed. Logs `node` in (message 0 with the console's code) inside the
// caller's wait dialog; the status as WaitForRequest gives it.
int LogInToNode(int node, bool* cancelled);

// A gated write (the access-code change): logs in first, then writes; both
// behind one "Writing" dialog. 1 when the write ended in StatusCommOk, else 0.
int LogInAndWriteNodeData(int node, std::uint8_t type, const void* payload, int size,
                          int timeoutAddMs);

// ---- Group list ------------------------------------------------------------

constexpr int GroupListMax = 72;

// Row 0 is the current node; for a group controller rows 1.. are its
// members in node-table order. Node indices into the node table.
struct GroupList {
    int Count;
    int Nodes[GroupListMax];
};
extern GroupList g_GroupList;

// Rebuilds the list for the current node (empty when there is none),
// without the members that have left the group.
void BuildGroupList();

// Reads the group of `controller` afresh from its monitor (message 37 for
// each of its 64 member slots, behind the "Reading configuration
// information ..." wait): a member it no longer lists has left the group
// and is no longer listed; a member the console did not know yet is asked
// for its system information (message 0) and joins the node table. When
// the controller does not answer or the user cancels, nothing changes.
// 1 when the table was read. Nothing is asked in stand-alone mode.
int RefreshGroupMembers(int controller);
// The same read inside the caller's open wait dialog.
int ReadGroupMembers(int controller);
// Where a list of the group or the timing dialog opens: the current node's
// group read afresh, then BuildGroupList.
void RefreshGroupList();

// ---- Group shutdown timing -------------------------------------------------

struct GroupTimingRow {
    std::uint16_t Wink;       // seconds
    std::uint16_t Countdown;  // minutes
    std::uint16_t DownTime;   // seconds; 0 when the node lacks message 11
};
// One row per GroupList row.
extern GroupTimingRow g_GroupTimingTable[GroupListMax];

// Read or write every row behind one wait dialog, stopping at the first
// failure; 1 only when every request succeeded.
int ReadShutdownTiming();
int WriteShutdownTiming();
// wink + 60 x countdown + down time of a row, in seconds; 0 for a row
// outside the list.
std::int32_t GetTotalShutdownTime(int row);

}  // namespace kvx
