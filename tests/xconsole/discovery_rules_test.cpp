// Finding monitors without a display: the networks file and the network
// list, answers taken into the node table, the sorts, the node rows and
// their texts, and the "Building Node List" dialog's texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"

using namespace kvx;

namespace {

// The network database as the tests see it: "office" is 192.168.7.
bool FakeLookup(const char* name, unsigned long* number) {
    if (std::strcmp(name, "office") == 0) {
        *number = 0xC0A80700;
        return true;
    }
    if (std::strcmp(name, "default") == 0) {
        *number = 0;
        return true;
    }
    return false;
}

class NetworkListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConsoleSettings();
        SetNetworkLookup(FakeLookup);
        ClearNetworkList();
        g_Net = NetState{};
    }
    void TearDown() override {
        SetNetworkLookup(nullptr);
        g_Net = NetState{};
        if (!path_.empty()) std::remove(path_.c_str());
    }
    // This host as two interfaces and the wildcard entry.
    void TwoInterfaces() {
        for (const char* a : {"10.77.0.1", "192.168.5.1"}) AddLocalAddress(a);
        AddLocalAddress(nullptr);
        for (int i = 0; i < g_Net.AddressCount; ++i)
            GetNetworkPrefix(g_Net.Addresses[i], g_Net.Prefixes[i]);
    }
    std::string WriteFile(const std::string& text) {
        char name[] = "/tmp/kvxnetsXXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path_ = name;
        std::FILE* f = std::fopen(name, "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path_;
    }
    std::vector<std::string> Entries() {
        std::vector<std::string> out;
        for (int i = 0; i < g_Networks.Count; ++i)
            out.push_back(std::string(g_Networks.Entries[i].Address) + "=" +
                          g_Networks.Entries[i].Name);
        return out;
    }
    std::string path_;
};

// Each case feeds one line to the parser: '#' starts a comment, tabs separate like spaces, words
// after the address are ignored, and a lone name is resolved through FakeLookup. The
// 31/32-character pair pins the longest name and address text that are still accepted.
TEST_F(NetworkListTest, NetworksFileLines) {
    const std::string w31(31, 'w'), w32(32, 'w');
    struct Case {
        std::string Line;
        bool Gives;
        std::string Address, Name;
    } cases[] = {
        {"lab 10.1.2 # the lab", true, "10.1.2", "lab"},
        {"lab\t10.1.2\textra words", true, "10.1.2", "lab"},
        {"# lab 10.1.2", false, "", ""},
        {" \t ", false, "", ""},
        {"", false, "", ""},
        {"office", true, "192.168.7", "office"},
        {"office # known to the database", true, "192.168.7", "office"},
        {"nowhere", false, "", ""},
        {"default", false, "", ""},  // network 0 leaves no address
        {w31 + " 10.9", true, "10.9", w31},
        {w32 + " 10.9", false, "", ""},
        {"far " + w32, false, "", ""},
    };
    for (const Case& c : cases) {
        char address[NetworkTextSize], name[NetworkTextSize];
        EXPECT_EQ(ParseNetworksLine(c.Line.c_str(), address, name), c.Gives) << c.Line;
        // Rejected lines expect both outputs empty, so the parser must clear them even when it
        // returns false.
        EXPECT_EQ(address, c.Address) << c.Line;
        EXPECT_EQ(name, c.Name) << c.Line;
    }
}

// The first group fills the low bytes and keeps only the non-zero leading parts. The second fills
// the high bytes and drops trailing zero bytes, yet 0xC0A80000 still gives three parts
// ("192.168.0") while 0xAC100000 gives two. Zero gives empty text.
TEST_F(NetworkListTest, NetworkNumbersLoseTheirLeadingZeroParts) {
    char text[NetworkTextSize];
    for (const auto& [number, want] : std::vector<std::pair<unsigned long, std::string>>{
             {10, "10"},
             {0x0A4D00, "10.77.0"},
             {0xAC10, "172.16"},
             {0xC0A801, "192.168.1"},
             {0xC0A800, "192.168.0"},
             // The same networks as resolvers that put the number first give them.
             {0x0A000000, "10"},
             {0x0A4D0000, "10.77"},
             {0x0A4E0100, "10.78.1"},
             {0xC0A80000, "192.168.0"},
             {0xAC100000, "172.16"},
             {0, ""}}) {
        NetworkNumberText(number, text);
        EXPECT_EQ(text, want);
    }
}

// 'ok' is exactly 254 characters before its newline. The final 600 'z' run has no newline, so end
// of file must also end the skipping without adding an entry.
TEST_F(NetworkListTest, OverLongLinesAreSkippedToTheirEnd) {
    // A 254-character line is read; a longer one, whose tail looks like an
    // entry of its own, is skipped whole.
    std::string ok = "edge 10.5.5 #";
    // Pads the line with 'x' after the comment sign so it totals 254 characters.
    ok += std::string(254 - ok.size(), 'x');
    std::string tooLong = "long 10.6.6 #" + std::string(300, 'y') + " tail 10.7.7";
    WriteFile(ok + "\n" + tooLong + "\nafter 10.8.8\n" + std::string(600, 'z'));
    std::FILE* f = std::fopen(path_.c_str(), "r");
    ReadNetworksFile(f);
    std::fclose(f);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"10.5.5=edge", "10.8.8=after"}));
}

// This host's networks come first with empty names. A file line for an address already listed is
// dropped, so "mine" never names 192.168.5, and "lab2" loses to "lab".
TEST_F(NetworkListTest, LocalNetworksFirstThenTheFileWithoutDuplicates) {
    TwoInterfaces();
    CopyText(g_Settings.NetworksFile, sizeof g_Settings.NetworksFile,
             WriteFile("mine 192.168.5\nlab 10.1.2\nlab2 10.1.2\n").c_str());
    LoadNetworksFile();
    // The wildcard entry is no network.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"10=", "192.168.5=", "10.1.2=lab"}));
    EXPECT_TRUE(IsLocalNetwork(0));
    EXPECT_TRUE(IsLocalNetwork(1));
    EXPECT_FALSE(IsLocalNetwork(2));
    EXPECT_EQ(FindNetwork("10.1.2"), 2);
    // Lookup needs the whole address text; a shorter prefix of "10.1.2" finds nothing.
    EXPECT_EQ(FindNetwork("10.1"), -1);

    // A file that cannot be opened leaves this host's networks.
    CopyText(g_Settings.NetworksFile, sizeof g_Settings.NetworksFile, "/nonexistent/networks");
    LoadNetworksFile();
    // The local networks survive a failed open, so the count stays at the two interfaces.
    EXPECT_EQ(g_Networks.Count, 2);

    g_Settings.StandAlone = true;
    LoadNetworksFile();
    // Stand-alone mode drops the local networks too.
    EXPECT_EQ(g_Networks.Count, 0);
}

// Addresses run from 10.200 down to 10.72, so i = 128 gives "10.72", the one that must be refused.
TEST_F(NetworkListTest, ListHoldsAtMost128AndSortsByAddressText) {
    for (int i = 0; i < MaxNetworks + 1; ++i)
        EXPECT_EQ(AddNetwork(("10." + std::to_string(200 - i)).c_str(), nullptr), i < MaxNetworks);
    EXPECT_EQ(g_Networks.Count, MaxNetworks);
    EXPECT_EQ(FindNetwork("10.72"), -1);  // the 129th
    ClearNetworkList();
    AddNetwork("192.168.1", "b");
    AddNetwork("10.77.0", "a");
    AddNetwork("172.16", nullptr);
    // A repeated address is refused and the first name "a" stays.
    AddNetwork("10.77.0", "again");
    // Each pass reports whether it moved anything, so looping until false leaves the list fully
    // sorted by address text.
    while (SortNetworkPass()) {
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"10.77.0=a", "172.16=", "192.168.1=b"}));
}

// ---- Nodes -----------------------------------------------------------------------

SystemInfo Info(const char* name, const char* address, int role = RoleStandAlone,
                const char* controller = "") {
    // Zeroing first leaves every unset field and byte zero, as in a real answer.
    SystemInfo info;
    std::memset(&info, 0, sizeof info);
    CopyText(info.NodeName, sizeof info.NodeName, name);
    CopyText(info.NetworkAddressText, sizeof info.NetworkAddressText, address);
    CopyText(info.ControllerAddressText, sizeof info.ControllerAddressText, controller);
    info.NodeRole = static_cast<std::uint8_t>(role);
    return info;
}

AddResult Add(const SystemInfo& info, int seconds = 0) {
    // The struct's bytes stand as the received answer; 'seconds' becomes that node's ReplySeconds.
    return AddAnswerNode(reinterpret_cast<const std::uint8_t*>(&info), seconds);
}

class NodeListTest : public ::testing::Test {
protected:
    // The node table, network list, build state and chosen network are globals shared by every
    // test, so each test starts from a reset and frees the table on the way out.
    void SetUp() override {
        ResetConsoleSettings();
        FreeNodeTable();
        ClearNetworkList();
        g_Net = NetState{};
        g_Build = BuildState{false, -1, 0, false, 0};
        // Choice 0 is the "All" row, which filters no node out.
        g_ChosenNetwork = 0;
    }
    void TearDown() override {
        FreeNodeTable();
        g_Net = NetState{};
    }
    // Each node appears as "name/reply seconds", so a test can check order, identity and which
    // answer was kept.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (int i = 0; i < g_Nodes.Count; ++i)
            out.push_back(std::string(g_Nodes.Records[i]->NodeName) + "/" +
                          std::to_string(g_Nodes.ReplySeconds[i]));
        return out;
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        char line[128];
        for (int r = 0; r < g_NodeRows.Count; ++r) {
            FormatNodeLine(line, sizeof line, g_NodeRows.Rows[r]);
            out.push_back(line);
        }
        return out;
    }
};

// Nodes are keyed by address, not name: a second answer from a known address returns KnownNode and
// keeps the first reply time (alpha/0, not alpha/1). An empty or unparsable address is refused
// outright.
TEST_F(NodeListTest, OneNodePerAddressSortedByNameWithTheirReplySeconds) {
    EXPECT_EQ(Add(Info("delta", "10.77.0.4"), 3), AddedNode);
    EXPECT_EQ(Add(Info("alpha", "10.77.0.1"), 0), AddedNode);
    // The same interface answering at its second port.
    EXPECT_EQ(Add(Info("alpha", "10.77.0.1"), 1), KnownNode);
    // The same monitor through its second interface is a second node.
    EXPECT_EQ(Add(Info("alpha", "192.168.5.1"), 2), AddedNode);
    EXPECT_EQ(Add(Info("Zulu", "10.77.0.9"), 5), AddedNode);
    EXPECT_EQ(Add(Info("noaddress", ""), 5), UnusableNode);
    EXPECT_EQ(Add(Info("badaddress", "10.77.0.999"), 5), UnusableNode);
    while (SortNodePass()) {
    }
    // Byte-wise: capitals first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Zulu/5", "alpha/0", "alpha/2", "delta/3"}));
    EXPECT_EQ(FindNodeByAddress("192.168.5.1"), 2);
    // Address lookup also needs the whole text.
    EXPECT_EQ(FindNodeByAddress("10.77.0"), -1);
}

// The name and group fields arrive filled to the last byte with no terminator. The stored copies
// keep one byte less so they stay terminated.
TEST_F(NodeListTest, AnswerTextsAreTerminatedAndReusedRecordsCleared) {
    SystemInfo long_ = Info("", "10.1.1.1");
    std::memset(long_.NodeName, 'n', sizeof long_.NodeName);
    std::memset(long_.GroupNameField, 'g', sizeof long_.GroupNameField);
    ASSERT_EQ(Add(long_), AddedNode);
    EXPECT_EQ(std::strlen(g_Nodes.Records[0]->NodeName), sizeof long_.NodeName - 1);
    EXPECT_EQ(std::strlen(g_Nodes.Records[0]->GroupNameField), sizeof long_.GroupNameField - 1);
    ClearNodeRecords();
    ASSERT_EQ(Add(Info("short", "10.1.1.2")), AddedNode);
    EXPECT_STREQ(g_Nodes.Records[0]->NodeName, "short");
    // A record reused after ClearNodeRecords must not show the old 'g' bytes.
    EXPECT_STREQ(g_Nodes.Records[0]->GroupNameField, "");
}

// Raising Count to MaxNodes fakes a full table without adding real records.
TEST_F(NodeListTest, FullTableSetsTheOverflow) {
    ASSERT_EQ(Add(Info("first", "10.1.1.1")), AddedNode);
    g_Nodes.Count = MaxNodes;  // the rest of the table as if filled
    EXPECT_EQ(Add(Info("more", "10.1.1.2")), TableFull);
    EXPECT_TRUE(g_Build.Overflow);
    // A known address is still recognised when the table is full, so the duplicate check comes
    // before the capacity check.
    EXPECT_EQ(Add(Info("first", "10.1.1.1")), KnownNode);
    // Puts Count back to the one real record before TearDown frees the table.
    g_Nodes.Count = 1;
}

TEST_F(NodeListTest, RowsListControllersWithTheirMembers) {
    AddLocalAddress("10.0.0.2");
    Add(Info("m1", "10.0.0.5", RoleMember, "10.0.0.1"));
    Add(Info("solo", "10.0.0.2"));
    Add(Info("ctl", "10.0.0.1", RoleController));
    Add(Info("stray", "10.0.0.7", RoleMember, "10.0.0.99"));
    Add(Info("m3", "10.0.0.6", RoleMember, "10.0.0.1"));
    FillNodeRows();
    // A member follows its controller indented with '+'. "stray" names a controller that never
    // answered, so it gets no row.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"* solo 10.0.0.2", "  ctl 10.0.0.1",
                                                "    +m1 10.0.0.5", "    +m3 10.0.0.6"}));
    // A member's row selects its controller's.
    EXPECT_EQ(SelectableRow(3), 1);
    EXPECT_EQ(SelectableRow(2), 1);
    EXPECT_EQ(SelectableRow(0), 0);
    // Row 4 is past the four rows, so nothing can be selected there.
    EXPECT_EQ(SelectableRow(4), -1);

    // Monitors send their network text empty: a network filters them all
    // out, except the entry with the empty address a direct contact adds.
    AddNetwork("10.0.0", nullptr);
    AddNetwork("", nullptr);
    // Choice n filters by network entry n - 1: choice 1 is "10.0.0", which no node's empty network
    // text matches. Choice 2 is the empty entry, which matches all four.
    g_ChosenNetwork = 1;
    FillNodeRows();
    EXPECT_EQ(g_NodeRows.Count, 0);
    g_ChosenNetwork = 2;
    FillNodeRows();
    EXPECT_EQ(g_NodeRows.Count, 4);
}

// Only the first interface gets a prefix, so 192.168.5 is the one marked local. The wildcard entry
// gets none.
TEST_F(NodeListTest, NetworkRows) {
    AddLocalAddress("192.168.5.1");
    AddLocalAddress(nullptr);
    GetNetworkPrefix(g_Net.Addresses[0], g_Net.Prefixes[0]);
    AddNetwork("192.168.5", nullptr);
    AddNetwork("10.1.2", "lab");
    char row[96];
    FormatNetworkRow(row, sizeof row, 0);
    EXPECT_STREQ(row, "      All       ");
    FormatNetworkRow(row, sizeof row, 1);
    // A network with no name still ends in the space that would come before the name.
    EXPECT_STREQ(row, "* 192.168.5 ");
    FormatNetworkRow(row, sizeof row, 2);
    EXPECT_STREQ(row, "  10.1.2 lab");
    FormatNetworkRow(row, sizeof row, 3);
    // An index past the list gives empty text rather than a stale row.
    EXPECT_STREQ(row, "");
}

// The time left is the deadline minus now: 1000 - 941 = 59 seconds, shown as "00:59". At 1005 the
// deadline has passed and the text shows "00:00" rather than a negative time.
TEST_F(NodeListTest, PollingDialogTexts) {
    char first[96], second[96];
    g_Build.Deadline = 1000;
    Add(Info("a", "10.1.1.1"));
    Add(Info("b", "10.1.1.2"));
    FormatPollingTexts(941, first, sizeof first, second, sizeof second);
    EXPECT_STREQ(first, "Polling Network for Power Monitors.  Time Left: 00:59 ");
    EXPECT_STREQ(second, "Keelvolt Power Monitors Found : 2");
    FormatPollingTexts(1005, first, sizeof first, second, sizeof second);
    EXPECT_STREQ(first, "Polling Network for Power Monitors.  Time Left: 00:00 ");
    // Phase -1 switches the first text to the sorting message, padded with 16 spaces.
    g_Build.DiscoveryPhase = -1;
    FormatPollingTexts(1005, first, sizeof first, second, sizeof second);
    EXPECT_EQ(std::string(first), "Sorting Node List ...." + std::string(16, ' '));

    // Once a group poll slot is set, the texts turn to group polling. These percentages fit slot ×
    // 100 / 64 rounded down, e.g. 7 × 100 / 64 = 10.9, shown as 10.
    const std::pair<int, const char*> group[] = {{0, "UPS Group Polling is  0% Complete"},
                                                 {3, "UPS Group Polling is  4% Complete"},
                                                 {7, "UPS Group Polling is 10% Complete"},
                                                 {63, "UPS Group Polling is 98% Complete"}};
    for (const auto& [slot, want] : group) {
        g_Build.GroupPollIndex = slot;
        FormatPollingTexts(1005, first, sizeof first, second, sizeof second);
        EXPECT_STREQ(first, "UPS Group Members Found: 1");  // the controller is no member
        EXPECT_STREQ(second, want);
    }
}

// An answer counts as whole only with exactly MsgSize bytes, the mark, the expected type and
// status 0. Each of these is broken in turn and then restored.
TEST(GroupRules, AnswersMemberRecordsAndRedirects) {
    Received d;
    d.Raw.assign(MsgSize, 0);
    d.Mark = MsgMark;
    d.Type = MsgGetMember;
    EXPECT_TRUE(IsWholeAnswer(d, MsgGetMember));
    EXPECT_FALSE(IsWholeAnswer(d, MsgSystemInfo));
    d.Status = 1;
    EXPECT_FALSE(IsWholeAnswer(d, MsgGetMember));
    d.Status = 0;
    d.Raw.resize(MsgSize - 1);
    EXPECT_FALSE(IsWholeAnswer(d, MsgGetMember));
    d.Raw.resize(MsgSize);
    d.Mark = 0;
    EXPECT_FALSE(IsWholeAnswer(d, MsgGetMember));

    MemberRecord wire;
    // Filling with 'x' leaves the address and port unterminated, so taking the record must shorten
    // each by one byte.
    std::memset(&wire, 'x', sizeof wire);
    wire.InUse = 1;
    MemberRecord taken;
    EXPECT_TRUE(TakeMemberRecord(reinterpret_cast<const std::uint8_t*>(&wire), taken));
    EXPECT_EQ(std::strlen(taken.Address), sizeof taken.Address - 1);
    EXPECT_EQ(std::strlen(taken.Port), sizeof taken.Port - 1);
    wire.InUse = 0;
    // A record whose InUse is 0 is refused.
    EXPECT_FALSE(TakeMemberRecord(reinterpret_cast<const std::uint8_t*>(&wire), taken));

    // Two members naming each other end at the first repeat; a longer chain
    // ends after four redirects.
    HopTrail loop{};
    EXPECT_TRUE(NoteHop(loop, "10.0.0.5"));
    EXPECT_TRUE(NoteHop(loop, "10.0.0.6"));
    EXPECT_FALSE(NoteHop(loop, "10.0.0.5"));
    HopTrail chain{};
    // MaxMemberHops + 1 distinct addresses are all accepted before the next one is refused.
    for (int i = 0; i <= MaxMemberHops; ++i)
        EXPECT_TRUE(NoteHop(chain, ("10.0.1." + std::to_string(i)).c_str()));
    EXPECT_FALSE(NoteHop(chain, "10.0.1.99"));
}

}  // namespace
