// Telling people about an event: the event line in the ring, the alert
// command, e-mail, the pager modem and broadcast messages, each action in a
// child process of its own; and the consoles' tests of those actions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/alert_records.h"

namespace kvx {

// Alert texts are expanded in a buffer of this size: 508 characters and
// the terminating NUL.
constexpr int AlertExpandSize = 509;
// Event lines and broadcast texts are cut to this length.
constexpr int EventTextMax = 75;

// Replaces the alert text fields ("$MSGNUM", "$MESSAGE", "$MACHINE",
// "$MINUTES", "$RET", "$WAIT") in `text` (AlertExpandSize bytes). Each field
// is replaced once: what a replacement brings in is not searched for that
// field again. $MESSAGE comes from alert.tmp when editCopy is set and the
// edit holds the record.
void ExpandAlertMacros(int code, int minutes, char* text, bool editCopy);
// The same within a buffer of `size` bytes (the power log's text page).
void ExpandAlertFields(int code, int minutes, char* text, std::size_t size);
// Replaces every occurrence of `field` in `text` with `replacement`,
// scanning on behind each replacement; stops, leaving the rest, when the
// text would grow past size - 1 (at most 508) characters.
void ReplaceAllLimited(char* text, std::size_t size, const char* field, const char* replacement);

// The event's AlertMessage from the live table; false without a record.
bool GetEventMessageText(int code, char* out, std::size_t size);

// Severity of an event's line in the ring.
int EventSeverity(int code);

// Steps 4 and 5 of raising an event: its line in the ring, then the
// actions switched on in its live record.
void NotifyEvent(int code);
// The same with `message` in place of the event's own text: in the ring
// line, for "$MESSAGE" and in the e-mail and broadcast texts. For what an
// event of the table means only in general (a group contact that fails),
// told with its cause.
void NotifyEventWithText(int code, const char* message);
// The same for a sender the guard lines' minute tells of (a computer that
// joins with another code): its ring line is a guard line, which never
// pushes out the failure under way nor the countdown's latest line.
void NotifyGuardEvent(int code, const char* message);

// The actions, each given its test request's payload; test selects the
// edit copy's message text and the "TESTING" wording.
int RunAlertCommand(const AlertText& command, bool test);
int SendAlertEmail(const AlertText& addresses, bool test);
int SendAlertPage(const AlertModemRecord& modem, bool test);
int SendAlertBroadcast(const AlertRecipient& recipient, bool test);
// A text to one user, or to everyone as "ALL", through the broadcast utility.
int SendBroadcast(const char* text, const char* user);

// Handler of the test requests 49, 52, 55 and 58.
int TestAlertRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

// The pager's modem dialogue on an open port: pieces of `text` up to each
// line feed, each piece that ends a line followed by a wait for the modem's
// answer; an empty piece ends it. False when a write failed.
bool RunPagerDialogue(int fd, const char* text);
// A port the pager may use: a terminal character device that is not the
// UPS's own line.
bool IsUsablePagerPort(const char* path);

// Test seam: replaces fork and exec of a notification child; gets the
// argument vector (argv[0] is the program, NULL-terminated) and returns 0
// or 10. nullptr restores the real start.
using ChildStarter = int (*)(const char* const* argv);
void SetChildStarter(ChildStarter starter);
// Test seam: replaces the pager child; gets the port settings and the
// expanded text.
using PagerStarter = int (*)(const UpsSettings& port, const char* text);
void SetPagerStarter(PagerStarter starter);

}  // namespace kvx
