/*
 * Owns the node records: each is allocated zeroed on first use by NodeRecord, kept across builds
 * and freed only by FreeNodeTable. ValidNode and NodeAddress limit reads to indices below Count,
 * while NodeRecord accepts any index below MaxNodes, so a record can be filled before Count admits
 * it.
 */
#include "xconsole/framework/node_table.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "wire/message.h"
#include "xconsole/framework/trace.h"

namespace kvx {

NodeTable g_Nodes;

namespace {

// Writes a NUL into the field's last byte, whatever the answer put there.
template <std::size_t N>
void Terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

}  // namespace

SystemInfo* NodeRecord(int index) {
    if (index < 0 || index >= MaxNodes) return nullptr;
    if (!g_Nodes.Records[index])
        g_Nodes.Records[index] = static_cast<SystemInfo*>(std::calloc(1, sizeof(SystemInfo)));
    return g_Nodes.Records[index];
}

SystemInfo* ValidNode(int index) {
    if (index < 0 || index >= g_Nodes.Count || index >= MaxNodes) return nullptr;
    return g_Nodes.Records[index];
}

const char* NodeAddress(int index) {
    const SystemInfo* info = ValidNode(index);
    return info ? info->NetworkAddressText : "";
}

void TerminateSystemInfo(SystemInfo& info) {
    Terminate(info.NodeName);
    Terminate(info.OsText);
    Terminate(info.SoftwareText);
    Terminate(info.NetworkField);
    Terminate(info.NetworkAddressText);
    Terminate(info.PortText);
    Terminate(info.GroupNameField);
    Terminate(info.ControllerAddressText);
    Terminate(info.ControllerPortText);
}

void NoteLoginAnswer(int node, const std::uint8_t* payload) {
    if (node < 0 || node >= MaxNodes) return;
    // Reads the flag straight from the raw payload at SystemInfo's offset, so no struct needs to
    // be built. Only a flag of exactly 1 keeps the cookie.
    const bool authorised = payload[offsetof(SystemInfo, AuthorisedFlag)] == 1;
    const std::uint32_t cookie = authorised ? PayloadCookie(payload) : 0;
    // Traces only when a cookie appears or disappears, not when its value changes.
    if ((cookie != 0) != (g_Nodes.Cookies[node] != 0)) Trace("cookie %d %d", node, cookie ? 1 : 0);
    g_Nodes.Cookies[node] = cookie;
}

void FreeNodeTable() {
    for (SystemInfo*& r : g_Nodes.Records) {
        std::free(r);
        r = nullptr;
    }
    // Zeroing after the frees also resets Count and every side array.
    std::memset(&g_Nodes, 0, sizeof g_Nodes);
}

}  // namespace kvx
