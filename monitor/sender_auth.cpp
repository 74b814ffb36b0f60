#include "monitor/sender_auth.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/event_ring.h"
#include "monitor/network.h"
#include "wire/alarm_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

struct AuthorisedSender {
    char Key[SenderKeySize];
    std::uint32_t Cookie;
    std::time_t LastSeen;
    bool InUse;
};

AuthorisedSender g_senders[AuthorisedSenderCount];

constexpr int RingWarning = 1;

struct GuardedSender {
    char Name[SenderKeySize];
    std::time_t WindowStart;  // of the failures counted
    int Failures;
    std::time_t BlockedUntil;  // 0: not blocked
    std::time_t LastSeen;
    bool InUse;
};

GuardedSender g_guarded[GuardedSenderCount];

// The ring's lines for refused group datagrams and blocked senders: one a
// minute at most, of either kind, whatever the number of addresses, and
// each a guard line, which never pushes out the failure under way or the
// countdown's latest line. What came meanwhile is counted, and told by the
// next line of its kind.
struct GuardLines {
    bool Written;
    std::time_t LastAt;
    int Refused;  // refused group datagrams since the last line of theirs
    int Blocked;  // senders blocked since the last line of theirs
};
GuardLines g_lines = {};
WaitingGuardLine g_waitingLine = nullptr;

// The minute is taken by a refusal or a block: a line that waited for it
// goes first, and what opened the minute is told by the next line of its
// kind.
bool WriteWaitingLine() { return g_waitingLine && g_waitingLine(); }

// True when the ring may have a guard line now; it is then taken.
bool TakeGuardLine(std::time_t now) {
    if (g_lines.Written && now >= g_lines.LastAt && now - g_lines.LastAt < GuardLineSeconds)
        return false;
    g_lines.Written = true;
    g_lines.LastAt = now;
    return true;
}

bool Blocked(const GuardedSender& g, std::time_t now) {
    return g.BlockedUntil != 0 && now < g.BlockedUntil && now >= g.BlockedUntil - ProofBlockSeconds;
}

GuardedSender* FindGuarded(const char* name) {
    if (!name || !*name) return nullptr;
    for (auto& g : g_guarded)
        if (g.InUse && std::strncmp(g.Name, name, SenderKeySize) == 0) return &g;
    return nullptr;
}

// The sender's entry, made when there is none. A full table gives up the
// entry seen longest ago, blocked ones last: forged senders by the
// thousand must not make the monitor forget the one it is blocking.
GuardedSender* GuardedEntry(const char* name, std::time_t now) {
    if (GuardedSender* g = FindGuarded(name)) return g;
    if (!name || !*name) return nullptr;
    GuardedSender* victim = nullptr;
    for (auto& g : g_guarded) {
        if (!g.InUse) {
            victim = &g;
            break;
        }
        if (!victim) {
            victim = &g;
            continue;
        }
        const bool gBlocked = Blocked(g, now);
        const bool vBlocked = Blocked(*victim, now);
        if ((vBlocked && !gBlocked) || (vBlocked == gBlocked && g.LastSeen < victim->LastSeen))
            victim = &g;
    }
    *victim = GuardedSender{};
    CopyText(victim->Name, sizeof victim->Name, name);
    victim->InUse = true;
    victim->WindowStart = now;
    return victim;
}

// The sender as the ring shows it: its address or its socket's path.
const char* ShownName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

bool Expired(const AuthorisedSender& s, std::time_t now) {
    // A clock that went back must not keep a login alive for ever.
    return now - s.LastSeen > AuthorisedSeconds || now < s.LastSeen;
}

AuthorisedSender* Find(const char* key, std::time_t now) {
    for (auto& s : g_senders) {
        if (!s.InUse) continue;
        if (Expired(s, now)) {
            s = AuthorisedSender{};
            continue;
        }
        if (std::strncmp(s.Key, key, SenderKeySize) == 0) return &s;
    }
    return nullptr;
}

bool ReadUrandom(std::uint32_t* value) {
    const int fd = open("/dev/urandom", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, value, sizeof *value);
    close(fd);
    return n == static_cast<ssize_t>(sizeof *value);
}

// Four bytes from the kernel's random source, never 0 (0 is no cookie)
// and never the answers' mark.
// Never blocks: early in a boot, before the pool is ready, the kernel's
// urandom bytes are the best there are.
std::uint32_t NewCookie() {
    for (int tries = 0; tries < 8; ++tries) {
        std::uint32_t value = 0;
        const ssize_t n = getrandom(&value, sizeof value, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        const bool ok = n == static_cast<ssize_t>(sizeof value) || ReadUrandom(&value);
        if (!ok) return 0;
        // Nor the answers' mark: a login's answer carrying it would be
        // taken for any other answer.
        if (value != 0 && std::memcmp(&value, AnswerMark, sizeof value) != 0) return value;
    }
    return 0;
}

}  // namespace

std::uint32_t LoginSender(const char* key) {
    if (!key || !*key) return 0;
    const std::time_t now = MonotonicTime();
    AuthorisedSender* s = Find(key, now);
    if (s) {
        s->LastSeen = now;
        return s->Cookie;
    }
    const std::uint32_t cookie = NewCookie();
    if (cookie == 0) return 0;
    for (auto& c : g_senders)
        if (!c.InUse) {
            s = &c;
            break;
        }
    if (!s) {
        // Table full: the login seen longest ago makes room.
        s = &g_senders[0];
        for (auto& c : g_senders)
            if (c.LastSeen < s->LastSeen) s = &c;
    }
    *s = AuthorisedSender{};
    CopyText(s->Key, sizeof s->Key, key);
    s->Cookie = cookie;
    s->LastSeen = now;
    s->InUse = true;
    return cookie;
}

bool CheckSenderCookie(const char* key, std::uint32_t cookie) {
    if (!key || !*key || cookie == 0) return false;
    const AuthorisedSender* s = Find(key, MonotonicTime());
    return s && s->Cookie == cookie;
}

void TouchSender(const char* key) {
    if (!key || !*key) return;
    const std::time_t now = MonotonicTime();
    if (AuthorisedSender* s = Find(key, now)) s->LastSeen = now;
}

void ClearSenders() {
    for (auto& s : g_senders) s = AuthorisedSender{};
}

void NoteFailedProof(const char* name) {
    const std::time_t now = MonotonicTime();
    GuardedSender* g = GuardedEntry(name, now);
    if (!g) return;
    g->LastSeen = now;
    if (Blocked(*g, now)) return;
    if (now - g->WindowStart >= ProofWindowSeconds || now < g->WindowStart) {
        g->WindowStart = now;
        g->Failures = 0;
    }
    if (++g->Failures < ProofFailureLimit) return;
    g->Failures = 0;
    g->BlockedUntil = now + ProofBlockSeconds;
    ++g_lines.Blocked;
    if (!TakeGuardLine(now) || WriteWaitingLine()) return;
    char line[2 * EventLineSize];  // the ring cuts it to a line
    if (g_lines.Blocked == 1)
        std::snprintf(line, sizeof line, "Ignoring %.36s for %ld s: %d failed proofs",
                      ShownName(g->Name), ProofBlockSeconds, ProofFailureLimit);
    else
        std::snprintf(line, sizeof line, "Ignoring %d senders for %ld s, last: %.36s",
                      g_lines.Blocked, ProofBlockSeconds, ShownName(g->Name));
    g_lines.Blocked = 0;
    RecordEventLine(line, RingWarning, LineGuard);
}

bool IsSenderBlocked(const char* name) {
    const GuardedSender* g = FindGuarded(name);
    return g && Blocked(*g, MonotonicTime());
}

void NoteRefusedGroupMessage(const char* name, int type) {
    if (!name || !*name) return;
    ++g_lines.Refused;
    if (!TakeGuardLine(MonotonicTime()) || WriteWaitingLine()) return;
    char line[2 * EventLineSize];  // the ring cuts it to a line
    if (g_lines.Refused == 1)
        std::snprintf(line, sizeof line, "Refused group message %d from %.40s", type,
                      ShownName(name));
    else
        std::snprintf(line, sizeof line, "Refused %d group messages, last: %.40s", g_lines.Refused,
                      ShownName(name));
    g_lines.Refused = 0;
    RecordEventLine(line, RingWarning, LineGuard);
}

bool TakeGuardLineNow() { return TakeGuardLine(MonotonicTime()); }

void SetWaitingGuardLine(WaitingGuardLine writer) { g_waitingLine = writer; }

void ClearSenderGuard() {
    for (auto& g : g_guarded) g = GuardedSender{};
    g_lines = GuardLines{};
}

}  // namespace kvx
