// The message catalogue: what every type 0..102 is, whichever build answers
// it: its gate and its payload sizes. The routing byte a build starts with
// and the handler that answers come from the build's own rows
// (monitor/build_variant.h).
#pragma once
#include <cstdint>

#include "wire/message.h"

namespace kvx {

enum GateKind : std::uint8_t {
    GateNone = 0,
    GateLogin,                 // 0, 84: the code is compared and the answer says whether it matched
    GateCode,                  // refused with 8 unless the payload's code matches
    GateSender,                // from the network only from a logged-in sender
    GateFromCatalogue = 0xFF,  // a build row that keeps the catalogue's gate
};

struct CatalogueEntry {
    std::uint8_t Gate;          // GateKind
    std::uint8_t InternalOnly;  // from the network: status 3
    std::uint16_t RequestSize;  // payload bytes read (0: none)
    std::uint16_t AnswerSize;   // payload bytes written (0: none)
};

constexpr int CatalogueSize = MsgTypeCount;
extern const CatalogueEntry g_Catalogue[CatalogueSize];

// The entry of a type, or nullptr for types past the catalogue.
const CatalogueEntry* FindCatalogueEntry(std::uint8_t type);

}  // namespace kvx
