// The status screen as the rest of the console sees it: a pane is
// repainted through a hook the screen installs once it exists, so the
// request engine, the polls and node selection run without a display too.
#pragma once

namespace kvx {

// Panes of the status screen.
constexpr int PaneNodeInfo = 0;
constexpr int PaneOutput = 1;
constexpr int PaneInput = 2;
constexpr int PaneBattery = 3;
constexpr int PaneOperational = 4;
constexpr int PaneStatusLine = 5;
constexpr int PaneLinewatch = 6;

using PaneHook = void (*)(int pane);
void SetRefreshPaneHook(PaneHook hook);
void RefreshPane(int pane);

}  // namespace kvx
