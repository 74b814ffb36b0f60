/*
 * Forwards pane repaints to one installed hook; with no hook, RefreshPane does nothing.
 */
#include "xconsole/framework/screen_hooks.h"

namespace kvx {

namespace {
PaneHook g_refreshPane = nullptr;
}  // namespace

void SetRefreshPaneHook(PaneHook hook) { g_refreshPane = hook; }

void RefreshPane(int pane) {
    if (g_refreshPane) g_refreshPane(pane);
}

}  // namespace kvx
