// On-line help through the outside help viewer (the launcher kvxhelp beside
// the console shows kvxconX.hlp) and the About box. A viewer already on the
// display gets the request through a command file in "/tmp" and a
// ClientMessage; otherwise the console starts the launcher with the request
// on its command line. The toolkit-free rules are in help_rules.h. Include
// after the project's other headers (see x_console.h).
#pragma once
#include "xconsole/framework/help_rules.h"

#include <X11/Intrinsic.h>

namespace kvx {

// Start-up: the maker name, the help file's presence (the General Usage item
// follows it) and the help directory.
void LoadMakerAndHelpFiles();

// The Help menu's General Usage item and the main window's help: the contents.
void ShowGeneralHelp();
// Help command `command` (HelpShowContext with a dialog or menu id in `data`,
// or HelpShowContents) with the launcher in `directory`.
void ShowHelp(const char* directory, const char* helpFile, int command, int data);
// 0 when the command was handled (sent, dropped or launched); -1 for a command
// the console does not issue.
int SendHelpRequest(Display* display, const char* helpFile, int command, int data);

// A viewer's window: its id is the "HyperHelp" value from its ninth character.
struct HelpViewer {
    Window Id;
    char ViewerId[HelpPropertyMax + 1];
};
// The viewer among the children of `window` and, while `depth` is at most 2,
// their own children (the last child first). X errors of windows that vanish
// meanwhile are the caller's to catch.
bool FindHelpViewerWindow(Display* display, Window window, int depth, HelpViewer& viewer);
void SendHelpViewerMessage(Display* display, const HelpViewer& viewer);
// SIGCHLD: reaps every finished child; a launcher that could not be run
// (exit status 10) marks the start as failed.
void ReapChildren(int sig);

// The Help menu's About item: waits until the box is dismissed; the box is
// kept until the next one replaces it.
void ShowAboutBox();
void OnAboutBoxDone(Widget w, XtPointer client, XtPointer call);

}  // namespace kvx
