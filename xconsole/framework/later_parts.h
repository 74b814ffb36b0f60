// Entry points of the console's parts that are not built yet: the dialogs
// behind the menu commands, colours, fonts and pictures. Each is called
// where it belongs and does nothing until its part is built.
#pragma once

namespace kvx {

// Menu commands.

// Start-up.
void AllocateColors();
void LoadFontList(const char* pattern);
void LoadBitmaps();
void FreeBitmaps();

}  // namespace kvx
