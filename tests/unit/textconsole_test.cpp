// The text console's pieces in process: the menu and form engine fed from
// memory streams, the answer parsers, the view's lines and pause, the group
// totals check, the export file's opening, the answer filter and the
// renewal of a login a monitor forgot.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "common/shown_text.h"
#include "textconsole/console_client.h"
#include "textconsole/console_screens.h"
#include "textconsole/text_menu.h"

using namespace kvx;

namespace {

// Feeds the engine `input` and collects what it writes.
class ConsoleIo : public ::testing::Test {
protected:
    std::string input_;
    char* out_ = nullptr;
    std::size_t outSize_ = 0;

    void Feed(const std::string& input) {
        Close();
        input_ = input;
        g_ConsoleIn = input_.empty() ? std::fopen("/dev/null", "r")
                                     : fmemopen(input_.data(), input_.size(), "r");
        g_ConsoleOut = open_memstream(&out_, &outSize_);
    }
    std::string Output() {
        std::fflush(g_ConsoleOut);
        return std::string(out_, outSize_);
    }
    void Close() {
        if (g_ConsoleIn && g_ConsoleIn != stdin) std::fclose(g_ConsoleIn);
        if (g_ConsoleOut && g_ConsoleOut != stdout) std::fclose(g_ConsoleOut);
        g_ConsoleIn = stdin;
        g_ConsoleOut = stdout;
        std::free(out_);
        out_ = nullptr;
        outSize_ = 0;
    }
    void TearDown() override { Close(); }
};

int g_chosen = -1;
void Choose(void* data) { g_chosen = static_cast<int>(reinterpret_cast<std::intptr_t>(data)); }

TextMenuItem g_items[] = {
    {1, "Exit", Choose, nullptr, reinterpret_cast<void*>(0)},
    {1, "Configure Keelvolt", Choose, nullptr, reinterpret_cast<void*>(1)},
    {0, "Start Hardware Test", Choose, nullptr, reinterpret_cast<void*>(2)},
    {1, "Start Preventive Maintenance", Choose, nullptr, reinterpret_cast<void*>(3)},
    {1, "Shutdown/Reboot Workstation", Choose, nullptr, reinterpret_cast<void*>(4)},
    {1, "View", Choose, nullptr, reinterpret_cast<void*>(5)},
    {1, "Export", Choose, nullptr, reinterpret_cast<void*>(6)},
};
TextMenu g_menu = {"\n\nKeelvolt", g_items, 7, nullptr, nullptr};

const char* const MenuText =
    "\n\nKeelvolt\n (0) - Exit\n (1) - Configure Keelvolt\n {2} - Start Hardware Test\n"
    " (3) - Start Preventive Maintenance\n (4) - Shutdown/Reboot Workstation\n (5) - View\n"
    " (6) - Export\n\n Select choice: [0] ";

}  // namespace

// A choice is the first word's leading number; an empty line is item 0;
// anything else is answered and the menu shown again.
TEST_F(ConsoleIo, MenuChoices) {
    const struct {
        std::string Line;
        int Chosen;  // -1: none
        std::string Said;
    } cases[] = {
        {"\n", 0, ""},
        {"   \n", 0, ""},
        {"4\n", 4, ""},
        {" 2abc more\n", -1, " {2} - Start Hardware Test is disabled. Press Enter to continue."},
        {"3x\n", 3, ""},
        {"7\n\n", -1, " 7 - is an invalid selection. Press Enter to continue."},
        {"x\n\n", -1, " x - is an invalid selection. Press Enter to continue."},
        {"-1\n\n", -1, " -1 - is an invalid selection. Press Enter to continue."},
        {"99999999999999999999999\n\n", -1,
         " 99999999999999999999999 - is an invalid selection. Press Enter to continue."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        // The disabled choice's pause reads one more line.
        Feed(c.Line + (c.Said.find("disabled") != std::string::npos ? "\n" : ""));
        g_chosen = -1;
        RunMenuChoice(&g_menu);
        EXPECT_EQ(g_chosen, c.Chosen);
        EXPECT_EQ(g_CurrentMenu, &g_menu);
        EXPECT_EQ(Output(), c.Said.empty() ? "" : c.Said + MenuText);
    }
    Feed("");
    ShowMenu(&g_menu);
    EXPECT_EQ(Output(), MenuText);
}

TEST_F(ConsoleIo, EndOfInputEndsWithStatusZero) {
    EXPECT_EXIT(
        {
            Feed("");
            RunMenuChoice(&g_menu);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            Feed("7\n");  // ends at the pause
            RunMenuChoice(&g_menu);
        },
        ::testing::ExitedWithCode(0), "");
}

// Answers are whole lines: the rest of an overlong one is not the next.
TEST_F(ConsoleIo, OverlongLineIsOneAnswer) {
    Feed(std::string(3000, '9') + "\n4\n");
    char line[AnswerSize];
    ASSERT_TRUE(ReadAnswerLine(line));
    EXPECT_EQ(std::strlen(line), static_cast<std::size_t>(AnswerSize - 1));
    ASSERT_TRUE(ReadAnswerLine(line));
    EXPECT_STREQ(line, "4");
    EXPECT_FALSE(ReadAnswerLine(line));
}

// A number field with the range 1 to 999, each answer in turn.
TEST_F(ConsoleIo, NumberField) {
    ValueRange range = {1, 999};
    TextFormField field = {1,       "Wink Time (seconds)", 24,    nullptr,
                           nullptr, ValidateNumberField,   &range};
    SetFieldValue(&field, "30");
    const struct {
        std::string Lines;
        std::string Value;
        std::string Said;  // before the last question is answered
    } cases[] = {
        {"\n", "30", ""},
        {"0042\n", "42", ""},
        {"12x\n", "12", ""},
        {"1000\n5\n", "5",
         "Value 1000 is out of range.\nPlease enter a number between 1 and 999.\n"},
        {"abc\n6\n", "6", "Please enter a number between 1 and 999.\n"},
        {"65541\n7\n", "7",
         "Value 65541 is out of range.\nPlease enter a number between 1 and 999.\n"},
        {"0\n-5\n8\n", "8",
         "Value 0 is out of range.\nPlease enter a number between 1 and 999.\n"
         "     Wink Time (seconds): [30] Value -5 is out of range.\n"
         "Please enter a number between 1 and 999.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines);
        SetFieldValue(&field, "30");
        Feed(c.Lines);
        EditFormField(&field);
        EXPECT_STREQ(GetFieldValue(&field), c.Value.c_str());
        const std::string ask = "     Wink Time (seconds): [30] ";
        const std::string said = Output();
        EXPECT_EQ(said.substr(0, ask.size()), ask);
        EXPECT_EQ(said, ask + c.Said + (c.Said.empty() ? "" : ask));
    }
    // The current value is validated like a typed one.
    SetFieldValue(&field, "0");
    Feed("\n9\n");
    EditFormField(&field);
    EXPECT_STREQ(GetFieldValue(&field), "9");
    std::free(field.Value);
}

TEST_F(ConsoleIo, DeviceFieldAndPrinting) {
    TextFormField field = {1, "Device", 10, nullptr, nullptr, ValidateDeviceField, nullptr};
    Feed("  /dev/ttyS1 and more words\n");
    EditFormField(&field);
    EXPECT_STREQ(GetFieldValue(&field), "/dev/ttyS1");
    Feed("/dev/" + std::string(58, 'x') + "\n");
    EditFormField(&field);
    EXPECT_EQ(std::string(GetFieldValue(&field)), "/dev/" + std::string(58, 'x'));
    // 64 characters do not fit a port name.
    Feed("/dev/" + std::string(59, 'y') + "\n\n");
    EditFormField(&field);
    EXPECT_NE(Output().find("at most 63 characters"), std::string::npos);
    EXPECT_EQ(std::string(GetFieldValue(&field)), "/dev/" + std::string(58, 'x'));

    TextFormField fields[] = {
        {1, "Dev", 10, nullptr, nullptr, nullptr, nullptr},
        {0, "A label longer than ten", 10, nullptr, nullptr, nullptr, nullptr},
    };
    SetFieldValue(&fields[0], "/dev/ttyS0");
    TextForm form = {"Form", fields, 2};
    Feed("");
    PrintForm(&form);
    EXPECT_EQ(Output(), "       Dev: /dev/ttyS0\nA label longer than ten: {disabled}");
    // A disabled field is shown and not asked.
    Feed("not read\n");
    EditFormField(&fields[1]);
    EXPECT_EQ(Output(), "A label longer than ten: {disabled}\n");
    std::free(field.Value);
    std::free(fields[0].Value);
}

TEST(ConsoleAnswers, YesNoAndNumbers) {
    for (const char* yes : {"y", "Y", "yes", "YES", "Yesterday", "  yes please"})
        EXPECT_EQ(ParseYesNo(yes, AnswerNo), AnswerYes) << yes;
    for (const char* no : {"n", "N", "no", "No"}) EXPECT_EQ(ParseYesNo(no, AnswerYes), AnswerNo);
    for (const char* neither : {"maybe", "yep", "ye", "nope", "1"})
        EXPECT_EQ(ParseYesNo(neither, AnswerNo), AnswerNeither) << neither;
    EXPECT_EQ(ParseYesNo("", AnswerNo), AnswerNo);
    EXPECT_EQ(ParseYesNo("   ", AnswerNo), AnswerNo);

    EXPECT_EQ(ParseNumberLine(""), -99);
    EXPECT_EQ(ParseNumberLine("  "), -99);
    EXPECT_EQ(ParseNumberLine("abc"), -1);
    EXPECT_EQ(ParseNumberLine("12a"), -1);
    EXPECT_EQ(ParseNumberLine("-5"), -1);
    EXPECT_EQ(ParseNumberLine("999"), 999);
    EXPECT_EQ(ParseNumberLine(" 7 "), 7);
    // Wide: a number past 16 bits does not wrap into the range.
    EXPECT_EQ(ParseNumberLine("65541"), 65541);
    EXPECT_EQ(ParseNumberLine("99999999999999999999"), 99999);
}

// Model text from the network is text, never a format.
TEST(ConsoleAnswers, MakerNameInTheModel) {
    EXPECT_EQ(ExpandMakerName("%s Harbour 500", "Brindlemoor"), "Brindlemoor Harbour 500");
    EXPECT_EQ(ExpandMakerName("KV %n%x%d %s%s", "B"), "KV %n%x%d B%s");
    EXPECT_EQ(ExpandMakerName("ends in %", "B"), "ends in %");
    // ESC, BEL, DEL and the C1 controls (CSI 0x9B, OSC 0x9D) never reach the terminal.
    char text[] =
        "UNIX \x1b]0;title\x07 (beta)\x7f \x9b"
        "2J\x9d"
        "x\x80\x9f\xa0";
    MakeShowable(text);
    EXPECT_STREQ(text, "UNIX ?]0;title? (beta)? ?2J?x??\xa0");
    EXPECT_EQ(ShowableText("a\nb\x85"
                           "cdef",
                           4),
              "a?b?");
}

TEST_F(ConsoleIo, ViewLines) {
    StatusBlock out{}, in{}, bat{};
    out.ValuePresent[3] = 1;
    out.Reading[3] = 23000;
    out.ValuePresent[33] = 1;
    out.Reading[33] = 7;  // beyond the words
    in.ValuePresent[0] = 1;
    in.Reading[0] = -125;
    bat.ValuePresent[8] = 1;
    bat.Reading[8] = 9950;
    bat.ValuePresent[9] = 1;
    bat.Reading[9] = 2;
    EXPECT_EQ(BuildViewLines(out, in, bat),
              (std::vector<std::string>{"Output Voltage: Phase 1=230.00", "STATUS=7",
                                        "Input Voltage: Nominal=-1.25", "Percent Charge=99.50",
                                        "TZKSTATUS=TZKFLOATING"}));
    bat.ValuePresent[9] = 0;
    const StatusBlock none{};
    EXPECT_EQ(BuildViewLines(none, none, bat), (std::vector<std::string>{"Percent Charge=99.50"}));
    bat.ValuePresent[9] = 1;
    bat.Reading[9] = 12;
    EXPECT_EQ(BuildViewLines(none, none, bat).back(), "TZKSTATUS=12");
    EXPECT_EQ(FormatHundredths(-5), "-0.05");
    EXPECT_EQ(FormatHundredths(INT32_MIN), "-21474836.48");

    // Thirty lines: 0 to 21, the pause (its whole line read), 22 to 29.
    std::vector<std::string> lines;
    std::string want;
    for (int i = 0; i < 30; ++i) {
        lines.push_back("L" + std::to_string(i));
        if (i == 22) want += "\r\nPress any key to continue... \n\n";
        want += "L" + std::to_string(i) + "\r\n";
    }
    Feed("x and more\nnext\n");
    PrintViewLines(lines);
    EXPECT_EQ(Output(), want);
    char line[AnswerSize];
    ASSERT_TRUE(ReadAnswerLine(line));
    EXPECT_STREQ(line, "next");
}

// The controller's total must stay the longest; equal totals pass.
TEST(ConsoleGroup, TotalsCheck) {
    g_Console.TimingRows = 4;
    const int totals[] = {420, 300, 390, 500};
    for (int i = 0; i < 4; ++i) g_Console.Timing[i].Total = totals[i];
    // Controller row (1): 8 min, 10 s wink, 10 s delay = 500.
    EXPECT_TRUE(CheckGroupTotals(1, 10, 8, 10));
    EXPECT_FALSE(CheckGroupTotals(1, 9, 8, 10));
    // A member's row may not pass the controller's 420 of the table.
    EXPECT_TRUE(CheckGroupTotals(2, 30, 6, 30));
    EXPECT_FALSE(CheckGroupTotals(3, 31, 6, 30));
    g_Console = ConsoleState{};
}

// Only what comes from where the request went, marked and of its type.
TEST(ConsoleClient, AcceptsOnlyTheAnswer) {
    const ConsoleTarget udp = UdpTarget("10.77.0.9");
    ConsoleTarget local{};
    local.Local = true;
    std::uint8_t frame[MsgSize] = {MsgMark, 0, MsgSystemInfo};
    const std::uint16_t port = g_Net.KvxPort;
    EXPECT_TRUE(AcceptAnswer(udp, MsgSystemInfo, frame, sizeof frame, false, "10.77.0.9", port,
                             nullptr));
    EXPECT_FALSE(AcceptAnswer(udp, MsgSystemInfo, frame, sizeof frame, false, "10.77.0.8", port,
                              nullptr));
    EXPECT_FALSE(AcceptAnswer(udp, MsgSystemInfo, frame, sizeof frame, false, "10.77.0.9",
                              static_cast<std::uint16_t>(port + 1), nullptr));
    EXPECT_FALSE(AcceptAnswer(udp, MsgGetUpsIdentity, frame, sizeof frame, false, "10.77.0.9", port,
                              nullptr));
    EXPECT_FALSE(AcceptAnswer(udp, MsgSystemInfo, frame, 2, false, "10.77.0.9", port, nullptr));
    EXPECT_FALSE(AcceptAnswer(udp, MsgSystemInfo, frame, sizeof frame, true, "", 0, "/tmp/s.kvx"));
    EXPECT_TRUE(AcceptAnswer(local, MsgSystemInfo, frame, sizeof frame, true, "", 0, "/tmp/s.kvx"));
    EXPECT_FALSE(AcceptAnswer(local, MsgSystemInfo, frame, sizeof frame, true, "", 0,
                              "/tmp/kvxAAAAAA"));
    EXPECT_FALSE(AcceptAnswer(local, MsgSystemInfo, frame, sizeof frame, false, "127.0.0.1", port,
                              nullptr));
    frame[0] = 0xFD;
    EXPECT_FALSE(AcceptAnswer(udp, MsgSystemInfo, frame, sizeof frame, false, "10.77.0.9", port,
                              nullptr));
}

namespace {

// A monitor on loopback, as far as logins go: a login gets the cookie of
// the monitor's current run (a new one after a restart) while the code
// opens it, and every other request is taken only with that cookie, then
// answered the status set. Logs "0" for a login, "<type> c<n>" for a request with
// the n-th run's cookie, "<type> -" for one without.
class LoginMonitor {
public:
    LoginMonitor() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoginMonitor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    // `restart`: it forgets its logins, as a new run would.
    void Set(bool restart, bool codeOpens, std::uint8_t status) {
        std::lock_guard<std::mutex> hold(lock_);
        if (restart) cookie_ = 0;
        codeOpens_ = codeOpens;
        status_ = status;
    }
    std::vector<std::string> TakeLog() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> out;
        out.swap(log_);
        return out;
    }

private:
    static constexpr std::uint32_t CookieBase = 0x5A5A0000;

    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            std::uint8_t frame[MsgSize];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            if (recvfrom(fd_, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from),
                         &fromSize) != MsgSize)
                continue;
            constexpr std::size_t payload = offsetof(MonitorMsg, Payload);
            std::uint8_t reply[MsgSize] = {MsgMark, StatusOk, frame[2]};
            const std::uint32_t cookie = PayloadCookie(frame + payload);
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (frame[2] == MsgSystemInfo) {
                    log_.push_back("0");
                    if (codeOpens_) {
                        if (cookie_ == 0) cookie_ = CookieBase + ++runs_;
                        reply[payload + offsetof(SystemInfo, AuthorisedFlag)] = 1;
                        PutPayloadCookie(reply + payload, cookie_);
                    }
                } else {
                    log_.push_back(std::to_string(frame[2]) + " " +
                                   (cookie == 0 ? std::string("-")
                                                : "c" + std::to_string(cookie - CookieBase)));
                    const bool known = cookie_ != 0 && cookie == cookie_;
                    reply[1] = known ? status_ : static_cast<std::uint8_t>(StatusAccessDenied);
                }
            }
            sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    bool codeOpens_ = true;
    std::uint8_t status_ = StatusOk;
    std::uint32_t cookie_ = 0;
    std::uint32_t runs_ = 0;
    std::vector<std::string> log_;
};

}  // namespace

// A gated request refused for its cookie goes once more, and only after a
// login that brought another cookie: the monitor restarted. A login that
// holds, a code that no longer opens, another status or no cookie to renew
// leave the answer as it came.
TEST_F(ConsoleIo, RenewsOnlyALoginTheMonitorForgot) {
    Feed("");
    LoginMonitor mon;
    ASSERT_NE(mon.Port(), 0);
    const std::uint16_t kvxPort = g_Net.KvxPort;
    g_Net.KvxPort = mon.Port();
    g_Console = ConsoleState{};
    ASSERT_GE(OpenMonitorSocket(), 0);
    const ConsoleTarget to = UdpTarget("127.0.0.1");
    MonitorMsg answer{};
    ASSERT_EQ(SendSystemInfo(to, answer), ReplyOk);
    EXPECT_EQ(mon.TakeLog(), std::vector<std::string>{"0"});

    const struct {
        const char* What;
        std::uint8_t Type;
        bool Restart;
        bool CodeOpens;
        std::uint8_t Status;  // of a request with the right cookie
        int Result;
        std::uint8_t Answered;
        std::vector<std::string> Log;
    } cases[] = {
        {"restarted",
         MsgUnloadMonitor,
         true,
         true,
         StatusOk,
         ReplyOk,
         StatusOk,
         {"34 c1", "0", "34 c2"}},
        {"the login holds: the request itself is refused",
         MsgUnloadMonitor,
         false,
         true,
         StatusAccessDenied,
         ReplyFailed,
         StatusAccessDenied,
         {"34 c2", "0"}},
        {"another status",
         MsgSetTestInterval,
         false,
         true,
         StatusCannotUnload,
         ReplyFailed,
         StatusCannotUnload,
         {"14 c2"}},
        {"restarted, and the request sent again refused too",
         MsgSetTestInterval,
         true,
         true,
         StatusAccessDenied,
         ReplyFailed,
         StatusAccessDenied,
         {"14 c2", "0", "14 c3"}},
        {"a read is never sent again",
         MsgGetShutdownTiming,
         true,
         true,
         StatusOk,
         ReplyFailed,
         StatusAccessDenied,
         {"9 c3"}},
        {"restarted with another code",
         MsgUnloadMonitor,
         true,
         false,
         StatusOk,
         ReplyFailed,
         StatusAccessDenied,
         {"34 c3", "0"}},
        {"no login to renew",
         MsgUnloadMonitor,
         false,
         false,
         StatusOk,
         ReplyFailed,
         StatusAccessDenied,
         {"0", "34 -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        mon.Set(c.Restart, c.CodeOpens, c.Status);
        std::memset(&answer, 0, sizeof answer);
        EXPECT_EQ(Request(to, c.Type, nullptr, 0, answer), c.Result);
        EXPECT_EQ(answer.Status, c.Answered);
        EXPECT_EQ(mon.TakeLog(), c.Log);
    }
    CloseMonitorSockets();
    ForgetLogins();
    g_Net.KvxPort = kvxPort;
    g_Console = ConsoleState{};
}

// Exports: a new file readable by all whatever the umask, an old one
// emptied, links, FIFOs and other users' files refused.
TEST(ConsoleExport, OpensOnlyAPlainFile) {
    char dir[] = "/tmp/kvxcon-export-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    const std::string fresh = base + "/fresh.txt";
    const mode_t old = umask(077);
    int fd = OpenExportFile(fresh.c_str());
    umask(old);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    fd = OpenExportFile(fresh.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    close(fd);

    ASSERT_EQ(symlink(fresh.c_str(), (base + "/sym.txt").c_str()), 0);
    ASSERT_EQ(link(fresh.c_str(), (base + "/hard.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((base + "/fifo.txt").c_str(), 0644), 0);
    for (const char* name : {"/sym.txt", "/hard.txt", "/fifo.txt"}) {
        EXPECT_EQ(OpenExportFile((base + name).c_str()), -1) << name;
    }
    EXPECT_EQ(OpenExportFile((base + "/no/such/dir.txt").c_str()), -1);
    // A file someone else put there first (in /tmp anyone can) is not ours.
    const std::string foreign = base + "/foreign.txt";
    const int theirs = open(foreign.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(write(theirs, "theirs", 6), 6);
    ASSERT_EQ(fchown(theirs, 65534, 65534), 0);
    close(theirs);
    EXPECT_EQ(OpenExportFile(foreign.c_str()), -1);
    ASSERT_EQ(stat(foreign.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 6);
    unlink(foreign.c_str());
    for (const char* name : {"/fresh.txt", "/sym.txt", "/hard.txt", "/fifo.txt"})
        unlink((base + name).c_str());
    rmdir(dir);
}
