#include "monitor/router.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/scrambler.h"
#include "monitor/build_variant.h"
#include "monitor/catalogue.h"
#include "monitor/group_auth.h"
#include "monitor/monitor_state.h"
#include "monitor/network.h"
#include "monitor/sender_auth.h"
#include "monitor/timers.h"
#include "upslink/ups_ops.h"
#include "wire/config_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

// An entry Running is the request the UPS operation under way executes.
enum EntryState : std::uint8_t {
    EntryFree = 0,
    EntryFilling = 1,
    EntryPending = 2,
    EntryRunning = 3
};

struct QueuedRequest {
    std::time_t QueuedAt;
    Completion Done;
    std::uint8_t* Payload;
    std::uint8_t State;
    std::uint8_t Priority;
    std::uint8_t Flags;
    std::uint8_t Type;
    int Slot;
};

QueuedRequest g_queue[QueueSize];
std::uint8_t g_routes[256] = {};

// The types whose handlers may exchange with the UPS. They run as the
// link's operation, one at a time, and wait behind one under way; every
// other request is served meanwhile.
constexpr std::uint8_t UpsLinkTypes[] = {
    MsgGetUpsIdentity,       MsgAlarmTable,     MsgGetOutputData,      MsgGetInputData,
    MsgGetBatteryData,       MsgSetUpsSettings, MsgSetTestInterval,    MsgStartHardwareTest,
    MsgStartMaintenanceTest, MsgReboot,         MsgTimedShutdown,      MsgPermanentShutdown,
    MsgCancelShutdown,       MsgUpsPassThrough, MsgGetHardwareOptions, MsgSetHardwareOptions,
    MsgSetRestartDelays,     MsgSegmentCommand, MsgComputerCommand,    MsgSetBatteryMgmt,
    MsgGetUpsOption,         MsgSetUpsOption,
};

bool NeedsUpsLink(std::uint8_t type) {
    if (!Build().OwnsUps) return false;
    for (const std::uint8_t t : UpsLinkTypes)
        if (t == type) return true;
    return false;
}

bool IsCoalescedRead(std::uint8_t type) {
    return type == MsgGetUpsIdentity || type == MsgAlarmTable || type == MsgGetOutputData ||
           type == MsgGetInputData || type == MsgGetBatteryData;
}

// The access code of a gated request against the stored one, both
// unscrambled, compared as texts of at most 49 characters.
int CodeMatches(const std::uint8_t* block) {
    char given[AccessCodeSize];
    char stored[AccessCodeSize];
    std::memcpy(given, block, AccessCodeSize);
    std::memcpy(stored, g_Monitor.Config.AccessCode, AccessCodeSize);
    UnscrambleBuffer(given, AccessCodeSize);
    UnscrambleBuffer(stored, AccessCodeSize);
    given[AccessCodeSize - 1] = '\0';
    stored[AccessCodeSize - 1] = '\0';
    return std::strcmp(given, stored) == 0 ? 1 : 0;
}

// Who sent a request from the network, as far as its client slot tells,
// and whether it carried that sender's cookie.
struct Sender {
    char Key[SenderKeySize] = {};
    bool Known = false;
    bool CookieOk = false;
};

// The gate of a type in the build in force.
std::uint8_t GateOf(std::uint8_t type, const CatalogueEntry& entry) {
    const std::uint8_t own = type < CatalogueSize ? Build().Rows[type].Gate
                                                  : static_cast<std::uint8_t>(GateFromCatalogue);
    return own == GateFromCatalogue ? entry.Gate : own;
}

bool IsGated(std::uint8_t gate) { return gate == GateCode || gate == GateSender; }

void NoteFailedProofOf(int slot) {
    char name[SenderKeySize];
    if (GetSlotSenderName(slot, name, sizeof name)) NoteFailedProof(name);
}

// StatusOk when the request may run; else the status that refuses it,
// before anything has changed. From the network a gated request needs its
// sender's cookie; a request with a code also needs the code.
int GateStatus(std::uint8_t type, const std::uint8_t* payload, std::uint8_t flags, int slot,
               Sender* out) {
    const CatalogueEntry* entry = FindCatalogueEntry(type);
    if (!entry) return StatusOk;  // refused by the executor as not available
    const bool fromNetwork = IsFromNetwork(flags);
    if (fromNetwork && entry->InternalOnly) return StatusBadRequest;
    Sender sender;
    if (fromNetwork && slot >= 0) {
        sender.Known = GetSlotSenderKey(slot, sender.Key, sizeof sender.Key);
        sender.CookieOk = sender.Known && CheckSenderCookie(sender.Key, PayloadCookie(payload));
    }
    if (out) *out = sender;
    const std::uint8_t gate = GateOf(type, *entry);
    if (fromNetwork && IsGated(gate) && !sender.CookieOk) return StatusAccessDenied;
    if (gate == GateCode && !CodeMatches(payload)) return StatusAccessDenied;
    return StatusOk;
}

}  // namespace

int AccessCodeMatches(const std::uint8_t* block) { return CodeMatches(block); }

bool IsGatedRequest(std::uint8_t type) {
    const CatalogueEntry* entry = FindCatalogueEntry(type);
    return entry && IsGated(GateOf(type, *entry));
}

std::uint8_t RouteOf(std::uint8_t type) { return g_routes[type]; }
void SetRoute(std::uint8_t type, std::uint8_t route) { g_routes[type] = route; }

void ResetRoute(std::uint8_t type) {
    std::uint8_t initial[256];
    LoadInitialRoutes(initial);
    g_routes[type] = initial[type];
}

void ResetRoutes() { LoadInitialRoutes(g_routes); }

int QueueRequest(std::uint8_t type, const std::uint8_t* payload, std::uint8_t priority,
                 Completion completion, int slot, std::uint8_t flags) {
    for (auto& e : g_queue) {
        if (e.State != EntryFree) continue;
        if (!e.Payload) {
            e.Payload = static_cast<std::uint8_t*>(std::calloc(1, PayloadSize));
            if (!e.Payload) return 0;
        }
        e.State = EntryFilling;
        e.QueuedAt = MonotonicTime();
        e.Priority = priority;
        e.Done = completion;
        e.Slot = slot;
        e.Flags = flags;
        e.Type = type;
        // Without a payload the buffer starts empty: nothing of an earlier
        // request (a sender's cookie) may come back in this one's answer.
        if (payload) std::memcpy(e.Payload, payload, PayloadSize);
        else std::memset(e.Payload, 0, PayloadSize);
        e.State = EntryPending;
        return 1;
    }
    return 0;
}

int RouteRequest(std::uint8_t type, const std::uint8_t* payload, std::uint8_t priority,
                 Completion completion, int slot, std::uint8_t flags) {
    const std::uint8_t route = g_routes[type];
    const bool fromNetwork = IsFromNetwork(flags);
    if (fromNetwork) {
        // Nothing from the network runs before the monitor's own requests
        // (the shutdown, the UPS polls, start-up and timer requests).
        if (type == MsgSetUpsSettings) priority = PriorityNetworkPortSettings;
        else if (priority < PriorityNetwork) priority = PriorityNetwork;
    } else if (type == MsgSetUpsSettings) {
        priority = PriorityPortSettings;
    }
    std::uint8_t buffer[PayloadSize] = {};
    if (payload) std::memcpy(buffer, payload, PayloadSize);
    if (fromNetwork && route != RouteNotAvailableByte) {
        // Gated at intake: a refused request never takes a place in the queue.
        const int refused = GateStatus(type, buffer, flags, slot, nullptr);
        if (refused != StatusOk) {
            if (refused == StatusAccessDenied) NoteFailedProofOf(slot);
            if (completion) completion(buffer, refused, slot);
            return 1;
        }
    }
    // One that may talk to the UPS waits for the line like the queued ones;
    // inside the operation that holds it, it runs at once.
    if (route == RouteExecuteByte && NeedsUpsLink(type) && !InsideUpsOperation())
        return QueueRequest(type, payload, priority, completion, slot, flags);
    // Without a UPS link nothing waits for one: the monitor's own requests run at once.
    if (route == RouteExecuteByte || (!fromNetwork && !Build().OwnsUps)) {
        const int status = ExecuteRequest(type, buffer, flags, slot);
        if (completion) completion(buffer, status, slot);
        return 1;
    }
    if (route == RouteQueueByte || !fromNetwork) {
        return QueueRequest(type, payload, priority, completion, slot, flags);
    }
    if (completion) completion(buffer, StatusNotAvailable, slot);
    return 1;
}

int ExecuteRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags, int slot) {
    const CatalogueEntry* entry = FindCatalogueEntry(type);
    if (!entry) return StatusNotAvailable;
    const bool fromNetwork = IsFromNetwork(flags);
    // Checked again here: a login can end while its request waits in the queue.
    Sender sender;
    const int refused = GateStatus(type, payload, flags, slot, &sender);
    if (refused != StatusOk) return refused;

    const RequestHandler handler = FindHandler(type);
    if (!handler) return StatusNotAvailable;
    // Read before the handler writes its answer over the request.
    const int codeMatches = entry->Gate == GateLogin ? CodeMatches(payload) : 0;
    const int status = handler(type, payload, flags);
    // An accepted request with its cookie keeps its sender's login alive.
    if (sender.CookieOk) TouchSender(sender.Key);

    if (entry->Gate == GateLogin) {
        std::uint32_t cookie = 0;
        int authorised = codeMatches;
        if (fromNetwork) {
            // A sender the monitor cannot name again (a local socket without
            // a name) cannot hold a login: it is not authorised. A wrong code
            // ends nobody's login: a forged one would end the real sender's.
            // A sender that keeps failing is not let in, whatever it sends;
            // an empty code (an old installation) lets in only consoles on
            // this computer.
            char name[SenderKeySize];
            const bool named = GetSlotSenderName(slot, name, sizeof name);
            const bool blocked = named && IsSenderBlocked(name);
            const bool open = !IsEmptyAccessCode(g_Monitor.Config.AccessCode) || SlotIsLocal(slot);
            if (!codeMatches && !blocked && named) NoteFailedProof(name);
            const bool admit = codeMatches && sender.Known && !blocked && open;
            cookie = admit ? LoginSender(sender.Key) : 0;
            authorised = cookie != 0 ? 1 : 0;
        }
        payload[offsetof(SystemInfo, AuthorisedFlag)] = static_cast<std::uint8_t>(authorised);
        PutPayloadCookie(payload, cookie);
    }
    return status;
}

namespace {

// Executes a chosen entry and answers it, and with a UPS read everyone
// waiting for the same.
void ServeEntry(QueuedRequest& c) {
    const std::uint8_t type = c.Type;
    const int status = ExecuteRequest(type, c.Payload, c.Flags, c.Slot);
    if (IsCoalescedRead(type)) {
        std::uint8_t copy[PayloadSize];
        std::memcpy(copy, c.Payload, PayloadSize);
        // One UPS read answers everyone waiting for the same thing.
        for (auto& e : g_queue) {
            if ((e.State != EntryPending && &e != &c) || e.Type != type) continue;
            e.State = EntryFree;
            if (e.Done) {
                std::uint8_t answer[PayloadSize];
                std::memcpy(answer, copy, PayloadSize);
                // Each waiter gets back its own cookie bytes, never another
                // sender's.
                PutPayloadCookie(answer, PayloadCookie(e.Payload));
                e.Done(answer, status, e.Slot);
            }
        }
        return;
    }
    // The completion may queue new requests, which could reuse this entry.
    std::uint8_t answer[PayloadSize];
    std::memcpy(answer, c.Payload, PayloadSize);
    const Completion done = c.Done;
    const int slot = c.Slot;
    c.State = EntryFree;
    if (done) done(answer, status, slot);
}

void ServeAsUpsOperation(void* entry) { ServeEntry(*static_cast<QueuedRequest*>(entry)); }

}  // namespace

void ServiceQueue() {
    // A UPS without a protocol to poll has its lines read on every pass,
    // and the alarm scan looks at them.
    if (RunUpsPassStep()) StartTimer(TimerAlarmScan, 0);
    // While an operation holds the UPS line, what needs the UPS waits in
    // its order; everything else is served.
    const bool lineFree = !UpsLinkBusy();
    int chosen = -1;
    for (int i = 0; i < QueueSize; ++i) {
        const QueuedRequest& e = g_queue[i];
        if (e.State != EntryPending) continue;
        if (!lineFree && NeedsUpsLink(e.Type)) continue;
        if (chosen < 0 || e.Priority < g_queue[chosen].Priority ||
            (e.Priority == g_queue[chosen].Priority && e.QueuedAt < g_queue[chosen].QueuedAt))
            chosen = i;
    }
    if (chosen < 0) return;
    QueuedRequest& c = g_queue[chosen];
    if (!NeedsUpsLink(c.Type)) {
        ServeEntry(c);
        return;
    }
    c.State = EntryRunning;
    RunUpsOperation(ServeAsUpsOperation, &c);
}

void ClearRequestQueue() {
    for (auto& e : g_queue) {
        e.State = EntryFree;
        if (e.Payload) std::memset(e.Payload, 0, PayloadSize);
    }
}

namespace {

bool Withdrawable(const QueuedRequest& e) {
    return e.State == EntryPending && IsFromNetwork(e.Flags) && !IsGatedRequest(e.Type);
}

}  // namespace

void MarkWithdrawableRequests(bool* marks, int count) {
    if (!marks) return;
    for (int i = 0; i < count; ++i) marks[i] = false;
    for (const auto& e : g_queue)
        if (Withdrawable(e) && e.Slot >= 0 && e.Slot < count) marks[e.Slot] = true;
}

bool WithdrawRequest(int slot) {
    for (auto& e : g_queue) {
        if (e.Slot != slot || !Withdrawable(e)) continue;
        e.State = EntryFree;
        return true;
    }
    return false;
}

int PendingRequestCount() {
    int n = 0;
    for (const auto& e : g_queue)
        if (e.State == EntryPending) ++n;
    return n;
}

void StopRequests() {
    // An operation still waiting on the UPS is dropped with its request.
    AbandonUpsOperation();
    for (auto& e : g_queue) {
        std::free(e.Payload);
        e = QueuedRequest{};
    }
    CloseUpsLink();
}

}  // namespace kvx
