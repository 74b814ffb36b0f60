// The "Select Node" dialog: the nodes found, the networks to filter them
// by, and the buttons to choose one, enter the access code again or
// rebuild the list. Also used in copy mode to choose a node to copy from
// (g_NodeCopyMode and g_CopySourceNode, node_list.h).
#pragma once

namespace kvx {

// Modal; returns when the dialog has closed (at once when it is open).
void RunSelectNodeDialog();
// Rebuilds the node rows for the chosen network and, while the dialog is
// open, its Hosts list.
void FillNodeList();
// After a new console access code: no node current, a new discovery (the
// open dialog's "Rebuild List"), then Select Node. A failed discovery
// ends the console.
void ReconnectAfterNewCode();

}  // namespace kvx
