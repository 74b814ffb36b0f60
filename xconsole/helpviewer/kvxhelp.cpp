// kvxhelp: the graphical console's help viewer, installed beside kvxconX.
// It shows a topic of the console's help file (kvxconX.hlp) in a window a
// user can read, scroll and close, and speaks the viewer's side of the
// console's help interface:
//
//   <any name> [-display D] HELPFILE [-c CONTEXT] ["-s N"]
//
// shows the topic CONTEXT (else the contents); its window carries the
// property "HyperHelp" = "HHSERVER<pid>", by which a console finds it; a
// ClientMessage of type "HyperHelp" whose data is that id makes it read
// "/tmp/hh.<id>" ("-c CONTEXT FILE" or "-i FILE", one line) and show that.
// Close or the window manager's close ends it.
//
// Test builds: KVXHELP_LOG names a file that gets one line for each thing
// the viewer receives: start <pid> | fds <fd>=<what>... | arg <n> <word> |
// ready <window> close <its Close button's window> | show <id> <title> |
// show-missing <id> | message <data> | command-file <mode> |
// command <line> | command-refused <why> | closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "common/shown_text.h"
#include "xconsole/framework/help_file.h"

#ifdef KVX_TEST_BUILD
#include <dirent.h>

#include <cstdarg>
#endif

#include <X11/Xatom.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>

using namespace kvx;

namespace {

constexpr std::size_t kHelpFileMax = 1 << 20;
constexpr std::size_t kCommandMax = 1024;
constexpr int kColumns = 78;
constexpr int kRows = 18;
constexpr int kScreenMargin = 10;
// What a window manager may add around the window (a title bar, borders):
// the window is made that much smaller than the screen.
constexpr int kFrameRoomWidth = 16;
constexpr int kFrameRoomHeight = 48;
constexpr const char* kTitleFont = "-*-helvetica-bold-r-normal--*-140-*-*-p-*-iso8859-1";
// Fixed width: the help's tables line up in columns.
constexpr const char* kTextFont = "-*-courier-medium-r-normal--*-100-*-*-m-*-iso8859-1";

struct ViewerState {
    char Id[32];
    Atom Property;
    Widget Shell;
    Widget Form;
    Widget Title;
    Widget Text;
    Widget Close;
    std::FILE* Log;
};
ViewerState g_viewer;

// ---- Test builds: what the viewer receives -----------------------------------

#ifdef KVX_TEST_BUILD
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    if (!g_viewer.Log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g_viewer.Log, format, args);
    va_end(args);
    std::fputc('\n', g_viewer.Log);
    std::fflush(g_viewer.Log);
}

void OpenLog() {
    const char* path = std::getenv("KVXHELP_LOG");
    if (!path || !*path) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) g_viewer.Log = fdopen(fd, "a");
}

// The descriptors the viewer was started with (but for its log) and what
// each one is: the console must hand it none of its own.
std::string InheritedDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "?";
    std::vector<int> fds;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != dirfd(dir) && (!g_viewer.Log || fd != fileno(g_viewer.Log))) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (const int fd : fds) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
        out += (out.empty() ? "" : " ") + std::to_string(fd) + "=" + target;
    }
    return out;
}

void LogStart(int argc, char** argv) {
    OpenLog();
    Log("start %s", g_viewer.Id);
    Log("fds %s", InheritedDescriptors().c_str());
    for (int i = 0; i < argc; ++i) Log("arg %d %s", i, argv[i]);
}
#else
#define Log(...) ((void)0)
void LogStart(int, char**) {}
#endif

// ---- Files ------------------------------------------------------------------------

// At most `cap` bytes of a regular file (never waiting on a FIFO or a
// device); its mode bits in `mode`.
bool ReadSmallFile(const std::string& path, std::size_t cap, std::string& out, int flags = 0,
                   unsigned* mode = nullptr) {
    const int fd = OpenRegularFile(path.c_str(), O_RDONLY | flags);
    if (fd < 0) return false;
    struct stat st;
    if (mode) *mode = fstat(fd, &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
    out.clear();
    char buffer[4096];
    ssize_t n;
    while (out.size() < cap && (n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    if (out.size() > cap) out.resize(cap);
    return true;
}

// ---- The window ---------------------------------------------------------------------

XmFontList FontOrNone(Display* display, const char* pattern) {
    XFontStruct* font = XLoadQueryFont(display, pattern);
    return font ? XmFontListCreate(font, const_cast<char*>(XmFONTLIST_DEFAULT_TAG)) : nullptr;
}

void SetTitleText(const std::string& text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(g_viewer.Title, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

void ShowTopic(const HelpRequest& request) {
    std::string text, error;
    std::vector<HelpTopic> topics;
    const HelpTopic* topic = nullptr;
    const bool read = ReadSmallFile(request.File, kHelpFileMax, text);
    if (read && ParseHelpFile(text, topics, error)) topic = FindHelpTopic(topics, request.Topic);
    std::string title, shown;
    if (topic) {
        Log("show %d %s", request.Topic, topic->Title.c_str());
        shown = HelpTopicText(*topic);
        title = topic->Title;
        MakeShowable(title.data());
    } else {
        Log("show-missing %d", request.Topic);
        std::string file = request.File;
        MakeShowable(file.data());
        title = "Keelvolt Help";
        if (!read) shown = "Unable to read the help file " + file + ".\n";
        else if (!error.empty()) shown = file + " is no help file (" + error + ").\n";
        else shown = "No help for topic " + std::to_string(request.Topic) + " in " + file + ".\n";
    }
    SetTitleText(title);
    XmTextSetString(g_viewer.Text, shown.data());
    XmTextShowPosition(g_viewer.Text, 0);
    XmTextSetInsertionPosition(g_viewer.Text, 0);
    if (XtIsRealized(g_viewer.Shell))
        XMapRaised(XtDisplay(g_viewer.Shell), XtWindow(g_viewer.Shell));
}

// The request a console left in "/tmp/hh.<id>": one line, in a regular
// file (never through a link).
void ReadCommandFile() {
    const std::string path = std::string("/tmp/hh.") + g_viewer.Id;
    std::string line;
    unsigned mode = 0;
    if (!ReadSmallFile(path, kCommandMax, line, O_NOFOLLOW, &mode)) {
        Log("command-refused no regular file");
        return;
    }
    Log("command-file %03o", mode);
    const std::size_t newline = line.find('\n');
    if (newline == std::string::npos || newline + 1 != line.size()) {
        Log("command-refused not one line");
        return;
    }
    line.resize(newline);
    Log("command %s", line.c_str());
    HelpRequest request;
    if (!ParseViewerCommand(line, request)) {
        Log("command-refused bad line");
        return;
    }
    ShowTopic(request);
}

void OnClientMessage(Widget, XtPointer, XEvent* event, Boolean*) {
    if (event->type != ClientMessage || event->xclient.message_type != g_viewer.Property ||
        event->xclient.format != 8)
        return;
    char data[sizeof event->xclient.data.b + 1] = {};
    std::memcpy(data, event->xclient.data.b, sizeof event->xclient.data.b);
    MakeShowable(data);
    Log("message %s", data);
    if (std::strcmp(data, g_viewer.Id) == 0) ReadCommandFile();
}

[[noreturn]] void Close() {
    Log("closed");
    std::exit(0);
}

void OnClose(Widget, XtPointer, XtPointer) { Close(); }

void BuildWindow(Display* display) {
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, g_viewer.Shell,
                                          XmNhorizontalSpacing, 10, XmNverticalSpacing, 10,
                                          XmNfractionBase, 100, nullptr);
    g_viewer.Form = form;
    g_viewer.Title = XtVaCreateManagedWidget("title", xmLabelWidgetClass, form, XmNalignment,
                                             XmALIGNMENT_BEGINNING, XmNtopAttachment, XmATTACH_FORM,
                                             XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                             XmATTACH_FORM, nullptr);
    if (XmFontList font = FontOrNone(display, kTitleFont))
        XtVaSetValues(g_viewer.Title, XmNfontList, font, nullptr);
    XmString close = XmStringCreateLocalized(const_cast<char*>("Close"));
    Widget button = XtVaCreateManagedWidget("close", xmPushButtonWidgetClass, form, XmNlabelString,
                                            close, XmNbottomAttachment, XmATTACH_FORM,
                                            XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition,
                                            40, XmNrightAttachment, XmATTACH_POSITION,
                                            XmNrightPosition, 60, nullptr);
    XmStringFree(close);
    g_viewer.Close = button;
    XtAddCallback(button, XmNactivateCallback, OnClose, nullptr);
    XtVaSetValues(form, XmNdefaultButton, button, XmNcancelButton, button, nullptr);

    Arg args[7];
    Cardinal n = 0;
    XtSetArg(args[n], XmNeditable, False), ++n;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), ++n;
    XtSetArg(args[n], XmNcursorPositionVisible, False), ++n;
    XtSetArg(args[n], XmNwordWrap, True), ++n;
    XtSetArg(args[n], XmNscrollHorizontal, False), ++n;
    XtSetArg(args[n], XmNcolumns, kColumns), ++n;
    XtSetArg(args[n], XmNrows, kRows), ++n;
    g_viewer.Text = XmCreateScrolledText(form, const_cast<char*>("topic"), args, n);
    if (XmFontList font = FontOrNone(display, kTextFont))
        XtVaSetValues(g_viewer.Text, XmNfontList, font, nullptr);
    XtVaSetValues(XtParent(g_viewer.Text), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                  g_viewer.Title, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                  XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, button,
                  nullptr);
    XtManageChild(g_viewer.Text);
}

// In the lower right corner of the screen it opens on, clear of the
// console's menu bar where no window manager places it, and wholly on it:
// no larger than the screen less room for a window manager's frame, and
// placed by its lower right corner (south-east gravity), so a frame a
// window manager adds above it never pushes it past the screen's edge.
void PlaceAndShow(Display* display) {
    // Realized unmapped, the window has the size of what it holds.
    XtSetMappedWhenManaged(g_viewer.Shell, False);
    XtRealizeWidget(g_viewer.Shell);
    Dimension wantWidth = 0, wantHeight = 0, border = 0;
    XtVaGetValues(g_viewer.Shell, XmNwidth, &wantWidth, XmNheight, &wantHeight, XmNborderWidth,
                  &border, nullptr);
    Screen* screen = DefaultScreenOfDisplay(display);
    const int room = 2 * kScreenMargin + 2 * border;
    const int width =
        std::max(1, std::min<int>(wantWidth, WidthOfScreen(screen) - room - kFrameRoomWidth));
    const int height =
        std::max(1, std::min<int>(wantHeight, HeightOfScreen(screen) - room - kFrameRoomHeight));
    const int x = WidthOfScreen(screen) - width - 2 * border - kScreenMargin;
    const int y = HeightOfScreen(screen) - height - 2 * border - kScreenMargin;
    XtVaSetValues(g_viewer.Shell, XmNwidth, static_cast<Dimension>(width), XmNheight,
                  static_cast<Dimension>(height), XmNx, static_cast<Position>(std::max(x, 0)), XmNy,
                  static_cast<Position>(std::max(y, 0)), XmNwinGravity, SouthEastGravity, nullptr);
    // The mark the console looks for: from its ninth character on, the id.
    const std::string mark = std::string("HHSERVER") + g_viewer.Id;
    XChangeProperty(display, XtWindow(g_viewer.Shell), g_viewer.Property, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(mark.data()),
                    static_cast<int>(mark.size()));
    XtMapWidget(g_viewer.Shell);
    XFlush(display);
    Log("ready 0x%lx close 0x%lx", static_cast<unsigned long>(XtWindow(g_viewer.Shell)),
        static_cast<unsigned long>(XtWindow(g_viewer.Close)));
}

}  // namespace

int main(int argc, char** argv) {
    std::snprintf(g_viewer.Id, sizeof g_viewer.Id, "%d", static_cast<int>(getpid()));
    LogStart(argc, argv);
    const HelpRequest request = ParseViewerArgs(argc, argv);

    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    int xargc = 1;
    char name[] = "kvxhelp";
    char* xargv[] = {name, nullptr};
    Display* display = XtOpenDisplay(app,
                                     request.Display.empty() ? nullptr : request.Display.c_str(),
                                     "kvxhelp", "KvxHelp", nullptr, 0, &xargc, xargv);
    if (!display) {
        std::fprintf(stderr, "kvxhelp: cannot open the display\n");
        Log("no display");
        return 1;
    }
    g_viewer.Shell = XtVaAppCreateShell("kvxhelp", "KvxHelp", applicationShellWidgetClass, display,
                                        XmNtitle, "Keelvolt Help", XmNiconName, "Keelvolt Help",
                                        XmNdeleteResponse, XmDO_NOTHING, nullptr);
    g_viewer.Property = XInternAtom(display, "HyperHelp", False);
    BuildWindow(display);
    XtAddEventHandler(g_viewer.Shell, NoEventMask, True, OnClientMessage, nullptr);
    XmAddWMProtocolCallback(g_viewer.Shell, XInternAtom(display, "WM_DELETE_WINDOW", False),
                            OnClose, nullptr);
    ShowTopic(request);
    PlaceAndShow(display);
    XtAppMainLoop(app);
}
