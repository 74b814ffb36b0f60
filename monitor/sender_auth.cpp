#include "monitor/sender_auth.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/network.h"

namespace kvx {

namespace {

struct AuthorisedSender {
    char Key[SenderKeySize];
    std::uint32_t Cookie;
    std::time_t LastSeen;
    bool InUse;
};

AuthorisedSender g_senders[AuthorisedSenderCount];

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

// Four bytes from the kernel's random source, never 0 (0 is no cookie).
// Never blocks: early in a boot, before the pool is ready, the kernel's
// urandom bytes are the best there are.
std::uint32_t NewCookie() {
    for (int tries = 0; tries < 8; ++tries) {
        std::uint32_t value = 0;
        const ssize_t n = getrandom(&value, sizeof value, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        const bool ok = n == static_cast<ssize_t>(sizeof value) || ReadUrandom(&value);
        if (!ok) return 0;
        if (value != 0) return value;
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

}  // namespace kvx
