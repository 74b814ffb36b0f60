// Discovery and group polling on the toolkit's side: the sockets, the
// waits that pump events, and the "Building Node List" dialog.
#include <cstring>
#include <ctime>

#include "common/file_utils.h"
#include "common/message_codec.h"
#include "common/net_helpers.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_discovery.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

// The listening loops block at most this long between pumps.
constexpr int kListenMs = 100;
// Datagrams taken per wake-up, so a flood cannot hold the loop.
constexpr int kReadBatch = 64;
// Limit on interface pairs: LocalBroadcastPairs gets it as its count limit, and the pairs buffer
// holds twice as many strings.
constexpr int kMaxInterfaceBroadcasts = 16;

// The one open "Building Node List" dialog, nullptr while closed; repeated opens reuse it.
Widget g_pollingDialog = nullptr;
// Texts last written to labels 2301 and 2302, so UpdatePollingDialog sends only changes; emptied
// when the dialog is created.
char g_shownFirst[96];
char g_shownSecond[96];

// Only the Stop button, control 2303, acts: it sets StopBuild, which each loop checks between
// pumps, so a build ends at its next check rather than at once.
void OnStopBuild(Widget, int controlId, void*) {
    if (controlId == 2303) {
        g_Build.StopBuild = true;
        Trace("stop-build");
    }
}

// Zeroes the whole message and then copies size bytes of data into the payload; with no data or
// size 0 the payload stays all zero, and the caller must keep size within the payload.
MonitorMsg Request(std::uint8_t type, const void* data, std::size_t size) {
    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Mark = MsgMark;
    msg.Type = type;
    if (data && size > 0) std::memcpy(msg.Payload, data, size);
    return msg;
}

MonitorMsg SystemInfoRequest() {
    return Request(MsgSystemInfo, g_Settings.AccessCode, AccessCodeSize);
}

// The datagram as a message in host order.
MonitorMsg HostOrder(const Received& d) {
    // A short datagram fills only its own bytes and the rest stays zero; a long one is cut at the
    // message size before SwapMessage converts it to host order.
    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    std::memcpy(&msg, d.Raw.data(), d.Raw.size() < sizeof msg ? d.Raw.size() : sizeof msg);
    SwapMessage(&msg);
    return msg;
}

// Sends to the broadcast port first and then to the ordinary port; a failed send is only traced,
// never reported.
void Broadcast(const char* address, const MonitorMsg& msg) {
    for (const std::uint16_t port : {g_Net.KvxBcastPort, g_Net.KvxPort}) {
        const bool sent = SendBroadcastFrame(address, port, msg);
        Trace("broadcast %s %u %d", address, port, sent ? 1 : 0);
    }
}

// The interface broadcasts of this host's networks whose classful
// broadcast would leave the link: they go to the interface's own too.
struct InterfaceBroadcasts {
    char Own[kMaxInterfaceBroadcasts][NetworkTextSize];
    char Broadcast[kMaxInterfaceBroadcasts][NetworkTextSize];
    int Count;
};

// Always sends the classful broadcast; a local network also gets each interface broadcast whose
// interface prefix equals the network address, skipping one identical to the classful so no
// address is sent to twice.
void BroadcastToNetwork(int index, const InterfaceBroadcasts& interfaces, const MonitorMsg& msg) {
    char classful[NetworkTextSize];
    CopyText(classful, sizeof classful, MakeBroadcastAddress(g_Networks.Entries[index].Address));
    Broadcast(classful, msg);
    if (!IsLocalNetwork(index)) return;
    for (int i = 0; i < interfaces.Count; ++i) {
        char prefix[AddressTextSize];
        GetNetworkPrefix(interfaces.Own[i], prefix);
        if (std::strcmp(prefix, g_Networks.Entries[index].Address) != 0) continue;
        if (std::strcmp(interfaces.Broadcast[i], classful) == 0) continue;
        Broadcast(interfaces.Broadcast[i], msg);
    }
}

// Entries for which ValidNode gives nullptr are skipped, so the traced count may exceed the node
// lines.
void TraceNodes(const char* what) {
    Trace("%s count=%d stopped=%d overflow=%d", what, g_Nodes.Count, g_Build.StopBuild ? 1 : 0,
          g_Build.Overflow ? 1 : 0);
    for (int i = 0; i < g_Nodes.Count; ++i) {
        const SystemInfo* info = ValidNode(i);
        if (info)
            Trace("node %d role=%u reply=%d addr=%s ctl=%s name=%s", i, info->NodeRole,
                  static_cast<int>(g_Nodes.ReplySeconds[i]), info->NetworkAddressText,
                  info->ControllerAddressText, info->NodeName);
    }
    for (int i = 0; i < g_Networks.Count; ++i)
        Trace("network %d local=%d addr=%s name=%s", i, IsLocalNetwork(i) ? 1 : 0,
              g_Networks.Entries[i].Address, g_Networks.Entries[i].Name);
}

// Repeats passes until one returns false, pumping events between them so the display stays live
// and Stop can cut the sort short; the group poll passes false and sorts only the networks.
void SortLists(bool nodes) {
    while (!g_Build.StopBuild && SortNetworkPass()) PumpEvents();
    if (nodes)
        while (!g_Build.StopBuild && SortNodePass()) PumpEvents();
}

void ShowTruncation() {
    if (g_Build.Overflow) ShowMessageBox(g_MainForm, GetStatusText(63), GetStatusText(64));
}

// Whether a datagram on the console socket is the answer a wait for
// `type` from `address` expects (as the request engine matches senders).
bool IsAnswerFrom(const Received& d, const char* address, std::uint8_t type) {
    // Stand-alone answers must come from the monitor socket; otherwise the sender must be the
    // asked address, or loopback when the asked address is the console's own first address.
    if (!IsAnswerFrame(d) || d.Type != type) return false;
    if (g_Settings.StandAlone) return d.FromPath == MonitorSocketPath;
    if (d.FromAddress == address) return true;
    return d.FromAddress == "127.0.0.1" && g_Net.AddressCount > 0 &&
           std::strcmp(address, g_Net.Addresses[0]) == 0;
}

}  // namespace

// Pauses the request engine, sends, then waits in kListenMs slices, reading up to kReadBatch
// datagrams per wake; anything not matching is dropped, not handed back. With a limit of 9,
// inclusive keeps waiting while 9 whole seconds or fewer have passed, exclusive stops once 9 have
// passed.
bool AskAndWait(const char* address, const MonitorMsg& msg, int limitSeconds, bool inclusive,
                MonitorMsg& reply, int& seconds) {
    // The request engine stands aside while this wait reads the socket.
    SetDispatchPaused(true);
    // A failed send skips the wait entirely and the call returns false with seconds near 0.
    const bool sent = SendFrameTo(address, msg);
    const std::time_t start = ConsoleTime();
    bool answered = false;
    Received answer;
    auto within = [&] {
        const std::time_t passed = ConsoleTime() - start;
        return inclusive ? passed <= limitSeconds : passed < limitSeconds;
    };
    while (sent && !answered && within()) {
        WaitAndPump(ConsoleSocketFd(), kListenMs);
        Received d;
        for (int n = 0; n < kReadBatch && !answered && ReadConsoleDatagram(d); ++n) {
            if (IsAnswerFrom(d, address, msg.Type)) {
                answer = d;
                answered = true;
            } else {
                Trace("wait drop size=%zu type=%u", d.Raw.size(), d.Type);
            }
        }
    }
    // The one exit path after the loop, so dispatch is resumed whether or not an answer came.
    SetDispatchPaused(false);
    seconds = static_cast<int>(ConsoleTime() - start);
    // (Byte 1 is the status: the toolkit headers make "Status" a macro here.)
    if (!answered || answer.Raw[1] != StatusOk) return false;
    reply = HostOrder(answer);
    return true;
}

// StopBuild is cleared on every open, so a Stop from an earlier build does not end this one.
void OpenPollingDialog() {
    if (!g_pollingDialog) {
        g_pollingDialog = CreateDialog(2300, OnStopBuild);
        g_shownFirst[0] = '\0';
        g_shownSecond[0] = '\0';
    }
    g_Build.StopBuild = false;
    UpdatePollingDialog();
}

void UpdatePollingDialog() {
    if (!g_pollingDialog) return;
    char first[sizeof g_shownFirst];
    char second[sizeof g_shownSecond];
    FormatPollingTexts(ConsoleTime(), first, sizeof first, second, sizeof second);
    // Only a change goes to the server: answers can come by the hundred.
    if (std::strcmp(first, g_shownFirst) != 0) {
        SetLabelText(g_pollingDialog, 2301, first);
        CopyText(g_shownFirst, sizeof g_shownFirst, first);
        Trace("polling-text 1 %s", first);
    }
    if (std::strcmp(second, g_shownSecond) != 0) {
        SetLabelText(g_pollingDialog, 2302, second);
        CopyText(g_shownSecond, sizeof g_shownSecond, second);
        Trace("polling-text 2 %s", second);
    }
}

// The pointer is cleared before the destroy, so anything run during it sees the dialog as closed.
void ClosePollingDialog() {
    if (!g_pollingDialog) return;
    Widget dialog = g_pollingDialog;
    g_pollingDialog = nullptr;
    DestroyDialog(dialog);
}

// Resets the build state, broadcasts the system-info request to every known network, then collects
// answers until Stop, the deadline, a full table or a memory failure; returns 0 or StatusNoMemory.
int PollNetworkForMonitors() {
    ClearNodeRecords();
    g_Build.StopBuild = false;
    g_Build.Overflow = false;
    g_Build.DiscoveryPhase = 0;
    g_Build.GroupPollIndex = -1;
    g_Build.Deadline = ConsoleTime() + DiscoverySeconds;
    Trace("discovery start");
    OpenPollingDialog();
    LoadNetworksFile();
    const std::time_t start = ConsoleTime();

    InterfaceBroadcasts interfaces{};
    {
        // Pair i sits at 2i, the interface's own address, and 2i+1, its broadcast.
        char pairs[kMaxInterfaceBroadcasts * 2][NetworkTextSize];
        interfaces.Count = LocalBroadcastPairs(pairs, kMaxInterfaceBroadcasts);
        for (int i = 0; i < interfaces.Count; ++i) {
            CopyText(interfaces.Own[i], NetworkTextSize, pairs[2 * i]);
            CopyText(interfaces.Broadcast[i], NetworkTextSize, pairs[2 * i + 1]);
        }
    }
    const MonitorMsg request = SystemInfoRequest();
    for (int i = 0; i < g_Networks.Count && !g_Build.StopBuild; ++i) {
        BroadcastToNetwork(i, interfaces, request);
        UpdatePollingDialog();
        PumpEvents();
    }

    int result = 0;
    while (!g_Build.StopBuild && ConsoleTime() < g_Build.Deadline && result == 0 &&
           !g_Build.Overflow) {
        WaitAndPump(BroadcastSocketFd(), kListenMs);
        Received d;
        // The batch rechecks the outer stop conditions, so Stop or a failure ends it mid-batch.
        for (int n = 0; n < kReadBatch && result == 0 && !g_Build.Overflow && !g_Build.StopBuild &&
                        ReadBroadcastDatagram(d);
             ++n) {
            if (IsWholeAnswer(d, MsgSystemInfo)) {
                const MonitorMsg reply = HostOrder(d);
                // Measured from before the broadcasts, so an answer 3 seconds after the start
                // records 3 whatever network it came from.
                const auto seconds = static_cast<std::int32_t>(ConsoleTime() - start);
                // NoRecord means the table could not take the node; that ends the loop with
                // StatusNoMemory.
                if (AddAnswerNode(reply.Payload, seconds) == NoRecord) result = StatusNoMemory;
            } else {
                Trace("discovery drop size=%zu type=%u", d.Raw.size(), d.Type);
            }
            UpdatePollingDialog();
            PumpEvents();
        }
        UpdatePollingDialog();
    }

    g_Build.DiscoveryPhase = -1;
    UpdatePollingDialog();
    SortLists(true);
    ClosePollingDialog();
    TraceNodes("discovery end");
    ShowTruncation();
    return result;
}

// For each group slot, asks the controller for that slot's member record and then asks the member
// itself for its system info, adding only members that name this controller.
int PollGroupMembers(const char* controllerAddress) {
    char controller[AddressTextSize];
    // Works on a local copy, so the address stays fixed whatever the node records do meanwhile.
    CopyText(controller, sizeof controller, controllerAddress ? controllerAddress : "");
    g_Build.GroupPollIndex = 0;
    g_Build.StopBuild = false;
    g_Build.Overflow = false;
    g_Build.DiscoveryPhase = 0;
    Trace("group start %s", controller);
    OpenPollingDialog();
    // Scaled by the controller's own reply time: a 2 second reply gives 2 + GroupWaitExtraSeconds,
    // checked exclusively.
    const int limit = static_cast<int>(g_Nodes.ReplySeconds[0]) + GroupWaitExtraSeconds;
    int result = 0;
    for (int slot = 0; slot < GroupSlots && !g_Build.StopBuild && !g_Build.Overflow && result == 0;
         ++slot) {
        g_Build.GroupPollIndex = slot;
        UpdatePollingDialog();
        PumpEvents();
        MemberRecord query;
        BuildMemberQuery(slot, query);
        MonitorMsg reply;
        int seconds = 0;
        // A slot with no answer moves on to the next slot; empty slots do not end the poll.
        if (!AskAndWait(controller, Request(MsgGetMember, &query, sizeof query), limit, false,
                        reply, seconds))
            continue;
        MemberRecord member;
        if (!TakeMemberRecord(reply.Payload, member)) continue;
        Trace("group slot %d %s", slot, member.Address);
        if (!AskAndWait(member.Address, SystemInfoRequest(), limit, false, reply, seconds))
            continue;
        // The member's network is listed before the ownership check, so a node under another
        // controller still adds its network.
        AddNetwork(member.Name, nullptr);
        SystemInfo info;
        std::memcpy(&info, reply.Payload, sizeof info);
        TerminateSystemInfo(info);
        if (!BelongsToController(info, controller)) {
            Trace("group other %s ctl=%s", member.Address, info.ControllerAddressText);
            continue;
        }
        if (AddAnswerNode(reply.Payload, seconds) == NoRecord) result = StatusNoMemory;
    }
    g_Build.DiscoveryPhase = -1;
    UpdatePollingDialog();
    SortLists(false);
    ClosePollingDialog();
    g_Build.GroupPollIndex = -1;
    TraceNodes("group end");
    ShowTruncation();
    return result;
}

}  // namespace kvx
