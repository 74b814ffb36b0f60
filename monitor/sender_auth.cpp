#include "monitor/sender_auth.h"

#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/network.h"

namespace kvx {

namespace {

struct AuthorisedSender {
    char Key[SenderKeySize];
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
            s.InUse = false;
            continue;
        }
        if (std::strncmp(s.Key, key, SenderKeySize) == 0) return &s;
    }
    return nullptr;
}

}  // namespace

void AuthoriseSender(const char* key) {
    if (!key || !*key) return;
    const std::time_t now = MonitorTime();
    AuthorisedSender* s = Find(key, now);
    if (!s) {
        for (auto& c : g_senders)
            if (!c.InUse) {
                s = &c;
                break;
            }
    }
    if (!s) {
        // Table full: the login seen longest ago makes room.
        s = &g_senders[0];
        for (auto& c : g_senders)
            if (c.LastSeen < s->LastSeen) s = &c;
    }
    CopyText(s->Key, sizeof s->Key, key);
    s->LastSeen = now;
    s->InUse = true;
}

void RevokeSender(const char* key) {
    if (!key || !*key) return;
    if (AuthorisedSender* s = Find(key, MonitorTime())) s->InUse = false;
}

bool CheckSender(const char* key) {
    if (!key || !*key) return false;
    return Find(key, MonitorTime()) != nullptr;
}

void TouchSender(const char* key) {
    if (!key || !*key) return;
    const std::time_t now = MonitorTime();
    if (AuthorisedSender* s = Find(key, now)) s->LastSeen = now;
}

void ClearSenders() {
    for (auto& s : g_senders) s = AuthorisedSender{};
}

}  // namespace kvx
