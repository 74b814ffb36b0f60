// Making a node the current one (or none): menus, polls and status line
// follow.
#pragma once

namespace kvx {

void SelectNode(int node);

}  // namespace kvx
