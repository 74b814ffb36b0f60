// The Linewatch power-flow diagram in the middle of the status screen: its
// painter, the animation of the flowing paths and its drawing operations.
// It draws through the status screen's primitives (pane_draw.h), so it runs
// without a display.
#pragma once

#include "xconsole/framework/linewatch_rules.h"
#include "xconsole/framework/palette.h"

namespace kvx {

// The pictures the diagram draws (PictureCount entries); nullptr draws none.
void SetLinewatchPictures(const PictureEntry* pictures);

// The pane's painter; `changedOnly` limits the redraw to changed data.
void PaintLinewatchPane(bool changedOnly);
// One animation step of the flowing paths (every screen tick while a node
// is selected and the window is mapped).
void AnimatePowerFlow();
// Empties the registry (the Data view shows no diagram).
void ClearPowerFlowPaths();
// Redraws a registered path as a plain pipe and drops it; nothing when it
// is not registered.
void RemoveFlowPath(const FlowPoint* points);

// The layout of the last full redraw and whether it holds one.
const LinewatchLayout& CurrentLinewatchLayout();
bool LinewatchLayoutValid();
// Set while the output is boosted or reduced.
bool RegulatingFlag();

// Drawing operations, in window pixels.
void DrawBevelBox(const LwRect& r, bool sunken, bool filled);
void DrawPipe(const FlowPoint* points, int count, bool shade);
void DrawBitmap(const LwRect& r, int picture);
void DrawDigits(const LwRect& r, const char* text, int color, int background);
void DrawLevelBar(const LwRect& r, long minimum, long maximum, long value, int color,
                  int background);
void DrawFlowDash(int x, int y, int color);

}  // namespace kvx
