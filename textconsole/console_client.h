// The text console's side of the monitor protocol: its state, the socket,
// one request at a time with its wait, the logins that gated requests need,
// every request it sends, and the group member list and timing table that
// several screens share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/install_records.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

namespace kvx {

constexpr int ConsoleHostNameSize = 256;
constexpr int MemberHostNameSize = 128;
constexpr int MaxGroupMembers = 64;
// The controller and 63 members.
constexpr int TimingTableRows = 64;
constexpr int TimingHostNameWidth = 20;
// A console's login is renewed well before the monitor lets it lapse.
constexpr long LoginRenewSeconds = 20 * 60;

// Where a request goes: the local monitor's socket, or a monitor's kvx
// port at an IPv4 address.
struct ConsoleTarget {
    bool Local;
    char Address[AddressTextSize];
};

struct MemberListEntry {
    std::uint8_t InUse;
    char Address[AddressTextSize];
    char HostName[MemberHostNameSize];
};

struct GroupTimingRow {
    char Type[11];                           // "Controller" or "Member    "
    char HostName[TimingHostNameWidth + 1];  // cut and padded with blanks
    std::int32_t Wink;                       // seconds
    std::int32_t Countdown;                  // minutes
    std::int32_t Delay;                      // seconds
    std::int32_t Total;                      // seconds
    ConsoleTarget Target;                    // where the row's monitor is
};

struct ConsoleState {
    char HostName[ConsoleHostNameSize];
    char HostAddress[AddressTextSize];  // empty when the host did not resolve
    char ControllerName[ConsoleHostNameSize];
    ConsoleTarget Node;                 // the monitor every request goes to
    std::uint8_t Code[AccessCodeSize];  // scrambled
    bool CodeGiven;
    char MakerName[MakerNameSize];
    char ProgramDir[PathSize];
    bool StandAlone;
    SystemInfo Info;
    UpsIdentity Identity;
    MemberListEntry Members[MaxGroupMembers];
    int MemberCount;
    bool MembersFetched;
    GroupTimingRow Timing[TimingTableRows];
    int TimingRows;
};

extern ConsoleState g_Console;

// WaitReply's results.
constexpr int ReplyOk = 1;
constexpr int ReplyNone = 0;
constexpr int ReplyFailed = -1;

// Opens the socket the node is reached through: UDP unless stand-alone
// (falling back to stand-alone when UDP cannot be had), else a local socket
// bound to a fresh "/tmp/kvxXXXXXX". Its file is removed when the console
// ends. 0, or -1 on failure.
int OpenMonitorSocket();
// Closes the sockets (and removes the local socket's file).
void CloseMonitorSockets();

// Sends one request and waits for its answer, printing the wait's dots;
// the answer frame into `answer` (untouched when none came). A gated request
// first logs in to the target unless a login there is fresh, and every
// request but a login carries the target's cookie. A gated request whose
// cookie is refused (8) is sent once more after a login that brings another
// cookie: the monitor restarted and forgot the old one. Returns ReplyOk
// (answer with status 0), ReplyFailed (answer with another status, or a
// receive error) or ReplyNone.
int Request(const ConsoleTarget& to, std::uint8_t type, const void* payload, std::size_t size,
            MonitorMsg& answer);

// True for an answer to take: from where the request went, marked 0xFE,
// of the request's type.
bool AcceptAnswer(const ConsoleTarget& to, std::uint8_t type, const std::uint8_t* frame,
                  std::size_t size, bool fromLocal, const char* fromAddress, std::uint16_t fromPort,
                  const char* fromPath);

// Forgets every login (after the access code was changed).
void ForgetLogins();
// Records a login answer's cookie for the target (none: the login is gone).
void NoteLogin(const ConsoleTarget& to, const MonitorMsg& answer);

// The dotted address of a name's first IPv4 address; false when it has none.
bool HostToAddress(const char* name, char* address, std::size_t size);
// The official host name of a dotted address; the address itself when it
// has none.
void AddressToHostName(const char* address, char* name, std::size_t size);
ConsoleTarget UdpTarget(const char* address);

// The graphical console's words for a status a monitor answers; nullptr
// for 0 and for a code that has none.
const char* MonitorStatusText(int status);

// Whether a monitor runs at `to`, asked without a login. An answer to
// message 9 says it runs; a socket that nobody holds (no local socket by
// that name, or the kernel's "port unreachable" for UDP) says none runs
// there; neither within a request's wait leaves it unknown. UDP asks from
// a socket of its own, again every second, printing the wait's dots.
enum MonitorPresence { MonitorRunning, MonitorGone, MonitorSilent };
MonitorPresence ProbeMonitor(const ConsoleTarget& to);

// ---- The requests ----------------------------------------------------------
int SendSystemInfo(const ConsoleTarget& to, MonitorMsg& answer);  // with the console's code
int SendGetUpsIdentity(const ConsoleTarget& to, MonitorMsg& answer);
int SendSetAccessCode(const std::uint8_t* newCode);  // scrambled, AccessCodeSize bytes
// The reads below take the answer's status into `status` (0 when none came).
int SendGetBlock(std::uint8_t type, StatusBlock& block, std::uint8_t& status);
int SendGetAlarmTable(AlarmTable& table, std::uint8_t& status);
int SendGetUpsSettings(UpsSettings& settings);
int SendSetUpsSettings(const UpsSettings& settings);
int SendGetShutdownTiming(const ConsoleTarget& to, ShutdownTiming& timing);
int SendSetShutdownTiming(const ConsoleTarget& to, const ShutdownTiming& timing);
int SendGetShutdownLead(const ConsoleTarget& to, std::uint16_t& seconds);
int SendSetShutdownLead(const ConsoleTarget& to, std::uint16_t seconds);
int SendGetTestInterval(std::uint16_t& days);
int SendSetTestInterval(std::uint16_t days);
// A log's size and its pages are sent up to four times in all (three more
// after the first), each sending waiting a quarter of a request's wait,
// while no answer comes; a page's answer counts only when it is the page
// asked for.
int SendGetLogSize(std::uint8_t type, std::uint32_t& count, std::uint8_t& status);
int SendGetLogLines(std::uint8_t type, std::uint32_t first, LogTextPage& page,
                    std::uint8_t& status);
// Logs in to `to` now, when the console's code opened the node at start-up:
// before a long run of reads, which are not gated, so that they carry a
// cookie the monitor knows even when it restarted since the last login. A
// monitor answers a sender that has not proved itself only a few times a
// second.
void RenewLogin(const ConsoleTarget& to);
// These wait for their answer and report a failure themselves.
int SendStartTest(std::uint8_t type);
int SendReboot();
int SendTimedShutdown(int minutes);
int SendPermanentShutdown();
// Unloads the monitor at `to` and says what became of it, naming it
// `name`. It counts as unloaded when it answers the unload, or when it ran
// before and nothing holds its socket after an unanswered one; an answer
// with a status, or a monitor that still runs, is reported as not
// unloaded. A monitor found not running, or not answering whether it
// runs, is sent nothing.
void SendUnloadMonitor(const ConsoleTarget& to, const char* name);
int SendGetMember(int slot, MemberRecord& record);

// ---- Group functions -------------------------------------------------------
// Polls the node for its members (slots 0 to 63), asking whether to go on
// at the first and every tenth empty slot; a slot without an answer ends
// the polling unless the node still runs. Returns the member count.
int ListGroupMembers();
// Row 0 the node, rows 1 on the members; the members that do not fit the
// table are named and left out. Returns the row count.
int BuildGroupTimingTable();
void PrintGroupTimingTable();

}  // namespace kvx
