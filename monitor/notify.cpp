#include "monitor/notify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alerts.h"
#include "monitor/config.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/network.h"
#include "upslink/link_host.h"
#include "upslink/serial_line.h"
#include "wire/message.h"

namespace kvx {

namespace {

ChildStarter g_childStarter = nullptr;
PagerStarter g_pagerStarter = nullptr;
// While NotifyEventWithText runs: the text in place of the event's own.
const char* g_messageInPlace = nullptr;
// While NotifyGuardEvent runs: its ring line is a guard line.
bool g_guardLine = false;

constexpr unsigned PagerBaud = 9600;
constexpr unsigned PagerUnitMs = 100;
constexpr unsigned PagerFirstUnits = 10;
constexpr unsigned PagerGapUnits = 2;

constexpr std::uint16_t EveryUserEntry = 0xFFFF;

// The e-mail utility's argv: program, text, one argument per word of an
// address entry (a list of AlertTextSize - 1 characters holds at most
// AlertTextSize / 2 words) and the closing NULL.
constexpr int EmailArgvSize = 2 + AlertTextSize / 2 + 1;

// Ring severities of events 0 to 9; from 10 on a set event (even) is a
// warning and a clear event (odd) is information.
constexpr int FixedSeverity[10] = {1, 2, 0, 2, 1, 0, 0, 1, 1, 1};

// A notification child owns nothing of the monitor: no socket, no file,
// and the default signal handling the monitor changed for itself.
void PrepareChild() {
    CloseDescriptorsFrom(3);
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGALRM, SIG_DFL);
}

// Forks and executes argv[0] with no shell in between; the monitor does not
// wait (SIGCHLD is ignored, so the child leaves nothing behind).
int StartChild(const char* const* argv) {
    if (g_childStarter) return g_childStarter(argv);
    const pid_t pid = fork();
    if (pid < 0) return StatusCommandFailed;
    if (pid == 0) {
        PrepareChild();
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    return StatusOk;
}

// "<program path><suffix>"; a bare program name means the current
// directory, never a search along PATH.
bool UtilityPath(const char* suffix, char* out, std::size_t size) {
    const bool bare = std::strchr(g_Monitor.ProgramPath, '/') == nullptr;
    const int n =
        std::snprintf(out, size, "%s%s%s", bare ? "./" : "", g_Monitor.ProgramPath, suffix);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// One shell command, as the administrator wrote it.
int RunChild(const char* command) {
    const char* argv[] = {"/bin/sh", "-c", command, nullptr};
    return StartChild(argv);
}

void ReplaceColons(char* text) {
    for (char* p = text; *p != '\0'; ++p)
        if (*p == ':') *p = ' ';
}

void CutText(char* text, std::size_t max) {
    if (std::strlen(text) > max) text[max] = '\0';
}

void FormatMinutes(int minutes, char* out, std::size_t size) {
    if (minutes == 1000) std::snprintf(out, size, "999");
    else std::snprintf(out, size, "%d", minutes);
}

// "%02d/%02d/%04d %02d:%02d:%02d " of the monitor's local time; empty when
// the time cannot be converted.
void DatePrefix(char* out, std::size_t size) {
    out[0] = '\0';
    const std::time_t now = MonitorTime();
    struct tm tm;
    if (!localtime_r(&now, &tm)) return;
    std::snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d ", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The event's message, from the edit copy when testing; in a test inside
// "TESTING: '%s'".
void MessageForAction(int code, bool test, char* out, std::size_t size) {
    if (!test && g_messageInPlace) {
        CopyText(out, size, g_messageInPlace);
        return;
    }
    AlertDefinition def;
    const char* message = ReadAlertRecord(code, test, &def) ? def.MessageText : "";
    if (test) std::snprintf(out, size, "TESTING: '%s'", message);
    else CopyText(out, size, message);
}

void ExpandIn(int code, int minutes, char* text, std::size_t size, bool editCopy) {
    if (!text || size == 0) return;
    text[size - 1] = '\0';
    char number[16];
    std::snprintf(number, sizeof number, "%d", code);
    ReplaceAllLimited(text, size, "$MSGNUM", number);
    AlertDefinition def;
    const char* message = !editCopy && g_messageInPlace           ? g_messageInPlace
                          : ReadAlertRecord(code, editCopy, &def) ? def.MessageText
                                                                  : "";
    ReplaceAllLimited(text, size, "$MESSAGE", message);
    ReplaceAllLimited(text, size, "$MACHINE", ShortHostName());
    FormatMinutes(minutes, number, sizeof number);
    ReplaceAllLimited(text, size, "$MINUTES", number);
    ReplaceAllLimited(text, size, "$RET", "\r");
    ReplaceAllLimited(text, size, "$WAIT", "\n");
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int SendEmail(const char* addresses, const char* text) {
    char program[PathSize];
    if (!UtilityPath(".email", program, sizeof program)) return StatusCommandFailed;
    char message[AlertExpandSize];
    CopyText(message, sizeof message, text);
    ReplaceColons(message);
    char list[AlertTextSize];
    CopyText(list, sizeof list, addresses);
    int status = StatusOk;
    char* entry = list;
    while (entry) {
        char* comma = std::strchr(entry, ',');
        if (comma) *comma = '\0';
        ReplaceColons(entry);
        // Every blank-separated word of the entry is an address argument of
        // its own and a blank entry gives none at all, as the shell line the
        // alert table was written for gave them.
        const char* argv[EmailArgvSize];
        int argc = 0;
        argv[argc++] = program;
        argv[argc++] = message;
        char* p = entry;
        for (;;) {
            while (IsBlank(*p)) *p++ = '\0';
            if (*p == '\0' || argc >= EmailArgvSize - 1) break;
            argv[argc++] = p;
            while (*p != '\0' && !IsBlank(*p)) ++p;
        }
        argv[argc] = nullptr;
        status = StartChild(argv);
        entry = comma ? comma + 1 : nullptr;
    }
    return status;
}

void BroadcastText(int code, bool test, char* out) {
    MessageForAction(code, test, out, AlertExpandSize);
    ExpandIn(code, CurrentMinutesToShutdown(), out, AlertExpandSize, test);
    CutText(out, EventTextMax);
}

int BroadcastToRecipient(int code, bool test, const char* user) {
    char text[AlertExpandSize];
    BroadcastText(code, test, text);
    return SendBroadcast(text, user);
}

[[noreturn]] void PagerChild(const UpsSettings& port, const char* text) {
    char path[sizeof port.PortName + 1] = {};
    std::memcpy(path, port.PortName, sizeof port.PortName);
    // Checked while the UPS line is still known to this process.
    const bool usable = IsUsablePagerPort(path);
    PrepareChild();
    if (!usable) _exit(StatusModemError);
    const int fd = OpenSerialPort(path, port.PortAddress, port.PortIrq, PagerBaud);
    if (fd < 0) _exit(StatusModemError);
    RunPagerDialogue(fd, text);
    CloseSerialPort(fd);
    _exit(StatusOk);
}

int SendPage(const UpsSettings& port, const char* text) {
    if (g_pagerStarter) return g_pagerStarter(port, text);
    const pid_t pid = fork();
    if (pid < 0) return StatusCommandFailed;
    if (pid == 0) PagerChild(port, text);
    return StatusOk;
}

bool SameDevice(const struct stat& a, const char* path) {
    struct stat b;
    return path && path[0] != '\0' && stat(path, &b) == 0 && S_ISCHR(b.st_mode) &&
           a.st_rdev == b.st_rdev;
}

}  // namespace

int SendBroadcast(const char* text, const char* user) {
    char program[PathSize];
    if (!UtilityPath(".broadcast", program, sizeof program)) return StatusOk;
    const char* argv[] = {program, text, user, nullptr};
    StartChild(argv);
    return StatusOk;
}

void SetChildStarter(ChildStarter starter) { g_childStarter = starter; }
void SetPagerStarter(PagerStarter starter) { g_pagerStarter = starter; }

void ReplaceAllLimited(char* text, std::size_t size, const char* field, const char* replacement) {
    if (!text || size == 0 || !field || field[0] == '\0' || !replacement) return;
    std::size_t limit = size - 1;
    if (limit > AlertExpandSize - 1) limit = AlertExpandSize - 1;
    const std::size_t fieldLength = std::strlen(field);
    const std::size_t replacementLength = std::strlen(replacement);
    std::size_t length = strnlen(text, size - 1);
    text[length] = '\0';
    std::size_t from = 0;
    for (;;) {
        char* hit = std::strstr(text + from, field);
        if (!hit) return;
        const std::size_t newLength = length - fieldLength + replacementLength;
        if (newLength > limit) return;
        const std::size_t at = static_cast<std::size_t>(hit - text);
        std::memmove(hit + replacementLength, hit + fieldLength, length - at - fieldLength + 1);
        std::memcpy(hit, replacement, replacementLength);
        length = newLength;
        // Go on behind what was put in: a replacement is never expanded again.
        from = at + replacementLength;
    }
}

void ExpandAlertMacros(int code, int minutes, char* text, bool editCopy) {
    ExpandIn(code, minutes, text, AlertExpandSize, editCopy);
}

void ExpandAlertFields(int code, int minutes, char* text, std::size_t size) {
    ExpandIn(code, minutes, text, size, false);
}

bool GetEventMessageText(int code, char* out, std::size_t size) {
    const AlertRecord* r = LiveAlert(code);
    if (!r || !out || size == 0) return false;
    char message[AlertMessageSize];
    std::memcpy(message, r->AlertMessage, sizeof message);
    message[sizeof message - 1] = '\0';
    CopyText(out, size, message);
    return true;
}

int EventSeverity(int code) {
    if (code >= 0 && code < 10) return FixedSeverity[code];
    return code % 2 == 0 ? 1 : 0;
}

int RunAlertCommand(const AlertText& command, bool test) {
    const int index = command.AlertIndex;
    if (!LiveAlert(index)) return StatusBadRequest;
    char text[AlertExpandSize] = {};
    std::memcpy(text, command.Text, sizeof command.Text);
    text[AlertTextSize - 1] = '\0';
    ExpandAlertMacros(index, CurrentMinutesToShutdown(), text, test);
    if (text[0] == '\0') return StatusOk;
    return RunChild(text);
}

int SendAlertEmail(const AlertText& addresses, bool test) {
    const int index = addresses.AlertIndex;
    if (!LiveAlert(index)) return StatusBadRequest;
    char text[AlertExpandSize];
    DatePrefix(text, sizeof text);
    const std::size_t used = std::strlen(text);
    MessageForAction(index, test, text + used, sizeof text - used);
    ExpandIn(index, CurrentMinutesToShutdown(), text, sizeof text, test);
    char list[AlertTextSize];
    std::memcpy(list, addresses.Text, sizeof list);
    list[sizeof list - 1] = '\0';
    return SendEmail(list, text);
}

int SendAlertPage(const AlertModemRecord& modem, bool test) {
    const int index = modem.AlertIndex;
    if (!LiveAlert(index)) return StatusBadRequest;
    char text[AlertExpandSize] = {};
    std::memcpy(text, modem.ModemText, sizeof modem.ModemText);
    text[AlertModemTextSize - 1] = '\0';
    ExpandAlertMacros(index, CurrentMinutesToShutdown(), text, test);
    UpsSettings port = modem.Port;
    port.PortName[sizeof port.PortName - 1] = '\0';
    SendPage(port, text);
    return StatusOk;
}

int SendAlertBroadcast(const AlertRecipient& recipient, bool test) {
    const int index = recipient.AlertIndex;
    if (!LiveAlert(index)) return StatusBadRequest;
    char user[UserNameSize];
    if (static_cast<std::uint16_t>(recipient.EntryIndex) == EveryUserEntry) {
        CopyText(user, sizeof user, "ALL");
    } else {
        std::memcpy(user, recipient.UserName, sizeof user);
        user[sizeof user - 1] = '\0';
        if (user[0] == '\0') return StatusOk;
    }
    return BroadcastToRecipient(index, test, user);
}

void NotifyEvent(int code) {
    const AlertRecord* live = LiveAlert(code);
    if (!live) return;
    const AlertRecord r = *live;
    const int minutes = CurrentMinutesToShutdown();

    char line[AlertExpandSize] = {};
    if (g_messageInPlace) {
        CopyText(line, sizeof line, g_messageInPlace);
    } else {
        std::memcpy(line, r.AlertMessage, sizeof r.AlertMessage);
        line[AlertMessageSize - 1] = '\0';
    }
    ExpandAlertMacros(code, minutes, line, false);
    CutText(line, EventTextMax);
    RecordEventLine(line, EventSeverity(code), g_guardLine ? LineGuard : EventLineKindOf(code));

    // An action switched on without a stored text (or whose text cannot be
    // read) is skipped: it never runs with a text nobody wrote.
    if (r.CommandOffset != AlertNoAction) {
        AlertText command = {};
        command.AlertIndex = static_cast<std::uint16_t>(code);
        if (ReadAlertCommandText(code, command.Text, sizeof command.Text) == StatusOk)
            RunAlertCommand(command, false);
    }
    if (r.PagerOffset != AlertNoAction) {
        AlertModemRecord modem;
        if (ReadAlertModemRecord(code, &modem) == StatusOk) SendAlertPage(modem, false);
    }
    if (r.EmailOffset != AlertNoAction) {
        AlertText list = {};
        list.AlertIndex = static_cast<std::uint16_t>(code);
        if (ReadAlertEmailText(code, list.Text, sizeof list.Text) == StatusOk)
            SendAlertEmail(list, false);
    }
    if (r.RecipientCount == AlertAllUsers) {
        BroadcastToRecipient(code, false, "ALL");
    } else {
        for (int i = 0; i < r.RecipientCount; ++i) {
            char name[UserNameSize];
            if (ReadAlertRecipient(code, i, name) != StatusOk) break;
            if (name[0] != '\0') BroadcastToRecipient(code, false, name);
        }
    }
}

void NotifyEventWithText(int code, const char* message) {
    g_messageInPlace = message;
    NotifyEvent(code);
    g_messageInPlace = nullptr;
}

void NotifyGuardEvent(int code, const char* message) {
    g_guardLine = true;
    NotifyEventWithText(code, message);
    g_guardLine = false;
}

int TestAlertRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    switch (type) {
        case MsgTestAlertCommand: {
            AlertText t;
            std::memcpy(&t, payload, sizeof t);
            return RunAlertCommand(t, true);
        }
        case MsgTestAlertEmail: {
            AlertText t;
            std::memcpy(&t, payload, sizeof t);
            return SendAlertEmail(t, true);
        }
        case MsgTestAlertModem: {
            AlertModemRecord m;
            std::memcpy(&m, payload, sizeof m);
            return SendAlertPage(m, true);
        }
        case MsgTestAlertRecipient: {
            AlertRecipient a;
            std::memcpy(&a, payload, sizeof a);
            return SendAlertBroadcast(a, true);
        }
        default: return StatusNotAvailable;
    }
}

bool IsUsablePagerPort(const char* path) {
    // The UPS's own line is refused before anything opens it: even an open
    // and close can move its modem lines, which may carry a shutdown signal.
    struct stat st;
    if (stat(path, &st) != 0) return false;
    if (SameDevice(st, UpsPortName())) return false;
    struct stat ups;
    if (IsUpsPortOpen() && fstat(g_UpsPort, &ups) == 0 && S_ISCHR(ups.st_mode) &&
        ups.st_rdev == st.st_rdev)
        return false;
    return IsTerminalDevicePath(path);
}

bool RunPagerDialogue(int fd, const char* text) {
    const char* piece = text;
    for (;;) {
        const char* end = std::strchr(piece, '\n');
        const std::size_t length = end ? static_cast<std::size_t>(end - piece) : std::strlen(piece);
        if (length == 0) return true;
        if (!WriteSerial(fd, piece, length)) return false;
        if (!end) return true;
        // The modem's answer is waited for, not examined.
        ClearReceiveBuffer();
        WaitSerialInput(fd, PagerUnitMs, PagerFirstUnits, PagerGapUnits, ReceiveBufferSize);
        ClearReceiveBuffer();
        piece = end + 1;
    }
}

}  // namespace kvx
