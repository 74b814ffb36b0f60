// The Shutdown and Maintenance menus: unloading monitors, shutting a node
// or its UPS group down, and the UPS's own tests for a node or a network.
#pragma once

namespace kvx {

// 61 unload, 62 shutdown or reboot; any other id does nothing.
void RunShutdownCommand(int commandId);
// 51 and 52 for the selected node, 53 and 54 for a network; any other id
// does nothing.
void RunMaintenanceCommand(int commandId);

}  // namespace kvx
