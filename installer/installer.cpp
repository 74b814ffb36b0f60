/*
 * Runs the installation dialogue and writes its results. RunInstaller takes the directory that
 * holds kvx.cfg, sets first-installation defaults and loads the model list. It then lets an
 * existing kvx.mfg, kvx.cfg and kvx.grp replace those defaults, and asks the group, role, model,
 * port, timing and access-code questions in that order, each step filling g_Install. Only when
 * every answer is in does it write kvx.cfg, kvx.mfg and, except for a stand-alone installation,
 * kvx.grp, then copy the role's monitor build to kvx and add the alert utilities. If the input
 * ends during any question, it returns InstallFailed with nothing written.
 */
#include "installer/installer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "common/scrambler.h"
#include "installer/answers.h"
#include "installer/install_state.h"
#include "installer/model_list.h"
#include "installer/port_list.h"
#include "textconsole/code_entry.h"
#include "textconsole/program_directory.h"
#include "wire/ups_types.h"
#include "wire/version.h"

namespace kvx {

// The installer's single state; RunInstaller resets it to all zero at the start of each run.
InstallState g_Install;

namespace {

// The longest group name accepted, both for a typed answer and for keeping a previous controller's
// name as the default.
constexpr int GroupNameMaxLength = 10;
constexpr const char* DefaultGroupName = "Group Name";
constexpr const char* ControllerPortText = "3069";
constexpr std::uint8_t GroupRoleOn = 1;
constexpr std::uint8_t FirstCriticalMask[] = {0x8C, 0x08, 0x08, 0x0C};
// Set in the first-installation defaults and again just before writing, so a reinstallation stores
// these values whatever the existing kvx.cfg held.
constexpr std::int32_t InstalledLogKeepDays = 30;
constexpr std::int32_t InstalledLogRate = 1800;

// What a step says about the dialogue.
enum StepResult : int { StepDone = 0, StepInputEnded = 1 };

// Room for a fixed name behind the installation directory.
constexpr std::size_t NameRoom = 32;
// TakeDirectory keeps the directory short enough that each file name used here fits behind it;
// snprintf cuts anything longer.
constexpr int FilePathSize = PathSize + NameRoom;

// path: FilePathSize bytes.
void BuildPath(char* path, const char* name) {
    // snprintf truncates a result that is too long rather than writing past `path`.
    std::snprintf(path, FilePathSize, "%s%s", g_Install.Dir, name);
}

int Usage() {
    std::printf("Usage: install.kvx <installation path>\n");
    // Also the result when any directory argument is refused.
    return InstallFailed;
}

// The input ended: nothing has been written, and nothing will be.
int InputEnded() {
    std::printf("\n");
    return InstallFailed;
}

// A directory that holds kvx.cfg becomes the installation directory.
bool TakeDirectory(const char* dir) {
    const std::size_t n = std::strlen(dir);
    // An empty name, or one that leaves less than NameRoom bytes for a file name, is refused, so
    // every BuildPath result fits.
    if (n == 0 || n + NameRoom >= PathSize) return false;
    char path[PathSize];
    std::snprintf(path, sizeof path, "%s/kvx.cfg", dir);
    // The directory must already hold kvx.cfg; only its existence is checked here, and its
    // contents are read later.
    if (!FileExists(path)) {
        std::printf("Could not open the file %s\n", path);
        return false;
    }
    // Example: "/opt/kvx" becomes "/opt/kvx/", while "/opt/kvx/" stays as it is.
    std::snprintf(g_Install.Dir, sizeof g_Install.Dir, "%s%s", dir, dir[n - 1] == '/' ? "" : "/");
    return true;
}

// With no argument, the installer's own directory is used. Otherwise every argument must be a
// directory holding kvx.cfg, none may start with '-', and each accepted one replaces the last, so
// the final argument wins.
bool ChooseDirectory(int argc, char** argv) {
    if (argc < 2) {
        char own[PathSize];
        // No usable argv0 and no PATH leave no directory: never "/".
        const char* found = FindProgramDirectory(argc > 0 ? argv[0] : "", own, sizeof own);
        return found && found[0] != '\0' && TakeDirectory(found);
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' || !TakeDirectory(argv[i])) return false;
    }
    return true;
}

// First-installation defaults, kept only where ReadPreviousFiles finds no whole existing file to
// replace them.
void SetFirstInstallation() {
    ConfigRecord& c = g_Install.Config;
    std::memset(&c, 0, sizeof c);
    c.PortKind = 0;
    c.WinkTime = DefaultWinkSeconds;
    c.CountdownTime = DefaultCountdownMinutes;
    c.ShutdownLead = DefaultShutdownLeadSeconds;
    c.TestInterval = 0;
    // Only sizeof FirstCriticalMask bytes are copied; any further bytes of the field stay zero
    // from the memset.
    std::memcpy(c.CriticalAlarmMask, FirstCriticalMask, sizeof FirstCriticalMask);
    c.LogKeepDays = InstalledLogKeepDays;
    c.LogRate = InstalledLogRate;
    // The scrambled empty text until the code question fills it.
    ScrambleBuffer(c.AccessCode, AccessCodeSize);
    std::memset(&g_Install.Group, 0, sizeof g_Install.Group);
    g_Install.Role = RoleStandAlone;
    // -1 means no model and no port chosen yet.
    g_Install.ChosenModel = -1;
    g_Install.ChosenPort = -1;
}

// True only when the file holds at least one whole record and that record was read; on false the
// caller must not use `record`.
bool ReadWholeRecord(const char* path, void* record, int size) {
    int got = 0;
    return GetFileSize(path) >= size &&
           ReadRecords(path, record, 0, SeekFromStart, 1, size, &got) == FileOk && got == 1;
}

// Each role's build of the monitor, put in place as kvx.
struct RoleBuild {
    InstallRole Role;
    const char* Build;
};
// Maps each role to the file name of its monitor build in the installation directory.
constexpr RoleBuild RoleBuilds[] = {{RoleStandAlone, "Kvxs"},
                                    {RoleController, "Kvxc"},
                                    {RoleMember, "Kvxm"}};

// An unknown role falls back to the first entry, the stand-alone build.
const char* BuildOf(InstallRole role) {
    for (const RoleBuild& r : RoleBuilds)
        if (r.Role == role) return r.Build;
    return RoleBuilds[0].Build;
}

// True when both are regular files with the same bytes.
bool SameContents(const char* a, const char* b) {
    // The second file is opened only when the first one was; a failed open leaves `same` false.
    const int fa = OpenRegularFile(a, O_RDONLY);
    const int fb = fa < 0 ? -1 : OpenRegularFile(b, O_RDONLY);
    struct stat sa, sb;
    // Files of different sizes are answered at once, without reading.
    bool same = fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    char ba[8192], bb[sizeof ba];
    // Each block of the first file is matched against the same number of bytes from the second,
    // read in as many calls as needed. A short second file, a read error or differing bytes end
    // with false; the end of the first file ends with true.
    while (same) {
        const ssize_t na = read(fa, ba, sizeof ba);
        if (na <= 0) {
            same = na == 0;
            break;
        }
        ssize_t nb = 0;
        while (nb < na) {
            const ssize_t n = read(fb, bb + nb, static_cast<std::size_t>(na - nb));
            if (n <= 0) break;
            nb += n;
        }
        same = nb == na && std::memcmp(ba, bb, static_cast<std::size_t>(na)) == 0;
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

// The role of an installation done again: the build its kvx is a copy of;
// else (a kvx of an older package) what its kvx.grp says; stand-alone
// when it has neither. A stand-alone installation keeps an older kvx.grp,
// so kvx itself comes first.
InstallRole FindPreviousRole(bool hasGroup) {
    char installed[FilePathSize];
    BuildPath(installed, "kvx");
    if (FileExists(installed)) {
        for (const RoleBuild& r : RoleBuilds) {
            char build[FilePathSize];
            BuildPath(build, r.Build);
            // The first build whose bytes equal kvx gives the role.
            if (SameContents(installed, build)) return r.Role;
        }
    }
    const GroupFile& g = g_Install.PreviousGroup;
    // With no readable kvx.grp, or with its group role off, the installation is stand-alone; a
    // controller host in the file marks a member.
    if (!hasGroup || g.GroupRole == 0) return RoleStandAlone;
    return g.ControllerHost[0] != '\0' ? RoleMember : RoleController;
}

void ReadPreviousFiles() {
    char path[FilePathSize];
    BuildPath(path, "kvx.mfg");
    ManufacturerRecord previous;
    // Read into a local first, so a short or unreadable kvx.mfg leaves the defaults untouched. The
    // model name stays scrambled in Maker, while PreviousModel holds the unscrambled copy that
    // serves as the model question's default.
    if (ReadWholeRecord(path, &previous, sizeof previous)) {
        g_Install.Maker = previous;
        std::memcpy(g_Install.PreviousModel, previous.ModelName, ModelNameSize);
        UnscrambleBuffer(g_Install.PreviousModel, ModelNameSize);
        g_Install.PreviousModel[ModelNameSize - 1] = '\0';
    }
    BuildPath(path, "kvx.cfg");
    ConfigRecord existing;
    // A whole existing kvx.cfg replaces every default, the access code and port name included, and
    // the questions then offer its values.
    if (ReadWholeRecord(path, &existing, sizeof existing)) g_Install.Config = existing;
    BuildPath(path, "kvx.grp");
    GroupFile& group = g_Install.PreviousGroup;
    // kvx.grp is read straight into PreviousGroup, so a failed read is wiped to zero, the no-group
    // state the group questions expect.
    const bool hasGroup = ReadWholeRecord(path, &group, sizeof group);
    if (!hasGroup) std::memset(&group, 0, sizeof group);
    // Forces both texts to end inside their fields, whatever the file held.
    group.GroupName[sizeof group.GroupName - 1] = '\0';
    group.ControllerHost[sizeof group.ControllerHost - 1] = '\0';
    g_Install.PreviousRole = FindPreviousRole(hasGroup);
}

// An empty line gives `empty`, the question's default.
char FirstLetter(const char* line, char empty) {
    if (line[0] == '\0') return empty;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
}

StepResult AskGroup(bool& inGroup) {
    // The whole explanation is printed again after each answer that is neither Y nor N.
    for (;;) {
        std::printf("\nIntroduction to UPS groups\n");
        std::printf("Keelvolt supports the connection of multiple computers\n");
        std::printf("to a single UPS. This configuration is called a UPS group.\n");
        std::printf("If the computer being installed is part of a UPS group, \n");
        std::printf("press (y)es below.\n");
        std::printf("\n");
        std::printf("If the computer being installed is the only computer plugged\n");
        std::printf("into the UPS, press (n)o below.\n");
        // Done again, the installation's own role is the default.
        const char offered = g_Install.PreviousRole == RoleStandAlone ? 'N' : 'Y';
        std::printf("\nIs this computer part of a UPS group (y/n) [%c]? ", offered);
        const char* line = ReadAnswer();
        if (!line) return StepInputEnded;
        const char c = FirstLetter(line, offered);
        if (c == 'Y' || c == 'N') {
            inGroup = c == 'Y';
            return StepDone;
        }
    }
}

StepResult AskRole() {
    for (;;) {
        std::printf("\nYou have specified that this computer is part of a UPS group.\n");
        std::printf("Each UPS group consists of a single group CONTROLLER\n");
        std::printf("and one or more group MEMBERS. The group controller \n");
        std::printf("is the computer that is attached to the communication \n");
        std::printf("cable of the UPS.\n");
        std::printf("If the computer being installed is the computer attached\n");
        std::printf("to the communication cable of the UPS, select (C)ontroller below.\n");
        std::printf("\n");
        std::printf("If the computer being installed is NOT attached to the\n");
        std::printf("communications cable of the UPS, select (M)ember below.\n");
        // M is the default only for a previous member; a previous controller or stand-alone
        // installation is offered C.
        const char offered = g_Install.PreviousRole == RoleMember ? 'M' : 'C';
        std::printf("\nIs this computer the (C)ontroller or a (M)ember [%c]? ", offered);
        const char* line = ReadAnswer();
        if (!line) return StepInputEnded;
        const char c = FirstLetter(line, offered);
        if (c == 'C' || c == 'M') {
            g_Install.Role = c == 'C' ? RoleController : RoleMember;
            return StepDone;
        }
    }
}

void ShowLocalAddresses() {
    BuildLocalAddressList();
    const int shown = g_Net.WildcardIndex >= 0 ? g_Net.WildcardIndex : g_Net.AddressCount;
    if (shown == 0) {
        std::printf(
            "Warning: could not get the IP address of local host. Please check /etc/hosts\n");
        return;
    }
    std::printf("IP address%s to be used in member setup: ", shown > 1 ? "es" : "");
    for (int i = 0; i < shown; ++i) std::printf("%s%s", i > 0 ? ", " : "", g_Net.Addresses[i]);
    std::printf("\n");
}

StepResult AskGroupName() {
    GroupFile& g = g_Install.Group;
    // A controller's own name when it is one again.
    const char* current = g_Install.PreviousGroup.GroupName;
    // The previous name is the default only if the installation was a controller and the name is
    // neither empty nor longer than 10 characters; otherwise DefaultGroupName is offered.
    const bool keep = g_Install.PreviousRole == RoleController && current[0] != '\0' &&
                      std::strlen(current) <= static_cast<std::size_t>(GroupNameMaxLength);
    CopyText(g.GroupName, sizeof g.GroupName, keep ? current : DefaultGroupName);
    for (;;) {
        std::printf("\nUPS Group Controller Configuration\n");
        std::printf("UPS Group Name: \n");
        std::printf("Enter a name (up to 10 characters) for the UPS group \n");
        std::printf("that will be controlled by this computer.\n");
        std::printf("The group name is used for display purposes only.\n");
        std::printf("\nPlease enter a name for this UPS group[%s]: ", g.GroupName);
        const char* line = ReadAnswer();
        if (!line) return StepInputEnded;
        // A name that is too long is refused and the question is asked again; an empty line keeps
        // the default shown.
        if (std::strlen(line) > static_cast<std::size_t>(GroupNameMaxLength)) {
            std::printf("The group name cannot exceed 10 characters\n");
            continue;
        }
        if (line[0] != '\0') {
            // Clearing the field first means no bytes of the default are left behind the new name
            // in the file.
            std::memset(g.GroupName, 0, sizeof g.GroupName);
            CopyText(g.GroupName, sizeof g.GroupName, line);
        }
        return StepDone;
    }
}

// The controller's address: a name the resolver knows, else a dotted quad
// as typed.
bool ResolveController(const char* name, char* address) {
    // The resolver is tried first; a dotted quad it does not know is accepted as typed, if it fits
    // in AddressTextSize.
    const hostent* h = gethostbyname(name);
    // Only an IPv4 entry with at least one address counts, and its first address is taken.
    if (h && h->h_addrtype == AF_INET && h->h_length == 4 && h->h_addr_list && h->h_addr_list[0]) {
        in_addr a;
        std::memcpy(&a, h->h_addr_list[0], sizeof a);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &a, text, sizeof text)) {
            CopyText(address, AddressTextSize, text);
            return true;
        }
    }
    if (IsDottedQuad(name) && std::strlen(name) < static_cast<std::size_t>(AddressTextSize)) {
        CopyText(address, AddressTextSize, name);
        return true;
    }
    return false;
}

StepResult AskController() {
    GroupFile& g = g_Install.Group;
    std::printf("\nUPS Group Member Configuration\n");
    std::printf("UPS Controller hostname or IP address: \n");
    std::printf("The CONTROLLER is the computer attached to the communication\n");
    std::printf("cable of the UPS. The HOSTNAME is the name of that computer as\n");
    std::printf("specified in the /etc/hosts file of this computer\n");
    for (;;) {
        std::printf("\nPlease enter the hostname of this member's controller.\n");
        const char* line = ReadAnswer();
        if (!line) return StepInputEnded;
        // An empty line has no default here, so the question is asked again.
        if (line[0] == '\0') continue;
        // The field is cleared before each try, so a longer earlier text leaves nothing behind.
        std::memset(g.ControllerHost, 0, sizeof g.ControllerHost);
        if (ResolveController(line, g.ControllerHost)) break;
        // stdout is flushed first so the message appears after the question, not before it.
        std::fflush(stdout);
        std::fprintf(stderr, "Unknown host or invalid IP address '%s'. Please check /etc/hosts. \n",
                     line);
    }
    // The controller port is always stored as the text "3069".
    CopyText(g.ControllerPort, sizeof g.ControllerPort, ControllerPortText);

    // A member has no UPS port of its own; the fields still describe the
    // computer's ports for the consoles.
    const int count = ScanSerialPorts();
    // A member's PortName is left empty.
    std::memset(g_Install.Config.PortName, 0, sizeof g_Install.Config.PortName);
    StorePortPattern(0, count);
    return StepDone;
}

StepResult AskModel() {
    int chosen;
    // The question is repeated until a model is chosen; only ModelInputEnded leaves without one.
    do {
        chosen = ChooseUpsModel(g_Install.PreviousModel);
        if (chosen == ModelInputEnded) return StepInputEnded;
    } while (chosen == ModelNotChosen);
    g_Install.ChosenModel = chosen;
    ConfigRecord& c = g_Install.Config;
    // Both signals default to present for every model; only the contact-closure questions below
    // can clear them.
    c.LowBatterySignal = 1;
    c.ShutdownSignal = 1;
    // Any type code other than ContactClosureCode is stored exactly as the model list gives it.
    c.UpsType = g_Install.Models[chosen].TypeCode;
    if (c.UpsType != ContactClosureCode) return StepDone;

    // A contact-closure UPS: the type says which level of each line means what.
    int type = ContactTypeBase;
    char a = AskLetter("\nIs CTS (H)igh or (L)ow when a Power Failure Occurs?", 'H', 'L', 'H');
    if (a == 0) return StepInputEnded;
    if (a == 'H') type += 2;
    a = AskLetter("\nDoes your UPS provide a Low Battery signal?", 'Y', 'N', 'Y');
    if (a == 0) return StepInputEnded;
    if (a == 'N') {
        c.LowBatterySignal = 0;
    } else {
        a = AskLetter("\nIs DCD (H)igh or (L)ow when the Low Battery condition Occurs?", 'H', 'L',
                      'H');
        if (a == 0) return StepInputEnded;
        if (a == 'H') type += 1;
    }
    a = AskLetter("\nDoes your UPS provide an Inverter Shutdown Signal?", 'Y', 'N', 'Y');
    if (a == 0) return StepInputEnded;
    if (a == 'N') {
        c.ShutdownSignal = 0;
    } else {
        a = AskLetter("\nShould DTR be set (H)igh or (L)ow to Shutdown the Inverter?", 'H', 'L',
                      'H');
        if (a == 0) return StepInputEnded;
        if (a == 'H') type += 4;
    }
    // The composed type replaces ContactClosureCode.
    c.UpsType = static_cast<std::uint8_t>(type);
    return StepDone;
}

// `current`: a path typed at an earlier installation, the default of an
// empty answer; nullptr when there is none.
StepResult AskPortPath(const char* current) {
    ConfigRecord& c = g_Install.Config;
    char path[sizeof c.PortName] = {};
    if (current) CopyText(path, sizeof path, current);
    for (;;) {
        if (path[0] != '\0')
            std::printf("\nPlease enter the UPS port name (including full path) [%s]: ", path);
        else std::printf("\nPlease enter the UPS port name (including full path): ");
        const char* line = ReadAnswer();
        if (!line) return StepInputEnded;
        // An empty line takes the default when there is one. Without a default, the empty text
        // goes on and fails the existence check below, so the question is asked again.
        if (line[0] == '\0' && path[0] != '\0') line = path;
        // The name must leave room for its terminator in PortName.
        if (std::strlen(line) >= sizeof c.PortName) {
            std::printf(
                "The UPS port name you entered is longer than 63 characters - please try "
                "again.\n");
            continue;
        }
        struct stat st;
        // Only a path that stat reports as missing is refused; other stat failures, such as denied
        // search permission, let the path through.
        if (stat(line, &st) != 0 && errno == ENOENT) {
            std::printf("The file %s does not exist - please try again.\n", line);
            continue;
        }
        // Copied through a zeroed buffer so that PortName holds no stale bytes after the new name.
        char taken[sizeof c.PortName] = {};
        CopyText(taken, sizeof taken, line);
        std::memcpy(c.PortName, taken, sizeof c.PortName);
        return StepDone;
    }
}

StepResult AskPort() {
    const ConfigRecord& c = g_Install.Config;
    // The installation's current port, from an existing kvx.cfg.
    char current[sizeof c.PortName + 1] = {};
    std::memcpy(current, c.PortName, sizeof c.PortName);
    for (;;) {
        std::printf("\nStandard UPS Ports:\n");
        // The ports are scanned again on each round and listed from 1.
        const int count = ScanSerialPorts();
        int defaultPort = 0;
        for (int i = 0; i < count; ++i) {
            std::printf("(%i)\t%s\n", i + 1, g_Install.Ports[i].DevicePath);
            // The first listed device that equals the current port becomes the default.
            if (defaultPort == 0 && std::strcmp(g_Install.Ports[i].DevicePath, current) == 0)
                defaultPort = i + 1;
        }
        // A current port that is not listed was typed as a path: "None of
        // the Above" is the default, and the path that of the path question.
        const bool typed = defaultPort == 0 && current[0] != '\0';
        // Example: with 3 ports listed and a current port "/dev/ttyX" that is not among them, the
        // default is 4, None of the Above. With no current port, the default is 1.
        if (defaultPort == 0) defaultPort = typed ? count + 1 : 1;
        std::printf("(%i)\tNone of the Above\n", count + 1);
        std::printf("\nPlease enter the UPS port [%i]: ", defaultPort);
        long long answer = ReadNumber();
        if (answer == NumberInputEnded) return StepInputEnded;
        // Applied before the range check, so an empty line always gives a valid choice.
        if (answer == NumberEmpty) answer = defaultPort;
        // NumberInvalid (-1) also fails this check, so an answer containing a non-digit is asked
        // again.
        if (answer < 1 || answer > count + 1) {
            std::printf("The UPS Port number you entered is out of range - please try again\n");
            continue;
        }
        if (answer <= count) {
            // Stored once the code is known, with the other fields of a
            // stand-alone or controller installation.
            g_Install.ChosenPort = static_cast<int>(answer) - 1;
            return StepDone;
        }
        // -1 tells StoreUpsChoices that PortName already holds the typed path.
        g_Install.ChosenPort = -1;
        // The current path is the default only when the current port was itself typed; if the
        // input ends there, the dialogue ends.
        if (AskPortPath(typed ? current : nullptr) != StepDone) return StepInputEnded;
        StorePortPattern(0, count);
        return StepDone;
    }
}

// Asks until the answer is 0..999 or empty (the default stays).
StepResult AskTiming(const char* question, int& value, const char* name) {
    // `value` changes only on a valid answer, so an empty line keeps what the caller passed in.
    for (;;) {
        std::printf("\n%s [%i]: ", question, value);
        const long long answer = ReadNumber();
        if (answer == NumberInputEnded) return StepInputEnded;
        if (answer == NumberEmpty) return StepDone;
        if (answer >= 0 && answer <= TimingMax) {
            value = static_cast<int>(answer);
            return StepDone;
        }
        std::printf("The %s you entered (%lld) is out of range (0-999), try again\n", name, answer);
    }
}

StepResult AskTimings() {
    ConfigRecord& c = g_Install.Config;
    // The three times are worked on in copies and stored only when all three answers are in.
    int wink = c.WinkTime;
    int countdown = c.CountdownTime;
    int lead = c.ShutdownLead;

    std::printf("\nWink Time (seconds):\n");
    std::printf("Users will not be notified of power failures shorter\n");
    std::printf("in duration than the 'Wink Time'. This avoids frequent \n");
    std::printf("nuisance warnings for power failures of short duration\n");
    if (AskTiming("Please enter the Wink Time (0-999 sec.)", wink, "Wink Time") != StepDone)
        return StepInputEnded;

    std::printf("\nPower Failure Countdown Time (minutes):\n");
    std::printf("'Power Failure Countdown Time' specifies how long \n");
    std::printf("the system will continue to run on battery before\n");
    std::printf("beginning to shutdown the system. During this time, \n");
    std::printf("users are alerted each minute of how much time remains \n");
    std::printf("until the system will shutdown. \n");
    // The lowest allowed countdown depends on the role; a default below it is raised to it, so the
    // offered default is never below the range.
    const int lowest = LowestCountdownMinutes(g_Install.Role);
    if (countdown < lowest) countdown = lowest;
    for (;;) {
        std::printf("\nPlease enter the Power Failure Countdown Time (%i-999 min.) [%i]: ", lowest,
                    countdown);
        const long long answer = ReadNumber();
        if (answer == NumberInputEnded) return StepInputEnded;
        // An empty line takes the default shown, which has already been raised to at least
        // `lowest`.
        if (answer == NumberEmpty) break;
        if (answer >= lowest && answer <= TimingMax) {
            countdown = static_cast<int>(answer);
            break;
        }
        std::printf(
            "The Power Failure Countdown Time you entered (%lld) is out of range (%i-999), try "
            "again\n",
            answer, lowest);
    }

    std::printf("\nTime Needed to Down the System (seconds):\n");
    std::printf("'Time Needed to Down the System' is the amount\n");
    std::printf("of time needed to complete the system shutdown.\n");
    std::printf("For Example: The amount of time required to \n");
    std::printf("shutdown all UNIX applications on a server\n");
    if (AskTiming("Please enter the Time Needed to Shut Down System (0-999 sec.)", lead,
                  "Time Needed to Shut Down System") != StepDone)
        return StepInputEnded;

    c.WinkTime = static_cast<std::uint16_t>(wink);
    c.CountdownTime = static_cast<std::uint16_t>(countdown);
    c.ShutdownLead = static_cast<std::uint16_t>(lead);
    return StepDone;
}

StepResult AskCode() {
    // Starts the code-entry mode that EndCodeEntry ends; every way out of the loop below reaches
    // EndCodeEntry.
    BeginCodeEntry();
    // The group's traffic is authenticated with the code: a member needs
    // its controller's, or the controller refuses it.
    const bool member = g_Install.Role == RoleMember;
    std::printf("\nUPS Access Code:\n");
    if (member) {
        std::printf("This computer is a MEMBER of a UPS group: its access code\n");
        std::printf("must be the same as the code of the group CONTROLLER.\n");
        std::printf("With another code the controller does not accept this\n");
        std::printf("computer, and does not shut it down when the power fails.\n");
    } else {
        std::printf("The UPS access code is used by the Keelvolt console\n");
        std::printf("program to allow only the users who know the access \n");
        std::printf("code for a given UPS to perform configuration shutdown \n");
        std::printf("and testing functions.\n");
        if (g_Install.Role == RoleController)
            std::printf("Every MEMBER of this UPS group must be installed with the same code.\n");
    }
    const char* ask = member ? "\nPlease enter the UPS Access Code of the group controller "
                               "\n(characters will not appear when typed): "
                             : "\nPlease enter the UPS Access Code \n(characters will not "
                               "appear when typed): ";
    const char* askAgain = member ? "\nPlease re-enter the UPS Access Code of the group controller "
                                    "for verification \n(characters will not appear when "
                                    "typed): "
                                  : "\nPlease re-enter the UPS Access Code for verification "
                                    "\n(characters will not appear when typed): ";
    char code[AccessCodeSize] = {};
    char again[AccessCodeSize] = {};
    StepResult result = StepDone;
    for (;;) {
        std::printf("\nUPS Access Code:\n");
        // Any result other than CodeEntered counts as the input ending.
        if (AskAccessCode(code, ask) != CodeEntered) {
            result = StepInputEnded;
            break;
        }
        // An empty code would let anyone in, and a member's group traffic
        // would prove nothing.
        if (code[0] == '\0') {
            std::printf("\nThe UPS Access Code must not be empty - please try again\n");
            continue;
        }
        if (AskAccessCode(again, askAgain) != CodeEntered) {
            result = StepInputEnded;
            break;
        }
        // On a mismatch, both entries are asked for again.
        if (std::strcmp(code, again) == 0) break;
        std::printf("\nThe UPS Access Codes you entered are not the same - please try again\n");
    }
    if (result == StepDone) {
        ConfigRecord& c = g_Install.Config;
        // The field is cleared, filled with the code without its terminator, then scrambled over
        // its whole length, padding included, just as the empty code was at first installation.
        std::memset(c.AccessCode, 0, sizeof c.AccessCode);
        std::memcpy(c.AccessCode, code, std::strlen(code));
        ScrambleBuffer(c.AccessCode, AccessCodeSize);
    }
    // Both plain copies are wiped whether or not a code was taken.
    std::memset(code, 0, sizeof code);
    std::memset(again, 0, sizeof again);
    EndCodeEntry();
    return result;
}

// What a stand-alone or controller installation stores once its code is in.
void StoreUpsChoices() {
    ConfigRecord& c = g_Install.Config;
    // Only a listed port is copied here; a typed path went into PortName directly.
    if (g_Install.ChosenPort >= 0) {
        std::memset(c.PortName, 0, sizeof c.PortName);
        CopyText(c.PortName, sizeof c.PortName, g_Install.Ports[g_Install.ChosenPort].DevicePath);
        StorePortPattern(g_Install.ChosenPort, g_Install.PortCount);
    }
    char* model = g_Install.Maker.ModelName;
    // The model name is cut to ModelNameSize - 1 characters, zero-padded and scrambled over the
    // whole field, the form that ReadPreviousFiles unscrambles.
    std::memset(model, 0, ModelNameSize);
    const char* name = g_Install.Models[g_Install.ChosenModel].Name;
    std::size_t length = std::strlen(name);
    if (length > static_cast<std::size_t>(ModelNameSize - 1)) length = ModelNameSize - 1;
    std::memcpy(model, name, length);
    ScrambleBuffer(model, ModelNameSize);

    const std::time_t now = std::time(nullptr);
    std::tm local;
    // The last-test date becomes today's local date; if localtime_r fails, the earlier date stays.
    if (localtime_r(&now, &local)) {
        c.LastTestMonth = static_cast<std::uint8_t>(local.tm_mon + 1);
        c.LastTestDay = static_cast<std::uint8_t>(local.tm_mday);
        c.LastTestYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    }
}

// Each file is written afresh beside the old one and renamed over it, so
// that a link planted in the directory is replaced, never written through.
// kvx.cfg holds the access code: only its owner reads it.
void WriteFiles() {
    // A failed write is reported and marked, and the remaining files are still written.
    char path[FilePathSize];
    BuildPath(path, "kvx.cfg");
    if (WriteNewFileBytes(path, &g_Install.Config, sizeof g_Install.Config, 0600) != FileOk) {
        g_Install.WriteFailed = true;
        std::printf("\r\nError writing configuration file\r\n");
    }
    BuildPath(path, "kvx.mfg");
    if (WriteNewFileBytes(path, &g_Install.Maker, sizeof g_Install.Maker, 0644) != FileOk) {
        g_Install.WriteFailed = true;
        std::printf("\r\nError writing manufacturer file\r\n");
    }
    // A stand-alone installation writes no kvx.grp and leaves any existing one in place.
    if (g_Install.Role == RoleStandAlone) return;
    BuildPath(path, "kvx.grp");
    if (WriteNewFileBytes(path, &g_Install.Group, sizeof g_Install.Group, 0644) != FileOk) {
        g_Install.WriteFailed = true;
        std::fflush(stdout);
        std::fprintf(stderr, "\r\nError writing group configuration file\r\n");
    }
}

void CopyBuild() {
    const char* build = BuildOf(g_Install.Role);
    char source[FilePathSize];
    char dest[FilePathSize];
    BuildPath(source, build);
    BuildPath(dest, "kvx");
    // InstallProgramFile returns 0 on success and otherwise an errno value; that value is not
    // printed.
    if (InstallProgramFile(source, dest) == 0) return;
    g_Install.CopyFailed = true;
    // Four bytes per character cover the worst case, where every character is a quote written as
    // four characters, plus the two enclosing quotes and the terminator.
    char quotedSource[4 * FilePathSize];
    char quotedDest[4 * FilePathSize];
    ShellQuotePath(source, quotedSource, sizeof quotedSource);
    ShellQuotePath(dest, quotedDest, sizeof quotedDest);
    std::fflush(stdout);
    std::fprintf(stderr, "Failed to move the correct executable to %s\n", g_Install.Dir);
    std::fprintf(stderr, "You must execute: cp %s %s\n", quotedSource, quotedDest);
}

// The alert utilities the monitor runs beside itself: copied from the
// installer's own directory when the installation has none yet (a site's
// own version is never replaced).
void InstallAlertUtilities(const char* argv0) {
    char own[PathSize];
    const char* found = FindProgramDirectory(argv0, own, sizeof own);
    if (!found || found[0] == '\0') return;
    for (const char* name : {"kvx.email", "kvx.broadcast"}) {
        char source[FilePathSize];
        char dest[FilePathSize];
        BuildPath(dest, name);
        const int n = std::snprintf(source, sizeof source, "%s/%s", found, name);
        // Skipped when the source path does not fit, when the installation already has the file,
        // or when the installer's directory lacks it.
        if (n < 0 || n >= static_cast<int>(sizeof source) || FileExists(dest) ||
            !FileExists(source))
            continue;
        // A failure here is only reported; it does not mark the installation as failed.
        if (InstallProgramFile(source, dest) != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "Could not install %s in %s\n", name, g_Install.Dir);
        }
    }
}

}  // namespace

// Copies `source` into a new `dest` of mode 0755 through WriteNewFile, so an existing `dest` is
// replaced by a rename rather than written through. Returns 0 on success; the errno of a failed
// open, read or write; EINVAL for a source that is not a regular file; or EIO when WriteNewFile
// failed in one of its own steps.
int InstallProgramFile(const char* source, const char* dest) {
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return EINVAL;
    }
    // The lambda captures nothing, so it converts to a FileFiller; the source descriptor and the
    // first error travel through this context instead.
    struct Copy {
        int In;
        int Error;
    } copy{in, 0};
    const int result = WriteNewFile(
        dest, 0755,
        [](int out, void* context) {
            auto* c = static_cast<Copy*>(context);
            char buffer[65536];
            for (;;) {
                const ssize_t got = read(c->In, buffer, sizeof buffer);
                // An interrupted read is retried. End of file reports success, and any other read
                // failure records errno and reports failure.
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) c->Error = errno;
                if (got <= 0) return got == 0;
                // Short writes are continued until the whole block is out, and an interrupted
                // write is retried.
                for (ssize_t done = 0; done < got;) {
                    const ssize_t put =
                        write(out, buffer + done, static_cast<std::size_t>(got - done));
                    if (put < 0 && errno == EINTR) continue;
                    if (put < 0) {
                        c->Error = errno;
                        return false;
                    }
                    done += put;
                }
            }
        },
        &copy);
    // The source is closed whatever WriteNewFile returned.
    close(in);
    if (result == FileOk) return 0;
    return copy.Error != 0 ? copy.Error : EIO;
}

// Makes a path fit to paste into a shell command. A path made only of letters, digits and
// /._-+,:@%= is copied as it is. Anything else, including the empty path, is put in single quotes
// with each quote written as '\''; for example, "/opt/my dir" gives "'/opt/my dir'". Output past
// size - 1 bytes is dropped, and for a positive size the result is always terminated.
void ShellQuotePath(const char* path, char* out, int size) {
    if (size <= 0) return;
    bool plain = path[0] != '\0';
    for (const char* p = path; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && !std::strchr("/._-+,:@%=", c)) plain = false;
    }
    if (plain) {
        CopyText(out, static_cast<std::size_t>(size), path);
        return;
    }
    int o = 0;
    auto put = [&](char c) {
        if (o + 1 < size) out[o++] = c;
    };
    put('\'');
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\'') {
            for (const char* q = "'\\''"; *q != '\0'; ++q) put(*q);
        } else {
            put(*p);
        }
    }
    put('\'');
    out[o] = '\0';
}

int RunInstaller(int argc, char** argv) {
    // A fresh state on each call, so nothing from an earlier run carries over.
    g_Install = InstallState{};
    if (!ChooseDirectory(argc, argv)) return Usage();
    // Defaults come first so that the previous files read below can replace them.
    SetFirstInstallation();

    // LoadModelList returns the name of a file it could not read, or null.
    if (const char* bad = LoadModelList(g_Install.Dir)) {
        std::printf("Could not read %s\nInstall disk may be damaged\n", bad);
        return InstallFailed;
    }
    // A first installation's model field holds the scrambled empty text.
    ScrambleBuffer(g_Install.Maker.ModelName, ModelNameSize);
    std::printf("Welcome to %s Keelvolt for UNIX (%s.%s%s)\n", g_Install.MakerText, VersionMajor,
                VersionMinor, VersionSuffix);
    ReadPreviousFiles();

    bool inGroup = false;
    if (AskGroup(inGroup) != StepDone) return InputEnded();
    if (inGroup) {
        // Outside a group, GroupRole stays zero and Role stays stand-alone.
        g_Install.Group.GroupRole = GroupRoleOn;
        if (AskRole() != StepDone) return InputEnded();
        if (g_Install.Role == RoleController) {
            ShowLocalAddresses();
            if (AskGroupName() != StepDone) return InputEnded();
        } else if (AskController() != StepDone) {
            return InputEnded();
        }
    }
    // A member owns no UPS: it skips the model and port questions and stores no UPS choices.
    const bool ownsUps = g_Install.Role != RoleMember;
    if (ownsUps && (AskModel() != StepDone || AskPort() != StepDone)) return InputEnded();
    if (AskTimings() != StepDone) return InputEnded();
    // A member needs the group's code too: its controller's traffic is
    // authenticated with it.
    if (AskCode() != StepDone) return InputEnded();
    if (ownsUps) StoreUpsChoices();
    // These overwrite any values an existing kvx.cfg brought in.
    g_Install.Config.LogKeepDays = InstalledLogKeepDays;
    g_Install.Config.LogRate = InstalledLogRate;

    // Files are written only now, after every question has been answered.
    WriteFiles();
    CopyBuild();
    InstallAlertUtilities(argc > 0 ? argv[0] : "");
    // A write failure is reported ahead of a copy failure; either one makes the result
    // InstallFailed.
    if (g_Install.WriteFailed)
        std::printf(
            "\r\nKeelvolt Installation failed - check access privileges in directory %s\r\n",
            g_Install.Dir);
    else if (g_Install.CopyFailed) std::printf("\r\nKeelvolt Installation failed \n");
    else std::printf("\r\nKeelvolt Configuration completed successfully\r\n");
    std::printf("\r\nPress <enter> to continue");
    std::fflush(stdout);
    // Waits for Enter; the end of input also returns at once.
    std::fgetc(stdin);
    return g_Install.WriteFailed || g_Install.CopyFailed ? InstallFailed : InstallSucceeded;
}

}  // namespace kvx
