// The application shell, the console's own event loop and pump, the two
// periodic timers, the signals and the exit path.
#include <poll.h>
#include <signal.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xconsole/framework/console_state.h"
#include "xconsole/framework/linewatch.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/Protocols.h>
#include <Xm/Xm.h>

namespace kvx {

// PumpEvents does nothing while g_App is null. The timers, signals and dialogs all add their work
// to it.
XtAppContext g_App = nullptr;
Widget g_MainShell = nullptr;

namespace {

constexpr unsigned long kScreenTickMs = 500;
constexpr unsigned long kNetworkFirstMs = 1000;
constexpr unsigned long kNetworkTickMs = 500;
constexpr int kClassNameSize = 64;

// The program's base name, and the same text with its first letter upper-cased as the toolkit
// class. They are cut at 63 characters; the global's zeros end the text.
char g_className[kClassNameSize];
char g_baseName[kClassNameSize];
XtIntervalId g_screenTimer = 0;
XtIntervalId g_networkTimer = 0;

constexpr int kSignalLimit = 32;
// Indexed by signal number 1..31; an entry of 0 means no callback is registered.
XtSignalId g_signalIds[kSignalLimit];

// The close handler used when the caller passes none: it destroys the shell and exits with 0.
void ExitOnClose(Widget w, XtPointer, XtPointer) {
    XtDestroyWidget(w);
    ExitConsole(0);
}

// Runs in the signal handler: only tells the toolkit.
void OnAsyncSignal(int sig) {
    // Out-of-range or unregistered signals are ignored.
    if (sig > 0 && sig < kSignalLimit && g_signalIds[sig]) XtNoticeSignal(g_signalIds[sig]);
}

// Run from the event loop once their signal was noticed.
void OnSigUsr1(XtPointer, XtSignalId*) {
    Trace("signal %d", SIGUSR1);
    XtAppAddTimeOut(g_App, 0, RaiseMainWindow, nullptr);
}

void OnEndSignal(XtPointer data, XtSignalId*) {
    // The signal number arrives as the client data set in CatchSignal, and becomes the exit code.
    const int sig = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    Trace("signal %d", sig);
    ExitConsole(sig);
}

// The handler stays installed (sigaction), so every later signal is noticed too.
void CatchSignal(int sig, XtSignalCallbackProc work) {
    // Registered before the handler is installed, so the handler always finds an id.
    g_signalIds[sig] = XtAppAddSignal(g_App, work, reinterpret_cast<XtPointer>(sig));
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnAsyncSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

}  // namespace

// An argv[0] of "/opt/x/console" gives the base name "console" and the class "Console". The shell
// starts at 100,100, and a null closeHandler means exit on close.
Widget CreateAppShell(XtAppContext* app, XrmOptionDescList options, Cardinal optionCount, int* argc,
                      char** argv, XtCallbackProc closeHandler, XtPointer closeData,
                      String* fallbackResources) {
    const char* base = argv[0];
    if (const char* slash = std::strrchr(base, '/')) base = slash + 1;
    std::strncpy(g_baseName, base, sizeof g_baseName - 1);
    std::strncpy(g_className, base, sizeof g_className - 1);
    if (std::islower(static_cast<unsigned char>(g_className[0])))
        g_className[0] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(g_className[0])));
    Widget shell = XtVaAppInitialize(app, g_className, options, optionCount, argc, argv,
                                     fallbackResources, XmNx, 100, XmNy, 100, nullptr);
    SetDefaultCloseHandler(shell, closeHandler, closeData);
    return shell;
}

void SetDefaultCloseHandler(Widget shell, XtCallbackProc handler, XtPointer data) {
    SetCloseHandler(shell, handler ? handler : ExitOnClose, data);
}

void SetCloseHandler(Widget shell, XtCallbackProc handler, XtPointer data) {
    // With XmDO_NOTHING, a window-manager close does not destroy the shell by itself; only the
    // protocol callback acts.
    XtVaSetValues(shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    const Atom deleteWindow =
        XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, deleteWindow, handler, data);
}

void OnMainWindowClose(Widget, XtPointer, XtPointer) {
    Trace("close");
    ExitConsole(0);
}

// Never returns; the console leaves through ExitConsole.
void RunEventLoop(XtAppContext app) {
    for (;;) {
        XEvent event;
        XtAppNextEvent(app, &event);
        // Only events of the console's own widgets; anything else is dropped.
        if (XtWindowToWidget(event.xany.display, event.xany.window)) XtDispatchEvent(&event);
    }
}

// Drains every pending event. Replies and poll items run only while a node is current (-1 means
// none).
void PumpEvents() {
    if (!g_App) return;
    while (XtAppPending(g_App)) {
        XtAppProcessEvent(g_App, XtIMAll);
        if (g_Console.CurrentNode != -1) {
            DispatchReplies();
            RunPollItems();
        }
    }
}

// Flushes output, then blocks until the display connection or fd is readable, or ms pass. A
// negative ms waits without limit and a negative fd is left out. The result is ignored, and events
// are pumped either way.
void WaitAndPump(int fd, int ms) {
    PumpEvents();
    if (g_MainShell) XFlush(XtDisplay(g_MainShell));
    pollfd fds[2];
    nfds_t count = 0;
    if (g_MainShell) fds[count++] = {ConnectionNumber(XtDisplay(g_MainShell)), POLLIN, 0};
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    poll(fds, count, ms);
    PumpEvents();
}

// Both timers are one-shot and re-armed at the end of their callbacks. The screen ticks every 500
// ms, and the network first after 1 s and then every 500 ms.
void StartTimers() {
    g_screenTimer = XtAppAddTimeOut(g_App, kScreenTickMs, OnScreenTimer, nullptr);
    g_networkTimer = XtAppAddTimeOut(g_App, kNetworkFirstMs, OnNetworkTimer, nullptr);
}

void OnScreenTimer(XtPointer, XtIntervalId*) {
    g_Console.ConsoleNow = ConsoleTime();
    if (ExposurePending()) LayoutScreen();
    if (g_Console.CurrentNode != -1 && IsWindowMapped(g_MainShell)) AnimatePowerFlow();
    g_screenTimer = XtAppAddTimeOut(g_App, kScreenTickMs, OnScreenTimer, nullptr);
}

void OnNetworkTimer(XtPointer, XtIntervalId*) {
    DispatchReplies();
    RunPollItems();
    g_networkTimer = XtAppAddTimeOut(g_App, kNetworkTickMs, OnNetworkTimer, nullptr);
}

void InstallSignals() {
    CatchSignal(SIGUSR1, OnSigUsr1);
    // SIGHUP is ignored, so losing the terminal does not end the console.
    signal(SIGHUP, SIG_IGN);
    CatchSignal(SIGINT, OnEndSignal);
    CatchSignal(SIGQUIT, OnEndSignal);
    CatchSignal(SIGTERM, OnEndSignal);
}

// Run from a zero timeout set by OnSigUsr1, outside the signal. It de-iconifies, pops up, maps and
// raises the main shell.
void RaiseMainWindow(XtPointer, XtIntervalId*) {
    Trace("raise");
    XtVaSetValues(g_MainShell, XmNiconic, False, nullptr);
    XtPopup(g_MainShell, XtGrabNone);
    Display* display = XtDisplay(g_MainShell);
    XMapWindow(display, XtWindow(g_MainShell));
    XRaiseWindow(display, XtWindow(g_MainShell));
    XFlush(display);
}

// Stops the screen timer, closes the network, frees the node table and bitmaps, then exits with
// code, which is the signal number for an end signal.
void ExitConsole(int code) {
    Trace("exit %d", code);
    if (g_screenTimer) XtRemoveTimeOut(g_screenTimer);
    g_screenTimer = 0;
    CloseNetwork();
    FreeNodeTable();
    FreeBitmaps();
    std::exit(code);
}

}  // namespace kvx
