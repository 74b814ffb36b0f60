// Finding monitors: discovery by broadcast, the polling of a group
// controller's members, and the "Building Node List" dialog both show.
// Each is a modal loop that pumps the toolkit's events while it waits.
#pragma once

namespace kvx {

// Rebuilds the node table and the network list from the answers to
// message 0 broadcast to every network, collected for 60 seconds (or until
// "Stop Build"); then sorted. 0, or 11 when a record could not be had.
int PollNetworkForMonitors();
// After a direct contact made the controller node 0: asks it for its
// member slots and takes each member that names it. 0 or 11.
int PollGroupMembers(const char* controller);

struct MonitorMsg;
// Sends `msg` from the console socket to `address` and waits, pumping
// events, for that address's whole answer of the same type while the
// seconds passed are below `limitSeconds` (at most it, when `inclusive`).
// True with the answer (host order) when it came with status 0; `seconds`
// is how long it took.
bool AskAndWait(const char* address, const MonitorMsg& msg, int limitSeconds, bool inclusive,
                MonitorMsg& reply, int& seconds);

void OpenPollingDialog();
void UpdatePollingDialog();
void ClosePollingDialog();

}  // namespace kvx
