// The console's side of the help viewer, and the About box.

#include "xconsole/framework/help_viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/file_utils.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/dialog_table.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/MessageB.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// Each look follows a one-second wait, so a launch waits at most about ten seconds.
constexpr int kLaunchLooks = 10;
// The child exits with this status when execv fails, and ReapChildren reads it as a failed start.
// A launcher that itself exits with 10 is read the same way.
constexpr int kLaunchExitStatus = 10;
// Passed to WaitAndPump as its wait between pumps while the About box is open.
constexpr int kAboutWaitMs = 100;
constexpr const char* kPropertyName = "HyperHelp";

// Stays "." until LoadMakerAndHelpFiles sets it from the program path.
char g_helpDirectory[HelpPathSize] = ".";
char g_helpFile[HelpPathSize];
// Rebuilt by each ShowHelp call before the child execs it.
char g_launcherPath[HelpPathSize + 16];
// Written by the SIGCHLD handler, hence volatile sig_atomic_t. It is cleared before each launch.
volatile sig_atomic_t g_failedStart = 0;
bool g_reaperInstalled = false;
bool g_aboutDone = false;

int IgnoreScanError(Display*, XErrorEvent*) { return 0; }

// The scan lists and reads windows of other clients, any of which may be
// destroyed meanwhile: their errors must not end the console.
bool FindViewer(Display* display, HelpViewer& viewer) {
    // The first sync flushes earlier requests so their errors reach the old handler. The second
    // collects the scan's errors under the ignoring handler before it is removed.
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(IgnoreScanError);
    const bool found =
        FindHelpViewerWindow(display, RootWindow(display, DefaultScreen(display)), 0, viewer);
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

// The reaper stays installed once the console has started a launcher: the
// viewer lives on by itself and must not stay a zombie when it ends.
void InstallReaper() {
    if (g_reaperInstalled) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = ReapChildren;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (sigaction(SIGCHLD, &sa, nullptr) == 0) g_reaperInstalled = true;
}

// A second, unless the launcher is known to have failed meanwhile.
void WaitOneSecond() {
    timespec left = {1, 0};
    // nanosleep stores the remaining time in `left`, so a sleep cut by a signal resumes for what
    // is left. A SIGCHLD that marks failure ends the wait early.
    while (!g_failedStart && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Starts the launcher and looks for its window; true once it is up.
bool LaunchViewer(Display* display, const char* helpFile, int command, int data) {
    char number[16];
    const char* args[HelpLaunchArgsMax];
    if (BuildLauncherArgs(helpFile, DisplayString(display), command, data, number, args) == 0)
        return false;
    g_failedStart = 0;
    InstallReaper();
    // The busy pointer stays up for the whole wait and is released on every path after the fork.
    GrabBusyPointer(display);
    // The launcher inherits no connection of the console.
    const int xfd = ConnectionNumber(display);
    // Set in the parent before fork, so the exec closes the descriptor in the child.
    fcntl(xfd, F_SETFD, fcntl(xfd, F_GETFD) | FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(g_launcherPath, const_cast<char* const*>(args));
        // _exit leaves the parent's stdio buffers and atexit handlers alone in the child.
        _exit(kLaunchExitStatus);
    }
    Trace("help-launch %d %s", static_cast<int>(pid), g_launcherPath);
    HelpViewer viewer;
    bool found = false;
    // pid > 0 skips the wait when fork failed. Otherwise looking ends early once the window
    // appears or the reaper reports a failed start.
    for (int look = 0; pid > 0 && look < kLaunchLooks && !found && !g_failedStart; ++look) {
        WaitOneSecond();
        found = FindViewer(display, viewer);
    }
    ReleaseBusyPointer(display);
    Trace("help-launched %s", found ? "found" : g_failedStart ? "failed" : "none");
    return found;
}

}  // namespace

void LoadMakerAndHelpFiles() {
    char path[ConsolePathSize + 8];
    // A ProgramPath of "/usr/bin/kvx" gives "/usr/bin/kvx.mfg" here and "/usr/bin/kvx.hlp" below.
    std::snprintf(path, sizeof path, "%s.mfg", g_Settings.ProgramPath);
    LoadMakerName(path, g_MakerName);
    std::snprintf(g_helpFile, sizeof g_helpFile, "%s.hlp", g_Settings.ProgramPath);
    // The help file is opened only to test that it is a regular file that can be read; help menu
    // sensitivity follows the result.
    const int fd = OpenRegularFile(g_helpFile, O_RDONLY);
    if (fd >= 0) {
        close(fd);
        SetMenuItemSensitive(g_MainMenu, ItemGeneralHelp, true);
    } else {
        ShowMessageBox(g_MainForm, "Unable to open Keelvolt help file.",
                       "On-line help will not be available.");
        SetMenuItemSensitive(g_MainMenu, ItemGeneralHelp, false);
    }
    // The program's own directory is where ShowHelp looks for the launcher.
    HelpDirectoryOf(g_Settings.ProgramPath, g_helpDirectory, sizeof g_helpDirectory);
}

void OnHelp(Widget, XtPointer context, XtPointer) {
    // The dialog or menu id arrives packed into the callback's client pointer.
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(context));
    ShowHelp(g_helpDirectory, g_helpFile, HelpShowContext, id);
}

void ShowGeneralHelp() { ShowHelp(g_helpDirectory, g_helpFile, HelpShowContents, 0); }

void ShowHelp(const char* directory, const char* helpFile, int command, int data) {
    const int n = std::snprintf(g_launcherPath, sizeof g_launcherPath, "%s/kvxhelp", directory);
    // When the launcher path would be cut or no main shell exists yet, the request is dropped
    // without a message.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof g_launcherPath || !g_MainShell) return;
    SendHelpRequest(XtDisplay(g_MainShell), helpFile, command, data);
}

int SendHelpRequest(Display* display, const char* helpFile, int command, int data) {
    if (command != HelpShowContext && command != HelpShowContents) return -1;
    Trace("help %d %d", command, data);
    HelpViewer viewer;
    // A running viewer is reused through the command file and a client message. A new launcher is
    // started only when none is found.
    if (FindViewer(display, viewer)) {
        if (WriteHelpCommandFile(viewer.ViewerId, command, data, helpFile) != 0) {
            // A window that only claims to be the viewer gets nothing.
            Trace("help-dropped %zu", std::strlen(viewer.ViewerId));
            // Returns 0 all the same, so no error box is shown.
            return 0;
        }
        SendHelpViewerMessage(display, viewer);
        Trace("help-sent %s 0x%lx", viewer.ViewerId, static_cast<unsigned long>(viewer.Id));
        return 0;
    }
    if (!LaunchViewer(display, helpFile, command, data))
        ShowMessageBox(g_MainForm, "Unable to execute help program.", "");
    return 0;
}

bool FindHelpViewerWindow(Display* display, Window window, int depth, HelpViewer& viewer) {
    // Calls at depths 0, 1 and 2 each check their children, so the search reaches three levels
    // below the root.
    if (depth > 2) return false;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    const Atom property = XInternAtom(display, kPropertyName, False);
    bool found = false;
    // XQueryTree lists children bottom-most first, so walking backwards checks the topmost window
    // first.
    for (unsigned i = count; i-- > 0 && !found;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        // At most HelpPropertyMax bytes: a longer value is no id anyway.
        const int read = XGetWindowProperty(display, children[i], property, 0,
                                            static_cast<long>(HelpPropertyMax / 4), False,
                                            AnyPropertyType, &type, &format, &items, &after,
                                            &value);
        // With format 8, `items` counts bytes, which is what ViewerIdFromProperty takes as the
        // length.
        if (read == Success && value && format == 8 &&
            ViewerIdFromProperty(value, items, viewer.ViewerId, sizeof viewer.ViewerId)) {
            viewer.Id = children[i];
            found = true;
        }
        if (value) XFree(value);
        // Only a child that is not itself the viewer is searched further down.
        if (!found) found = FindHelpViewerWindow(display, children[i], depth + 1, viewer);
    }
    if (children) XFree(children);
    return found;
}

void SendHelpViewerMessage(Display* display, const HelpViewer& viewer) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = viewer.Id;
    event.xclient.message_type = XInternAtom(display, kPropertyName, False);
    event.xclient.format = 8;
    const std::size_t length = std::strlen(viewer.ViewerId);
    // Format 8 gives 20 data bytes. A shorter id is padded with the zeros from memset; a longer
    // one is cut to 20 with no terminator.
    std::memcpy(event.xclient.data.b, viewer.ViewerId,
                length < sizeof event.xclient.data.b ? length : sizeof event.xclient.data.b);
    XSendEvent(display, viewer.Id, False, NoEventMask, &event);
    XFlush(display);
}

void ReapChildren(int) {
    // errno is saved because waitpid can change it under the code the signal interrupted.
    const int saved = errno;
    int status = 0;
    pid_t pid;
    // Looping reaps every finished child, since several SIGCHLDs can merge into one delivery.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        if (WIFEXITED(status) && WEXITSTATUS(status) == kLaunchExitStatus) g_failedStart = 1;
    errno = saved;
}

void OnAboutBoxDone(Widget, XtPointer, XtPointer) { g_aboutDone = true; }

void ShowAboutBox() {
    Widget box = XmCreateMessageDialog(g_MainForm, const_cast<char*>("about_dlg"), nullptr, 0);
    SetDialogTitle(box, AboutDialogId);
    SetDialogStyle(box);
    SetBoxButtonLabel(box, XmDIALOG_OK_BUTTON, "OK");
    SetBoxButtonLabel(box, XmDIALOG_CANCEL_BUTTON, nullptr);
    SetBoxButtonLabel(box, XmDIALOG_HELP_BUTTON, nullptr);
    char text[256];
    FormatAboutText(g_MakerName, text, sizeof text);
    XmString message = XmStringCreateLtoR(text, const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    XtVaSetValues(box, XmNmessageString, message, nullptr);
    XmStringFree(message);
    if (g_IconPixmap != None) XtVaSetValues(box, XmNsymbolPixmap, g_IconPixmap, nullptr);
    // The flag is global: the kept box's callbacks outlive this call.
    XtAddCallback(box, XmNokCallback, OnAboutBoxDone, nullptr);
    XtAddCallback(box, XmNunmapCallback, OnAboutBoxDone, nullptr);
    // Reset just before the box is shown, so an earlier box's callbacks cannot end this wait.
    g_aboutDone = false;
    const char* newline = std::strchr(text, '\n');
    // Only the first line of the About text is traced.
    Trace("about-open \"%.*s\"", static_cast<int>(newline ? newline - text : 0), text);
    XtManageChild(box);
    while (!g_aboutDone) WaitAndPump(-1, kAboutWaitMs);
    KeepAboutBox(box);
    Trace("about-done");
}

}  // namespace kvx
