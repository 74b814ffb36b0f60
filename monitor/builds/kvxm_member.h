// The member build's own modules: following the controller (joins, the
// watchdog, the pushed alarm table and its scan, the reports back), its
// countdown and the shutdown times the controller orders.
#pragma once
#include <cstdint>
#include <ctime>

#include "common/net_helpers.h"
#include "monitor/build_variant.h"
#include "monitor/group_auth.h"

namespace kvx {

// ControllerContact values.
constexpr int ContactNever = -1;
constexpr int ContactMade = 0;
constexpr int ContactLost = 1;

struct MemberState {
    // The controller's dotted address; empty while its name does not resolve.
    char ControllerAddress[AddressTextSize];
    bool ResolveNoted;  // the ring has the "Can not resolve" line
    // The socket the controller's datagrams come through; -1 until the first.
    int ControllerInterface;
    // Address sockets in the order joins try them, and the next one.
    int JoinOrder[AddressListSize];
    int JoinCount;
    int JoinCursor;
    bool JoinWanted;
    // A report is to go at the end of the next socket poll (the minutes its
    // countdown shows then); -1 none.
    int PendingReport;
    // The controller has this member in its table: a pushed table came
    // from the run followed. Reports go only then (the controller refuses
    // any other, with a ring line).
    bool InGroup;
    // A push 3 came (what answers a join): the table behind it shows the
    // join taken, and a report follows it at once.
    bool ReportAfterTable;
    // Monotonic tenths from which the report goes again (while counting
    // down, or with the shutdown begun and the table critical).
    long long NextReportAt;
    int ControllerContact;
    // The group's authenticator. The keys of the code in force; this
    // member's nonce, which every push must echo (a new one whenever it
    // follows a controller run anew, so that nothing of an earlier one
    // plays back); the controller run followed and the highest sequence
    // number taken from it; the controller's last challenge and the one the
    // last join echoed; the sequence number of the last frame sent.
    GroupKeys Keys;
    std::uint8_t Nonce[GroupNonceSize];
    bool Following;
    std::uint8_t ControllerNonce[GroupNonceSize];
    std::uint64_t LastHeard;
    std::uint8_t Challenge[GroupNonceSize];
    std::uint8_t JoinEcho[GroupNonceSize];
    std::uint64_t Sequence;
    // The full tag of the alarm table a push 3 announced, and its sequence
    // number (0: none): taken even while the short MAC is not.
    std::uint8_t VouchedTag[GroupTagSize];
    std::uint64_t VouchedSequence;
    // A join went out and no authentic push came since; the member has
    // said that the controller does not accept its code (once, until an
    // authentic push comes again).
    bool JoinUnanswered;
    bool CodeRefusalSaid;
    // Joins that could not be sent in a row, for a reason that stays (the
    // address they leave from cannot reach the controller); once every
    // address has failed so, it is said, once.
    int JoinsFailedInARow;
    bool JoinFailureSaid;
};

struct OrderState {
    std::time_t OrderedTime;  // time of day by which the system must be down; 0 none
    bool Announced;           // a warning line was shown
    int LastAnnounced;        // minutes of the last warning; -1 none
};

extern MemberState g_Member;
extern OrderState g_Order;

extern const GroupSide g_MemberGroup;

// Following the controller (kvxm_group.cpp).
void StartMember();
// A pushed table becomes the current one, which the core's scan (timer 0)
// and countdown follow as on a controller; its times are the controller's.
void StoreAlarmTable(const std::uint8_t* payload);
void OnJoinTimer(std::uint8_t* payload, int status, int slot);              // timer 10
void OnControllerSilentTimer(std::uint8_t* payload, int status, int slot);  // timer 11
bool ResolveController();
void BuildJoinOrder();
void JoinNextInterface();
// False when it did not go out (no controller yet, or the send failed).
bool SendCountdownReport(int minutes);
void SendLeaveGroup();
// A new code from the controller: in force at once, kept in kvx.cfg, and
// the member joins with it.
void AdoptAccessCode(const std::uint8_t* scrambledCode);

// Countdown reports and ordered shutdown (kvxm_countdown.cpp).
void ResetMemberCountdown();
// Timer 2: the core's countdown, each new minute reported to the controller.
void RunMemberCountdown(std::uint8_t* payload, int status, int slot);
void ScheduleOrderedShutdown(std::uint16_t minutes);
void RunOrderedShutdown(std::uint8_t* payload, int status, int slot);  // timer 9

// Requests the member answers itself.
int MemberAlarmTableRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 2
int MemberAccessCodeRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 3
int MemberLeadRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);        // 11
int MemberPowerCommandRequest(std::uint8_t type, std::uint8_t* payload,
                              std::uint8_t flags);                                        // 29-31
int MemberOrderRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);     // 81
int MemberShutdownRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 102

}  // namespace kvx
