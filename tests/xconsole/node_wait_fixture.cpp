/*
 * Runs node requests against a scripted world with no network or display. SetUp resets the
 * console, points the clock at g_Script.Now, sends every outgoing frame to RecordFrame and
 * installs a wait dialog whose callbacks log what the wait opens, shows and closes. On each Turn
 * the wait answers the frames sent since the previous turn, from the Responder first and then from
 * the Reply table. Each answer is built as a monitor frame and handed to TakeReply. The fake clock
 * then moves one second and deadlines are applied. TearDown removes the hooks, so later tests meet
 * no scripted dialog, sender or clock.
 */
#include "node_wait_fixture.h"

#include <cstring>

#include "common/clock.h"
#include "common/datagram_socket.h"
#include "common/net_helpers.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/request_engine.h"

namespace kvx {

// Shared by the hooks below and the test bodies. SetUp replaces it with a fresh WaitScript before
// each test, so turns, sent frames and the clock start over.
WaitScript g_Script;

namespace {

// Installed as the clock source, so console time moves only when Turn adds a second or a test sets
// g_Script.Now.
std::time_t FakeNow() { return g_Script.Now; }

// Nothing goes on the wire: the frame is kept for Turn to answer and for SentTypes, and success is
// reported every time.
bool RecordFrame(int node, const MonitorMsg& msg) {
    g_Script.Sent.push_back({node, msg});
    return true;
}

// Zeroes the whole field, then copies at most size - 1 characters, so the text is always
// terminated and longer text is cut.
void PutText(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// The texts come padded for the dialog's width; the blanks say nothing.
void Open(const char* text) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    g_Script.Opened.push_back(t);
}
void Show(int status) { g_Script.Shown.push_back(status); }
void Close() { ++g_Script.Closed; }

// One turn: every frame sent since the last turn gets its scripted answer;
// the clock moves on a second.
bool Turn() {
    ++g_Script.Turns;
    // The size is read again on each pass, so frames appended to Sent while an answer is being
    // taken are answered in this same turn.
    while (g_Script.Answered < g_Script.Sent.size()) {
        const SentFrame& f = g_Script.Sent[g_Script.Answered++];
        ScriptedReply made;
        // A Responder that fills made and returns true takes precedence over the table for this
        // frame.
        if (g_Script.Responder && g_Script.Responder(f, made)) {
            DeliverAnswer(f.Node, f.Msg.Type, made.Status, made.Payload.data(),
                          made.Payload.size());
            continue;
        }
        // An exact (node, type) entry wins over the node -1 entry. With neither, the frame gets no
        // answer, which lets a test make a request wait out its deadline.
        auto it = g_Script.Reply.find({f.Node, f.Msg.Type});
        if (it == g_Script.Reply.end()) it = g_Script.Reply.find({-1, f.Msg.Type});
        if (it == g_Script.Reply.end()) continue;
        const ScriptedReply& r = it->second;
        DeliverAnswer(f.Node, f.Msg.Type, r.Status, r.Payload.data(), r.Payload.size());
    }
    // The clock moves after the answers, so deadlines are checked against the new second: Now
    // 1000000 becomes 1000001 before ApplyDeadlines.
    g_Script.Now += 1;
    ApplyDeadlines(ConsoleTime());
    // Returning true presses Cancel; with the default CancelOnTurn of 50, the wait is cancelled on
    // its fiftieth turn if it has not ended before.
    return g_Script.Turns >= g_Script.CancelOnTurn;
}

// Aggregate initialisation is positional, so these four hooks fill CommWaitUi's members in
// declaration order.
const CommWaitUi kScriptUi = {Open, Show, Turn, Close};

}  // namespace

bool DeliverAnswer(int node, std::uint8_t type, std::uint8_t status, const void* payload,
                   std::size_t size) {
    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Mark = MsgMark;
    msg.Status = status;
    msg.Type = type;
    // A null payload or a zero size leaves the payload all zeros.
    if (payload && size) std::memcpy(msg.Payload, payload, size);
    Received r;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&msg);
    r.Raw.assign(bytes, bytes + sizeof msg);
    r.Mark = msg.Mark;
    r.Status = msg.Status;
    r.Type = msg.Type;
    std::memcpy(r.Payload.data(), msg.Payload, PayloadSize);
    r.FromAddress = NodeAddress(node);
    // The frame is kept both as raw bytes and split into fields, with the node's address as
    // sender, and TakeReply's result is passed back.
    return TakeReply(r);
}

void NodeWaitTest::SetUp() {
    g_Script = WaitScript{};
    SetClockSource(FakeNow);
    ResetConsoleSettings();
    ResetConsoleState();
    FreeNodeTable();
    ResetMenuModel();
    ResetRequestEngine();
    SetFrameSender(RecordFrame);
    g_NetworkUp = true;
    g_Net = NetState{};
    PutText(g_Net.Addresses[0], AddressTextSize, "10.77.0.1");
    g_Net.AddressCount = 1;
    g_GroupList = GroupList{};
    // The dialog hooks go in last, after all the state they may touch has been reset.
    SetCommWaitUi(&kScriptUi);
}

void NodeWaitTest::TearDown() {
    SetCommWaitUi(nullptr);
    ResetPollItems();
    g_Console.CurrentNode = -1;
    SetFrameSender(nullptr);
    SetClockSource(nullptr);
    g_NetworkUp = false;
    FreeNodeTable();
}

SystemInfo* NodeWaitTest::AddNode(int index, const char* address, std::uint8_t role,
                                  std::initializer_list<int> supported) {
    SystemInfo* info = NodeRecord(index);
    // Null when NodeRecord has no slot for the index. Otherwise the record is wiped, so a second
    // call for the same index replaces the node rather than merging into it.
    if (!info) return nullptr;
    std::memset(info, 0, sizeof *info);
    PutText(info->NetworkAddressText, sizeof info->NetworkAddressText, address);
    info->NodeRole = role;
    for (const int type : supported) info->SupportedTypes[type] = 1;
    // Count only grows: adding index 3 to an empty table makes it 4, and a later AddNode(1, ...)
    // leaves it at 4.
    if (g_Nodes.Count <= index) g_Nodes.Count = index + 1;
    return info;
}

void NodeWaitTest::Answer(std::uint8_t type, std::uint8_t status, const void* payload,
                          std::size_t size, int node) {
    ScriptedReply r;
    r.Status = status;
    const auto* p = static_cast<const std::uint8_t*>(payload);
    // A null payload leaves the answer's payload empty.
    if (p) r.Payload.assign(p, p + size);
    // A second call for the same (node, type) replaces the earlier answer.
    g_Script.Reply[{node, type}] = r;
}

bool NodeWaitTest::Deliver(int node, std::uint8_t type, std::uint8_t status, const void* payload,
                           std::size_t size) {
    return DeliverAnswer(node, type, status, payload, size);
}

std::vector<std::pair<int, int>> NodeWaitTest::SentTypes() {
    std::vector<std::pair<int, int>> out;
    for (const SentFrame& f : g_Script.Sent) out.emplace_back(f.Node, f.Msg.Type);
    return out;
}

}  // namespace kvx
