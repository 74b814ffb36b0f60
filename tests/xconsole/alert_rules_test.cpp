/*
 * Tests the console's alert-rule code in three layers. The first is the sorted, duplicate-free
 * name lists that hold recipients and users. The second is the help rows of substitution variables
 * for each field. The third is the alert store with its view of a selection and its default pager
 * port. The final tests drive the read, write, test and restore-defaults request sequences against
 * a scripted monitor: g_Script's Responder hands each sent frame to g_fake, which answers by
 * message type and alert index, and Wire turns g_Script.Sent into type:index.entry strings to
 * compare. The store's globals are reset in SetUp and TearDown because every function under test
 * shares them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "node_wait_fixture.h"
#include "wire/alert_records.h"
#include "wire/message.h"
#include "xconsole/dialogs/alert_rules.h"
#include "xconsole/dialogs/setup_dialogs.h"
#include "xconsole/framework/node_list.h"

namespace kvx {
namespace {

// ---- Sorted name lists -----------------------------------------------------

StringNode* ListOf(std::initializer_list<const char*> names) {
    // Builds the list by repeated sorted insertion, so the result is sorted and free of duplicates
    // whatever the input order. An empty input gives a null head.
    StringNode* head = nullptr;
    for (const char* n : names) head = InsertSortedString(head, n);
    return head;
}

std::vector<std::string> Texts(const StringNode* head) {
    std::vector<std::string> out;
    const StringNode* prev = nullptr;
    // Checks each node's Prev against the node visited before it, so a broken back link fails the
    // test while the texts are collected.
    for (; head; prev = head, head = head->Next) {
        EXPECT_EQ(head->Prev, prev);  // the back links follow the order
        out.emplace_back(head->Text);
    }
    return out;
}

TEST(SortedStringList, SortsAndDropsDuplicatesWhateverTheOrder) {
    struct Case {
        std::initializer_list<const char*> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"carol", "alice", "bob"}, {"alice", "bob", "carol"}},
        {{"bob", "bob", "alice", "bob", "alice"}, {"alice", "bob"}},
        {{"zed", "amy", "mia", "amy", "zed", "bea"}, {"amy", "bea", "mia", "zed"}},
        {{"b", "a", "c", "ab"}, {"a", "ab", "b", "c"}},
        {{"Bob", "bob"}, {"Bob", "bob"}},  // byte order: capitals first
    };
    for (const Case& c : cases) {
        StringNode* head = ListOf(c.in);
        EXPECT_EQ(Texts(head), c.out);
        EXPECT_EQ(StringListCount(head), static_cast<int>(c.out.size()));
        for (std::size_t i = 0; i < c.out.size(); ++i)
            EXPECT_STREQ(GetStringListItem(head, static_cast<int>(i)), c.out[i].c_str());
        // An index equal to the count, or a negative one, gives null rather than a node.
        EXPECT_EQ(GetStringListItem(head, static_cast<int>(c.out.size())), nullptr);
        EXPECT_EQ(GetStringListItem(head, -1), nullptr);
        // FreeStringList takes the head's address and sets the head to null.
        FreeStringList(&head);
        EXPECT_EQ(head, nullptr);
    }
    // A name is kept to what a user entry holds.
    const std::string longName(100, 'x');
    StringNode* head = InsertSortedString(nullptr, longName.c_str());
    // The text is cut to UserNameSize - 1 characters, which leaves room for the terminator.
    EXPECT_EQ(std::strlen(head->Text), static_cast<std::size_t>(UserNameSize - 1));
    FreeStringList(&head);
}

TEST(SortedStringList, ListsDifferAtAPairOrWhenTheSecondEndsFirst) {
    struct Case {
        std::initializer_list<const char*> a, b;
        bool differ;
    };
    // The rule is one-sided: a second list that ends early differs, a first list that ends early
    // does not. Insertion order does not matter because both lists are sorted.
    const Case cases[] = {
        {{"alice", "bob"}, {"bob", "alice"}, false},
        {{"alice", "bob"}, {"alice", "carol"}, true},
        {{"alice", "bob"}, {"alice"}, true},   // b ends before a
        {{"alice"}, {"alice", "bob"}, false},  // a ends first
        {{}, {"alice"}, false},
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        StringNode* a = ListOf(c.a);
        StringNode* b = ListOf(c.b);
        EXPECT_EQ(StringListsDiffer(a, b), c.differ);
        FreeStringList(&a);
        FreeStringList(&b);
    }
}

// ---- Substitution variables ------------------------------------------------

TEST(MacroHelp, EachFieldOffersItsVariables) {
    const char* kMsgNum = "$MSGNUM = Number of the Message";
    const char* kMachine = "$MACHINE = Name of the Machine";
    const char* kMessage = "$MESSAGE = Message Text";
    const char* kMinutes = "$MINUTES = Minutes Until Shutdown";
    const char* kWait = "$WAIT = Wait for response from modem";
    const char* kRet = "$RET = Enter a Carriage Return";
    struct Case {
        int field;
        bool alert0;
        std::vector<std::string> rows;
    };
    // Alert 0 adds $MINUTES, commands add $MESSAGE, and pager text adds $WAIT and $RET; e-mail
    // offers no variables.
    const Case cases[] = {
        {FieldMessageText, false, {kMsgNum, kMachine}},
        {FieldMessageText, true, {kMsgNum, kMachine, kMinutes}},
        {FieldCommand, false, {kMsgNum, kMachine, kMessage}},
        {FieldCommand, true, {kMsgNum, kMachine, kMessage, kMinutes}},
        {FieldPagerText, false, {kMsgNum, kMachine, kMessage, kWait, kRet}},
        {FieldPagerText, true, {kMsgNum, kMachine, kMessage, kMinutes, kWait, kRet}},
        {FieldEmail, true, {}},
    };
    for (const Case& c : cases) {
        const char* rows[MacroHelpRows];
        const int n = FillMacroHelpRows(c.field, c.alert0, rows);
        ASSERT_EQ(n, static_cast<int>(c.rows.size())) << c.field;
        // Rows past n must hold empty strings, not be left unset.
        for (int i = 0; i < MacroHelpRows; ++i)
            EXPECT_STREQ(rows[i], i < n ? c.rows[static_cast<std::size_t>(i)].c_str() : "");
    }
}

// ---- The store ---------------------------------------------------------------

class AlertStoreTest : public NodeWaitTest {
protected:
    void SetUp() override {
        NodeWaitTest::SetUp();
        // Frees what the entries hold before their definitions are zeroed, so the reset releases
        // every heap text and list.
        ReleaseAllAlertData();
        FreeStringList(&g_AlertStore.Users);
        for (AlertEntry& a : g_AlertStore.Alerts) a.Def = AlertDefinition{};
        g_AlertStore.Count = 0;
        g_AlertStore.UserCount = 0;
        g_AlertStore.TargetNode = 0;
        g_DefaultModemPort = UpsSettings{};
        g_NodeCopyMode = false;
    }
    void TearDown() override {
        ReleaseAllAlertData();
        FreeStringList(&g_AlertStore.Users);
        g_NodeCopyMode = false;
        NodeWaitTest::TearDown();
    }

    // Fills one entry's message and delay, and grows Count to cover it, so entries set out of
    // order still count. strncpy with size - 1 after the memset keeps the text terminated.
    static AlertEntry& Alert(int i, const char* text, std::int16_t delay = 0) {
        AlertEntry& a = g_AlertStore.Alerts[i];
        std::memset(a.Def.MessageText, 0, sizeof a.Def.MessageText);
        std::strncpy(a.Def.MessageText, text, sizeof a.Def.MessageText - 1);
        a.Def.NotifyDelay = delay;
        if (g_AlertStore.Count <= i) g_AlertStore.Count = i + 1;
        return a;
    }
    static void Command(AlertEntry& a, const char* text) {
        a.Def.CommandOn = 1;
        SetAlertHeapText(&a.CommandText, text, AlertTextSize - 1);
    }
    // No bound check on Count: callers pass no more alerts than an AlertSelection holds.
    static AlertSelection Select(std::initializer_list<int> alerts) {
        AlertSelection s{};
        for (int a : alerts) s.Alerts[s.Count++] = a;
        return s;
    }
};

// Builds UPS settings of kind 2 with a printf-style pattern, a current port name and a port range
// that defaults to 0 to 3.
UpsSettings Port(const char* pattern, const char* name, int first = 0, int last = 3) {
    UpsSettings p{};
    p.PortKind = 2;
    p.FirstPort = static_cast<std::int16_t>(first);
    p.LastPort = static_cast<std::int16_t>(last);
    std::strncpy(p.PortPattern, pattern, sizeof p.PortPattern - 1);
    std::strncpy(p.PortName, name, sizeof p.PortName - 1);
    return p;
}

TEST_F(AlertStoreTest, MixedSelectionsShowWhereTheAlertsDiffer) {
    AlertEntry& a0 = Alert(0, "Shutdown", 5);
    Command(a0, "echo one");
    AlertEntry& a1 = Alert(1, "Shutdown", 5);
    Command(a1, "echo one");
    AlertEntry& a2 = Alert(2, "Power failure", 30);
    Command(a2, "echo two");
    AlertEntry& a3 = Alert(3, "Restored", -1);
    a3.Def.EmailOn = 1;
    SetAlertHeapText(&a3.EmailText, "ops@example.net", AlertTextSize - 1);
    // A recipient count of -1 means broadcast, which BroadcastOn reports below.
    a3.Def.Recipients = -1;
    AlertEntry& a4 = Alert(4, "Restored", 7);
    a4.Def.Recipients = 2;
    a4.Recipients = ListOf({"alice", "bob"});
    AlertEntry& a5 = Alert(5, "Restored", 7);
    a5.Def.Recipients = 2;
    a5.Recipients = ListOf({"alice", "carol"});

    {  // Alike: everything the same, the first alert's values.
        // Alert 1 is listed before alert 0, yet the view still reports alert 0 as selected and
        // takes the first-listed alert's values.
        const AlertView v = ComputeAlertView(Select({1, 0}));
        EXPECT_TRUE(v.Any && v.DelaySame && v.MessageSame && v.RecipientsSame);
        EXPECT_TRUE(v.Command.Same && v.Command.On);
        EXPECT_STREQ(v.Command.Text, "echo one");
        EXPECT_TRUE(v.Email.Same && !v.Email.On);
        EXPECT_FALSE(v.BroadcastOn);
        EXPECT_TRUE(v.Alert0Selected);  // alert 0 second in the selection
    }
    {  // Different commands and delays: the first alert's shown as mixed.
        const AlertView v = ComputeAlertView(Select({1, 2}));
        EXPECT_FALSE(v.Command.Same);
        EXPECT_TRUE(v.Command.On);
        EXPECT_STREQ(v.Command.Text, "echo one");
        EXPECT_FALSE(v.DelaySame);
        EXPECT_EQ(v.Delay, 5);
        EXPECT_FALSE(v.MessageSame);
        EXPECT_STREQ(v.MessageText, "Shutdown");
        EXPECT_FALSE(v.Alert0Selected);
    }
    {  // The first has no e-mail: the field shows the other's; a first delay
       // of -1 gives way to the next one.
        const AlertView v = ComputeAlertView(Select({4, 3}));
        EXPECT_FALSE(v.Email.Same);
        EXPECT_TRUE(v.Email.On);
        EXPECT_STREQ(v.Email.Text, "ops@example.net");
        // Order matters here. With alert 3 first, its -1 delay gives way to alert 4's 7, and its
        // broadcast makes the recipients differ.
        const AlertView w = ComputeAlertView(Select({3, 4}));
        EXPECT_FALSE(w.DelaySame);
        EXPECT_EQ(w.Delay, 7);
        EXPECT_FALSE(w.RecipientsSame);
        EXPECT_TRUE(w.BroadcastOn);
        EXPECT_EQ(ComputeAlertView(Select({3})).Delay, -1);  // the field goes grey
    }
    {  // Same recipient count, different names.
        // Both alerts count two recipients, so only the names decide RecipientsSame.
        const AlertView v = ComputeAlertView(Select({4, 5}));
        EXPECT_FALSE(v.RecipientsSame);
        EXPECT_TRUE(v.BroadcastOn);
        EXPECT_TRUE(ComputeAlertView(Select({4})).RecipientsSame);
    }
    EXPECT_FALSE(ComputeAlertView(Select({})).Any);
    // Indexes 6 and 300 lie at or past Count (6), and -1 is negative, so no valid alert remains
    // and Any stays false.
    EXPECT_FALSE(ComputeAlertView(Select({6, 300, -1})).Any);  // beyond the store
}

TEST_F(AlertStoreTest, TheFirstSelectedPagerPortBecomesTheDefault) {
    AlertEntry& a = Alert(0, "x");
    a.Def.ModemOn = 1;
    SetAlertHeapText(&a.PagerText, "ATDT5551234$RET", AlertModemTextSize - 1);
    const UpsSettings port = Port("/dev/ttyS%d", "/dev/ttyS2");
    SetAlertPagerPort(a, &port);
    Alert(1, "y");
    // Alert 1 comes first and has no pager, so the default modem port is left empty even though
    // alert 0 has one.
    ComputeAlertView(Select({1, 0}));
    EXPECT_STREQ(g_DefaultModemPort.PortName, "");
    ComputeAlertView(Select({0, 1}));
    EXPECT_STREQ(g_DefaultModemPort.PortName, "/dev/ttyS2");
}

TEST(DefaultPagerPort, FollowsTheUpsPort) {
    struct Case {
        UpsSettings ups;
        const char* name;
        const char* pattern;
    };
    // A ups pattern maps to the tty%da style. A ttyS port picks another number in its range: 1
    // when the UPS is on 0, and 0 when it is on 3. A range with no other number, or a reversed
    // range, keeps the UPS's own name. A %s pattern is copied unexpanded.
    const Case cases[] = {
        {Port("/dev/ups%d", "/dev/ups0"), "/dev/tty1a", "/dev/tty%da"},
        {Port("/dev/ttyS%d", "/dev/ttyS0"), "/dev/ttyS1", "/dev/ttyS%d"},
        {Port("/dev/ttyS%d", "/dev/ttyS3", 0, 3), "/dev/ttyS0", "/dev/ttyS%d"},
        {Port("/dev/ttyS%d", "/dev/ttyS5", 5, 5), "/dev/ttyS5", "/dev/ttyS%d"},  // no other
        {Port("/dev/ttyS%d", "/dev/ttyS1", 4, 2), "/dev/ttyS1", "/dev/ttyS%d"},  // reversed
        {Port("/dev/tty%s", "/dev/ttyS1", 0, 1), "/dev/tty%s", "/dev/tty%s"},    // shown as is
    };
    for (const Case& c : cases) {
        const UpsSettings p = DerivePagerPort(c.ups);
        EXPECT_STREQ(p.PortName, c.name);
        EXPECT_STREQ(p.PortPattern, c.pattern);
    }
    // With a UPS range of 0 to 9, the derived tty range is 1 to 2.
    const UpsSettings tty = DerivePagerPort(Port("/dev/ups%d", "/dev/ups0", 0, 9));
    EXPECT_EQ(tty.FirstPort, 1);
    EXPECT_EQ(tty.LastPort, 2);
}

// ---- Request sequences against a scripted monitor ------------------------------

// A monitor's alerts, answered by payload.
struct FakeAlerts {
    std::vector<AlertDefinition> Defs;
    std::map<int, std::string> Commands, Emails, Pagers;
    std::map<int, UpsSettings> Ports;
    std::map<int, std::vector<std::string>> Names;
    std::vector<std::string> Users;
    UpsSettings Ups{};
    std::uint16_t Count = 0xffff;           // 0xffff: the number of definitions
    std::set<std::pair<int, int>> Refused;  // (type, alert): answered 3
    std::map<int, int> Fail;                // type: answered with that status

    // Appends a definition with only its text and recipient count set; its alert index is its
    // position in Defs.
    void Add(const char* text, std::int16_t recipients = 0) {
        AlertDefinition d{};
        std::strncpy(d.MessageText, text, sizeof d.MessageText - 1);
        d.Recipients = recipients;
        Defs.push_back(d);
    }

    // Reads the alert index from the first two payload bytes. A type listed in Fail takes
    // precedence over a refusal, and both are checked before any payload is built. Every path
    // returns true, so every frame gets an answer.
    bool Answer(const SentFrame& f, ScriptedReply& r) {
        const std::uint8_t* p = f.Msg.Payload;
        std::uint16_t index = 0;
        std::memcpy(&index, p, sizeof index);
        auto put = [&r](const void* data, std::size_t size) {
            const auto* b = static_cast<const std::uint8_t*>(data);
            r.Payload.assign(b, b + size);
        };
        auto fails = Fail.find(f.Msg.Type);
        if (fails != Fail.end()) {
            r.Status = static_cast<std::uint8_t>(fails->second);
            return true;
        }
        if (Refused.count({f.Msg.Type, index})) {
            r.Status = StatusBadRequest;
            return true;
        }
        switch (f.Msg.Type) {
            case MsgGetAlertCount: {
                // Setting Count, for example to 300, lets a test claim more alerts than Defs
                // holds.
                const std::uint16_t n = Count == 0xffff ? static_cast<std::uint16_t>(Defs.size())
                                                        : Count;
                put(&n, sizeof n);
                return true;
            }
            case MsgGetAlert: {
                AlertDefinition d{};
                // An index beyond Defs gets an empty definition that carries only the index.
                if (index < Defs.size()) d = Defs[index];
                d.AlertIndex = index;
                put(&d, sizeof d);
                return true;
            }
            case MsgGetAlertCommand:
            case MsgGetAlertEmail: {
                AlertText t{};
                t.AlertIndex = index;
                const auto& m = f.Msg.Type == MsgGetAlertCommand ? Commands : Emails;
                if (m.count(index)) std::strncpy(t.Text, m.at(index).c_str(), sizeof t.Text - 1);
                put(&t, sizeof t);
                return true;
            }
            case MsgGetAlertModem: {
                AlertModemRecord m{};
                m.AlertIndex = index;
                if (Ports.count(index)) m.Port = Ports.at(index);
                if (Pagers.count(index))
                    std::strncpy(m.ModemText, Pagers.at(index).c_str(), sizeof m.ModemText - 1);
                put(&m, sizeof m);
                return true;
            }
            case MsgGetAlertRecipient: {
                AlertRecipient a{};
                // The first four bytes, the alert index and the recipient entry, are copied back
                // as sent.
                std::memcpy(&a, p, 4);
                // operator[] adds an empty name list for an unknown alert, so any entry there
                // comes back with a blank name.
                const auto& names = Names[index];
                if (a.EntryIndex >= 0 && static_cast<std::size_t>(a.EntryIndex) < names.size())
                    std::memcpy(a.UserName, names[static_cast<std::size_t>(a.EntryIndex)].c_str(),
                                names[static_cast<std::size_t>(a.EntryIndex)].size());
                put(&a, sizeof a);
                return true;
            }
            case MsgGetUserCount: {
                const auto n = static_cast<std::uint16_t>(Users.size());
                put(&n, sizeof n);
                return true;
            }
            case MsgGetUser: {
                UserEntry u{};
                u.EntryIndex = index;
                if (index < Users.size())
                    std::strncpy(u.UserName, Users[index].c_str(), sizeof u.UserName - 1);
                put(&u, sizeof u);
                return true;
            }
            case MsgGetUpsSettings: put(&Ups, sizeof Ups); return true;
            default: r.Status = 0; return true;  // writes and tests succeed
        }
    }
};

// Global so that the Responder lambda, which captures nothing, can reach it; SetUp resets it for
// each test.
FakeAlerts g_fake;

class AlertSequenceTest : public AlertStoreTest {
protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        g_fake = FakeAlerts{};
        g_Script.Responder = [](const SentFrame& f, ScriptedReply& r) {
            return g_fake.Answer(f, r);
        };
        // Both nodes are added with MsgGetAlert in their list. A node added later with an empty
        // list is never asked at all.
        AddNode(0, "10.77.0.2", 0, {MsgGetAlert});
        AddNode(1, "10.77.0.3", 0, {MsgGetAlert});
        // A turn number no test reaches, so nothing is cancelled unless a test lowers it.
        g_Script.CancelOnTurn = 1000000;
    }

    // Types sent, with the alert index for the alert requests.
    static std::vector<std::string> Wire() {
        std::vector<std::string> out;
        for (const SentFrame& f : g_Script.Sent) {
            std::string s = std::to_string(f.Msg.Type);
            const int t = f.Msg.Type;
            // Alert requests are the types from MsgGetAlert to MsgTestAlertRecipient, and
            // MsgGetUser also carries an index. For example, a recipient read for alert 1, entry 0
            // shows as "56:1.0".
            if ((t >= MsgGetAlert && t <= MsgTestAlertRecipient) || t == MsgGetUser) {
                std::uint16_t index = 0;
                std::memcpy(&index, f.Msg.Payload, sizeof index);
                s += ":" + std::to_string(index);
                if (t == MsgGetAlertRecipient || t == MsgSetAlertRecipient ||
                    t == MsgTestAlertRecipient) {
                    std::int16_t entry = 0;
                    // The entry is signed, so a broadcast test shows as -1.
                    std::memcpy(&entry, f.Msg.Payload + 2, sizeof entry);
                    s += "." + std::to_string(entry);
                }
            }
            out.push_back(s);
        }
        return out;
    }
};

using Seq = std::vector<std::string>;

TEST_F(AlertSequenceTest, ReadingAsksOnlyForWhatIsSwitchedOn) {
    g_fake.Add("Started");
    g_fake.Defs[0].CommandOn = 1;
    g_fake.Commands[0] = "echo $MSGNUM";
    g_fake.Add("Power failure", 2);
    g_fake.Defs[1].ModemOn = 1;
    g_fake.Defs[1].NotifyDelay = 30;
    g_fake.Ports[1] = Port("/dev/ttyS%d", "/dev/ttyS3");
    g_fake.Pagers[1] = "ATDT$RET";
    g_fake.Names[1] = {"zoe", "adam"};
    g_fake.Add("Restored", -1);
    g_fake.Defs[2].EmailOn = 1;
    g_fake.Refused.insert({MsgGetAlertEmail, 2});  // on without a stored text
    g_fake.Users = {"root", "adam", "zoe", "adam"};

    ASSERT_TRUE(ReadAlertConfig(0, 1));
    // Count (67), then three definitions (45), then only what is switched on: alert 0's command
    // (47), alert 1's modem record (53) and its two recipients (56), and alert 2's e-mail (50).
    // Then the user count (61) and four users (62). No UPS settings request (7) follows, because
    // the pager alert already gives the default port.
    EXPECT_EQ(Wire(), (Seq{"67", "45:0", "45:1", "45:2", "47:0", "53:1", "56:1.0", "56:1.1", "50:2",
                           "61", "62:0", "62:1", "62:2", "62:3"}));
    // Every request goes to the node whose alerts are read.
    for (const SentFrame& f : g_Script.Sent) EXPECT_EQ(f.Node, 1);
    ASSERT_EQ(g_AlertStore.Count, 3);
    const AlertEntry* a = g_AlertStore.Alerts;
    EXPECT_STREQ(a[0].CommandText, "echo $MSGNUM");
    EXPECT_STREQ(a[1].PagerText, "ATDT$RET");
    ASSERT_NE(a[1].PagerPort, nullptr);
    EXPECT_STREQ(a[1].PagerPort->PortName, "/dev/ttyS3");
    EXPECT_STREQ(g_DefaultModemPort.PortName, "/dev/ttyS3");
    EXPECT_EQ(a[1].Def.NotifyDelay, 30);
    // Recipient names come back sorted.
    EXPECT_EQ(Texts(a[1].Recipients), (std::vector<std::string>{"adam", "zoe"}));
    EXPECT_EQ(a[2].Def.EmailOn, 1);
    ASSERT_NE(a[2].EmailText, nullptr);
    // The refused e-mail read leaves EmailOn set and a text that is empty but not null.
    EXPECT_STREQ(a[2].EmailText, "");
    EXPECT_EQ(a[2].Def.Recipients, -1);
    // The duplicate user is dropped, so four users read give three entries.
    EXPECT_EQ(Texts(g_AlertStore.Users), (std::vector<std::string>{"adam", "root", "zoe"}));
    EXPECT_EQ(g_AlertStore.UserCount, 3);
    EXPECT_EQ(g_Script.Opened, std::vector<std::string>{"Reading configuration information ..."});
    EXPECT_EQ(g_Script.Closed, 1);
}

TEST_F(AlertSequenceTest, WithoutPagerAlertsTheUpsPortGivesTheDefault) {
    g_fake.Add("Started");
    g_fake.Ups = Port("/dev/ups%d", "/dev/ups0");
    ASSERT_TRUE(ReadAlertConfig(0, 0));
    // With no pager alert, the UPS settings (7) are read last, and their ups0 port gives the tty1a
    // default.
    EXPECT_EQ(Wire(), (Seq{"67", "45:0", "61", "7"}));
    EXPECT_STREQ(g_DefaultModemPort.PortName, "/dev/tty1a");
}

TEST_F(AlertSequenceTest, CountsAboveTheStoreAreCutAndNodesWithoutAlertsAreNotAsked) {
    g_fake.Add("only");
    g_fake.Count = 300;
    ASSERT_TRUE(ReadAlertConfig(0, 0));
    // The claimed 300 is cut to AlertMax. Wire()[AlertMax] is the last definition request because
    // the count request comes first, and it asks for index 255.
    EXPECT_EQ(g_AlertStore.Count, AlertMax);
    EXPECT_EQ(Wire()[AlertMax], "45:255");

    g_Script.Sent.clear();
    g_Script.Answered = 0;
    AddNode(2, "10.77.0.4", 0, {});
    // Node 2 supports no requests, so the read fails before anything is sent.
    EXPECT_FALSE(ReadAlertConfig(2, 2));
    EXPECT_TRUE(g_Script.Sent.empty());
}

TEST_F(AlertSequenceTest, CopyKeepsThisNodesPortPatternAndKnownUsers) {
    // This node: two alerts, users alice and bob, a ttyS pager port.
    Alert(0, "mine 0");
    Alert(1, "mine 1");
    g_AlertStore.Users = ListOf({"alice", "bob"});
    g_AlertStore.UserCount = 2;
    g_DefaultModemPort = Port("/dev/ttyS%d", "/dev/ttyS1");

    // The source: three alerts, a pager on another pattern, a stranger.
    g_fake.Add("theirs 0", 2);
    g_fake.Names[0] = {"mallory", "alice"};
    g_fake.Defs[0].ModemOn = 1;
    g_fake.Ports[0] = Port("/dev/tty%da", "/dev/tty2a");
    g_fake.Pagers[0] = "page";
    g_fake.Add("theirs 1", 1);
    g_fake.Names[1] = {"mallory"};
    g_fake.Defs[1].ModemOn = 1;
    g_fake.Ports[1] = Port("/dev/ttyS%d", "/dev/ttyS0");
    g_fake.Add("theirs 2");

    g_NodeCopyMode = true;
    ASSERT_TRUE(ReadAlertConfig(0, 1));
    // No users or UPS port of the source; only as many alerts as this node has.
    EXPECT_EQ(Wire(), (Seq{"67", "45:0", "45:1", "53:0", "56:0.0", "56:0.1", "53:1", "56:1.0"}));
    ASSERT_EQ(g_AlertStore.Count, 2);
    const AlertEntry* a = g_AlertStore.Alerts;
    EXPECT_STREQ(a[0].Def.MessageText, "theirs 0");
    EXPECT_STREQ(a[0].PagerPort->PortName, "/dev/ttyS1");  // replaced: other pattern
    EXPECT_STREQ(a[1].PagerPort->PortName, "/dev/ttyS0");  // kept: same pattern
    // Recipients this node does not know are dropped, and the count is lowered to the names kept.
    EXPECT_EQ(Texts(a[0].Recipients), (std::vector<std::string>{"alice"}));
    EXPECT_EQ(a[0].Def.Recipients, 1);
    EXPECT_EQ(a[1].Recipients, nullptr);
    EXPECT_EQ(a[1].Def.Recipients, 0);  // nobody left: no broadcast
    EXPECT_EQ(Texts(g_AlertStore.Users), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_STREQ(g_DefaultModemPort.PortName, "/dev/ttyS1");
}

TEST_F(AlertSequenceTest, ACopyThatFailsPartWayLeavesNoActionItDidNotRead) {
    AlertEntry& mine = Alert(0, "mine 0");
    Command(mine, "keep?");
    AlertEntry& other = Alert(1, "mine 1");
    Command(other, "old");
    other.Def.Recipients = 1;
    other.Recipients = ListOf({"bob"});
    g_fake.Add("theirs 0");
    g_fake.Defs[0].CommandOn = 1;
    g_fake.Commands[0] = "new";
    g_fake.Add("theirs 1");
    g_fake.Defs[1].EmailOn = 1;
    g_fake.Defs[1].CommandOn = 1;
    g_fake.Commands[1] = "x";
    // Reading e-mail fails with a file error. The cancel at turn 40 stands for the user giving up
    // on the error shown.
    g_fake.Fail[MsgGetAlertEmail] = StatusFileError;
    g_Script.CancelOnTurn = 40;  // the user gives up on the failure

    g_NodeCopyMode = true;
    EXPECT_FALSE(ReadAlertConfig(0, 1));
    const AlertEntry* a = g_AlertStore.Alerts;
    // Alert 0 was read in full before the failure and keeps the source's command.
    EXPECT_STREQ(a[0].CommandText, "new");
    // Alert 1 ends with every action off and no command or recipients: neither its old values nor
    // the ones partly read survive.
    EXPECT_EQ(a[1].Def.CommandOn + a[1].Def.EmailOn + a[1].Def.ModemOn, 0);
    EXPECT_EQ(a[1].CommandText, nullptr);
    EXPECT_EQ(a[1].Recipients, nullptr);
    EXPECT_EQ(a[1].Def.Recipients, 0);
}

TEST_F(AlertSequenceTest, CancelDuringAReadReleasesTheSlot) {
    g_fake.Add("Started");
    g_Script.Responder = [](const SentFrame& f, ScriptedReply& r) {
        // Definition requests get no answer, so the read waits until the cancel at turn 5.
        return f.Msg.Type != MsgGetAlert && g_fake.Answer(f, r);
    };
    g_Script.CancelOnTurn = 5;
    EXPECT_FALSE(ReadAlertConfig(0, 0));
    EXPECT_EQ(Wire(), (Seq{"67", "45:0"}));
    EXPECT_EQ(g_Script.Closed, 1);
    // The late answer finds no request waiting for it.
    AlertDefinition late{};
    // The slot was released on cancel, so the late answer is not delivered.
    EXPECT_FALSE(Deliver(0, MsgGetAlert, 0, &late, sizeof late));
}

TEST_F(AlertSequenceTest, WritingSendsEachAlertThenCommits) {
    AlertEntry& a0 = Alert(0, "Started", 10);
    Command(a0, "echo $MSGNUM");
    a0.Def.EmailOn = 1;
    SetAlertHeapText(&a0.EmailText, "a@x, b@y", AlertTextSize - 1);
    // More recipients counted than names held (a copy skipped one).
    a0.Def.Recipients = 3;
    a0.Recipients = ListOf({"zoe", "adam"});
    AlertEntry& a1 = Alert(1, "Power failure", -1);
    a1.Def.ModemOn = 1;
    SetAlertHeapText(&a1.PagerText, "ATDT", AlertModemTextSize - 1);
    const UpsSettings port = Port("/dev/ttyS%d", "/dev/ttyS2");
    SetAlertPagerPort(a1, &port);
    a1.Def.Recipients = -1;

    ASSERT_TRUE(WriteAlertConfig());
    // For each alert: the definition (46), then only what is switched on. For alert 0 that is the
    // command (48), the e-mail (51) and each recipient name it holds (57). Alert 1 sends its modem
    // record (54) and no recipients because it broadcasts. The commit (59) comes last.
    EXPECT_EQ(Wire(), (Seq{"46:0", "48:0", "51:0", "57:0.0", "57:0.1", "46:1", "54:1", "59"}));
    EXPECT_EQ(g_Script.Opened, std::vector<std::string>{"Writing configuration information ..."});
    const auto& sent = g_Script.Sent;
    AlertDefinition d{};
    std::memcpy(&d, sent[0].Msg.Payload, sizeof d);
    EXPECT_EQ(d.Recipients, 2);  // the names it holds
    EXPECT_EQ(d.NotifyDelay, 10);
    AlertRecipient r{};
    // Frame 4 is the first recipient write, which carries the first name in sorted order.
    std::memcpy(&r, sent[4].Msg.Payload, sizeof r);
    EXPECT_STREQ(r.UserName, "zoe");
    AlertModemRecord m{};
    std::memcpy(&m, sent[6].Msg.Payload, sizeof m);
    EXPECT_STREQ(m.Port.PortName, "/dev/ttyS2");
    EXPECT_STREQ(m.ModemText, "ATDT");
    std::memcpy(&d, sent[5].Msg.Payload, sizeof d);
    EXPECT_EQ(d.Recipients, -1);
    EXPECT_EQ(d.NotifyDelay, -1);

    // A refusal ends the write before the commit.
    g_Script.Sent.clear();
    g_Script.Answered = 0;
    g_fake.Fail[MsgSetAlertEmail] = StatusFileError;
    // The cancel is placed relative to the turns already used, so it falls after the failed write.
    g_Script.CancelOnTurn = g_Script.Turns + 10;
    EXPECT_FALSE(WriteAlertConfig());
    // The e-mail write fails, so no recipients, no second alert and no commit are sent.
    EXPECT_EQ(Wire(), (Seq{"46:0", "48:0", "51:0"}));
}

TEST_F(AlertSequenceTest, TestsGoOnAfterAFailureButBroadcastsStop) {
    Alert(0, "a");
    Alert(1, "b");
    Alert(2, "c");
    g_AlertStore.Users = ListOf({"alice", "bob"});
    g_fake.Refused.insert({MsgTestAlertCommand, 0});
    // The failure stays shown until the user presses Cancel; the next alert
    // is tested all the same.
    g_Script.CancelOnTurn = 3;
    SendTestAlertCommand(Select({0, 2}), "echo $MSGNUM");
    // The refused test for alert 0 does not stop the test for alert 2.
    EXPECT_EQ(Wire(), (Seq{"49:0", "49:2"}));
    AlertText t{};
    std::memcpy(&t, g_Script.Sent[1].Msg.Payload, sizeof t);
    EXPECT_STREQ(t.Text, "echo $MSGNUM");

    g_Script.Sent.clear();
    g_Script.Answered = 0;
    g_Script.CancelOnTurn = 1000000;
    // Broadcast: one request per alert with entry -1 and no name.
    SendTestAlertRecipient(Select({1, 2}), true, nullptr, 0);
    EXPECT_EQ(Wire(), (Seq{"58:1.-1", "58:2.-1"}));

    g_Script.Sent.clear();
    g_Script.Answered = 0;
    // Rows pick users by position in the sorted user list, so row 1 is the second name.
    const int rows[] = {1, 0};
    g_fake.Refused.insert({MsgTestAlertRecipient, 1});
    g_Script.CancelOnTurn = g_Script.Turns + 3;
    SendTestAlertRecipient(Select({1, 2}), false, rows, 2);
    EXPECT_EQ(Wire(), (Seq{"58:1.1"}));  // stops at the first failure
    AlertRecipient r{};
    std::memcpy(&r, g_Script.Sent[0].Msg.Payload, sizeof r);
    EXPECT_STREQ(r.UserName, "bob");
}

TEST_F(AlertSequenceTest, DefaultsReleaseTheStoreAndReadItBack) {
    AlertEntry& a = Alert(0, "old");
    Command(a, "old command");
    g_fake.Add("default");
    ASSERT_TRUE(SendRestoreAlertDefaults());
    // Restore (60), then a full re-read: count, definition, user count and UPS settings.
    EXPECT_EQ(Wire(), (Seq{"60", "67", "45:0", "61", "7"}));
    EXPECT_STREQ(g_AlertStore.Alerts[0].Def.MessageText, "default");
    EXPECT_EQ(g_AlertStore.Alerts[0].CommandText, nullptr);

    g_Script.Sent.clear();
    g_Script.Answered = 0;
    Command(g_AlertStore.Alerts[0], "again");
    g_fake.Fail[MsgRestoreAlertDefaults] = StatusFileError;
    g_Script.CancelOnTurn = g_Script.Turns + 3;
    EXPECT_FALSE(SendRestoreAlertDefaults());
    EXPECT_EQ(Wire(), (Seq{"60"}));
    // Even a failed restore releases the store's heap texts.
    EXPECT_EQ(g_AlertStore.Alerts[0].CommandText, nullptr);
}

}  // namespace
}  // namespace kvx
