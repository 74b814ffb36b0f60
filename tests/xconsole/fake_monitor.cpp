// kvx_fakemon: a scriptable stand-in for a monitor, for the console tests
// that need answers no real monitor gives. It answers on UDP port 3069 of
// this (isolated) host: the first message 0 properly, then each request by
// the next step of its script, and properly again once the script is done.
//
//   kvx_fakemon --address A [--other B] [--screen] [--class N] [--hostile] [--step S]...
//
// With --screen the proper answers to the status polls carry records no
// real monitor sends: a model text full of '%', output mode 9 with equal
// voltage and reversed frequency limits, three input phases, charge state
// 200 and ten critical alarms.
//
// A is the address it names itself by (and answers from); B a second local
// address for answers from a wrong sender. --class sets the UPS class of its
// system information (1 when not given); --hostile makes every proper
// output, input and battery block one no UPS reports (output mode 9, charge
// state 200, negative volts and run time, limits reversed). Steps:
//   ok            the proper answer
//   burst         a short, an oversized and an empty datagram, one without
//                 the mark, one of another type and one from B, then ok
//   status200     the request's type with status 200
//   unterminated  every text without its NUL (a system information keeps
//                 its address), other payloads all 0xFF
//   late:MS       the proper answer MS milliseconds later
//   silent        no answer
// Every request and step is logged to standard output, one line each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wire/alarm_records.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;
int g_upsClass = UpsClassUnknown;
bool g_hostile = false;
void OnSignal(int) { g_stop = 1; }

struct Pending {
    Clock::time_point At;
    MonitorMsg Msg;
    sockaddr_in To;
};

int OpenSocket(const char* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3069);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Send(int fd, const sockaddr_in& to, const void* data, std::size_t size) {
    sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool g_screen = false;

void Set(StatusBlock& b, int n, std::int32_t value) {
    b.ValuePresent[n] = 1;
    b.Reading[n] = value;
}

// The --screen records.
void ScreenRecord(std::uint8_t type, MonitorMsg& m) {
    StatusBlock b;
    std::memset(&b, 0, sizeof b);
    if (type == MsgGetUpsIdentity) {
        UpsIdentity id;
        std::memset(&id, 0, sizeof id);
        id.HasModel = 1;
        std::strcpy(id.ModelText, "%n%s%s");
        id.HasSerial = 1;
        std::strcpy(id.SerialNumber, "FAKE-SN");
        id.HasPartNumber = 1;
        std::strcpy(id.PartNumber, "FAKE-PN");
        id.HasRevision = 1;
        std::strcpy(id.RevisionText, "FAKE-REV");
        std::memcpy(m.Payload, &id, sizeof id);
        return;
    }
    if (type == MsgAlarmTable) {
        AlarmTable a;
        std::memset(&a, 0, sizeof a);
        a.AlarmState[1] = 2;
        for (int n = 3; n <= 12; ++n) a.AlarmState[n] = 2;
        a.AlarmState[20] = 1;
        std::memcpy(m.Payload, &a, sizeof a);
        return;
    }
    if (type == MsgGetOutputData) {
        Set(b, 33, 9);
        Set(b, 3, 12000);
        Set(b, 2, 10000);
        Set(b, 1, 10000);
        Set(b, 28, 6000);
        Set(b, 27, 6300);
        Set(b, 26, 5700);
        Set(b, 9, 1000);
        Set(b, 11, 500);
    } else if (type == MsgGetInputData) {
        Set(b, 3, 11000);
        Set(b, 4, 12500);
        Set(b, 5, 13500);
        Set(b, 2, 10000);
        Set(b, 1, 14000);
    } else if (type == MsgGetBatteryData) {
        Set(b, 9, 200);
        Set(b, 6, 4500);
    } else {
        return;
    }
    std::memcpy(m.Payload, &b, sizeof b);
}

MonitorMsg ProperAnswer(std::uint8_t type, const char* address) {
    MonitorMsg m;
    std::memset(&m, 0, sizeof m);
    m.Mark = MsgMark;
    m.Type = type;
    if (g_screen) ScreenRecord(type, m);
    if (type == MsgSystemInfo) {
        SystemInfo info;
        std::memset(&info, 0, sizeof info);
        std::strcpy(info.NodeName, "fake monitor");
        std::strcpy(info.SoftwareText, "Keelvolt (4.16)");
        info.AlwaysOne = 1;
        std::strncpy(info.NetworkAddressText, address, sizeof info.NetworkAddressText - 1);
        std::strcpy(info.PortText, "3069");
        info.AuthorisedFlag = 1;
        for (int t = 0; t < MsgTypeCount; ++t) info.SupportedTypes[t] = 1;
        info.UpsClass = static_cast<std::uint8_t>(g_upsClass);
        std::memcpy(m.Payload, &info, sizeof info);
    }
    if (g_hostile &&
        (type == MsgGetOutputData || type == MsgGetInputData || type == MsgGetBatteryData)) {
        StatusBlock b;
        std::memset(&b, 0, sizeof b);
        const auto set = [&](int i, std::int32_t v) {
            b.ValuePresent[i] = 1;
            b.Reading[i] = v;
        };
        if (type == MsgGetOutputData) {
            set(OutIdxMode, 9);
            set(OutIdxVoltageHigh, -5000);
            set(OutIdxVoltageLow, INT32_MIN);
            set(OutIdxVoltageL1, -23000);
            set(OutIdxNominalCurrent, 1);
            set(OutIdxCurrentL1, INT32_MAX);
        } else if (type == MsgGetInputData) {
            set(InIdxVoltageHigh, -100);
            set(InIdxVoltageLow, 100);
            set(InIdxVoltageL1, -30000);
        } else {
            set(BatIdxChargeState, 200);
            set(BatIdxRunTime, -5);
        }
        std::memcpy(m.Payload, &b, sizeof b);
    }
    return m;
}

MonitorMsg Unterminated(std::uint8_t type, const char* address) {
    MonitorMsg m = ProperAnswer(type, address);
    if (type == MsgSystemInfo) {
        SystemInfo info;
        std::memcpy(&info, m.Payload, sizeof info);
        std::memset(info.NodeName, 'N', sizeof info.NodeName);
        std::memset(info.OsText, 'O', sizeof info.OsText);
        std::memset(info.SoftwareText, 'S', sizeof info.SoftwareText);
        std::memset(info.NetworkField, 'W', sizeof info.NetworkField);
        std::memset(info.PortText, '9', sizeof info.PortText);
        std::memset(info.GroupNameField, 'G', sizeof info.GroupNameField);
        std::memset(info.ControllerAddressText, 'C', sizeof info.ControllerAddressText);
        std::memset(info.ControllerPortText, '8', sizeof info.ControllerPortText);
        std::memcpy(m.Payload, &info, sizeof info);
    } else {
        std::memset(m.Payload, 0xFF, sizeof m.Payload);
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address, other;
    std::vector<std::string> steps;
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--screen" || opt == "--hostile") {
            (opt == "--screen" ? g_screen : g_hostile) = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) break;
        if (opt == "--address") address = argv[i + 1];
        else if (opt == "--other") other = argv[i + 1];
        else if (opt == "--step") steps.push_back(argv[i + 1]);
        else if (opt == "--class") g_upsClass = std::atoi(argv[i + 1]);
    }
    if (address.empty()) {
        std::fprintf(
            stderr,
            "usage: kvx_fakemon --address A [--other B] [--screen] [--class N] [--hostile] "
            "[--step S]...\n");
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    const int fd = OpenSocket(address.c_str());
    const int otherFd = other.empty() ? -1 : OpenSocket(other.c_str());
    if (fd < 0 || (!other.empty() && otherFd < 0)) {
        std::perror("kvx_fakemon: socket");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<Pending> pending;
    bool contacted = false;
    std::size_t next = 0;
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 20);
        const Clock::time_point now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->At <= now) {
                Send(fd, it->To, &it->Msg, sizeof it->Msg);
                std::printf("late answer type=%u\n", it->Msg.Type);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        std::fflush(stdout);
        if (r <= 0) continue;
        std::uint8_t buf[1024];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 3) continue;
        const std::uint8_t type = buf[2];
        std::string step = "ok";
        if (!contacted && type == MsgSystemInfo) contacted = true;
        else if (next < steps.size()) step = steps[next++];
        std::printf("request type=%u size=%zd step=%s\n", type, n, step.c_str());
        std::fflush(stdout);
        const MonitorMsg proper = ProperAnswer(type, address.c_str());
        if (step == "ok") {
            Send(fd, from, &proper, sizeof proper);
        } else if (step == "burst") {
            Send(fd, from, &proper, 100);
            std::uint8_t big[700] = {};
            std::memcpy(big, &proper, sizeof proper);
            Send(fd, from, big, sizeof big);
            Send(fd, from, &proper, 0);
            MonitorMsg m = proper;
            m.Mark = 0;
            Send(fd, from, &m, sizeof m);
            m = proper;
            m.Type = static_cast<std::uint8_t>(type + 1);
            Send(fd, from, &m, sizeof m);
            if (otherFd >= 0) Send(otherFd, from, &proper, sizeof proper);
            Send(fd, from, &proper, sizeof proper);
        } else if (step == "status200") {
            MonitorMsg m = proper;
            m.Status = 200;
            Send(fd, from, &m, sizeof m);
        } else if (step == "unterminated") {
            const MonitorMsg m = Unterminated(type, address.c_str());
            Send(fd, from, &m, sizeof m);
        } else if (step.rfind("late:", 0) == 0) {
            pending.push_back({now + std::chrono::milliseconds(std::atoi(step.c_str() + 5)), proper,
                               from});
        }
        // "silent": nothing.
    }
    close(fd);
    if (otherFd >= 0) close(otherFd);
    return 0;
}
