// The message catalogue: every type 0..102 with its controller routing
// byte, its handler, its payload sizes and its gate.
#pragma once
#include <cstdint>

namespace kvx {

enum GateKind : std::uint8_t {
    GateNone = 0,
    GateLogin,   // 0, 84: the code is compared and the answer says whether it matched
    GateCode,    // refused with 8 unless the payload's code matches
    GateSender,  // from the network only from a logged-in sender
};

// Handlers return the status; they write their answer over the payload.
using RequestHandler = int (*)(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

struct CatalogueEntry {
    std::uint8_t Route;         // controller build's initial routing byte
    std::uint8_t Gate;          // GateKind
    std::uint8_t InternalOnly;  // from the network: status 3
    std::uint16_t RequestSize;  // payload bytes read (0: none)
    std::uint16_t AnswerSize;   // payload bytes written (0: none)
    RequestHandler Handler;     // nullptr: not built in this monitor (status 1)
};

constexpr int CatalogueSize = 103;
extern const CatalogueEntry g_Catalogue[CatalogueSize];

// The entry of a type, or nullptr for types past the catalogue.
const CatalogueEntry* FindCatalogueEntry(std::uint8_t type);
// Fills a 256-byte routing table with the controller build's initial bytes.
void LoadInitialRoutes(std::uint8_t* table);

}  // namespace kvx
