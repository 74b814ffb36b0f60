// The graphical console's rules that run without a display: the command
// line, the request engine's slots, the status polls, the menu rules, the
// icon file and the texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/net_helpers.h"
#include "common/scrambler.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/dialog_table.h"
#include "xconsole/framework/icon_file.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/node_select.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"

using namespace kvx;

namespace {

// ---- Command line ------------------------------------------------------------

struct ParseCase {
    // The arguments that follow the program name; Parse puts a fixed program path in front of them
    // as argv[0].
    std::vector<std::string> Words;  // after argv[0]
    std::string Host;
    int Poll;
    int Timeout;
    std::string Nets;
    bool StandAlone;
    // An empty Code means the case expects AccessCodeGiven to be false and the stored code to read
    // as an empty string.
    std::string Code;  // "" with no code given
};

// Builds a main-style argv from the words and parses it from fresh defaults. store is static, so
// the strings that argv points into stay alive after the call returns; each call overwrites the
// previous words.
bool Parse(const std::vector<std::string>& words) {
    static std::vector<std::string> store;
    store = words;
    store.insert(store.begin(), "/opt/kvx/kvxconX");
    std::vector<char*> argv;
    // std::string::data() gives a writable char* here, which ParseCommandLine's argv parameter
    // needs.
    for (std::string& w : store) argv.push_back(w.data());
    // Ends argv with a null pointer, as main receives it; argc counts only the words in front of
    // it.
    argv.push_back(nullptr);
    // Resets settings first so each case starts from the defaults the table expects: poll 1,
    // timeout 10 and nets file /etc/networks.
    ResetConsoleSettings();
    return ParseCommandLine(static_cast<int>(store.size()), argv.data());
}

TEST(ConsoleCommandLine, WordsAndOptions) {
    // These are the longest values each case accepts: a 51-character host, a 49-character code,
    // and a nets path of "/" plus 254 characters, 255 in all. The refused test uses values one
    // character longer.
    const std::string host51(51, 'h'), code49(49, 'c'), nets255 = "/" + std::string(254, 'n');
    // In these rows a later host word replaces an earlier one ("alpha beta" gives beta), " 7s"
    // still reads as 7, -o and -display with its value change nothing checked here, and -A with
    // -StandAlone sets both the code and stand-alone mode.
    const ParseCase cases[] = {
        {{}, "", 1, 10, "/etc/networks", false, ""},
        {{"-poll", "5", "alpha"}, "alpha", 5, 10, "/etc/networks", false, ""},
        {{"-timeout", "20"}, "", 1, 20, "/etc/networks", false, ""},
        {{"-nets", "/tmp/nets"}, "", 1, 10, "/tmp/nets", false, ""},
        {{"-o"}, "", 1, 10, "/etc/networks", false, ""},
        {{"-display", ":3", "beta"}, "beta", 1, 10, "/etc/networks", false, ""},
        {{"alpha", "beta"}, "beta", 1, 10, "/etc/networks", false, ""},
        {{"-A", "x y", "-StandAlone"}, "", 1, 10, "/etc/networks", true, "x y"},
        {{"-poll", " 7s"}, "", 7, 10, "/etc/networks", false, ""},
        {{host51}, host51, 1, 10, "/etc/networks", false, ""},
        {{"-a", code49}, "", 1, 10, "/etc/networks", false, code49},
        {{"-nets", nets255}, "", 1, 10, nets255, false, ""},
    };
    for (const ParseCase& c : cases) {
        std::string shown;
        // The label cuts each word to 12 characters so that failures on the long host, code and
        // path cases stay readable.
        for (const std::string& w : c.Words) shown += "[" + w.substr(0, 12) + "]";
        ASSERT_TRUE(Parse(c.Words)) << shown;
        EXPECT_EQ(g_Settings.HostName, c.Host) << shown;
        EXPECT_EQ(g_Settings.ConsolePollSeconds, c.Poll) << shown;
        EXPECT_EQ(g_Settings.TimeoutSeconds, c.Timeout) << shown;
        EXPECT_EQ(g_Settings.NetworksFile, c.Nets) << shown;
        EXPECT_EQ(g_Settings.StandAlone, c.StandAlone) << shown;
        EXPECT_EQ(g_Settings.AccessCodeGiven, !c.Code.empty()) << shown;
        // The stored code is read back as a C string; right after parsing it still equals the code
        // that was typed.
        EXPECT_EQ(reinterpret_cast<const char*>(g_Settings.AccessCode), c.Code) << shown;
        // ProgramPath is taken from argv[0], which Parse always sets to the same path.
        EXPECT_EQ(g_Settings.ProgramPath, std::string("/opt/kvx/kvxconX"));
    }
}

TEST(ConsoleCommandLine, RefusedWordsGiveTheUsageText) {
    // Each refused case is one character past the longest value the previous test accepts.
    const std::string host52(52, 'h'), code50(50, 'c'), nets256 = "/" + std::string(255, 'n');
    // Refused: an option with no value, a negative, non-numeric or overflowing poll, a host with a
    // hyphen, an unknown option, "-standalone" in the wrong case, and each value past its length
    // limit.
    const std::vector<std::vector<std::string>> cases = {
        {"-poll"},         {"-poll", "-5"},
        {"-poll", "five"}, {"-poll", "99999999999999999999"},
        {"-timeout"},      {"-a"},
        {"-nets"},         {"-display"},
        {"my-host"},       {"-x"},
        {"-standalone"},   {host52},
        {"-a", code50},    {"-nets", nets256},
    };
    // Every refused case has at least one word, so words[0] is always there to label a failure.
    for (const auto& words : cases) EXPECT_FALSE(Parse(words)) << words[0];
}

TEST(ConsoleCommandLine, CodeLeavesTheArgumentsForTheToolkit) {
    std::string prog = "kvxconX", a = "-a", code = "s3cret", poll = "-poll", five = "5",
                host = "alpha", disp = "-display", d = ":1";
    char* argv[] = {prog.data(), a.data(), code.data(), poll.data(), five.data(),
                    disp.data(), d.data(), host.data(), nullptr};
    // argc counts the eight words in front of the terminating null pointer.
    int argc = 8;
    ResetConsoleSettings();
    ASSERT_TRUE(ParseCommandLine(argc, argv));
    // Removes "-a" and the code from argv, moves the remaining words down and lowers argc by two
    // (8 to 6). The pointer after the last kept word becomes null.
    HideAccessCodeWords(argc, argv);
    ASSERT_EQ(argc, 6);
    const std::vector<std::string> left(argv, argv + argc);
    EXPECT_EQ(left, (std::vector<std::string>{"kvxconX", "-poll", "5", "-display", ":1", "alpha"}));
    EXPECT_EQ(argv[6], nullptr);
    // The code's own bytes are gone, as ps would read them.
    EXPECT_EQ(code, std::string(6, '\0'));
    // The code's bytes in argv are wiped, but the settings still hold their own copy of it.
    EXPECT_EQ(reinterpret_cast<const char*>(g_Settings.AccessCode), std::string("s3cret"));
}

// ---- Request engine ----------------------------------------------------------

std::time_t g_fakeNow = 1000000;
// Clock source for the engine, set in SetUp; tests move time forward by changing g_fakeNow.
std::time_t FakeNow() { return g_fakeNow; }

std::vector<MonitorMsg> g_sent;
bool g_sendWorks = true;
// Frame sender that records every message the engine sends and reports success or failure as
// g_sendWorks says. The socket argument is ignored.
bool RecordFrame(int, const MonitorMsg& msg) {
    g_sent.push_back(msg);
    return g_sendWorks;
}

// Zero-fills the whole field and copies at most size-1 bytes, so the text is always terminated,
// even when it is too long. size must be at least 1.
void PutText(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// A console with its network up, node 0 at `address`, and the fake clock.
class EngineTest : public ::testing::Test {
protected:
    // The clock goes in before any reset that may read it. Node 0 gets the same address as this
    // host's first address, which the loopback and cookie tests depend on.
    void SetUp() override {
        SetClockSource(FakeNow);
        g_fakeNow = 1000000;
        ResetConsoleSettings();
        ResetConsoleState();
        FreeNodeTable();
        ResetMenuModel();
        ResetRequestEngine();
        SetFrameSender(RecordFrame);
        g_sent.clear();
        g_sendWorks = true;
        g_NetworkUp = true;
        g_Net = NetState{};
        PutText(g_Net.Addresses[0], AddressTextSize, "10.77.0.1");
        g_Net.AddressCount = 1;
        AddNode(0, "10.77.0.1");
        AddNode(1, "10.77.0.2");
    }
    // Unhooks the fake clock and the recording sender so that no test runs with another test's
    // hooks.
    void TearDown() override {
        ResetPollItems();
        g_Console.CurrentNode = -1;
        SetFrameSender(nullptr);
        SetClockSource(nullptr);
        g_NetworkUp = false;
        FreeNodeTable();
    }

    // NodeRecord returns the record for the index. The record is zeroed before the address is
    // written, and Count only grows, so adding node 0 after node 1 keeps a count of 2.
    static void AddNode(int index, const char* address) {
        SystemInfo* info = NodeRecord(index);
        ASSERT_NE(info, nullptr);
        std::memset(info, 0, sizeof *info);
        PutText(info->NetworkAddressText, sizeof info->NetworkAddressText, address);
        if (g_Nodes.Count <= index) g_Nodes.Count = index + 1;
    }

    // An answer frame as a monitor sends it.
    static Received Answer(std::uint8_t type, std::uint8_t status, const char* from,
                           const void* payload = nullptr, std::size_t size = 0) {
        // Builds the raw frame and also fills the parsed fields of Received, so a test can spoil
        // Raw and Mark separately. size must not exceed the payload's length.
        MonitorMsg msg;
        std::memset(&msg, 0, sizeof msg);
        msg.Mark = MsgMark;
        msg.Status = status;
        msg.Type = type;
        if (payload) std::memcpy(msg.Payload, payload, size);
        Received r;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&msg);
        r.Raw.assign(bytes, bytes + sizeof msg);
        r.Mark = msg.Mark;
        r.Status = msg.Status;
        r.Type = msg.Type;
        std::memcpy(r.Payload.data(), msg.Payload, PayloadSize);
        r.FromAddress = from;
        return r;
    }
};

// With 30 slots, requests take slots 1 to 29 and then 0. A refused request sends no frame: 30
// sends plus the one after the release give 31.
TEST_F(EngineTest, SlotsAreTakenRoundRobinFromSlotOne) {
    std::vector<int> slots;
    for (int i = 0; i < RequestSlotCount; ++i)
        slots.push_back(SendMsgToNode(0, MsgGetUpsIdentity, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(slots.front(), 1);
    EXPECT_EQ(slots.back(), 0);
    // All 30 pending: the 31st gets none, which reads as no answer.
    const int none = SendMsgToNode(0, MsgGetUpsIdentity, nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(none, -1);
    EXPECT_EQ(GetRequestStatus(none), StatusNoResponse);
    // Slot 1 freed: the next request takes it again.
    ReleaseRequest(1);
    EXPECT_EQ(SendMsgToNode(0, MsgGetUpsIdentity, nullptr, 0, nullptr, 0, 0), 1);
    EXPECT_EQ(g_sent.size(), 31u);
    // With the network down, even a free slot gives -1.
    g_NetworkUp = false;
    ReleaseRequest(2);
    EXPECT_EQ(SendMsgToNode(0, MsgGetUpsIdentity, nullptr, 0, nullptr, 0, 0), -1);
}

TEST_F(EngineTest, DeadlineCountsReplyTimeTimeoutAddAndTheBaseTimeout) {
    // The deadline adds the node's reply time (7 s), the request's extra time (5000 ms, so 5 s)
    // and the base timeout (10 s). At +22 the request is still pending with status 0; at +23 it
    // has timed out.
    g_Nodes.ReplySeconds[0] = 7;
    const int slot = SendMsgToNode(0, MsgGetOutputData, nullptr, 0, nullptr, 0, 5000);
    g_fakeNow += 22;
    ApplyDeadlines(g_fakeNow);
    EXPECT_EQ(GetRequestStatus(slot), 0);
    g_fakeNow += 1;
    ApplyDeadlines(g_fakeNow);
    EXPECT_EQ(g_Slots[slot].Status, StatusNoResponse);
    // A late answer finds no pending slot.
    EXPECT_FALSE(TakeReply(Answer(MsgGetOutputData, 0, "10.77.0.1")));
    // Unread, the finished slot is freed 60 s after its deadline.
    g_fakeNow += SlotExpirySeconds - 1;
    ApplyDeadlines(g_fakeNow);
    EXPECT_EQ(g_Slots[slot].InUse, 1);
    g_fakeNow += 1;
    ApplyDeadlines(g_fakeNow);
    EXPECT_EQ(g_Slots[slot].InUse, 0);
}

// Two identical pending requests; a matching answer must fill only the lower slot.
TEST_F(EngineTest, AnswersMatchTypeAndSenderAndTheLowerSlotWins) {
    StatusBlock first{}, second{};
    const int a = SendMsgToNode(0, MsgGetBatteryData, nullptr, 0, &first, sizeof first, 0);
    const int b = SendMsgToNode(0, MsgGetBatteryData, nullptr, 0, &second, sizeof second, 0);
    ASSERT_LT(a, b);
    StatusBlock reading{};
    reading.ValuePresent[3] = 1;
    reading.Reading[3] = 2710;
    // Wrong type, wrong sender, a short frame, a frame without the mark: all dropped.
    EXPECT_FALSE(TakeReply(Answer(MsgGetInputData, 0, "10.77.0.1", &reading, sizeof reading)));
    EXPECT_FALSE(TakeReply(Answer(MsgGetBatteryData, 0, "10.77.0.2", &reading, sizeof reading)));
    Received shortFrame = Answer(MsgGetBatteryData, 0, "10.77.0.1", &reading, sizeof reading);
    // Cut to 300 bytes, the raw frame is shorter than a full message, so it must be dropped even
    // though its parsed fields match.
    shortFrame.Raw.resize(300);
    EXPECT_FALSE(TakeReply(shortFrame));
    Received unmarked = Answer(MsgGetBatteryData, 0, "10.77.0.1", &reading, sizeof reading);
    // Both the raw first byte and the parsed Mark are cleared, so the frame is dropped whichever
    // of the two the engine checks.
    unmarked.Raw[0] = 0;
    unmarked.Mark = 0;
    EXPECT_FALSE(TakeReply(unmarked));
    // None of the four bad frames touched slot a, which is still pending.
    EXPECT_EQ(g_Slots[a].Status, 0);
    // The loopback address answers for the node at this host's first address.
    EXPECT_TRUE(TakeReply(Answer(MsgGetBatteryData, 0, "127.0.0.1", &reading, sizeof reading)));
    EXPECT_EQ(GetRequestStatus(a), StatusCommOk);
    EXPECT_EQ(first.Reading[3], 2710);
    EXPECT_EQ(GetRequestStatus(b), 0);
    EXPECT_EQ(second.Reading[3], 0);
    // Read once, the slot is free: read again it gives 12.
    EXPECT_EQ(GetRequestStatus(a), StatusNoResponse);
}

// A nonzero monitor status ends the request with that status and leaves the caller's buffer as it
// was (Reading[0] stays 55).
TEST_F(EngineTest, MonitorStatusEndsTheRequestWithoutCopying) {
    StatusBlock block{};
    block.Reading[0] = 55;
    const int slot = SendMsgToNode(0, MsgGetOutputData, nullptr, 0, &block, sizeof block, 0);
    StatusBlock reading{};
    EXPECT_TRUE(TakeReply(Answer(MsgGetOutputData, StatusAccessDenied, "10.77.0.1", &reading,
                                 sizeof reading)));
    EXPECT_EQ(GetRequestStatus(slot), StatusAccessDenied);
    EXPECT_EQ(block.Reading[0], 55);
    // A type other than 0 and 1 puts its result on the status line.
    EXPECT_EQ(g_StatusLineCode, StatusAccessDenied);
    const int odd = SendMsgToNode(0, MsgGetOutputData, nullptr, 0, &block, sizeof block, 0);
    EXPECT_TRUE(TakeReply(Answer(MsgGetOutputData, 200, "10.77.0.1")));
    EXPECT_EQ(GetRequestStatus(odd), 200);
    // A status with no text of its own gets the generic sentence that carries its number.
    EXPECT_STREQ(StatusCodeText(200), "The Power Monitor reported status 200.");
    // The polls of types 0 and 1 leave the status line alone.
    const int info = SendMsgToNode(0, MsgGetUpsIdentity, nullptr, 0, nullptr, 0, 0);
    EXPECT_TRUE(TakeReply(Answer(MsgGetUpsIdentity, StatusNotAvailable, "10.77.0.1")));
    EXPECT_EQ(GetRequestStatus(info), StatusNotAvailable);
    EXPECT_EQ(g_StatusLineCode, 200);
}

// The stored code is scrambled over its whole field, and the login (MsgSystemInfo) payload must
// carry exactly those stored bytes.
TEST_F(EngineTest, RequestsCarryOnlyTheirOwnBytesTheCodeAndTheCookie) {
    const char code[] = "demo";
    std::memcpy(g_Settings.AccessCode, code, sizeof code);
    ScrambleBuffer(g_Settings.AccessCode, AccessCodeSize);
    // Two payload bytes; every byte after them in the sent frame must be zero.
    const std::uint8_t word[2] = {0x34, 0x12};
    SendMsgToNode(0, MsgSetShutdownLead, word, sizeof word, nullptr, 0, 0);
    SendMsgToNode(0, MsgSystemInfo, nullptr, 0, nullptr, 0, 0);
    ASSERT_EQ(g_sent.size(), 2u);
    const MonitorMsg& set = g_sent[0];
    EXPECT_EQ(set.Mark, MsgMark);
    EXPECT_EQ(set.Type, MsgSetShutdownLead);
    EXPECT_EQ(set.Payload[0], 0x34);
    EXPECT_EQ(set.Payload[1], 0x12);
    for (int i = 2; i < PayloadSize; ++i) ASSERT_EQ(set.Payload[i], 0) << i;
    EXPECT_EQ(std::memcmp(g_sent[1].Payload, g_Settings.AccessCode, AccessCodeSize), 0);

    // An authorised login answer leaves its cookie, which every request but
    // a login carries back.
    SystemInfo info{};
    PutText(info.NetworkAddressText, sizeof info.NetworkAddressText, "10.77.0.1");
    info.AuthorisedFlag = 1;
    std::uint8_t payload[PayloadSize] = {};
    std::memcpy(payload, &info, sizeof info);
    // The cookie goes into the answer's payload next to the SystemInfo record, where the engine
    // reads it with PayloadCookie.
    PutPayloadCookie(payload, 0xA1B2C3D4u);
    EXPECT_TRUE(TakeReply(Answer(MsgSystemInfo, 0, "10.77.0.1", payload, sizeof payload)));
    EXPECT_EQ(g_Nodes.Cookies[0], 0xA1B2C3D4u);
    g_sent.clear();
    SendMsgToNode(0, MsgSetShutdownTiming, nullptr, 0, nullptr, 0, 0);
    SendMsgToNode(0, MsgGetShutdownTiming, nullptr, 0, nullptr, 0, 0);
    // Node 1 never logged in, so its request carries a zero cookie.
    SendMsgToNode(1, MsgSetShutdownTiming, nullptr, 0, nullptr, 0, 0);
    SendMsgToNode(0, MsgSystemInfo, nullptr, 0, nullptr, 0, 0);
    ASSERT_EQ(g_sent.size(), 4u);
    EXPECT_EQ(PayloadCookie(g_sent[0].Payload), 0xA1B2C3D4u);
    // A read carries it too (it used to go without): with it the monitor
    // keeps the read's slot while forged senders flood it.
    EXPECT_EQ(PayloadCookie(g_sent[1].Payload), 0xA1B2C3D4u);
    EXPECT_EQ(PayloadCookie(g_sent[2].Payload), 0u);  // another node
    EXPECT_EQ(PayloadCookie(g_sent[3].Payload), 0u);  // a login
    // A login answer without authorisation clears it.
    SendMsgToNode(0, MsgSystemInfo, nullptr, 0, nullptr, 0, 0);
    info.AuthorisedFlag = 0;
    std::memcpy(payload, &info, sizeof info);
    EXPECT_TRUE(TakeReply(Answer(MsgSystemInfo, 0, "10.77.0.1", payload, sizeof payload)));
    EXPECT_EQ(g_Nodes.Cookies[0], 0u);
}

TEST_F(EngineTest, FailedSendEndsAtOnceAndUnterminatedTextsAreCut) {
    // With the sender failing, the request ends at once with StatusSendFailed instead of waiting
    // for its deadline.
    g_sendWorks = false;
    const int slot = SendMsgToNode(0, MsgGetOutputData, nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(GetRequestStatus(slot), StatusSendFailed);
    g_sendWorks = true;
    SystemInfo* record = NodeRecord(0);
    const int info = SendMsgToNode(0, MsgSystemInfo, nullptr, 0, record, sizeof *record, 0);
    std::uint8_t payload[PayloadSize];
    // Every byte is 'A', so the text fields in the reply have no terminator; the engine must cut
    // each one to its size minus one.
    std::memset(payload, 'A', sizeof payload);
    // The address is copied with its terminator (10 bytes), so the reply still matches node 0 as
    // its sender.
    std::memcpy(payload + offsetof(SystemInfo, NetworkAddressText), "10.77.0.1", 10);
    EXPECT_TRUE(TakeReply(Answer(MsgSystemInfo, 0, "10.77.0.1", payload, sizeof payload)));
    EXPECT_EQ(GetRequestStatus(info), StatusCommOk);
    EXPECT_EQ(std::strlen(record->NodeName), sizeof record->NodeName - 1);
    EXPECT_EQ(std::strlen(record->GroupNameField), sizeof record->GroupNameField - 1);
    EXPECT_EQ(std::strlen(record->ControllerPortText), sizeof record->ControllerPortText - 1);
}

TEST_F(EngineTest, StandAloneTakesAnswersOnlyFromTheLocalMonitor) {
    // In stand-alone mode an answer is matched by its socket path, not its address, so a request
    // sent to node 1 is still taken from the local monitor's socket.
    g_Settings.StandAlone = true;
    const int slot = SendMsgToNode(1, MsgGetInputData, nullptr, 0, nullptr, 0, 0);
    Received stranger = Answer(MsgGetInputData, 0, "");
    stranger.FromPath = "/tmp/kvxAAAAAA";
    EXPECT_FALSE(TakeReply(stranger));
    Received local = Answer(MsgGetInputData, 0, "");
    local.FromPath = MonitorSocketPath;
    EXPECT_TRUE(TakeReply(local));
    EXPECT_EQ(GetRequestStatus(slot), StatusCommOk);
}

// ---- Status polls -------------------------------------------------------------

// Answers whatever poll is outstanding with status 0 from node 0.
void AnswerOutstanding() {
    // ASSERT in a void helper returns from this helper only; the calling test goes on, marked as
    // failed.
    ASSERT_GE(g_PollOutstanding, 0);
    const PollItem& item = g_PollItems[g_PollOutstanding];
    SystemInfo info{};
    PutText(info.NetworkAddressText, sizeof info.NetworkAddressText, "10.77.0.1");
    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Mark = MsgMark;
    msg.Type = item.Type;
    if (item.Type == MsgSystemInfo) std::memcpy(msg.Payload, &info, sizeof info);
    Received r;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&msg);
    r.Raw.assign(bytes, bytes + sizeof msg);
    r.Mark = MsgMark;
    r.Type = item.Type;
    r.FromAddress = "10.77.0.1";
    ASSERT_TRUE(TakeReply(r));
}

// At most one poll is outstanding: a second RunPollItems before the answer sends nothing. The
// clock moves a second after each answer. The loop is capped at 100 steps so that a poll that
// stops sending cannot hang the test.
TEST_F(EngineTest, PollsGoRoundRobinOneAtATime) {
    g_Settings.ConsolePollSeconds = 1;
    SelectNode(0);
    std::vector<int> types;
    for (int step = 0; step < 100 && types.size() < 14; ++step) {
        const std::size_t before = g_sent.size();
        RunPollItems();
        if (g_sent.size() > before) {
            types.push_back(g_sent.back().Type);
            // Only one outstanding: another step sends nothing.
            RunPollItems();
            EXPECT_EQ(g_sent.size(), before + 1);
            AnswerOutstanding();
            g_fakeNow += 1;
        }
    }
    // The cycle of six types repeats from its start once every type has been sent.
    const std::vector<int> want = {0, 1, 4, 5, 6, 2, 0, 1, 4, 5, 6, 2, 0, 1};
    EXPECT_EQ(types, want);
}

TEST_F(EngineTest, EachPollWaitsItsPeriodFromItsLastSend) {
    // With a 5 s period, every repeated type must be at least 5 s after its last send, checked
    // across every pair of sends of the same type.
    g_Settings.ConsolePollSeconds = 5;
    SelectNode(0);
    const std::time_t start = g_fakeNow;
    std::vector<std::pair<int, long>> sends;  // type, seconds since start
    for (int tick = 0; tick < 24; ++tick) {   // 12 s in half seconds, rounded to whole
        const std::size_t before = g_sent.size();
        RunPollItems();
        if (g_sent.size() > before) {
            sends.push_back({g_sent.back().Type, static_cast<long>(g_fakeNow - start)});
            AnswerOutstanding();
            RunPollItems();  // the answer is taken; nothing new goes out in the same step
            EXPECT_EQ(g_sent.size(), before + 1);
        }
        // The clock moves on odd ticks only, so two ticks make one second: 24 ticks cover 12 s.
        if (tick % 2) g_fakeNow += 1;
    }
    ASSERT_GE(sends.size(), 12u);
    for (std::size_t i = 0; i < sends.size(); ++i) {
        for (std::size_t j = i + 1; j < sends.size(); ++j) {
            if (sends[i].first != sends[j].first) continue;
            EXPECT_GE(sends[j].second - sends[i].second, 5) << "type " << sends[i].first;
        }
    }
}

// Changing node releases the pending poll's slot, clears the outstanding index and points the poll
// buffers at the new node's record.
TEST_F(EngineTest, NewSelectionReleasesTheOutstandingPoll) {
    SelectNode(0);
    RunPollItems();
    ASSERT_EQ(g_PollOutstanding, 0);
    const int slot = g_PollItems[0].Slot;
    EXPECT_EQ(g_Slots[slot].InUse, 1);
    SelectNode(1);
    EXPECT_EQ(g_Slots[slot].InUse, 0);
    EXPECT_EQ(g_PollOutstanding, -1);
    EXPECT_EQ(g_PollItems[0].ReplyBuffer, NodeRecord(1));
    // No node: nothing is sent or read.
    SelectNode(-1);
    const std::size_t before = g_sent.size();
    RunPollItems();
    EXPECT_EQ(g_sent.size(), before);
    EXPECT_EQ(g_StatusLineCode, StatusNoNode);
}

TEST_F(EngineTest, SilentNodeTimesOutAndTheStatusLineSaysSo) {
    SelectNode(0);
    RunPollItems();
    ASSERT_EQ(g_PollOutstanding, 0);
    // Moves the clock one second past the poll's deadline: its extra time in whole seconds plus
    // the base timeout, plus one.
    g_fakeNow += PollTimeoutAddMs / 1000 + g_Settings.TimeoutSeconds + 1;
    DispatchReplies();  // the engine's deadlines (no socket is open)
    // ApplyDeadlines marks the slot timed out; the next RunPollItems copies that status to the
    // poll item and to g_CommStatus.
    ApplyDeadlines(g_fakeNow);
    RunPollItems();
    EXPECT_EQ(g_PollItems[0].Status, StatusNoResponse);
    EXPECT_EQ(g_CommStatus, StatusNoResponse);
}

// ---- Menu rules ------------------------------------------------------------------

struct RuleCase {
    const char* Name;
    // Message types marked supported in SystemInfo.SupportedTypes.
    std::vector<int> Types;  // M[t] set
    int Authorised;
    bool StandAlone;
    // Menu ids that must be sensitive (On) or insensitive (Off) afterwards; ids not listed are not
    // checked.
    std::vector<int> On;  // among the ruled items
    std::vector<int> Off;
};

// Every type from 0 to 102, for cases where the node supports all types.
const std::vector<int> kAllTypes = [] {
    std::vector<int> t;
    for (int i = 0; i < 103; ++i) t.push_back(i);
    return t;
}();

TEST_F(EngineTest, MenusFollowTheSupportedTypesTheCodeAndStandAlone) {
    const RuleCase cases[] = {
        {"everything",
         kAllTypes,
         1,
         false,
         {21, 40, 41, 42, 43, 45, 46, 47, 48, 49, 445, 50,
          51, 52, 53, 54, 60, 61, 62, 63, 70, 71, 72,  73},
         {}},
        {"wrong code",
         kAllTypes,
         0,
         false,
         {21, 41, 45, 50, 53, 54, 61, 62, 63, 70, 71},
         {40, 51, 52, 60}},
        {"stand-alone", kAllTypes, 1, true, {40, 41, 50, 51, 52, 60}, {21, 45, 53, 54}},
        {"no power commands, no schedule",
         {7, 8, 34, 17, 18},
         1,
         false,
         {40, 41, 61, 70, 71},
         {42, 62, 63, 72, 73}},
        {"only reads",
         {17, 18, 20, 21, 89, 92},
         1,
         false,
         {71, 72, 73, 70, 40, 45, 50},
         {41, 42, 43, 46, 47, 48, 49, 445, 51, 52, 60, 61, 62, 63}},
        {"nothing to shut down", {9, 10}, 1, false, {42, 40}, {60, 61, 62, 63}},
        {"stand-alone without code", kAllTypes, 0, true, {41}, {40, 50, 51, 52, 53, 54, 60}},
    };
    for (const RuleCase& c : cases) {
        // Each case starts from a fresh menu model so that no case inherits another's sensitivity.
        ResetMenuModel();
        SystemInfo info{};
        for (const int t : c.Types) info.SupportedTypes[t] = 1;
        info.AuthorisedFlag = static_cast<std::uint8_t>(c.Authorised);
        ApplySystemInfoRules(info, c.StandAlone, StatusCommOk);
        for (const int id : c.On) EXPECT_TRUE(MenuItemSensitive(id)) << c.Name << ": " << id;
        for (const int id : c.Off) EXPECT_FALSE(MenuItemSensitive(id)) << c.Name << ": " << id;
    }
}

// A successful answer, then a failed one, then success again: the failure turns off only the ten
// listed items, and the next success turns them back on.
TEST_F(EngineTest, FailedSystemInfoTurnsOffTheTenItemsThatNeedALiveNode) {
    ResetMenuModel();
    SystemInfo info{};
    for (const int t : kAllTypes) info.SupportedTypes[t] = 1;
    info.AuthorisedFlag = 1;
    ApplySystemInfoRules(info, false, StatusCommOk);
    ApplySystemInfoRules(info, false, StatusNoResponse);
    for (const int id : {41, 40, 51, 52, 50, 62, 60, 71, 72, 70})
        EXPECT_FALSE(MenuItemSensitive(id)) << id;
    for (const int id : {21, 42, 43, 45, 46, 47, 48, 49, 445, 53, 54, 61, 63, 73})
        EXPECT_TRUE(MenuItemSensitive(id)) << id;
    ApplySystemInfoRules(info, false, StatusCommOk);
    for (const int id : {41, 40, 51, 52, 50, 62, 60, 71, 72, 70})
        EXPECT_TRUE(MenuItemSensitive(id)) << id;
}

// The checked labels show that a leading '_' is not part of the name, that '&' marks the next
// character as the mnemonic and is removed, and that a label without '&' gives mnemonic 0.
TEST(ConsoleMenu, TableLabelsAndMnemonics) {
    struct {
        int Id;
        const char* Label;
        const char* Name;
        char Mnemonic;
    } const cases[] = {
        {20, "&File", "File", 'F'},
        {23, "E&xit", "Exit", 'x'},
        {32, "_I&nput Phase 2", "Input Phase 2", 'n'},
        {38, "_Line&watch", "Linewatch", 'w'},
        {445, "Periodic Log Setup ...", "Periodic Log Setup ...", 0},
        {47, "Configure &Harware Options ...", "Configure Harware Options ...", 'H'},
        {60, "Shut&down", "Shutdown", 'd'},
        {80, "F1=&Help", "F1=Help", 'H'},
        {82, "&About ...", "About ...", 'A'},
    };
    for (const auto& c : cases) {
        const MenuItem* item = FindMenuItem(g_MainMenu, c.Id);
        ASSERT_NE(item, nullptr) << c.Id;
        EXPECT_STREQ(item->Label, c.Label);
        char name[128];
        // Starts at -1 so the test can see that StripMnemonic wrote a value, 0 included.
        int mnemonic = -1;
        const char* label = item->Label[0] == '_' ? item->Label + 1 : item->Label;
        // StripMnemonic returns a pointer to the terminator of the stripped name, which the next
        // checks compare with the name's length.
        char* end = StripMnemonic(name, sizeof name, label, &mnemonic);
        EXPECT_STREQ(name, c.Name);
        EXPECT_EQ(end, name + std::strlen(c.Name));
        EXPECT_EQ(mnemonic, c.Mnemonic) << c.Id;
    }
    // Ids 0 and 99 are not in the menu tree.
    EXPECT_EQ(FindMenuItem(g_MainMenu, 0), nullptr);
    EXPECT_EQ(FindMenuItem(g_MainMenu, 99), nullptr);
    // Every id of the tree once.
    int count = 0;
    for (int id = 1; id < MenuIdLimit; ++id) count += FindMenuItem(g_MainMenu, id) != nullptr;
    // Checks every id from 1 to below MenuIdLimit and expects exactly 40 items in the tree (7 + 3
    // + 8 + 10 + 4 + 3 + 3 + 2).
    EXPECT_EQ(count, 7 + 3 + 8 + 10 + 4 + 3 + 3 + 2);
}

// ---- Icon file ---------------------------------------------------------------------

TEST(ConsoleIcon, BuildTimeAssetReadsBackAsDrawn) {
    // KVX_CONSOLE_ICON is the path of the icon file, given by the build.
    std::ifstream in(KVX_CONSOLE_ICON, std::ios::binary);
    ASSERT_TRUE(in) << KVX_CONSOLE_ICON;
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    // The file must have exactly the fixed icon size before it is parsed.
    ASSERT_EQ(file.size(), IconFileBytes);
    IconImage icon;
    // ParseIconFile returns 0 when the file is accepted.
    ASSERT_EQ(ParseIconFile(file.data(), file.size(), icon), 0);
    EXPECT_EQ(icon.Width, 32);
    EXPECT_EQ(icon.Height, 32);
    // The picture's corners are transparent; its cabinet outline black; the bolt yellow.
    EXPECT_TRUE(icon.Transparent[0][0]);
    EXPECT_TRUE(icon.Transparent[31][31]);
    EXPECT_FALSE(icon.Transparent[1][7]);
    EXPECT_EQ(icon.Pixel[1][7], 0);
    EXPECT_EQ(icon.Pixel[9][16], 0xb);
    EXPECT_EQ(icon.Red[0xb], 0xff);
    EXPECT_EQ(icon.Green[0xb], 0xff);
    EXPECT_EQ(icon.Blue[0xb], 0x00);
}

TEST(ConsoleIcon, ReaderChecksTheFileBeforeReading) {
    // Fills pixels, transparency and two colour channels with distinct patterns so that a round
    // trip through BuildIconFile and ParseIconFile shows any byte lost or moved.
    IconImage image{};
    for (int y = 0; y < IconSide; ++y)
        for (int x = 0; x < IconSide; ++x) {
            image.Pixel[y][x] = static_cast<std::uint8_t>((x + 2 * y) % 16);
            image.Transparent[y][x] = (x * y) % 7 == 0;
        }
    for (int c = 0; c < IconColours; ++c) {
        image.Red[c] = static_cast<std::uint8_t>(c * 16);
        image.Blue[c] = static_cast<std::uint8_t>(255 - c);
    }
    std::uint8_t file[IconFileBytes];
    BuildIconFile(image, file);
    IconImage back;
    ASSERT_EQ(ParseIconFile(file, sizeof file, back), 0);
    EXPECT_EQ(std::memcmp(back.Pixel, image.Pixel, sizeof image.Pixel), 0);
    EXPECT_EQ(std::memcmp(back.Transparent, image.Transparent, sizeof image.Transparent), 0);
    EXPECT_EQ(std::memcmp(back.Red, image.Red, sizeof image.Red), 0);
    EXPECT_EQ(std::memcmp(back.Blue, image.Blue, sizeof image.Blue), 0);

    std::uint8_t bad[IconFileBytes];
    std::memcpy(bad, file, sizeof bad);
    // Each spoiled header gives its own nonzero code, and a length too short gives a third.
    bad[1] = 1;
    EXPECT_EQ(ParseIconFile(bad, sizeof bad, back), 1);
    std::memcpy(bad, file, sizeof bad);
    bad[6] = 16;
    bad[7] = 16;
    EXPECT_EQ(ParseIconFile(bad, sizeof bad, back), 2);
    // Too short for its image: refused before a byte of it is read.
    EXPECT_EQ(ParseIconFile(file, 8 + IconPaletteBytes + IconPixelBytes + IconMaskBytes - 1, back),
              3);
    EXPECT_EQ(ParseIconFile(file, 7, back), 3);
    // A null buffer of length 0 is refused with the same code as a short file.
    EXPECT_EQ(ParseIconFile(nullptr, 0, back), 3);
}

// ---- Texts and dialogs -------------------------------------------------------------

TEST(ConsoleTexts, StatusTextsPaddingAndCaptions) {
    EXPECT_STREQ(GetStatusText(17), "Power Monitor communications OK.");
    EXPECT_STREQ(GetStatusText(0), "Communications in progress ... Please wait.");
    EXPECT_STREQ(GetStatusText(27),
                 "USAGE: kvxconX [host] [-aA AccessCode] [-nets NetworksFile]\n\r");
    const std::string t29 = GetStatusText(29);
    // Text 29 is padded with spaces to 69 characters; its words end at index 36.
    EXPECT_EQ(t29.size(), 69u);
    EXPECT_EQ(t29.substr(0, 37), "Reading configuration information ...");
    EXPECT_EQ(t29.find_last_not_of(' '), 36u);
    EXPECT_EQ(std::string(GetStatusText(68)), "      All       ");
    EXPECT_STREQ(GetStatusText(100), "ON for at least 1/2 hour a week");
    EXPECT_STREQ(GetStatusText(101), "");
    EXPECT_STREQ(StatusCodeText(12), "The Power Monitor is not responding.");
    EXPECT_STREQ(StatusCodeText(28), "The Power Monitor reported status 28.");
    // The captions are filled only by InitGraphCaptions, so it must run before g_GraphCaptions is
    // read.
    InitGraphCaptions();
    EXPECT_STREQ(g_GraphCaptions.Caption[3], "Output Frequency");
    EXPECT_STREQ(g_GraphCaptions.Unit[3], "Hz");
    EXPECT_STREQ(g_GraphCaptions.Unit[4], "W");
    EXPECT_STREQ(DialogTitle(AboutDialogId), "About Keelvolt");
    EXPECT_STREQ(DialogTitle(2600), "Console Access Code Entry");
    // An id with no dialog gives a null title instead of text.
    EXPECT_EQ(DialogTitle(1234), nullptr);
}

}  // namespace
