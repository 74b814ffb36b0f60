// The console's toolkit side: the application shell and main window, the
// event loop and pump every modal wait uses, the two periodic timers, the
// signals, message boxes, busy cursors and the exit path. Everything here
// needs a display; the rules it drives (requests, polls, menus) live in the
// files without toolkit headers.
//
// Xlib defines Status as a macro, which the project's headers use as a
// name: include this header, and any toolkit header, after them.
#pragma once
#include <X11/Intrinsic.h>

#include "xconsole/framework/dialog_controls.h"

namespace kvx {

extern XtAppContext g_App;
extern Widget g_MainShell;
extern Widget g_MainForm;
extern Widget g_MenuBar;
extern Widget g_StatusArea;
extern GC g_DrawGC;
extern Pixmap g_IconPixmap;

// ---- Application shell, loop and exit --------------------------------------

// The toolkit started with the class made from the program's file name
// ("kvxconX" gives "KvxconX"), the shell at 100, 100.
Widget CreateAppShell(XtAppContext* app, XrmOptionDescList options, Cardinal optionCount, int* argc,
                      char** argv, XtCallbackProc closeHandler, XtPointer closeData,
                      String* fallbackResources);
void SetDefaultCloseHandler(Widget shell, XtCallbackProc handler, XtPointer data);
void SetCloseHandler(Widget shell, XtCallbackProc handler, XtPointer data);
void OnMainWindowClose(Widget w, XtPointer client, XtPointer call);

[[noreturn]] void RunEventLoop(XtAppContext app);
// Processes every pending event (with the replies and polls of the selected
// node after each) and returns when none is left.
void PumpEvents();
// One wait of a modal loop: blocks until the display or `fd` (-1: none) has
// input, or at most `ms` milliseconds pass, then pumps the events.
void WaitAndPump(int fd, int ms);

void StartTimers();
void OnScreenTimer(XtPointer data, XtIntervalId* id);
void OnNetworkTimer(XtPointer data, XtIntervalId* id);

// SIGUSR1 raises the window, SIGINT, SIGQUIT and SIGTERM end the console
// with the signal's number, SIGHUP is ignored. The handlers only notice the
// signal; the work runs in the event loop.
void InstallSignals();
void RaiseMainWindow(XtPointer data, XtIntervalId* id);

[[noreturn]] void ExitConsole(int code);

// ---- Main window and menus -------------------------------------------------

Widget CreateMainWindow(Widget shell);
Widget CreateMainMenuBar(Widget parent);
void OnMenuCommand(Widget w, XtPointer client, XtPointer call);
// Help for a dialog or menu item (its id as the context).
void OnHelp(Widget w, XtPointer context, XtPointer call);
void KeepAboutBox(Widget box);

double GetIconScale(Widget shell);
Pixmap LoadIconFile(Widget shell, const char* path, int* width, int* height, Pixel background,
                    double scale);
void SetWindowIcon(Widget shell, Pixmap pixmap, int width, int height);
void SetIconWindow(Widget shell);
bool IsWindowMapped(Widget w);

// ---- Boxes, dialogs and cursors --------------------------------------------

// 1 for Yes, 0 for No or a closed window.
int AskYesNo(Widget parent, const char* first, const char* second);
// Returns once the user has acknowledged the box.
void ShowMessageBox(Widget parent, const char* first, const char* second);
void SetDialogStyle(Widget box);
void SetDialogTitle(Widget box, int dialogId);
void SetDialogTitle(Widget box, const char* title);
// A dialog is never narrower than its title, which the window manager
// would cut: TitleBarWidth is the width a title bar needs (pixels), and a
// dialog widened when mapped takes at least that width.
constexpr int TitleBarButtonRoom = 96;
int TitleBarWidth(Display* display, const char* title);
void WidenToTitle(Widget dialog);
void WidenToTitleWhenMapped(Widget dialog);
// An empty or missing text removes the button.
void SetBoxButtonLabel(Widget box, unsigned char which, const char* text);
void DestroyDialog(Widget dialog);
void InitDialogKit();

void SetBusyCursor(Widget shell);
void ClearBusyCursor(Widget shell);
void SetShellCursor(Widget shell, Cursor cursor);
void GrabBusyPointer(Display* display);
void ReleaseBusyPointer(Display* display);

// ---- Dialogs from templates ------------------------------------------------

// The dialog's form, or nullptr when no template has that id. The dialog
// is built at once and shown at the next turn of the event loop, once its
// opener has filled it: a window manager then maps it at the size of what
// it holds, and nothing grows it while the window manager is mapping it.
Widget CreateDialog(int dialogId, DialogProc procedure);
// Shows every dialog built and not shown yet, in the order they were
// built: before a box or another dialog goes over them.
void ShowPendingDialogs();

// A menu command's modal dialog: open while its flag is set. The dialog's
// procedure clears the flag; WaitModal pumps until then and destroys it.
struct ModalDialog {
    Widget Dialog = nullptr;
    bool Open = false;
};
Widget OpenModal(ModalDialog& m, int dialogId, DialogProc procedure);
void WaitModal(ModalDialog& m);
// Frees the records of a dialog made by CreateDialog; other widgets pass.
void ReleaseDialogRecords(Widget dialog);

// Start-up and File menu: asks for the console's access code.
void RunAccessCodeDialog(int reconnect);

// ---- Status screen ---------------------------------------------------------

// Start-up: the palette's pixels, the "*helv*" fonts, the pictures.
void AllocateColors();
void LoadFontList(const char* pattern);
void LoadBitmaps();
void FreeBitmaps();

void SetPaneRectangles();
void OnDrawAreaExposeResize(Widget w, XtPointer client, XtPointer call);
void LayoutScreen();
void ClearPaneArea(int pane);
bool ExposurePending();
// The font the status screen chose last ("fixed" before its first layout);
// some dialogs measure and draw with it.
XFontStruct* CurrentScreenFont();

// ---- First contact ---------------------------------------------------------

// 0, 11, 25 (unknown host) or 26 (no answer).
int AttachInitialNode(const char* host);
int ContactNode(const char* address);

}  // namespace kvx
