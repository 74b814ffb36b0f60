#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "node_wait_fixture.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_select.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"

namespace kvx {
namespace {

using Sent = std::vector<std::pair<int, int>>;

class NodeRequestsTest : public NodeWaitTest {};

TEST_F(NodeRequestsTest, ReadTakesTheAnswerOnlyOnSuccess) {
    AddNode(0, "10.77.0.1");
    UpsSettings answer = {};
    answer.PortKind = 2;
    std::strcpy(answer.PortName, "/dev/pts/3");
    Answer(MsgGetUpsSettings, 0, &answer, sizeof answer);

    UpsSettings got;
    std::memset(&got, 0xAA, sizeof got);
    EXPECT_EQ(ReadNodeData(0, MsgGetUpsSettings, &got, sizeof got), 1);
    EXPECT_EQ(std::memcmp(&got, &answer, sizeof got), 0);
    ASSERT_EQ(g_Script.Sent.size(), 1u);
    // A read sends an empty payload.
    const MonitorMsg& m = g_Script.Sent[0].Msg;
    EXPECT_EQ(m.Type, MsgGetUpsSettings);
    for (std::uint8_t b : m.Payload) ASSERT_EQ(b, 0);
    EXPECT_EQ(g_Script.Opened, std::vector<std::string>{"Reading configuration information ..."});
    EXPECT_EQ(g_Script.Shown.back(), StatusCommOk);
    EXPECT_EQ(g_Script.Closed, 1);

    // A refusal stays on the dialog until Cancel; the buffer keeps its bytes.
    Answer(MsgGetTestInterval, StatusNotAvailable);
    g_Script.CancelOnTurn = g_Script.Turns + 5;
    std::uint16_t days = 77;
    EXPECT_EQ(ReadNodeData(0, MsgGetTestInterval, &days, sizeof days), 0);
    EXPECT_EQ(days, 77);
    EXPECT_EQ(g_Script.Shown.back(), StatusNotAvailable);
    EXPECT_EQ(g_Script.Turns, g_Script.CancelOnTurn);
    EXPECT_EQ(g_Script.Closed, 2);
}

TEST_F(NodeRequestsTest, CancelWhilePendingDropsTheLateAnswer) {
    AddNode(0, "10.77.0.1");
    g_Script.CancelOnTurn = 3;
    std::uint16_t days = 5;
    EXPECT_EQ(ReadNodeData(0, MsgGetTestInterval, &days, sizeof days), 0);
    EXPECT_EQ(g_Script.Shown, std::vector<int>{0});
    // The slot is gone: the answer that comes now finds nobody.
    const std::uint16_t late = 99;
    EXPECT_FALSE(Deliver(0, MsgGetTestInterval, 0, &late, sizeof late));
    EXPECT_EQ(days, 5);
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

TEST_F(NodeRequestsTest, SilentNodeShowsNoResponseUntilCancel) {
    AddNode(0, "10.77.0.1");
    g_Settings.TimeoutSeconds = 3;
    g_Script.CancelOnTurn = 12;
    const std::uint16_t days = 45;
    EXPECT_EQ(WriteNodeData(0, MsgSetTestInterval, &days, sizeof days, 0), 0);
    EXPECT_EQ(g_Script.Shown, (std::vector<int>{0, StatusNoResponse}));
    EXPECT_EQ(g_Script.Turns, 12);
    EXPECT_EQ(g_Script.Opened, std::vector<std::string>{"Writing configuration information ..."});
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

TEST_F(NodeRequestsTest, WriteSendsThePayloadAndTakesNoAnswerBytes) {
    AddNode(0, "10.77.0.1");
    Answer(MsgSetTestInterval, 0);
    const std::uint16_t days = 45;
    EXPECT_EQ(WriteNodeData(0, MsgSetTestInterval, &days, sizeof days, 0), 1);
    ASSERT_EQ(g_Script.Sent.size(), 1u);
    EXPECT_EQ(PayloadWord(g_Script.Sent[0].Msg.Payload), 45);
}

TEST_F(NodeRequestsTest, GatedWriteLogsInFirstFromTheConsoleSocket) {
    AddNode(0, "10.77.0.1");
    SystemInfo login = {};
    login.AuthorisedFlag = 1;
    std::uint8_t answer[PayloadSize] = {};
    std::memcpy(answer, &login, sizeof login);
    PutPayloadCookie(answer, 0x1234567u);
    Answer(MsgSystemInfo, 0, answer, sizeof answer);
    Answer(MsgSetAccessCode, 0);
    AccessCodePair pair = {};
    pair.NewCode[0] = 'n';
    EXPECT_EQ(LogInAndWriteNodeData(0, MsgSetAccessCode, &pair, sizeof pair, 0), 1);
    ASSERT_EQ(SentTypes(), (Sent{{0, MsgSystemInfo}, {0, MsgSetAccessCode}}));
    // The login carries the console's code, the change the cookie it got.
    EXPECT_EQ(std::memcmp(g_Script.Sent[0].Msg.Payload, g_Settings.AccessCode, AccessCodeSize), 0);
    EXPECT_EQ(PayloadCookie(g_Script.Sent[1].Msg.Payload), 0x1234567u);
    EXPECT_EQ(g_Script.Opened.size(), 1u);

    // A login that does not answer: no change is sent.
    g_Script = WaitScript{};
    g_Script.CancelOnTurn = 4;
    g_Script.Reply.clear();
    EXPECT_EQ(LogInAndWriteNodeData(0, MsgSetAccessCode, &pair, sizeof pair, 0), 0);
    EXPECT_EQ(SentTypes(), (Sent{{0, MsgSystemInfo}}));
}

TEST_F(NodeRequestsTest, NoWaitFaceCountsAsCancel) {
    AddNode(0, "10.77.0.1");
    SetCommWaitUi(nullptr);
    std::uint16_t days = 0;
    EXPECT_EQ(ReadNodeData(0, MsgGetTestInterval, &days, sizeof days), 0);
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

TEST_F(NodeRequestsTest, GroupListHoldsTheControllerAndItsOwnMembers) {
    AddNode(0, "10.77.0.9", 2);  // a member of this controller, before it in the table
    std::strcpy(NodeRecord(0)->ControllerAddressText, "10.77.0.1");
    AddNode(1, "10.77.0.1", 1);
    AddNode(2, "10.77.0.2", 2);  // another controller's member
    std::strcpy(NodeRecord(2)->ControllerAddressText, "10.77.0.3");
    AddNode(3, "10.77.0.4", 0);  // stand-alone, names the controller all the same
    std::strcpy(NodeRecord(3)->ControllerAddressText, "10.77.0.1");
    AddNode(4, "10.77.0.5", 2);
    std::strcpy(NodeRecord(4)->ControllerAddressText, "10.77.0.1");
    AddNode(5, "10.77.0.6", 2);  // a longer address that starts the same
    std::strcpy(NodeRecord(5)->ControllerAddressText, "10.77.0.10");

    // Selecting a node rebuilds its list.
    SelectNode(1);
    ASSERT_EQ(g_GroupList.Count, 3);
    EXPECT_EQ(g_GroupList.Nodes[0], 1);
    EXPECT_EQ(g_GroupList.Nodes[1], 0);
    EXPECT_EQ(g_GroupList.Nodes[2], 4);

    g_Console.CurrentNode = 4;  // a member alone
    BuildGroupList();
    EXPECT_EQ(g_GroupList.Count, 1);
    g_Console.CurrentNode = -1;
    BuildGroupList();
    EXPECT_EQ(g_GroupList.Count, 0);
}

TEST_F(NodeRequestsTest, GroupListStopsAtSeventyTwoRows) {
    AddNode(0, "10.77.0.1", 1);
    for (int i = 1; i <= 80; ++i) {
        AddNode(i, "10.77.1.1", 2);
        std::strcpy(NodeRecord(i)->ControllerAddressText, "10.77.0.1");
    }
    g_Console.CurrentNode = 0;
    BuildGroupList();
    EXPECT_EQ(g_GroupList.Count, GroupListMax);
    EXPECT_EQ(g_GroupList.Nodes[GroupListMax - 1], GroupListMax - 1);
}

// A controller with two members it knew at start; what its monitor lists
// now is the test's table, and a member it lists answers message 0 when
// the test says so.
class GroupRefreshTest : public NodeWaitTest {
protected:
    void SetUp() override {
        NodeWaitTest::SetUp();
        AddNode(0, "10.77.0.1", RoleController);
        for (const int n : {1, 2}) {
            AddNode(n, n == 1 ? "10.77.0.2" : "10.77.0.3", RoleMember);
            std::strcpy(NodeRecord(n)->ControllerAddressText, "10.77.0.1");
        }
        g_Console.CurrentNode = 0;
        g_Script.CancelOnTurn = 200;
        g_Script.Responder = [this](const SentFrame& f, ScriptedReply& r) { return Respond(f, r); };
    }
    bool Respond(const SentFrame& f, ScriptedReply& r) {
        if (f.Msg.Type == MsgGetMember) {
            if (silentController_) return false;
            MemberRecord m{};
            std::memcpy(&m.Slot, f.Msg.Payload, sizeof m.Slot);
            if (table_.count(m.Slot)) {
                m.InUse = 1;
                std::strcpy(m.Address, table_[m.Slot].c_str());
                std::strcpy(m.Name, "host");
            }
            r.Payload.assign(reinterpret_cast<const std::uint8_t*>(&m),
                             reinterpret_cast<const std::uint8_t*>(&m) + sizeof m);
            return true;
        }
        if (f.Msg.Type != MsgSystemInfo) return false;
        const std::string address = NodeAddress(f.Node);
        if (!answering_.count(address)) return false;
        SystemInfo info{};
        std::strcpy(info.NetworkAddressText, address.c_str());
        std::strcpy(info.ControllerAddressText, answering_[address].c_str());
        std::strcpy(info.NodeName, ("UNIX (" + address + ")").c_str());
        info.NodeRole = RoleMember;
        r.Payload.assign(reinterpret_cast<const std::uint8_t*>(&info),
                         reinterpret_cast<const std::uint8_t*>(&info) + sizeof info);
        return true;
    }
    static std::vector<int> GroupRows() {
        return std::vector<int>(g_GroupList.Nodes, g_GroupList.Nodes + g_GroupList.Count);
    }
    static std::vector<int> HostRows() {
        g_ChosenNetwork = 0;
        FillNodeRows();
        return std::vector<int>(g_NodeRows.Rows, g_NodeRows.Rows + g_NodeRows.Count);
    }
    std::map<int, std::string> table_;
    std::map<std::string, std::string> answering_;  // address -> the controller it names
    bool silentController_ = false;
};

// A member that left is no longer listed, one that joined since is asked
// and listed, and one that rejoins is listed again; a new address that
// does not answer, or names another controller, adds nothing.
TEST_F(GroupRefreshTest, ListsFollowTheControllersTable) {
    table_ = {{0, "10.77.0.2"}, {5, "10.77.0.7"}, {6, "10.77.0.8"}, {9, "10.77.0.9"}};
    answering_ = {{"10.77.0.7", "10.77.0.1"}, {"10.77.0.9", "10.77.5.5"}};
    RefreshGroupList();
    EXPECT_EQ(g_Script.Opened, std::vector<std::string>{"Reading configuration information ..."});
    EXPECT_EQ(g_Script.Closed, 1);
    // Every slot asked once, of the controller.
    std::vector<int> slots;
    for (const SentFrame& f : g_Script.Sent) {
        if (f.Msg.Type != MsgGetMember) continue;
        EXPECT_EQ(f.Node, 0);
        slots.push_back(PayloadWord(f.Msg.Payload));
    }
    ASSERT_EQ(slots.size(), 64u);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(slots[static_cast<std::size_t>(k)], k);
    ASSERT_EQ(g_Nodes.Count, 4);
    EXPECT_STREQ(g_Nodes.Records[3]->NodeName, "UNIX (10.77.0.7)");
    EXPECT_EQ(GroupRows(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(HostRows(), (std::vector<int>{0, 1, 3}));
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);

    // 10.77.0.3 is back; 10.77.0.7 has gone.
    g_Script.Sent.clear();
    g_Script.Answered = 0;
    table_ = {{0, "10.77.0.2"}, {1, "10.77.0.3"}};
    RefreshGroupList();
    EXPECT_EQ(GroupRows(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(HostRows(), (std::vector<int>{0, 1, 2}));
    // Known members are not asked again.
    for (const SentFrame& f : g_Script.Sent) EXPECT_EQ(f.Msg.Type, MsgGetMember);
}

// A controller that does not answer, or a Cancel, changes nothing.
TEST_F(GroupRefreshTest, NoAnswerOrCancelKeepsTheListAsItWas) {
    table_ = {{0, "10.77.0.2"}};
    RefreshGroupList();
    ASSERT_EQ(GroupRows(), (std::vector<int>{0, 1}));

    g_Script = WaitScript{};
    g_Script.Responder = [this](const SentFrame& f, ScriptedReply& r) { return Respond(f, r); };
    g_Script.CancelOnTurn = 200;
    silentController_ = true;
    table_ = {};
    EXPECT_EQ(RefreshGroupMembers(0), 0);
    EXPECT_EQ(g_Nodes.LeftGroup[1], 0);
    EXPECT_EQ(g_Nodes.LeftGroup[2], 1);
    // The first batch timed out: no further slot was asked.
    EXPECT_EQ(SentTypes().size(), 6u);
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);

    g_Script.CancelOnTurn = g_Script.Turns + 1;
    EXPECT_EQ(RefreshGroupMembers(0), 0);
    EXPECT_EQ(g_Nodes.LeftGroup[1], 0);
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);

    // Stand-alone, the members are out of reach: nothing is asked.
    g_Script.Sent.clear();
    g_Settings.StandAlone = true;
    EXPECT_EQ(RefreshGroupMembers(0), 0);
    EXPECT_TRUE(g_Script.Sent.empty());
}

class GroupTimingTest : public NodeWaitTest {
protected:
    void SetUp() override {
        NodeWaitTest::SetUp();
        // Row 0 knows the down time, row 1 does not.
        AddNode(0, "10.77.0.1", 1, {MsgGetShutdownLead, MsgSetShutdownLead});
        AddNode(1, "10.77.0.2", 2);
        std::strcpy(NodeRecord(1)->ControllerAddressText, "10.77.0.1");
        g_Console.CurrentNode = 0;
        BuildGroupList();
        ASSERT_EQ(g_GroupList.Count, 2);
    }
    static void AnswerTiming(int node, std::uint16_t wink, std::uint16_t countdown) {
        const ShutdownTiming t = {wink, countdown};
        Answer(MsgGetShutdownTiming, 0, &t, sizeof t, node);
    }
};

TEST_F(GroupTimingTest, ReadAsksTheLeadOnlyWhereListedAndFillsEveryRow) {
    const std::uint16_t lead = 180;
    Answer(MsgGetShutdownLead, 0, &lead, sizeof lead);
    AnswerTiming(0, 20, 7);
    AnswerTiming(1, 5, 3);
    g_GroupTimingTable[1].DownTime = 999;  // left from an earlier read

    EXPECT_EQ(ReadShutdownTiming(), 1);
    EXPECT_EQ(SentTypes(), (Sent{{0, 11}, {0, 9}, {1, 9}}));
    EXPECT_EQ(g_Script.Opened.size(), 1u);  // one dialog for every row
    EXPECT_EQ(g_Script.Closed, 1);
    EXPECT_EQ(g_GroupTimingTable[0].Wink, 20);
    EXPECT_EQ(g_GroupTimingTable[0].Countdown, 7);
    EXPECT_EQ(g_GroupTimingTable[0].DownTime, 180);
    EXPECT_EQ(g_GroupTimingTable[1].DownTime, 0);
    EXPECT_EQ(GetTotalShutdownTime(0), 20 + 420 + 180);
    EXPECT_EQ(GetTotalShutdownTime(1), 5 + 180);
    EXPECT_EQ(GetTotalShutdownTime(2), 0);
    EXPECT_EQ(GetTotalShutdownTime(-1), 0);
}

TEST_F(GroupTimingTest, ReadStopsAtTheFirstFailure) {
    Answer(MsgGetShutdownLead, StatusUpsIoError);
    AnswerTiming(0, 20, 7);
    g_Script.CancelOnTurn = 4;
    EXPECT_EQ(ReadShutdownTiming(), 0);
    EXPECT_EQ(SentTypes(), (Sent{{0, 11}}));
    EXPECT_EQ(g_Script.Closed, 1);

    // The member does not answer: nothing after it, and its slot is gone.
    g_Script = WaitScript{};
    g_Script.CancelOnTurn = 6;
    const std::uint16_t lead = 60;
    Answer(MsgGetShutdownLead, 0, &lead, sizeof lead);
    AnswerTiming(0, 20, 7);
    EXPECT_EQ(ReadShutdownTiming(), 0);
    EXPECT_EQ(SentTypes(), (Sent{{0, 11}, {0, 9}, {1, 9}}));
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

TEST_F(GroupTimingTest, WriteSendsLeadAndTimingPerRow) {
    g_GroupTimingTable[0] = {20, 7, 180};
    g_GroupTimingTable[1] = {5, 3, 0};
    Answer(MsgSetShutdownLead, 0);
    Answer(MsgSetShutdownTiming, 0);
    // The member's cookie came from a login on another socket (discovery,
    // or one that has lapsed): it is logged in again before its write.
    g_Nodes.Cookies[1] = 0x1111;
    std::uint8_t login[PayloadSize] = {};
    login[offsetof(SystemInfo, AuthorisedFlag)] = 1;
    PutPayloadCookie(login, 0x2222);
    Answer(MsgSystemInfo, 0, login, sizeof login, 1);
    EXPECT_EQ(WriteShutdownTiming(), 1);
    ASSERT_EQ(SentTypes(), (Sent{{0, 12}, {0, 10}, {1, 0}, {1, 10}}));
    EXPECT_EQ(g_Script.Opened, std::vector<std::string>{"Writing configuration information ..."});
    const std::uint8_t* p = g_Script.Sent[0].Msg.Payload;
    EXPECT_EQ(PayloadWord(p), 180);
    p = g_Script.Sent[1].Msg.Payload;
    EXPECT_EQ(PayloadWord(p), 20);
    EXPECT_EQ(PayloadWord(p + 2), 7);
    p = g_Script.Sent[3].Msg.Payload;
    EXPECT_EQ(PayloadWord(p), 5);
    EXPECT_EQ(PayloadWord(p + 2), 3);
    EXPECT_EQ(PayloadCookie(p), 0x2222u);

    // A refused lead: no timing for that row and none for the next.
    g_Script = WaitScript{};
    g_Script.CancelOnTurn = 3;
    Answer(MsgSetShutdownLead, StatusFileError);
    Answer(MsgSetShutdownTiming, 0);
    EXPECT_EQ(WriteShutdownTiming(), 0);
    EXPECT_EQ(SentTypes(), (Sent{{0, 12}}));
}

}  // namespace
}  // namespace kvx
