// What the build linked into the program decides: which monitor it is, the
// routing byte and handler of every message type, and the few places where
// the builds differ. Each build defines these in monitor/builds/; the core
// asks here and never which build it is.
#pragma once
#include <cstdint>
#include <string>

#include "monitor/catalogue.h"
#include "wire/config_records.h"

namespace kvx {

enum BuildKind : std::uint8_t { BuildController = 0, BuildStandAlone = 1, BuildMember = 2 };

// The side of a UPS group a build takes. A build without a group (nullptr
// in its traits) reads no kvx.grp, opens its sockets whatever role a group
// file would give, routes every datagram as an ordinary request (no group
// messages at intake, no peer marks) and has no group step.
struct GroupSide {
    // Start-up: reads kvx.grp; false ends the program (g_Monitor.ErrorCode set).
    bool (*ReadGroupFile)();
    // Types 35, 36, 37, 80 and 102 at intake, instead of the router;
    // nullptr: they are routed as every other type.
    void (*HandleMessage)(int slot, std::uint8_t* payload, std::uint8_t flags);
    // After every socket poll that did not run out of client slots.
    void (*RunStep)();
    // The rest is for a member, which follows one controller; nullptr
    // where the build has nothing to add.
    // The source flags of a datagram from the network (PeerMark for the
    // peer it trusts); nullptr: PeerMark for any other monitor's kvx port.
    std::uint8_t (*SenderFlags)(int slot) = nullptr;
    // The one address socket served (-1: all of them).
    int (*OnlySocket)() = nullptr;
    // Once the sockets are open, and just before they close.
    void (*SocketsOpened)() = nullptr;
    void (*SocketsClosing)() = nullptr;
    // Requests of this type get no answer (their client slot is freed).
    bool (*Unanswered)(std::uint8_t type) = nullptr;
    // End of StartMonitor: the build's own timers and group keys.
    void (*Start)() = nullptr;
    // Before a datagram from the network is routed: false drops it
    // unanswered (a group datagram whose authenticator fails).
    bool (*Admit)(int slot, std::uint8_t* payload, std::uint8_t flags) = nullptr;
    // At intake, before any limit on the sender: true for a group datagram
    // whose authenticator is right. It is handled at once and holds no
    // client slot, however many its address holds; nullptr: none is.
    bool (*Authentic)(int slot, const std::uint8_t* payload) = nullptr;
    // The access code changed (request 3).
    void (*CodeChanged)() = nullptr;
    // True for a type this build takes from another monitor's kvx port (the
    // group's own exchanges); nullptr: none. Nothing else from a kvx port
    // is answered: an answer looks like a request, and two monitors
    // answering each other's answers would never stop.
    bool (*FromPeer)(std::uint8_t type) = nullptr;
};

// A build's column of the catalogue.
struct BuildRow {
    std::uint8_t Route;      // routing byte at start
    RequestHandler Handler;  // nullptr: not in this build (status 1)
    // The gate of the type in this build: the catalogue's unless set.
    std::uint8_t Gate = GateFromCatalogue;
};

struct BuildTraits {
    BuildKind Kind;
    std::uint8_t NodeRole;  // SystemInfo: 1 controller, 0 stand-alone, 2 member
    // The build watches a UPS of its own: it keeps the power, battery and
    // data logs, runs the alarm scan and queues what talks to the UPS. A
    // member follows its controller: no link is started, and the monitor's
    // own requests run at once.
    bool OwnsUps;
    // The command line may hold options; else any argument ends the start.
    bool TakesOptions = true;
    // The countdown may run on the UPS's run time (messages 85/86).
    bool RunTimeShutdown;
    const BuildRow* Rows;  // CatalogueSize rows
    // The build's part of the system information: its group fields, and
    // what follows "UNIX (%s)" in the node name.
    void (*FillRoleInfo)(SystemInfo* info, std::string* nodeName);
    const GroupSide* Group;  // nullptr: in no group
    // The UPS feeds this computer alone: kvx.cmp holds its one entry, and
    // every computer a request names is this one.
    bool OneComputer;
};

// Defined by the build linked in.
extern const BuildTraits g_Build;

// The traits in force: the build's, unless a test put others in place.
const BuildTraits& Build();
// Tests: other traits in force (nullptr: the build's again).
void SetBuildTraitsForTest(const BuildTraits* traits);

// The handler the build gives a type; nullptr: not in this build (status 1).
RequestHandler FindHandler(std::uint8_t type);
// Fills a 256-byte routing table with the build's initial bytes.
void LoadInitialRoutes(std::uint8_t* table);

}  // namespace kvx
