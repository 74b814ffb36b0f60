// The text console's start-up: command line, host, maker file, access code,
// socket, the first requests, the turn to a member's group controller,
// banner and main menu.
#include <arpa/inet.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "common/scrambler.h"
#include "common/shown_text.h"
#include "textconsole/code_entry.h"
#include "textconsole/console_client.h"
#include "textconsole/console_screens.h"
#include "textconsole/program_directory.h"
#include "textconsole/text_menu.h"
#include "wire/version.h"

namespace kvx {

namespace {

void Wipe(char* text) {
    volatile char* p = text;
    while (*p) *p++ = '\0';
}

// False on a usage error (reported after all words are read).
bool ParseCommandLine(int argc, char** argv, char* code) {
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "-a") == 0 || std::strcmp(word, "-A") == 0) {
            if (i + 1 >= argc) continue;
            char* given = argv[++i];
            if (std::strlen(given) > static_cast<std::size_t>(AccessCodeMaxLength)) {
                std::printf("\nThe UPS Access Code you entered is too long - please try again\n");
                g_Console.CodeGiven = false;
                code[0] = '\0';
            } else {
                CopyText(code, AccessCodeSize, given);
                g_Console.CodeGiven = true;
            }
            // Not to be read from the process list.
            Wipe(given);
        } else if (std::strcmp(word, "-StandAlone") == 0) {
            g_Console.StandAlone = true;
        } else if (word[0] == '-' && word[1] != 'D') {
            usage = true;
        } else {
            CopyText(g_Console.HostName, sizeof g_Console.HostName, word);
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s [-a <Access Code>] [hostname] \n",
                     argc > 0 ? argv[0] : "kvxcon");
        return false;
    }
    return true;
}

void ReadMakerName() {
    char path[PathSize + 16];
    std::snprintf(path, sizeof path, "%s/kvxcon.mfg", g_Console.ProgramDir);
    char maker[MakerNameSize] = {};
    int got = 0;
    if (ReadRecords(path, maker, 0, SeekFromStart, 1, MakerNameSize, &got) == FileOk && got == 1) {
        UnscrambleBuffer(maker, MakerNameSize);
        maker[MakerNameSize - 1] = '\0';
        MakeShowable(maker);
        std::memcpy(g_Console.MakerName, maker, MakerNameSize);
    } else {
        g_Console.MakerName[0] = '\0';
    }
}

void GetConsoleAccessCode(char* code) {
    if (!g_Console.CodeGiven) {
        BeginCodeEntry();
        if (AskAccessCode(code, "\n\nPlease enter the Access Code for the Power Monitor.\n") ==
            CodeInputEnded)
            std::exit(0);
        EndCodeEntry();
    }
    std::memcpy(g_Console.Code, code, AccessCodeSize);
    Wipe(code);
    ScrambleBuffer(g_Console.Code, AccessCodeSize);
}

// Message 0, the login, then message 1 with the login's cookie: a request
// without one shares the monitor's few answers a second for senders that
// proved nothing with whatever is forged from this address. False when
// message 0 got no answer; message 1 is then not sent.
bool ReadNode() {
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    const int result = SendSystemInfo(g_Console.Node, answer);
    if (result == ReplyNone) return false;
    std::memcpy(&g_Console.Info, answer.Payload, sizeof g_Console.Info);
    std::memset(&answer, 0, sizeof answer);
    if (SendGetUpsIdentity(g_Console.Node, answer) == ReplyOk)
        std::memcpy(&g_Console.Identity, answer.Payload, sizeof g_Console.Identity);
    FillNodeInfoForm();
    return true;
}

void TurnToController() {
    char address[AddressTextSize] = {};
    const SystemInfo& info = g_Console.Info;
    std::memcpy(address, info.ControllerAddressText,
                strnlen(info.ControllerAddressText, sizeof info.ControllerAddressText));
    address[sizeof address - 1] = '\0';
    ConsolePrint("The Power Monitor on %s is a member of a UPS Group.\n", g_Console.HostName);
    in_addr parsed;
    if (!IsDottedQuad(address) || inet_pton(AF_INET, address, &parsed) != 1) {
        ConsolePrint("Its group controller's address (%s) is not valid.\n", address);
        CopyText(g_Console.ControllerName, sizeof g_Console.ControllerName, g_Console.HostName);
        return;
    }
    // The controller is always reached over the network, never through the
    // local monitor's socket.
    g_Console.Node = UdpTarget(address);
    AddressToHostName(address, g_Console.ControllerName, sizeof g_Console.ControllerName);
    MakeShowable(g_Console.ControllerName);
    ConsolePrint("Accessing the Power Monitor on the Group Controller (%s)\n",
                 g_Console.ControllerName);
    std::memset(&g_Console.Identity, 0, sizeof g_Console.Identity);
    if (!ReadNode()) {
        std::memset(&g_Console.Info, 0, sizeof g_Console.Info);
        FillNodeInfoForm();
    }
}

}  // namespace

int RunTextConsole(int argc, char** argv) {
    std::memset(&g_Console, 0, sizeof g_Console);
    char code[AccessCodeSize] = {};
    if (!ParseCommandLine(argc, argv, code)) return 1;

    FindProgramDirectory(argc > 0 ? argv[0] : "", g_Console.ProgramDir,
                         sizeof g_Console.ProgramDir);
    if (g_Console.HostName[0] == '\0') {
        utsname u;
        if (uname(&u) != 0) {
            std::fprintf(stderr, "kvxcon Could not get your hostname.\n");
            std::fprintf(stderr, "uname -a returns: %s \n", u.nodename);
            return 0;
        }
        CopyText(g_Console.HostName, sizeof g_Console.HostName, u.nodename);
    }
    LoadServicePorts();
    const bool resolved =
        HostToAddress(g_Console.HostName, g_Console.HostAddress, sizeof g_Console.HostAddress);
    // The local monitor needs no address; any other host must have one.
    if (!resolved && !g_Console.StandAlone) {
        std::fprintf(stderr, "kvxcon: cannot resolve %s\n", g_Console.HostName);
        return 1;
    }
    ReadMakerName();
    GetConsoleAccessCode(code);

    if (OpenMonitorSocket() < 0) {
        std::fprintf(stderr, "Could not open the client socket.\n");
        return 1;
    }
    // The fallback to the local socket may have come only now.
    if (g_Console.StandAlone) g_Console.Node.Local = true;
    else g_Console.Node = UdpTarget(g_Console.HostAddress);

    ConsolePrint("Accessing Power Monitor\n");
    if (!ReadNode()) {
        ConsoleFlush();
        std::fprintf(stderr, "The Keelvolt Power Monitor (kvx) is not running.\n");
        std::fprintf(stderr, "Run the daemon by typing ./kvx& \n");
        return 0;
    }
    if (g_Console.Info.NodeRole == RoleMember) TurnToController();
    else CopyText(g_Console.ControllerName, sizeof g_Console.ControllerName, g_Console.HostName);

    ConsolePrint("%s Keelvolt for UNIX (%s.%s%s)", g_Console.MakerName, VersionMajor, VersionMinor,
                 VersionSuffix);
    ConsolePrint("\n");
    GateMainMenu();
    ShowMenu(MainMenu());
    for (;;) RunMenuChoice(MainMenu());
}

}  // namespace kvx
