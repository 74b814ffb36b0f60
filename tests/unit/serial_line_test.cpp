// The serial-line layer against a real pseudo-terminal: opening and the
// refused paths, line settings and speeds, the reply windows, the receive
// buffer's bounds, the open guard and the modem-line seam; and an exchange
// run as the link's operation, whose waits are the main loop's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/upssim/ups_sim.h"
#include "upslink/exchange_engine.h"
#include "upslink/serial_line.h"

using namespace kvx;
using kvx::test::PtyLine;

namespace {

long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

void WriteMaster(int master, const std::string& s) {
    ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

std::string TempDir() {
    char dir[] = "/tmp/kvx-serialXXXXXX";
    return mkdtemp(dir) ? std::string(dir) : std::string();
}

class SerialLine : public ::testing::Test {
protected:
    PtyLine line;
    int fd = -1;

    void SetUp() override {
        unsetenv("KVX_MODEM_SCRIPT");
        unsetenv("KVX_MODEM_LOG");
        ResetModemSeam();
        ClearReceiveBuffer();
        ASSERT_EQ(kvx::test::OpenPtyLine(line), 0);
        fd = OpenSerialPort(line.SlavePath.c_str(), 0, 0, 1200);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        CloseSerialPort(fd);
        ClearReceiveBuffer();
        unsetenv("KVX_MODEM_SCRIPT");
        unsetenv("KVX_MODEM_LOG");
        ResetModemSeam();
    }
};

}  // namespace

TEST_F(SerialLine, OpensRawBlockingExclusiveLine) {
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B1200));
    EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(t.c_iflag & (IGNBRK | IGNPAR), static_cast<tcflag_t>(IGNBRK | IGNPAR));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // Exclusive: root would still get a second open, but the flag is set.
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    // The far end sees the speed the monitor set.
    EXPECT_EQ(kvx::test::LineBaud(line.Master), 1200u);
}

TEST_F(SerialLine, SpeedsAndTheFallbackRate) {
    const struct {
        unsigned asked;
        unsigned runs;
    } cases[] = {{300, 300},     {600, 600},     {1200, 1200},   {2400, 2400},
                 {4800, 4800},   {9600, 9600},   {19200, 19200}, {38400, 38400},
                 {14400, 19200}, {57600, 19200}, {0, 19200},     {115200, 19200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(EffectiveBaud(c.asked), c.runs);
        ASSERT_TRUE(SetPortSpeed(fd, c.asked));
        EXPECT_EQ(kvx::test::LineBaud(line.Master), c.runs);
    }
}

TEST(SerialLineOpen, RefusesWhatIsNotATerminalDevice) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string regular = dir + "/ttyS0";
    FILE* f = std::fopen(regular.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::vector<std::string> paths = {regular, dir + "/missing", fifo, "/dev/null", dir, ""};
    // Terminals, but of major 5 (the pty multiplexer, the controlling
    // terminal): refused from the node, never opened.
    struct stat st;
    ASSERT_EQ(stat("/dev/ptmx", &st), 0);
    paths.push_back("/dev/ptmx");
    if (stat("/dev/tty", &st) == 0) paths.push_back("/dev/tty");
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        const int fd = OpenSerialPort(path.c_str(), 0, 0, 1200);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(err, "Port " + path + " Open Error\n");
    }
    unlink(regular.c_str());
    unlink(fifo.c_str());
    rmdir(dir.c_str());
}

TEST(SerialLineOpen, ClosedDescriptorDoesNothing) {
    CloseSerialPort(-1);
    int len = 10;
    std::uint8_t reply[10];
    EXPECT_FALSE(RunSerialTransaction(-1, "x", 1, reply, &len, 10, 1, 1));
    EXPECT_FALSE(WriteSerial(-1, "x", 1));
    int bits = 0;
    EXPECT_FALSE(GetModemLines(-1, &bits));
    EXPECT_FALSE(SendBreak(-1));
}

TEST_F(SerialLine, UnitZeroChecksOnceWithoutWaiting) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitSerialInput(fd, 0, 20, 10, 100), 0);
    EXPECT_LT(ElapsedMs(t0), 250);

    WriteMaster(line.Master, "abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(WaitSerialInput(fd, 0, 20, 10, 100), 3);
    // Unit 0 never answers more than asked either.
    WriteMaster(line.Master, "defg");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(WaitSerialInput(fd, 0, 20, 10, 5), 5);
    EXPECT_EQ(ReceivedCount(), 7);
}

TEST_F(SerialLine, SilentLineEndsAfterTheFirstByteWindow) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitSerialInput(fd, 20, 10, 5, 100), 0);
    const long ms = ElapsedMs(t0);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 600);
}

TEST_F(SerialLine, ReplyEndsAfterTheSilenceGap) {
    // Bytes 60 ms apart keep the reply open (gap 10 x 20 ms); then 200 ms of
    // silence ends it.
    std::thread ups([&] {
        WriteMaster(line.Master, "AB");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        WriteMaster(line.Master, "CD");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        WriteMaster(line.Master, "EF");
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        WriteMaster(line.Master, "late");
    });
    auto t0 = std::chrono::steady_clock::now();
    const int n = WaitSerialInput(fd, 20, 10, 10, 100);
    const long ms = ElapsedMs(t0);
    ups.join();
    EXPECT_EQ(n, 6);
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 800);
    char out[8] = {};
    EXPECT_EQ(TakeReceivedBytes(fd, out, n), 6);
    EXPECT_STREQ(out, "ABCDEF");
}

// A reply of stated length: here byte 1 says how many bytes follow.
bool LengthStated(const std::uint8_t* bytes, int count) {
    return count >= 2 && count >= 2 + bytes[1];
}

TEST_F(SerialLine, ReplyOfStatedLengthEndsAsSoonAsItIsWhole) {
    // 100 ms units: a reply ended by silence would take a second more. The
    // first piece comes mid-unit, the rest 60 ms later.
    const struct {
        const char* Name;
        std::string First, Rest;
        bool Whole;
    } cases[] = {
        {"whole",
         std::string("\x01\x04"
                     "ab"),
         "cd", true},
        {"one byte short",
         std::string("\x01\x05"
                     "ab"),
         "cd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearReceiveBuffer();
        std::thread ups([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            WriteMaster(line.Master, c.First);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            WriteMaster(line.Master, c.Rest);
        });
        const auto t0 = std::chrono::steady_clock::now();
        const int n = WaitSerialInput(fd, 100, 20, 10, 100, LengthStated);
        const long ms = ElapsedMs(t0);
        ups.join();
        EXPECT_EQ(n, 6);
        EXPECT_GE(ms, 80);
        if (c.Whole) EXPECT_LT(ms, 300);
        else EXPECT_GE(ms, 1000);  // not whole: the silence ends it, as any reply
    }
}

TEST_F(SerialLine, FirstByteAfterTheWindowIsNotWaitedFor) {
    std::thread ups([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteMaster(line.Master, "slow");
    });
    EXPECT_EQ(WaitSerialInput(fd, 20, 5, 5, 100), 0);
    ups.join();
}

TEST_F(SerialLine, WantedCountReturnsAtOnceAndKeepsTheRest) {
    WriteMaster(line.Master, "0123456789");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitSerialInput(fd, 500, 20, 10, 4), 4);
    EXPECT_LT(ElapsedMs(t0), 250);
    char out[16] = {};
    EXPECT_EQ(TakeReceivedBytes(fd, out, 4), 4);
    EXPECT_STREQ(out, "0123");
    EXPECT_EQ(ReceivedCount(), 6);
    // Asking for more than is held moves only what is held.
    char rest[16] = {};
    EXPECT_EQ(TakeReceivedBytes(fd, rest, 50), 6);
    EXPECT_STREQ(rest, "456789");
    EXPECT_EQ(ReceivedCount(), 0);
}

TEST_F(SerialLine, NeverHoldsMoreThanItsBuffer) {
    const std::string flood(1500, 'x');
    WriteMaster(line.Master, flood);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A caller may ask for more than the buffer holds (the binary probe asks
    // for 4096): it gets at most the buffer.
    const int n = WaitSerialInput(fd, 10, 5, 3, 4096);
    EXPECT_EQ(n, ReceiveBufferSize);
    EXPECT_EQ(ReceivedCount(), ReceiveBufferSize);
    std::vector<std::uint8_t> out(2000, 0);
    EXPECT_EQ(TakeReceivedBytes(fd, out.data(), 2000), ReceiveBufferSize);
    // The rest is still on the line for the next collection.
    ClearReceiveBuffer();
    EXPECT_EQ(WaitSerialInput(fd, 10, 5, 3, 4096), 1500 - ReceiveBufferSize);
}

TEST_F(SerialLine, TransactionWritesTheRequestAndCollectsTheReply) {
    std::thread ups([&] {
        char req[16] = {};
        std::size_t got = 0;
        while (got < 5) {
            const ssize_t n = read(line.Master, req + got, sizeof req - 1 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        EXPECT_STREQ(req, "UPDS\r");
        WriteMaster(line.Master, "reply-longer-than-room");
    });
    // Stale bytes of an earlier exchange are not part of this reply.
    WriteMaster(line.Master, "stale");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WaitSerialInput(fd, 0, 0, 0, 100);
    std::uint8_t reply[8] = {};
    int len = 8;
    ASSERT_TRUE(RunSerialTransaction(fd, "UPDS\r", 5, reply, &len, 20, 25, 5));
    ups.join();
    EXPECT_EQ(len, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8), "reply-lo");

    // A silent line: true with nothing.
    len = 8;
    ASSERT_TRUE(RunSerialTransaction(fd, "UPDS\r", 5, reply, &len, 10, 3, 2));
    EXPECT_EQ(len, 0);
}

// ---- An exchange as the link's operation ---------------------------------------

namespace {

struct LineExchange {
    int Fd;
    unsigned Unit, First, Gap;
    ReplyComplete Complete;
    std::uint8_t Reply[32];
    int Length;
};

void RunExchange(void* arg) {
    auto* x = static_cast<LineExchange*>(arg);
    x->Length = sizeof x->Reply;
    RunSerialTransaction(x->Fd, "UPDS\r", 5, x->Reply, &x->Length, x->Unit, x->First, x->Gap,
                         x->Complete);
}

// The main loop's part: waits for what the operation waits on and steps it
// until it ends; the number of steps.
int StepUntilEnded(long limitMs) {
    const auto start = std::chrono::steady_clock::now();
    for (int steps = 1; ElapsedMs(start) < limitMs; ++steps) {
        const int fd = LinkWaitDescriptor();
        const long long left = LinkWaitDeadlineMs() - LinkClockMs();
        struct pollfd p = {fd, POLLIN, 0};
        const int ready =
            poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, left > 0 ? static_cast<int>(left) : 0);
        if (StepLinkOperation(ready > 0)) return steps;
    }
    return -1;
}

bool TwoBytesStated(const std::uint8_t* bytes, int count) {
    return count >= 2 && count >= 2 + bytes[1];
}

}  // namespace

// Inside an operation nothing blocks: the exchange hands the loop its line
// and its deadline, the reply's bytes step it, and a reply of stated length
// ends it at once; a silent line ends it at the first byte's deadline. One
// operation at a time.
TEST_F(SerialLine, ExchangeAsTheLinksOperationWaitsInTheLoop) {
    LineExchange x{fd, 100, 20, 10, TwoBytesStated, {}, 0};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(StartLinkOperation(RunExchange, &x));
    EXPECT_LT(ElapsedMs(t0), 100);  // back at once: the operation waits
    EXPECT_TRUE(LinkOperationRunning());
    EXPECT_FALSE(OnLinkStack());
    EXPECT_EQ(LinkWaitDescriptor(), fd);
    EXPECT_FALSE(StartLinkOperation(RunExchange, &x));  // the line is held
    char request[8] = {};
    ASSERT_EQ(read(line.Master, request, 5), 5);
    EXPECT_STREQ(request, "UPDS\r");
    // Nothing came and its time has not come: a step does nothing.
    EXPECT_FALSE(StepLinkOperation(false));
    std::thread ups([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WriteMaster(line.Master, std::string("\x01\x02"
                                             "ab",
                                             4));
    });
    EXPECT_GT(StepUntilEnded(3000), 0);
    ups.join();
    EXPECT_LT(ElapsedMs(t0), 600);  // not the second of silence
    EXPECT_FALSE(LinkOperationRunning());
    EXPECT_EQ(x.Length, 4);

    LineExchange silent{fd, 20, 10, 5, nullptr, {}, -1};
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_FALSE(StartLinkOperation(RunExchange, &silent));
    EXPECT_GT(StepUntilEnded(3000), 0);
    EXPECT_GE(ElapsedMs(t1), 190);
    EXPECT_EQ(silent.Length, 0);
}

namespace {

struct ForkedChild {
    int Fd;
    pid_t Pid;
};

// Forks as a notification child does when an event comes up inside the
// operation; the child waits for a modem's answer, as the pager does.
void ForkAndWait(void* arg) {
    auto* c = static_cast<ForkedChild*>(arg);
    c->Pid = fork();
    if (c->Pid == 0) {
        const int held = WaitSerialInput(c->Fd, 10, 3, 1, 16);
        _exit(held == 0 && !LinkOperationRunning() && !OnLinkStack() ? 0 : 2);
    }
    PauseLink(10);
}

}  // namespace

// A child forked from inside the operation has no main loop to hand its
// waits to: they block in the child, which never comes back to the
// monitor's loop, and the operation goes on in the monitor alone.
TEST_F(SerialLine, ChildForkedInsideTheOperationWaitsOnItsOwn) {
    const pid_t self = getpid();
    ForkedChild c{fd, -1};
    const bool ended = StartLinkOperation(ForkAndWait, &c);
    // A child that came back here is running the loop's code: stop it.
    if (getpid() != self) _exit(3);
    ASSERT_FALSE(ended);
    ASSERT_GT(c.Pid, 0);
    EXPECT_GT(StepUntilEnded(3000), 0);
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    pid_t done = 0;
    while ((done = waitpid(c.Pid, &status, WNOHANG)) == 0 && ElapsedMs(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        kill(c.Pid, SIGKILL);
        waitpid(c.Pid, &status, 0);
    }
    ASSERT_EQ(done, c.Pid) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {
volatile std::sig_atomic_t g_ownAlarm = 0;
void OwnAlarmHandler(int) { g_ownAlarm = 1; }
}  // namespace

TEST(SerialLineGuard, InterruptsAHungCallAndPutsBackWhatWasThere) {
    struct sigaction own = {};
    own.sa_handler = OwnAlarmHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGALRM, &own, &before), 0);
    alarm(30);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    auto t0 = std::chrono::steady_clock::now();
    ArmOpenTimeout();
    char c;
    const ssize_t n = read(p[0], &c, 1);  // nothing ever comes
    const int err = errno;
    const bool timedOut = OpenTimedOut();
    DisarmOpenTimeout();
    const long ms = ElapsedMs(t0);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_TRUE(timedOut);
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 3500);

    // The earlier alarm runs on with what was left of it, under its own handler.
    const unsigned left = alarm(0);
    EXPECT_GE(left, 26u);
    EXPECT_LE(left, 29u);
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, OwnAlarmHandler);
    EXPECT_EQ(g_ownAlarm, 0);

    // Disarmed also when nothing hung: no alarm stays behind.
    ArmOpenTimeout();
    DisarmOpenTimeout();
    EXPECT_EQ(alarm(0), 0u);
    EXPECT_FALSE(OpenTimedOut());

    sigaction(SIGALRM, &before, nullptr);
    close(p[0]);
    close(p[1]);
}

TEST_F(SerialLine, ModemLinesOfAPtyFailRatherThanReadAsIdle) {
    int bits = 12345;
    EXPECT_FALSE(GetModemLines(fd, &bits));
    EXPECT_FALSE(ReadModemLines(fd, &bits));
    EXPECT_EQ(bits, 12345);
}

TEST_F(SerialLine, ModemSeamReadsTheScriptAndLogsWhatIsDriven) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    kvx::test::ModemScript script;
    ASSERT_TRUE(kvx::test::CreateModemScript(dir, script));
    setenv("KVX_MODEM_SCRIPT", script.ScriptPath.c_str(), 1);
    setenv("KVX_MODEM_LOG", script.LogPath.c_str(), 1);
    ResetModemSeam();

    int bits = -1;
    ASSERT_TRUE(GetModemLines(fd, &bits));
    EXPECT_EQ(bits, 0);
    ASSERT_TRUE(kvx::test::SetModemLines(script, true, true, true, true));
    ASSERT_TRUE(GetModemLines(fd, &bits));
    EXPECT_EQ(bits, TIOCM_CTS | TIOCM_CAR | TIOCM_DSR | TIOCM_RNG);
    ASSERT_TRUE(kvx::test::SetModemLines(script, false, true));
    EXPECT_TRUE(SetRtsLine(fd, true));
    EXPECT_TRUE(SetDtrLine(fd, true));
    ASSERT_TRUE(GetModemLines(fd, &bits));
    EXPECT_EQ(bits, TIOCM_CAR | TIOCM_RTS | TIOCM_DTR);
    EXPECT_TRUE(SendBreak(fd));
    EXPECT_TRUE(SetDtrLine(fd, false));

    ASSERT_TRUE(kvx::test::SetModemReadFailing(script));
    EXPECT_FALSE(GetModemLines(fd, &bits));
    unlink(script.ScriptPath.c_str());
    EXPECT_FALSE(GetModemLines(fd, &bits));

    const auto ops = kvx::test::ReadModemLog(script);
    std::vector<std::string> names;
    for (const auto& op : ops) names.push_back(op.Op);
    EXPECT_EQ(names, (std::vector<std::string>{"RTS 1", "DTR 1", "BREAK", "DTR 0"}));
    unlink(script.LogPath.c_str());
    rmdir(dir.c_str());
}

// "DSR=DTR": a UPS that answers the monitor's DTR, as the binary driver's
// probe needs one.
TEST_F(SerialLine, ModemSeamLetsDsrFollowDtr) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    kvx::test::ModemScript script;
    ASSERT_TRUE(kvx::test::CreateModemScript(dir, script));
    ASSERT_TRUE(kvx::test::SetDsrFollowsDtr(script));
    setenv("KVX_MODEM_SCRIPT", script.ScriptPath.c_str(), 1);
    setenv("KVX_MODEM_LOG", script.LogPath.c_str(), 1);
    ResetModemSeam();
    int bits = -1;
    EXPECT_TRUE(SetDtrLine(fd, true));
    ASSERT_TRUE(GetModemLines(fd, &bits));
    EXPECT_EQ(bits, TIOCM_DTR | TIOCM_DSR);
    EXPECT_TRUE(SetDtrLine(fd, false));
    ASSERT_TRUE(GetModemLines(fd, &bits));
    EXPECT_EQ(bits, 0);
    unlink(script.ScriptPath.c_str());
    unlink(script.LogPath.c_str());
    rmdir(dir.c_str());
}

// The simulated UPS line that the driver tests build on: it sees the speed
// the monitor set, logs every byte, and answers through its model in each
// line mode.
namespace {

// Answers "<request>!" once a request ends with CR.
struct EchoModel : kvx::test::UpsModel {
    std::string pending;
    void OnBytes(const std::uint8_t* data, std::size_t size, unsigned,
                 std::vector<std::uint8_t>& reply) override {
        pending.append(reinterpret_cast<const char*>(data), size);
        const std::size_t cr = pending.find('\r');
        if (cr == std::string::npos) return;
        const std::string answer = pending.substr(0, cr) + "!";
        pending.erase(0, cr + 1);
        reply.insert(reply.end(), answer.begin(), answer.end());
    }
};

std::string Exchange(int fd, const std::string& request) {
    std::uint8_t reply[64] = {};
    int len = sizeof reply;
    if (!RunSerialTransaction(fd, request.data(), request.size(), reply, &len, 20, 25, 3))
        return "<closed>";
    return std::string(reinterpret_cast<char*>(reply), static_cast<std::size_t>(len));
}

}  // namespace

TEST(SerialLineSimulator, FollowsTheSpeedLogsEveryByteAndAnswersByMode) {
    EchoModel model;
    kvx::test::UpsSimulator sim;
    ASSERT_EQ(kvx::test::StartSimulator(sim, model), 0);
    const int fd = OpenSerialPort(sim.Line.SlavePath.c_str(), 0, 0, 2400);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(Exchange(fd, "UPDS\r"), "UPDS!");
    auto log = kvx::test::ReceivedBytes(sim);
    ASSERT_EQ(log.size(), 5u);
    for (const auto& b : log) EXPECT_EQ(b.Baud, 2400u);
    EXPECT_EQ(kvx::test::ReceivedText(sim), "UPDS\r");

    // Only bytes at the UPS's own rate reach it.
    sim.RequiredBaud = 9600;
    EXPECT_EQ(Exchange(fd, "UPCL\r"), "");
    ASSERT_TRUE(SetPortSpeed(fd, 9600));
    EXPECT_EQ(Exchange(fd, "UPCL\r"), "UPCL!");
    log = kvx::test::ReceivedBytes(sim);
    ASSERT_EQ(log.size(), 15u);
    EXPECT_EQ(log[5].Baud, 2400u);
    EXPECT_EQ(log[10].Baud, 9600u);

    sim.Mode = kvx::test::LineSilent;
    EXPECT_EQ(Exchange(fd, "AB\r"), "");
    sim.Mode = kvx::test::LineGarbled;
    EXPECT_EQ(Exchange(fd, "AB\r"), std::string({'A' ^ 0x5A, 'B' ^ 0x5A, '!' ^ 0x5A}));
    sim.Mode = kvx::test::LineCut;
    EXPECT_EQ(Exchange(fd, "ABCD\r"), "AB");
    sim.Mode = kvx::test::LineAnswering;

    // Unsolicited bytes wait on the line for the next collection.
    ASSERT_TRUE(kvx::test::InjectBytes(sim, "*", 1));
    ClearReceiveBuffer();
    EXPECT_EQ(WaitSerialInput(fd, 20, 10, 2, 10), 1);
    CloseSerialPort(fd);
    ClearReceiveBuffer();
}
