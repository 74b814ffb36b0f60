// kvxhelp: the stand-in help viewer the console's tests and demo put beside
// kvxconX. It speaks the viewer's side of the console's help interface:
//
//   <any name> [-display D] HELPFILE [-c CONTEXT] ["-s N"]
//
// shows the topic CONTEXT (else the contents) of HELPFILE, a file made by
// kvx_make_help_files; marks its window with the property "HyperHelp" =
// "HHSERVER<pid>"; and on a ClientMessage of type "HyperHelp" whose data is
// its id it reads "/tmp/hh.<id>" ("-c CONTEXT FILE" or "-i FILE") and shows
// that. A window-manager close ends it.
//
// KVXHELP_LOG names a file that gets one line for each thing it receives:
//   start <pid> | fds <fd>=<what>... | arg <n> <word> | ready <window> |
//   show <id> <title> |
//   show-missing <id> | message <data> | command-file <mode> | command <line> |
//   command-refused <why>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xconsole/framework/help_file.h"

#include <X11/Xatom.h>
#include <Xm/Protocols.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>

using namespace kvx;

namespace {

constexpr std::size_t kFileMax = 1 << 20;
constexpr std::size_t kCommandMax = 1024;
constexpr int kWidth = 480;
constexpr int kHeight = 320;

std::FILE* g_log = nullptr;
char g_id[32];
Atom g_atom = None;
Widget g_shell = nullptr;
Widget g_text = nullptr;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    if (!g_log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g_log, format, args);
    va_end(args);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

bool ReadSmallFile(const std::string& path, std::size_t cap, std::string& out, int flags = 0) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) return false;
    out.clear();
    char buffer[4096];
    ssize_t n;
    while (out.size() < cap && (n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    if (out.size() > cap) out.resize(cap);
    return true;
}

// The descriptors this process was started with (but for its log) and what
// each one is.
std::string InheritedDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "?";
    std::vector<int> fds;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != dirfd(dir) && (!g_log || fd != fileno(g_log))) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (const int fd : fds) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        readlink(link.c_str(), target, sizeof target - 1);
        out += (out.empty() ? "" : " ") + std::to_string(fd) + "=" + target;
    }
    return out;
}

void ShowTopic(const std::string& file, int id) {
    std::string text, error;
    std::vector<HelpTopic> topics;
    const HelpTopic* topic = nullptr;
    if (ReadSmallFile(file, kFileMax, text) && ParseHelpFile(text, topics, error))
        topic = FindHelpTopic(topics, id);
    std::string shown;
    if (topic) {
        Log("show %d %s", id, topic->Title.c_str());
        shown = topic->Title + "\n\n";
        for (const std::string& line : topic->Lines) shown += line + "\n";
    } else {
        Log("show-missing %d", id);
        shown = "No help for topic " + std::to_string(id) + " in " + file + ".\n";
    }
    XmTextSetString(g_text, shown.data());
    XmTextSetInsertionPosition(g_text, 0);
    if (XtIsRealized(g_shell)) XRaiseWindow(XtDisplay(g_shell), XtWindow(g_shell));
}

// "-c CONTEXT FILE" or "-i FILE", one line.
void RunCommand(const std::string& line) {
    if (line.compare(0, 3, "-c ") == 0) {
        char* end = nullptr;
        const long id = std::strtol(line.c_str() + 3, &end, 10);
        if (end && *end == ' ' && id >= 0 && id <= 99999) {
            ShowTopic(end + 1, static_cast<int>(id));
            return;
        }
    } else if (line.compare(0, 3, "-i ") == 0) {
        ShowTopic(line.substr(3), HelpContentsId);
        return;
    }
    Log("command-refused bad line");
}

void OnClientMessage(Widget, XtPointer, XEvent* event, Boolean*) {
    if (event->type != ClientMessage || event->xclient.message_type != g_atom) return;
    char data[sizeof event->xclient.data.b + 1] = {};
    std::memcpy(data, event->xclient.data.b, sizeof event->xclient.data.b);
    Log("message %s", data);
    if (std::strcmp(data, g_id) != 0) return;
    const std::string path = std::string("/tmp/hh.") + g_id;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        Log("command-refused no regular file");
        return;
    }
    close(fd);
    Log("command-file %03o", static_cast<unsigned>(st.st_mode & 07777));
    std::string line;
    if (!ReadSmallFile(path, kCommandMax, line, O_NOFOLLOW)) return;
    const std::size_t newline = line.find('\n');
    if (newline == std::string::npos || newline + 1 != line.size()) {
        Log("command-refused not one line");
        return;
    }
    line.resize(newline);
    Log("command %s", line.c_str());
    RunCommand(line);
}

void OnClose(Widget, XtPointer, XtPointer) {
    Log("closed");
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("KVXHELP_LOG")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) g_log = fdopen(fd, "a");
    }
    std::snprintf(g_id, sizeof g_id, "%d", static_cast<int>(getpid()));
    Log("start %s", g_id);
    Log("fds %s", InheritedDescriptors().c_str());
    for (int i = 0; i < argc; ++i) Log("arg %d %s", i, argv[i]);

    const char* displayName = nullptr;
    std::string file;
    int context = HelpContentsId;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-display" && i + 1 < argc) displayName = argv[++i];
        else if (word == "-c" && i + 1 < argc) context = std::atoi(argv[++i]);
        else if (word.compare(0, 2, "-s") == 0) continue;
        else if (word[0] != '-' && file.empty()) file = word;
    }

    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    int xargc = 1;
    char name[] = "kvxhelp";
    char* xargv[] = {name, nullptr};
    Display* display =
        XtOpenDisplay(app, displayName, "kvxhelp", "KvxHelp", nullptr, 0, &xargc, xargv);
    if (!display) {
        Log("no display");
        return 1;
    }
    // The lower right corner: clear of the console's menu bar when no window
    // manager places it.
    Screen* screen = DefaultScreenOfDisplay(display);
    const int x = WidthOfScreen(screen) > kWidth + 10 ? WidthOfScreen(screen) - kWidth - 10 : 0;
    const int y = HeightOfScreen(screen) > kHeight + 10 ? HeightOfScreen(screen) - kHeight - 10 : 0;
    g_shell = XtVaAppCreateShell("kvxhelp", "KvxHelp", applicationShellWidgetClass, display,
                                 XmNtitle, "Keelvolt Help", XmNwidth, kWidth, XmNheight, kHeight,
                                 XmNx, x, XmNy, y, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    Arg args[3];
    XtSetArg(args[0], XmNeditable, False);
    XtSetArg(args[1], XmNeditMode, XmMULTI_LINE_EDIT);
    XtSetArg(args[2], XmNcursorPositionVisible, False);
    g_text = XmCreateScrolledText(g_shell, const_cast<char*>("topic"), args, 3);
    XtManageChild(g_text);
    g_atom = XInternAtom(display, "HyperHelp", False);
    XtAddEventHandler(g_shell, NoEventMask, True, OnClientMessage, nullptr);
    XmAddWMProtocolCallback(g_shell, XInternAtom(display, "WM_DELETE_WINDOW", False), OnClose,
                            nullptr);
    ShowTopic(file, context);
    XtRealizeWidget(g_shell);
    // The mark the console looks for: from its ninth character on, the id.
    const std::string mark = std::string("HHSERVER") + g_id;
    XChangeProperty(display, XtWindow(g_shell), g_atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(mark.data()),
                    static_cast<int>(mark.size()));
    XFlush(display);
    Log("ready 0x%lx", static_cast<unsigned long>(XtWindow(g_shell)));
    XtAppMainLoop(app);
}
