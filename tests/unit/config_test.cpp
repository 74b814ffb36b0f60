// kvx.cfg and kvx.mfg, the system information answer and the settings
// requests, against a throw-away program directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "common/scrambler.h"
#include "monitor/config.h"
#include "monitor/monitor_state.h"
#include "tests/unit/monitor_fixture.h"
#include "upslink/ups_ops.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/install_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The three texts FakeUname hands back in place of the system's; SetUp puts them back so every
// test starts from the same names, and the 19-character version is what gets cut in the system
// information answer.
struct FakeNames {
    const char* SysName;
    const char* Release;
    const char* Version;
};
FakeNames g_fakeNames = {"Linux", "6.1.0", "#1 Tue Oct 20 10:00"};

// Installed through SetUnameSource; it always succeeds, and its node name never shows up in the
// byte-exact answer below, where the node name field is built from the group instead.
int FakeUname(struct utsname* names) {
    CopyText(names->sysname, sizeof names->sysname, g_fakeNames.SysName);
    CopyText(names->release, sizeof names->release, g_fakeNames.Release);
    CopyText(names->version, sizeof names->version, g_fakeNames.Version);
    CopyText(names->nodename, sizeof names->nodename, "ignored");
    return 0;
}

// Used both as the clock and, in the battery tests, as the last poll time, so that a poll counts
// as having just happened.
constexpr std::time_t FixedNow = 1700000000;
std::time_t FixedClock() { return FixedNow; }

class ConfigTest : public ::testing::Test {
protected:
    // g_Monitor is reset before anything else so no test sees another's config or group.
    // SetLastPollTime(0) means no poll yet, which battery management refuses unless a test sets a
    // poll time.
    void SetUp() override {
        g_Monitor = MonitorState{};
        dir_ = MakeProgramDir("kvxcfg");
        ASSERT_FALSE(dir_.empty());
        g_fakeNames = {"Linux", "6.1.0", "#1 Tue Oct 20 10:00"};
        SetUnameSource(FakeUname);
        SetClockSource(FixedClock);
        SetLastPollTime(0);
    }
    // Puts back the real uname and clock sources before removing the directory, so later tests do
    // not read the fakes.
    void TearDown() override {
        SetUnameSource(nullptr);
        SetClockSource(nullptr);
        g_Monitor = MonitorState{};
        RemoveTempDir(dir_);
    }

    std::string Path(const char* name) const { return dir_ + "/" + name; }
    // The ofstream opens for output only, which truncates, so each call leaves exactly the given
    // bytes in the file.
    static void Write(const std::string& path, const void* data, std::size_t size) {
        std::ofstream(path, std::ios::binary)
            .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Reads the whole file; a missing file gives an empty vector, which never equals a record.
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Raw bytes let one comparison check every field, and they are also what kvx.cfg holds, so
    // memory and file are compared the same way.
    static Bytes RecordBytes(const ConfigRecord& c) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&c);
        return Bytes(p, p + sizeof c);
    }

    // A record whose every byte is told apart from its neighbours, with
    // terminated port texts as the installer writes them.
    static ConfigRecord SampleConfig() {
        // Byte i holds i*7+3 (mod 256), so neighbouring bytes differ by 7 and a field read from
        // the wrong offset shows up as a mismatch.
        ConfigRecord c;
        auto* p = reinterpret_cast<std::uint8_t*>(&c);
        for (std::size_t i = 0; i < sizeof c; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // These values are the ones the settings requests answer: 30 and 5 for shutdown timing,
        // 120 for the lead, 14 for the test interval, and 3 reserve minutes with the run-time
        // countdown on.
        c.UpsType = 7;
        c.PortKind = 0;
        std::memset(c.PortPattern, 0, sizeof c.PortPattern);
        CopyText(c.PortPattern, sizeof c.PortPattern, "/dev/ttyS%d");
        std::memset(c.PortName, 0, sizeof c.PortName);
        CopyText(c.PortName, sizeof c.PortName, "/dev/kvx-no-such-tty0");
        c.PortIrq = 4;
        c.PortAddress = 0x3F8;
        c.WinkTime = 30;
        c.CountdownTime = 5;
        c.ShutdownLead = 120;
        c.TestInterval = 14;
        c.RunTimeShutdown = 1;
        c.ReserveMinutes = 3;
        return c;
    }
    // Installs a record as kvx.cfg and in memory.
    void Install(const ConfigRecord& c) {
        Write(Path("kvx.cfg"), &c, sizeof c);
        g_Monitor.Config = c;
    }
    // kvx.cfg made unwritable: a directory in its place.
    void BreakConfigFile() {
        // The file is removed first because mkdir fails on an existing path; a directory there
        // makes any open for writing fail. The port-settings test undoes this with rmdir.
        std::remove(Path("kvx.cfg").c_str());
        ASSERT_EQ(mkdir(Path("kvx.cfg").c_str(), 0700), 0);
    }

    std::string dir_;
};

// Reads a 16-bit word in host order through memcpy, so odd payload offsets need no alignment;
// values are put into payloads the same way.
std::uint16_t Word(const std::uint8_t* p) {
    std::uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Copies the text without its terminator; the expected buffers start zeroed, so the byte after it
// ends the string.
void PutText(Bytes& b, std::size_t offset, const char* text) {
    std::memcpy(&b[offset], text, std::strlen(text));
}

}  // namespace

// ---------------------------------------------------------------- OsText

TEST(FormatOsText, CutsTheNamesToTwentyCharacters) {
    // Output is "sys (rel ver)" in a 25-byte buffer. The system name takes up to 20, the version
    // keeps up to what is left of 20, the release the rest. Traced for the second case: "Linux"
    // uses 5, leaving 15; the 19-character version is cut to 15, leaving 0 for the release, hence
    // the empty text before it.
    struct Case {
        const char* sys;
        const char* rel;
        const char* ver;
        const char* out;
    } cases[] = {
        {"Linux", "2.0.36", "#1", "Linux (2.0.36 #1)"},
        // The version keeps what the system name leaves of 20, the release the rest.
        {"Linux", "2.0.36", "#1 Tue Oct 20 10:00", "Linux ( #1 Tue Oct 20 1)"},
        {"Linux", "6.1.0-18-amd64", "#1 SMP", "Linux (6.1.0-18- #1 SMP)"},
        {"SunOS", "5.10.1234567", "Generic", "SunOS (5.10.123 Generic)"},
        {"Linux", "2.6", "123456789012345", "Linux ( 123456789012345)"},
        // Exactly 20 for the system name leaves nothing for the others.
        {"ABCDEFGHIJKLMNOPQRST", "1.0", "v1", "ABCDEFGHIJKLMNOPQRST ( )"},
        // Longer than 20: both are empty and the field is full.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "1.0", "v1", "ABCDEFGHIJKLMNOPQRSTUVWX"},
        // AIX and UnixWare exchange the cut texts.
        {"AIX", "3", "4", "AIX (4 3)"},
        {"AIX", "1234567890", "abcdefghijklmnopqrstuvwxyz", "AIX (abcdefghijklmnopq )"},
        {"UnixWare", "4.2MP", "2.1", "UnixWare (2.1 4.2MP)"},
        {"AIXX", "3", "4", "AIXX (3 4)"},
        {"", "", "", " ( )"},
    };
    for (const auto& c : cases) {
        char out[25];
        // Filling with 'x' first makes STREQ fail unless the function writes its own terminator
        // within the 25 bytes.
        std::memset(out, 'x', sizeof out);
        FormatOsText(c.sys, c.rel, c.ver, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.sys << " / " << c.rel << " / " << c.ver;
    }
}

// ---------------------------------------------------------------- SystemInfo

TEST_F(ConfigTest, SystemInfoIsByteExactForTheController) {
    // Routes with values 1 and 2 both show as 1 in the route map at offset 241. The map has 255
    // entries, 0 to 254, so entry 255 would land on offset 496, where UpsClass goes.
    UseBuild(BuildController);
    CopyText(g_Monitor.Group.GroupName, sizeof g_Monitor.Group.GroupName, "Lab");
    SetRoute(0, 2);
    SetRoute(8, 1);
    SetRoute(102, 2);
    SetRoute(254, 1);
    SetRoute(255, 2);  // beyond the map: must not reach UpsClass
    g_UpsClass = UpsClassOther;

    // Pre-filled with 0xEE so the check after the 497 bytes can prove nothing past the answer is
    // written.
    std::uint8_t payload[PayloadSize];
    std::memset(payload, 0xEE, sizeof payload);
    BuildSystemInfo(payload);

    // Expected layout: node name at 0, OS text at 50, product at 75, two bytes of 1 at 100 and 101
    // (the controller's role and the always-one field), group name at 171, route map from 241, UPS
    // class at 496. The "%s" in the node name is literal text.
    Bytes want(497, 0);
    PutText(want, 0, "UNIX (%s) UPS Group Lab");
    PutText(want, 50, "Linux ( #1 Tue Oct 20 1)");
    PutText(want, 75, "Keelvolt (4.16)");
    want[100] = 1;
    want[101] = 1;
    PutText(want, 171, "Lab");
    want[241 + 0] = 1;
    want[241 + 8] = 1;
    want[241 + 102] = 1;
    want[241 + 254] = 1;
    want[496] = UpsClassOther;
    EXPECT_EQ(Bytes(payload, payload + 497), want);
    for (int i = 497; i < PayloadSize; ++i) EXPECT_EQ(payload[i], 0xEE) << i;
}

TEST_F(ConfigTest, NodeNameAndGroupFieldByBuild) {
    // With a 32-byte group name that has no terminator, the 20-character prefix "UNIX (%s) UPS
    // Group " leaves 29 characters of the 50-byte node name, and the group field keeps 31 plus its
    // terminator. Only the controller build adds the group; stand-alone and member builds leave
    // the field empty.
    struct Case {
        BuildKind build;
        const char* group;  // nullptr: 32 bytes without terminator
        const char* nodeName;
        const char* groupField;
        std::uint8_t role;
    } cases[] = {
        {BuildController, "Lab", "UNIX (%s) UPS Group Lab", "Lab", 1},
        // The group name is text, whatever it holds.
        {BuildController, "%n%s%x", "UNIX (%s) UPS Group %n%s%x", "%n%s%x", 1},
        {BuildController, nullptr, "UNIX (%s) UPS Group ABCDEFGHIJKLMNOPQRSTUVWXYZ012",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 1},
        {BuildStandAlone, "Lab", "UNIX (%s)", "", 0},
        {BuildMember, "Lab", "UNIX (%s)", "", 2},
    };
    for (const auto& c : cases) {
        UseBuild(c.build);
        if (c.group) {
            std::memset(g_Monitor.Group.GroupName, 0, sizeof g_Monitor.Group.GroupName);
            CopyText(g_Monitor.Group.GroupName, sizeof g_Monitor.Group.GroupName, c.group);
        } else {
            std::memcpy(g_Monitor.Group.GroupName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
        }
        std::uint8_t payload[PayloadSize];
        std::memset(payload, 0xEE, sizeof payload);
        BuildSystemInfo(payload);
        SystemInfo info;
        std::memcpy(&info, payload, sizeof info);
        // The terminators are checked before STREQ so a missing one fails here instead of reading
        // past the field.
        ASSERT_EQ(info.NodeName[49], '\0');
        EXPECT_STREQ(info.NodeName, c.nodeName);
        ASSERT_EQ(info.GroupNameField[31], '\0');
        EXPECT_STREQ(info.GroupNameField, c.groupField);
        EXPECT_EQ(info.NodeRole, c.role);
        EXPECT_EQ(info.AlwaysOne, 1);
        EXPECT_EQ(info.AuthorisedFlag, 0);
        for (char ch : info.ControllerAddressText) EXPECT_EQ(ch, 0);
        for (char ch : info.ControllerPortText) EXPECT_EQ(ch, 0);
    }
}

// ---------------------------------------------------------------- files

TEST_F(ConfigTest, LoadConfigReadsTheRecordAndUnscramblesTheMakerFile) {
    // The port name fills all 64 bytes with no terminator; UpsPortName still gives all 64, through
    // its own terminated copy, while the record keeps the file's bytes.
    ConfigRecord c = SampleConfig();
    std::memset(c.PortName, 'A', sizeof c.PortName);  // no terminator in the file
    Write(Path("kvx.cfg"), &c, sizeof c);

    ManufacturerRecord m;
    std::memset(&m, 0, sizeof m);
    // All 25 maker-name bytes are used, so the loaded name keeps 24 and a terminator. Both names
    // are scrambled as the installer writes them; LoadConfig must unscramble them.
    std::memset(m.MakerName, 'M', sizeof m.MakerName);  // all 25 bytes used
    CopyText(m.ModelName, sizeof m.ModelName, "KV-%s 1500");
    ScrambleBuffer(m.MakerName, MakerNameSize);
    ScrambleBuffer(m.ModelName, ModelNameSize);
    Write(Path("kvx.mfg"), &m, sizeof m);

    ASSERT_TRUE(LoadConfig());
    // The record stays as the file holds it (a save writes the same bytes);
    // the port name is used through a terminated copy.
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(c));
    EXPECT_EQ(std::string(UpsPortName()), std::string(64, 'A'));
    EXPECT_EQ(std::string(g_Monitor.MakerName), std::string(24, 'M'));
    EXPECT_STREQ(g_Monitor.ModelName, "KV-%s 1500");

    // Without kvx.mfg the load still succeeds and both names come back empty.
    std::remove(Path("kvx.mfg").c_str());
    ASSERT_TRUE(LoadConfig());
    EXPECT_STREQ(g_Monitor.MakerName, "");
    EXPECT_STREQ(g_Monitor.ModelName, "");
}

// A missing file and a file one byte short of the record both fail the load.
TEST_F(ConfigTest, LoadConfigFailsOnAMissingOrShortFile) {
    EXPECT_FALSE(LoadConfig());
    const ConfigRecord c = SampleConfig();
    Write(Path("kvx.cfg"), &c, sizeof c - 1);
    EXPECT_FALSE(LoadConfig());
}

TEST_F(ConfigTest, SaveConfigWritesTheWholeRecordAndNeverTruncates) {
    // A 300-byte old file: the save overwrites the first 256 bytes with the record and leaves
    // bytes 256 to 299 as they were, since the file is not truncated.
    Bytes old(300);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    Write(Path("kvx.cfg"), old.data(), old.size());
    g_Monitor.Config = SampleConfig();
    ASSERT_TRUE(SaveConfig());
    Bytes want = RecordBytes(g_Monitor.Config);
    want.insert(want.end(), old.begin() + 256, old.end());
    EXPECT_EQ(Read(Path("kvx.cfg")), want);

    // A directory in place of kvx.cfg makes the save report failure.
    BreakConfigFile();
    EXPECT_FALSE(SaveConfig());
}

// ---------------------------------------------------------------- settings

TEST_F(ConfigTest, ShutdownTimingLeadAndIntervalRequests) {
    Install(SampleConfig());
    std::uint8_t p[PayloadSize] = {};

    // The answer goes into the payload: wink time then countdown as two words, 30 and 5 from
    // SampleConfig.
    ASSERT_EQ(SettingsRequest(MsgGetShutdownTiming, p, 0), StatusOk);
    EXPECT_EQ(Word(p), 30);
    EXPECT_EQ(Word(p + 2), 5);
    ASSERT_EQ(SettingsRequest(MsgGetTestInterval, p, 0), StatusOk);
    EXPECT_EQ(Word(p), 14);

    // Reading the lead drops the run-time countdown in memory only.
    ASSERT_EQ(SettingsRequest(MsgGetShutdownLead, p, 0), StatusOk);
    EXPECT_EQ(Word(p), 120);
    EXPECT_EQ(g_Monitor.Config.RunTimeShutdown, 0);
    EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(SampleConfig()));

    // RunTimeShutdown is set to 1 again so the check shows that setting the timing also turns the
    // run-time countdown off, in memory and in the file.
    const ShutdownTiming t = {45, 9};
    std::memcpy(p, &t, sizeof t);
    g_Monitor.Config.RunTimeShutdown = 1;
    ASSERT_EQ(SettingsRequest(MsgSetShutdownTiming, p, 0), StatusOk);
    ConfigRecord want = SampleConfig();
    want.WinkTime = 45;
    want.CountdownTime = 9;
    want.RunTimeShutdown = 0;
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(want));
    EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(want));

    // Setting the lead rewrites the file with the timing change above kept.
    const std::uint16_t lead = 300;
    std::memcpy(p, &lead, sizeof lead);
    ASSERT_EQ(SettingsRequest(MsgSetShutdownLead, p, 0), StatusOk);
    want.ShutdownLead = 300;
    EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(want));
}

// The lead is 1..999 s, as the consoles and the installer offer it: a
// request outside answers 3 and changes nothing; a kvx.cfg outside is read
// as the nearest end, and message 11 answers the lead in force.
TEST_F(ConfigTest, ShutdownLeadStaysWithinItsRange) {
    Install(SampleConfig());
    std::uint8_t p[PayloadSize] = {};
    const struct {
        std::uint16_t Lead;
        int Status;
    } cases[] = {{0, StatusBadRequest},
                 {1000, StatusBadRequest},
                 {40000, StatusBadRequest},
                 {1, StatusOk},
                 {999, StatusOk}};
    // Each case starts from what the file and memory hold after the case before, so a refused
    // request must leave both exactly as they were.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lead);
        const Bytes before = Read(Path("kvx.cfg"));
        const ConfigRecord kept = g_Monitor.Config;
        std::memcpy(p, &c.Lead, sizeof c.Lead);
        ASSERT_EQ(SettingsRequest(MsgSetShutdownLead, p, 0), c.Status);
        if (c.Status != StatusOk) {
            EXPECT_EQ(Read(Path("kvx.cfg")), before);
            EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(kept));
            continue;
        }
        ConfigRecord want = kept;
        want.ShutdownLead = c.Lead;
        EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(want));
    }
    // A stored lead outside 1..999 is clamped: 0 reads as 1 and 40000 as 999, both through
    // ShutdownLeadSeconds and in the message 11 answer.
    for (const auto& [stored, inForce] : {std::pair{0, 1}, {40000, 999}, {180, 180}}) {
        g_Monitor.Config.ShutdownLead = static_cast<std::uint16_t>(stored);
        EXPECT_EQ(ShutdownLeadSeconds(), inForce);
        ASSERT_EQ(SettingsRequest(MsgGetShutdownLead, p, 0), StatusOk);
        EXPECT_EQ(Word(p), inForce);
    }
}

// With the file unwritable the set requests answer StatusFileError and memory keeps the old
// values, so memory changes only after a save succeeds.
TEST_F(ConfigTest, AFailedSaveAnswersSixAndKeepsTheOldSettings) {
    Install(SampleConfig());
    BreakConfigFile();
    std::uint8_t p[PayloadSize] = {};
    const ShutdownTiming t = {45, 9};
    std::memcpy(p, &t, sizeof t);
    EXPECT_EQ(SettingsRequest(MsgSetShutdownTiming, p, 0), StatusFileError);
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(SampleConfig()));
    const std::uint16_t lead = 300;
    std::memcpy(p, &lead, sizeof lead);
    EXPECT_EQ(SettingsRequest(MsgSetShutdownLead, p, 0), StatusFileError);
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(SampleConfig()));
}

TEST_F(ConfigTest, AFailedFlushIsAFailedSave) {
    Install(SampleConfig());
    // The destructor puts the real flush back even when a check in this test fails.
    struct FailingFlush {
        FailingFlush() {
            // A flush returning -1 makes the whole save fail, even though the write before it went
            // through.
            SetFlushFunction([](int) { return -1; });
        }
        ~FailingFlush() { SetFlushFunction(nullptr); }
    } failing;
    std::uint8_t p[PayloadSize] = {};
    const std::uint16_t lead = 300;
    std::memcpy(p, &lead, sizeof lead);
    EXPECT_EQ(SettingsRequest(MsgSetShutdownLead, p, 0), StatusFileError);
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(SampleConfig()));
    // The file still matches SampleConfig, so the failed save left the earlier file contents
    // readable.
    EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(SampleConfig()));
}

TEST_F(ConfigTest, BatteryManagementRequests) {
    UseBuild(BuildStandAlone);
    SetRoute(MsgGetBatteryData, 1);
    SetLastPollTime(FixedNow);  // polled just now: the poll answers 0 at once

    // With the countdown on, the lead is the requested reserve times 60, clamped at 999: 10 gives
    // 600, 17 gives 1020 and so 999; the stored reserve is capped at 16. With it off, the reserve
    // is not changed and the lead goes to 90.
    struct Case {
        std::uint8_t on;
        std::uint16_t reserve;
        std::uint16_t storedReserve;
        std::uint16_t lead;
    } cases[] = {
        {1, 20, 16, 999},
        {1, 10, 10, 600},
        {1, 16, 16, 960},
        {1, 17, 16, 999},
        {1, 0xFFFF, 16, 999},
        {1, 1, 1, 60},
        // Off keeps the reserve and goes back to the fixed lead.
        {0, 7, 3, 90},
        {0, 0, 3, 90},
    };
    for (const auto& c : cases) {
        Install(SampleConfig());
        // Starts each case with the countdown in the opposite state, so the request has to change
        // it.
        g_Monitor.Config.RunTimeShutdown = c.on ? 0 : 1;
        std::uint8_t p[PayloadSize] = {};
        const BatteryMgmtSettings s = {c.on, 0, c.reserve};
        std::memcpy(p, &s, sizeof s);
        ASSERT_EQ(SettingsRequest(MsgSetBatteryMgmt, p, 0), StatusOk) << c.reserve;
        ConfigRecord want = SampleConfig();
        want.RunTimeShutdown = c.on;
        want.ReserveMinutes = c.storedReserve;
        want.ShutdownLead = c.lead;
        EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(want)) << c.reserve;
        EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(want)) << c.reserve;

        // The get answer echoes the on byte, a zero byte and the stored reserve, not the one
        // requested.
        ASSERT_EQ(SettingsRequest(MsgGetBatteryMgmt, p, 0), StatusOk);
        EXPECT_EQ(p[0], c.on);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(Word(p + 2), c.storedReserve);
    }

    // A reserve of 0 would leave no lead: refused like a lead of 0, and
    // nothing changes.
    Install(SampleConfig());
    std::uint8_t p[PayloadSize] = {};
    // Only the countdown-on case refuses a reserve of 0; with it off, a 0 reserve was accepted
    // above.
    const BatteryMgmtSettings none = {1, 0, 0};
    std::memcpy(p, &none, sizeof none);
    EXPECT_EQ(SettingsRequest(MsgSetBatteryMgmt, p, 0), StatusBadRequest);
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(SampleConfig()));
    EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(SampleConfig()));

    // One stored by an older monitor counts as a minute, and so does the
    // lead it left.
    g_Monitor.Config.RunTimeShutdown = 1;
    // A stored reserve of 0 counts as one minute and so gives a 60-second lead; with the countdown
    // off the same 0 lead is clamped to 1.
    g_Monitor.Config.ReserveMinutes = 0;
    g_Monitor.Config.ShutdownLead = 0;
    EXPECT_EQ(ReserveMinutesInForce(), 1);
    EXPECT_EQ(ShutdownLeadSeconds(), 60);
    g_Monitor.Config.RunTimeShutdown = 0;
    EXPECT_EQ(ShutdownLeadSeconds(), 1);
}

TEST_F(ConfigTest, BatteryManagementNeedsBatteryDataAndAnAnsweringPoll) {
    UseBuild(BuildStandAlone);
    Install(SampleConfig());
    std::uint8_t p[PayloadSize] = {};
    const BatteryMgmtSettings s = {1, 10, 0};
    std::memcpy(p, &s, sizeof s);

    // Each refusal here has one cause: no battery data route, a real poll because the last poll
    // time is 0, or the controller build.
    SetLastPollTime(FixedNow);
    SetRoute(MsgGetBatteryData, 0);
    EXPECT_EQ(SettingsRequest(MsgSetBatteryMgmt, p, 0), StatusNotAvailable);

    // A UPS type without a link answers a real poll with 1.
    SetRoute(MsgGetBatteryData, 1);
    SetLastPollTime(0);
    EXPECT_EQ(SettingsRequest(MsgSetBatteryMgmt, p, 0), StatusNotAvailable);

    // Never in the controller build, whatever its routing says.
    UseBuild(BuildController);
    SetLastPollTime(FixedNow);
    EXPECT_EQ(SettingsRequest(MsgSetBatteryMgmt, p, 0), StatusNotAvailable);

    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(SampleConfig()));
    EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(SampleConfig()));
}

TEST_F(ConfigTest, HostNameIsCutAtTheFirstDot) {
    // g_Net is not reset by the fixture, so it is saved and put back right after the request.
    const NetState saved = g_Net;
    CopyText(g_Net.HostName, HostNameSize, "alpha.example.com");
    std::uint8_t p[PayloadSize];
    std::memset(p, 0xEE, sizeof p);
    ASSERT_EQ(SettingsRequest(MsgGetHostName, p, 0), StatusOk);
    g_Net = saved;
    Bytes want(HostNameSize, 0);
    PutText(want, 0, "alpha");
    EXPECT_EQ(Bytes(p, p + HostNameSize), want);
}

// ---------------------------------------------------------------- port settings

TEST_F(ConfigTest, GetUpsSettingsAnswersTheStoredFields) {
    ConfigRecord c = SampleConfig();
    // A stored kind 2 is answered as 1. LastPort -3 appears as the bytes FD FF, and the address
    // 0x3F8 as F8 03, as a little-endian host lays them out.
    c.PortKind = 2;
    c.FirstPort = 1;
    c.LastPort = -3;
    // With the pattern filling all 64 bytes, the answer holds 63 of them and a terminator at
    // offset 69.
    std::memset(c.PortPattern, 'P', sizeof c.PortPattern);  // unterminated in memory
    g_Monitor.Config = c;

    std::uint8_t p[PayloadSize];
    std::memset(p, 0xEE, sizeof p);
    ASSERT_EQ(SettingsRequest(MsgGetUpsSettings, p, 0), StatusOk);
    Bytes want(138, 0);
    want[0] = 1;  // a stored kind 2 reads as 1
    want[2] = 1;
    want[4] = 0xFD;
    want[5] = 0xFF;
    PutText(want, 6, std::string(63, 'P').c_str());
    PutText(want, 70, "/dev/kvx-no-such-tty0");
    want[134] = 4;
    want[136] = 0xF8;
    want[137] = 0x03;
    EXPECT_EQ(Bytes(p, p + 138), want);
    // The answer is 138 bytes; the byte after it is left as it was.
    EXPECT_EQ(p[138], 0xEE);

    g_Monitor.Config.PortKind = 0;
    ASSERT_EQ(SettingsRequest(MsgGetUpsSettings, p, 0), StatusOk);
    EXPECT_EQ(p[0], 0);
}

TEST_F(ConfigTest, SetUpsSettingsRefusesAnythingButATerminal) {
    // UPS type 7 has no link; a reconnect still marks the UPS as not yet known.
    const ConfigRecord base = SampleConfig();
    // Refused names: a regular file, a relative path, a missing device, a device that is not a
    // terminal, a directory, an empty name, and 64 characters with no room for a terminator.
    const std::string regular = Path("regular");
    Write(regular, "x", 1);
    const std::string longName(64, 'B');
    const char* names[] = {regular.c_str(), "dev/tty", "/dev/kvx-missing-device", "/dev/null",
                           "/tmp",          "",        longName.c_str()};
    for (const char* name : names) {
        Install(base);
        g_UpsClass = UpsClassNoLink;
        std::uint8_t p[PayloadSize] = {};
        UpsSettings s = {};
        // The name is copied without a terminator and cut to the field size, as a console could
        // send it.
        std::memcpy(s.PortName, name, std::min<std::size_t>(std::strlen(name), sizeof s.PortName));
        s.PortIrq = 9;
        s.PortAddress = 0x2F8;
        std::memcpy(p, &s, sizeof s);
        EXPECT_EQ(SettingsRequest(MsgSetUpsSettings, p, 0), StatusBadRequest) << name;
        EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(base)) << name;
        EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(base)) << name;
        // A refused request must not reconnect, so the class set just before stays.
        EXPECT_EQ(g_UpsClass, UpsClassNoLink) << name;  // no reconnect
    }
}

TEST_F(ConfigTest, SetUpsSettingsTakesNameInterruptAndAddressOfATerminal) {
    // A pseudo-terminal gives a real terminal path for the accepted case; ptsname names its other
    // end.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string tty = ptsname(master);

    const ConfigRecord base = SampleConfig();
    Install(base);
    std::uint8_t p[PayloadSize] = {};
    UpsSettings s;
    // Every byte outside name, interrupt and address is 0x55, so any other field taken from the
    // request would show in the record comparison.
    std::memset(&s, 0x55, sizeof s);  // every other field must be left alone
    std::memset(s.PortName, 0, sizeof s.PortName);
    CopyText(s.PortName, sizeof s.PortName, tty.c_str());
    s.PortIrq = 9;
    s.PortAddress = 0x2F8;
    std::memcpy(p, &s, sizeof s);

    // A failed save changes nothing and does not reconnect.
    BreakConfigFile();
    EXPECT_EQ(SettingsRequest(MsgSetUpsSettings, p, 0), StatusFileError);
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(base));
    EXPECT_EQ(g_UpsClass, UpsClassNoLink);

    // Undoes BreakConfigFile; Install writes the record back to the path.
    ASSERT_EQ(rmdir(Path("kvx.cfg").c_str()), 0);
    Install(base);
    EXPECT_EQ(SettingsRequest(MsgSetUpsSettings, p, 0), StatusOk);
    ConfigRecord want = base;
    std::memset(want.PortName, 0, sizeof want.PortName);
    CopyText(want.PortName, sizeof want.PortName, tty.c_str());
    want.PortIrq = 9;
    want.PortAddress = 0x2F8;
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(want));
    EXPECT_EQ(Read(Path("kvx.cfg")), RecordBytes(want));
    EXPECT_EQ(g_UpsClass, UpsClassUnknown);  // reconnected
    close(master);
}

TEST_F(ConfigTest, SetUpsSettingsWithTheStoredSettingsOnlyReconnects) {
    // The start-up request: the stored name is taken as it is, and nothing
    // is written (kvx.cfg may even be read-only).
    const ConfigRecord base = SampleConfig();
    g_Monitor.Config = base;
    std::uint8_t p[PayloadSize] = {};
    // CopyUpsSettings fills the payload with the stored settings, so the request changes nothing.
    // No file is written, which is why kvx.cfg never appears, yet the link is still reconnected.
    CopyUpsSettings(p);
    EXPECT_EQ(SettingsRequest(MsgSetUpsSettings, p, 0), StatusOk);
    EXPECT_FALSE(FileExists(Path("kvx.cfg").c_str()));
    EXPECT_EQ(RecordBytes(g_Monitor.Config), RecordBytes(base));
    EXPECT_EQ(g_UpsClass, UpsClassUnknown);
}

// ---------------------------------------------------------------- programs

TEST_F(ConfigTest, ProgramListAndInfo) {
    std::uint8_t p[PayloadSize] = {};
    // Before any list every entry has index 0: the first one answers, with
    // no date; any other index is unknown.
    ASSERT_EQ(ProgramInfoRequest(MsgGetProgramInfo, p, 0), StatusOk);
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 2), "kvxagent");
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 228), "");
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 246), "KVX Agent");
    p[0] = 1;
    EXPECT_EQ(ProgramInfoRequest(MsgGetProgramInfo, p, 0), StatusBadRequest);
    p[0] = 0;

    struct tm tm = {};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    // tm_isdst of -1 lets mktime decide daylight time, so the local time the monitor formats reads
    // back as the same clock values.
    tm.tm_isdst = -1;
    const utimbuf times = {std::mktime(&tm), std::mktime(&tm)};
    for (const char* name : {"kvx", "kvx.email"}) {
        Write(Path(name), "#", 1);
        ASSERT_EQ(utime(Path(name).c_str(), &times), 0);
    }

    // The list holds the two files written above, kvx at index 0 and kvx.email at 1, and the
    // answer starts with their count.
    ASSERT_EQ(ProgramListRequest(MsgGetProgramList, p, 0), StatusOk);
    EXPECT_EQ(Word(p), 2);

    // Pre-filled so the expected zeros show the answer clears unused bytes up to 466.
    std::memset(p, 0xEE, sizeof p);
    p[0] = 1;
    p[1] = 0;
    ASSERT_EQ(ProgramInfoRequest(MsgGetProgramInfo, p, 0), StatusOk);
    Bytes want(466, 0);
    want[0] = 1;
    PutText(want, 2, "kvx.email");
    PutText(want, 222, "4.16");
    PutText(want, 228, "03/05/24 07:08:09");
    PutText(want, 246, "KVX Email utility");
    EXPECT_EQ(Bytes(p, p + 466), want);

    // The index is a 16-bit word; 2, 3 and 0xFFFF are all past the two entries of the latest list.
    const std::uint16_t misses[] = {2, 3, 0xFFFF};
    for (std::uint16_t index : misses) {
        std::memcpy(p, &index, sizeof index);
        EXPECT_EQ(ProgramInfoRequest(MsgGetProgramInfo, p, 0), StatusBadRequest) << index;
    }

    // The latest list decides: kvx gone, kvx.email moves to 0.
    std::remove(Path("kvx").c_str());
    ASSERT_EQ(ProgramListRequest(MsgGetProgramList, p, 0), StatusOk);
    EXPECT_EQ(Word(p), 1);
    p[0] = 0;
    p[1] = 0;
    ASSERT_EQ(ProgramInfoRequest(MsgGetProgramInfo, p, 0), StatusOk);
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 2), "kvx.email");
    p[0] = 1;
    EXPECT_EQ(ProgramInfoRequest(MsgGetProgramInfo, p, 0), StatusBadRequest);
}
