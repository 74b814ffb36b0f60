// A UPS group's unload and shutdown in the real console on Xvfb (inside
// kvx-isolate): the controller and its members are fake monitors on the
// peer host beta, which answer the group's requests as the test sets and
// note what they were sent. The console contacts the controller by address
// and takes its members from it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_utils.h"
#include "common/message_codec.h"
#include "tests/support/install_fixture.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// The console's access code, passed to it with -a.
constexpr const char* kCode = "demo";
constexpr int kStartMs = StepMs;  // a console or monitor coming up
const std::string kController = "10.78.1.10";

// One fake node: its system information, its member table, the lead it reports, its reply status
// and its socket on beta.
struct FakeNode {
    SystemInfo Info{};
    std::vector<MemberRecord> Members;
    std::uint16_t DownSeconds = 0;
    std::uint8_t PowerStatus = 0;  // the answer to 29-31 and 34
    DatagramSocket Sock;
};

// One request as a fake received it: the receiving node's name, the message type and the first 56
// payload bytes.
struct Seen {
    std::string Node;
    int Type;
    std::vector<std::uint8_t> Payload;
};

// The fake group, answered from one thread until stopped.
class FakeGroup {
public:
    ~FakeGroup() { Stop(); }
    // Nodes are held by unique_ptr, so the returned reference stays valid as more nodes are added.
    // Add must finish before Start, because Run walks nodes_ without the lock. Role 2 nodes name
    // kController as their controller. SupportedTypes starts all zero from Info{}, so each node
    // advertises only the six types set below.
    FakeNode& Add(PeerHost& peer, const std::string& name, const std::string& address, int role) {
        auto n = std::make_unique<FakeNode>();
        SystemInfo& info = n->Info;
        std::strncpy(info.NodeName, name.c_str(), sizeof info.NodeName - 1);
        std::strncpy(info.NetworkAddressText, address.c_str(), sizeof info.NetworkAddressText - 1);
        if (role == 2) std::strcpy(info.ControllerAddressText, kController.c_str());
        std::strcpy(info.PortText, "3069");
        info.AlwaysOne = 1;
        info.NodeRole = static_cast<std::uint8_t>(role);
        info.AuthorisedFlag = 1;
        for (const int t : {MsgGetShutdownTiming, MsgGetShutdownLead, MsgReboot, MsgTimedShutdown,
                            MsgPermanentShutdown, MsgUnloadMonitor})
            info.SupportedTypes[t] = 1;
        // A failure to open the address is recorded, but the node is still added.
        EXPECT_EQ(peer.OpenUdp(n->Sock, address, 3069), 0) << address;
        nodes_.push_back(std::move(n));
        return *nodes_.back();
    }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    // Safe to call twice; the destructor calls it again, and join runs only while the thread is
    // joinable.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The requests of one type, in the order they came.
    std::vector<Seen> Requests(int type) {
        // seen_ is appended to by the Run thread, so the copy is taken under the lock.
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            if (s.Type == type) out.push_back(s);
        return out;
    }
    // The receiving node's names for one type, in arrival order.
    std::vector<std::string> Nodes(int type) {
        std::vector<std::string> out;
        for (const Seen& s : Requests(type)) out.push_back(s.Node);
        return out;
    }

private:
    // Answers with the request's own type and the given status; a null payload leaves the payload
    // all zero. SwapMessage is applied just before sending, as Run applies it right after receipt.
    static void Send(FakeNode& n, const Received& r, const void* payload, std::size_t size,
                     std::uint8_t status) {
        MonitorMsg m;
        std::memset(&m, 0, sizeof m);
        m.Mark = MsgMark;
        m.Status = status;
        m.Type = r.Type;
        if (payload) std::memcpy(m.Payload, payload, size);
        SwapMessage(&m);
        SendBytes(n.Sock, UdpEndpoint(r.FromAddress, r.FromPort), &m, sizeof m);
    }
    void Reply(FakeNode& n, const Received& r) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Only the first 56 payload bytes are kept; the unload test reads the access code from
            // their start.
            seen_.push_back({n.Info.NodeName, r.Type, {r.Payload.begin(), r.Payload.begin() + 56}});
        }
        switch (r.Type) {
            case MsgSystemInfo: Send(n, r, &n.Info, sizeof n.Info, 0); break;
            case MsgGetMember: {
                MemberRecord rec;
                std::memset(&rec, 0, sizeof rec);
                // The slot is the first two payload bytes, low byte first, so bytes 1, 0 give slot
                // 1. A slot past the table but below 64 gets an empty record with status 0; 64 and
                // up get status 3. Slot is filled in either way.
                const auto slot = static_cast<std::uint16_t>(r.Payload[0] | (r.Payload[1] << 8));
                if (slot < n.Members.size()) rec = n.Members[slot];
                rec.Slot = slot;
                Send(n, r, &rec, sizeof rec, slot < 64 ? 0 : 3);
                break;
            }
            case MsgGetShutdownTiming: {
                // Every node gives the same fixed timing pair, 5 and 2.
                ShutdownTiming t{5, 2};
                Send(n, r, &t, sizeof t, 0);
                break;
            }
            case MsgGetShutdownLead: Send(n, r, &n.DownSeconds, sizeof n.DownSeconds, 0); break;
            case MsgReboot:
            case MsgTimedShutdown:
            case MsgPermanentShutdown:
            // Shutdown, reboot and unload requests get no payload, only the node's PowerStatus.
            case MsgUnloadMonitor: Send(n, r, nullptr, 0, n.PowerStatus); break;
            // Any other type gets an empty answer with status 0.
            default: Send(n, r, nullptr, 0, 0); break;
        }
    }
    // Reads every node's socket without blocking and drains each one before moving on. It sleeps 5
    // ms only when no socket had anything, and stop_ is checked once per pass.
    void Run() {
        while (!stop_) {
            bool any = false;
            for (auto& n : nodes_) {
                Received r;
                while (ReceiveAny(n->Sock, r, 0)) {
                    any = true;
                    // Only 512-byte datagrams that carry the mark are answered; anything else is
                    // read and dropped.
                    if (r.Raw.size() == 512 && r.Mark == MsgMark) {
                        MonitorMsg m;
                        std::memcpy(&m, r.Raw.data(), sizeof m);
                        SwapMessage(&m);
                        // r.Payload is replaced with the payload as it stands after SwapMessage,
                        // so Reply sees the converted values.
                        std::memcpy(r.Payload.data(), m.Payload, PayloadSize);
                        Reply(*n, r);
                    }
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::unique_ptr<FakeNode>> nodes_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Seen> seen_;
};

// An in-use member slot on port 3069; the name and address are cut to fit, with room kept for a
// NUL.
MemberRecord Slot(const std::string& name, const std::string& address) {
    MemberRecord m;
    std::memset(&m, 0, sizeof m);
    m.InUse = 1;
    std::strncpy(m.Name, name.c_str(), sizeof m.Name - 1);
    std::strncpy(m.Address, address.c_str(), sizeof m.Address - 1);
    std::strcpy(m.Port, "3069");
    return m;
}

class GroupDialogs : public ::testing::Test {
protected:
    // Builds beta with .10 to .12 of 10.78.1 added, for the controller and the members "one" and
    // "two". The controller lists both members and reports a 90-second lead; each member reports 3
    // seconds.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_TRUE(beta_.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
        ASSERT_TRUE(beta_.AddAddresses("10.78.1", 10, 12));
        FakeNode& ctl = fakes_.Add(beta_, "controller", kController, 1);
        ctl.Members = {Slot("one", "10.78.1.11"), Slot("two", "10.78.1.12")};
        ctl.DownSeconds = 90;
        fakes_.Add(beta_, "one", "10.78.1.11", 2).DownSeconds = 3;
        // two_ is kept so that a test can change its answers before StartConsoleOnGroup.
        two_ = &fakes_.Add(beta_, "two", "10.78.1.12", 2);
        two_->DownSeconds = 3;
    }
    // The fakes start answering before the X server and the console start. The helper then waits
    // for the trace's group end within kStartMs, and for ready.
    void StartConsoleOnGroup() {
        fakes_.Start();
        ASSERT_EQ(StartXServer(x_), 0) << RigStderr(x_.Proc);
        const std::string env = MakeConsoleDriver(driver_);
        ASSERT_FALSE(env.empty());
        ASSERT_EQ(StartConsole(x_, {"-a", kCode, kController}, c_, "group", {env}), 0);
        ASSERT_TRUE(WaitTrace(c_, "group", "end", kStartMs)) << RigStderr(c_.Proc);
        ASSERT_TRUE(WaitTrace(c_, "ready", "", 10000));
    }
    // Sends one driver command and waits up to 15 s. A missing answer or a return code other than
    // wantRc fails the test, but the text is still returned.
    std::string Do(const std::string& command, int wantRc = 0) {
        const DriverReply reply = Drive(driver_, c_, command, 15000);
        EXPECT_TRUE(reply.Answered) << command << "\n" << RigStderr(c_.Proc);
        EXPECT_EQ(reply.Rc, wantRc) << command << " -> " << reply.Text;
        return reply.Text;
    }
    // The trace length, used as a starting index so that later waits match only events recorded
    // after it.
    int TraceSize() { return static_cast<int>(ReadTrace(c_).size()); }
    bool WaitEvent(const std::string& event, const std::string& part, int from,
                   int timeoutMs = 20000) {
        return WaitFor([&] { return FindTrace(ReadTrace(c_), event, part, from) >= 0; }, timeoutMs,
                       100);
    }
    // Opens a dialog through its menu command id and waits for that dialog's dialog-open trace.
    void OpenDialog(int command, int dialog) {
        const int from = TraceSize();
        Do("menu " + std::to_string(command));
        ASSERT_TRUE(WaitEvent("dialog-open", std::to_string(dialog), from))
            << ReadFileText(c_.TracePath);
    }
    // The press is sent without waiting, because the message box it raises holds back its reply.
    // The box is answered first, and the press's reply is collected afterwards.
    void PressAndAnswer(int button, const std::string& answer, const std::string& boxPart) {
        const int from = TraceSize();
        const int seq = SendDriverCommand(driver_, "press " + std::to_string(button));
        ASSERT_GE(seq, 0);
        ASSERT_TRUE(WaitEvent("box", boxPart, from)) << ReadFileText(c_.TracePath);
        Do("box " + answer);
        EXPECT_TRUE(WaitDriverReply(c_, seq, 30000).Answered);
    }
    // The selection of list 2901 as GetSelectedRowCount reports it.
    std::string Selected() { return Do("call GetSelectedRowCount 2901"); }
    // Fails the test if the console's stderr holds a sanitizer or runtime-error report.
    void ExpectCleanStderr() {
        const std::string err = RigStderr(c_.Proc);
        EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }

    PeerHost beta_;
    FakeGroup fakes_;
    FakeNode* two_ = nullptr;
    XServer x_;
    ConsoleDriver driver_;
    ConsoleProcess c_;
};

TEST_F(GroupDialogs, UnloadListSelectsTheWholeGroupWithItsController) {
    ASSERT_NO_FATAL_FAILURE(StartConsoleOnGroup());
    ASSERT_NO_FATAL_FAILURE(OpenDialog(61, 2900));
    const std::string list = Do("read 2901");
    // The controller comes first and the members follow it, each marked with '+'.
    EXPECT_NE(list.find("|controller,  +one,  +two"), std::string::npos) << list;

    // Nothing chosen: the box, and the dialog stays.
    int from = TraceSize();
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(2902, "ok",
                                           "You have not identified any nodes to unload."));
    // No dialog-close for 2900 may appear after the box.
    EXPECT_LT(FindTrace(ReadTrace(c_), "dialog-close", "2900", from), 0);

    // A member alone, then the controller too: everyone.
    Do("set 2901 2");
    EXPECT_EQ(Selected(), "1 3");
    Do("set 2901 0");
    // After the member alone gave "1 3", choosing the controller row widens the selection to the
    // whole group.
    EXPECT_EQ(Selected(), "3 1 2 3");
    Screenshot(x_, "group-unload-2900");
    // No to the question keeps the dialog; Cancel sends nothing.
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(2902, "cancel", "terminate all nodes selected"));
    from = TraceSize();
    Do("press 2903");
    ASSERT_TRUE(WaitEvent("dialog-close", "2900", from));
    // Neither the declined question nor Cancel sends any unload.
    EXPECT_TRUE(fakes_.Requests(MsgUnloadMonitor).empty());

    // A member only: it alone is unloaded, the controller stays current.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(61, 2900));
    Do("set 2901 2");
    from = TraceSize();
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(2902, "ok", "terminate all nodes selected"));
    // Waits for the console's wait trace for type 34 before checking what the fakes received.
    ASSERT_TRUE(WaitEvent("wait", "type=34", from));
    EXPECT_EQ(fakes_.Nodes(MsgUnloadMonitor), std::vector<std::string>{"two"});
    // Unloading a member alone leaves the current node selected: no "select -1" appears.
    EXPECT_LT(FindTrace(ReadTrace(c_), "select", "-1", from), 0);

    // The controller: the whole group in list order, then no node.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(61, 2900));
    Do("set 2901 0");
    from = TraceSize();
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(2902, "ok", "terminate all nodes selected"));
    ASSERT_TRUE(WaitEvent("select", "-1", from));
    // The fakes keep every request, so the "two" from the earlier member-only unload comes first,
    // followed by the whole group in list order.
    EXPECT_EQ(fakes_.Nodes(MsgUnloadMonitor),
              (std::vector<std::string>{"two", "controller", "one", "two"}));
    // Each carried the console's code (scrambled, as it rests), the same.
    const std::vector<Seen> unloads = fakes_.Requests(MsgUnloadMonitor);
    // Every unload must carry the same nonzero first AccessCodeSize payload bytes.
    const std::vector<std::uint8_t> code(unloads[0].Payload.begin(),
                                         unloads[0].Payload.begin() + AccessCodeSize);
    EXPECT_NE(code, std::vector<std::uint8_t>(AccessCodeSize, 0));
    for (const Seen& s : unloads)
        EXPECT_EQ(std::vector<std::uint8_t>(s.Payload.begin(), s.Payload.begin() + AccessCodeSize),
                  code)
            << s.Node;
    ExpectCleanStderr();
}

TEST_F(GroupDialogs, GroupShutdownShowsEachRowToItsEnd) {
    // Set before start, so two's shutdown answer carries StatusAccessDenied, which its row shows
    // as a code violation.
    two_->PowerStatus = StatusAccessDenied;
    ASSERT_NO_FATAL_FAILURE(StartConsoleOnGroup());
    ASSERT_NO_FATAL_FAILURE(OpenDialog(62, 2000));
    Do("press 2003");
    int from = TraceSize();
    // Sent without waiting, because its reply comes only once the 2102 press below ends the flow.
    const int seq = SendDriverCommand(driver_, "press 2005");
    ASSERT_TRUE(WaitEvent("box", "This will shutdown the selected node!", from));
    Do("box ok");
    ASSERT_TRUE(WaitEvent("dialog-open", "2100", from)) << ReadFileText(c_.TracePath);
    ASSERT_TRUE(WaitEvent("group-shutdown", "done", from)) << ReadFileText(c_.TracePath);
    // The first character of the answer, "1", shows that button 2102 is enabled once the run is
    // done.
    EXPECT_EQ(Do("call IsSensitive 2102").substr(0, 1), "1");
    std::string rows = Do("read 2101");
    EXPECT_NE(rows.find("|controller ... is currently shutting down: completion in 01:"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find("  +two ... UPS access code violation."), std::string::npos) << rows;
    Screenshot(x_, "group-shutdown-2100");
    // A member's three seconds pass: it is down.
    SleepMs(3500);
    Do("call RefreshListRow 2101 1");
    Do("call RefreshListRow 2101 1");
    rows = Do("read 2101");
    EXPECT_NE(rows.find("  +one ... has been shut down."), std::string::npos) << rows;
    // Every node must have received a permanent shutdown, including two, whose answer carried the
    // access-denied status.
    for (const char* node : {"controller", "one", "two"}) {
        bool sent = false;
        for (const Seen& s : fakes_.Requests(MsgPermanentShutdown)) sent = sent || s.Node == node;
        EXPECT_TRUE(sent) << node;
    }
    from = TraceSize();
    Do("press 2102");
    EXPECT_TRUE(WaitDriverReply(c_, seq, 15000).Answered);
    // Ending the flow leaves no node selected.
    ASSERT_TRUE(WaitEvent("select", "-1", from));
    ExpectCleanStderr();
}

}  // namespace
