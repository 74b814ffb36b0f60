// The operation layer: poll spacing (also while the link is down), the
// per-type answers of the UPS requests, identification and reconnect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "monitor/ups_requests.h"
#include "tests/unit/monitor_fixture.h"
#include "tests/upssim/ups_sim.h"
#include "upslink/dry_contact.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"
#include "wire/ups_types.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// Fake time of day returned by FakeClock; the tests move it forward or back to drive poll spacing
// and timer due times.
std::time_t g_now = 0;
std::time_t FakeClock() { return g_now; }

// Each test starts with clean timers, operation state, alarms and configuration, PollSeconds of
// 10, no model name and UpsClassNoLink, inside a fresh program directory that TearDown removes.
class UpsOps : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        // SaveConfig writes "<program path>.cfg".
        dir = MakeProgramDir("kvx-upsops");
        // A fatal failure here skips the test body, so no test runs without a directory to save
        // the configuration into.
        ASSERT_FALSE(dir.empty());
        // A fixed start time makes every expected due time a plain sum such as g_now + 120.
        g_now = 1'700'000'000;
        SetClockSource(FakeClock);
        ResetTimers();
        // A first timer pass at the fake time, as in the timer tests, so later passes measure from
        // g_now.
        RunTimers();
        ResetUpsOps();
        ForgetSwitchOffRecord();
        g_Alarms = AlarmState{};
        g_Monitor.Config = ConfigRecord{};
        // The spacing test depends on this value: 10 s after a poll PollUps still holds off, and
        // 11 s after it polls again.
        g_Monitor.PollSeconds = 10;
        g_Monitor.ModelName[0] = '\0';
        g_UpsClass = UpsClassNoLink;
    }
    void TearDown() override {
        CloseUpsLink();
        ResetTimers();
        SetClockSource(nullptr);
        ClearRequestQueue();
        RemoveTempDir(dir);
        g_Monitor.Config = ConfigRecord{};
        g_Alarms = AlarmState{};
    }

    // The configured type byte is what UpsFamilyOf maps to a driver family; the narrowing keeps
    // ints like 255 valid.
    void SetType(int t) { g_Monitor.Config.UpsType = static_cast<std::uint8_t>(t); }
};

// Zeroes the whole PayloadSize buffer and copies a UpsPowerCommand to its start, so the unused
// bytes are defined; p must hold PayloadSize bytes, and it is returned so the call can sit inside
// a request call.
std::uint8_t* PowerCommand(std::uint8_t* p, int segment, int restart) {
    std::memset(p, 0, PayloadSize);
    UpsPowerCommand c{};
    c.Segment = static_cast<std::uint16_t>(segment);
    c.RestartAfter = static_cast<std::uint16_t>(restart);
    std::memcpy(p, &c, sizeof c);
    return p;
}

}  // namespace

// Checks the type-to-family mapping: 0 to 4 ASCII, 5 binary, 6 to 9 none, and sampled values from
// 10 up to 255 dry contact.
TEST(UpsFamilies, TypeByteChoosesTheDriver) {
    for (int t = 0; t <= 4; ++t)
        EXPECT_EQ(UpsFamilyOf(static_cast<std::uint8_t>(t)), UpsFamilyAscii);
    EXPECT_EQ(UpsFamilyOf(5), UpsFamilyBinary);
    for (int t = 6; t <= 9; ++t)
        EXPECT_EQ(UpsFamilyOf(static_cast<std::uint8_t>(t)), UpsFamilyNone);
    for (int t : {10, 17, 18, 25, 255})
        EXPECT_EQ(UpsFamilyOf(static_cast<std::uint8_t>(t)), UpsFamilyContact);
}

// With a type that has no UPS link, a real poll answers StatusNotAvailable, writes LinkState 1 and
// records LastPollTime, while a held-off poll answers StatusOk and writes nothing.
TEST_F(UpsOps, NoLinkTypePollsAnswerOneAndAreSpaced) {
    SetType(7);
    // 0xFF serves as a marker that shows whether a poll result was written.
    g_Alarms.LinkState = 0xFF;
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    EXPECT_EQ(g_Alarms.LinkState, 1);  // 1 counts as an answering link
    EXPECT_EQ(LastPollTime(), g_now);

    // Within PollSeconds: 0 without a poll and without a poll result.
    g_Alarms.LinkState = 0xFF;
    g_now += 10;
    EXPECT_EQ(PollUps(), StatusOk);
    EXPECT_EQ(g_Alarms.LinkState, 0xFF);
    g_now += 1;
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    EXPECT_EQ(g_Alarms.LinkState, 1);

    // A running scan holds polls off.
    g_now += 60;
    // A nonzero ScanGuard holds the poll off even though 71 s have passed since the last one.
    g_Alarms.ScanGuard = 1;
    EXPECT_EQ(PollUps(), StatusOk);
    g_Alarms.ScanGuard = 0;
}

TEST_F(UpsOps, ForcedPollReachesAnAnsweringLinkAtOnce) {
    SetType(7);
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    g_now += 2;
    // Zeroing the last poll time makes a poll due 2 s after the previous one.
    SetLastPollTime(0);  // what the timers do to force a poll
    g_Alarms.LinkState = 0xFF;
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    EXPECT_EQ(g_Alarms.LinkState, 1);
}

TEST_F(UpsOps, ForcedPollWaitsOutTheSpacingWhileTheLinkIsDown) {
    SetType(7);
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    g_Alarms.LinkState = 0;  // the link failed
    // Stopped first, so the later check proves that the held-off poll armed the scan.
    StopTimer(TimerAlarmScan);
    g_now += 2;
    SetLastPollTime(0);
    EXPECT_EQ(PollUps(), StatusOk);
    EXPECT_EQ(g_Alarms.LinkState, 0);  // no poll result was applied
    // Pending notification delays still get their scan.
    EXPECT_TRUE(IsTimerRunning(TimerAlarmScan));
    // This is 11 s after the last real poll, past the 10 s spacing, so the forced poll now goes
    // through.
    g_now += 9;
    SetLastPollTime(0);
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    EXPECT_EQ(g_Alarms.LinkState, 1);
}

// Right after a poll the clock goes back an hour, and the next poll still runs instead of waiting
// out a negative interval.
TEST_F(UpsOps, ClockSetBackDoesNotStopPolls) {
    SetType(7);
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    g_now -= 3600;
    EXPECT_EQ(PollUps(), StatusNotAvailable);
}

// Dry-contact type 10 refuses power commands, cancel, tests, pass-through, options and segment
// delays with StatusNotAvailable, and accepts the segment command.
TEST_F(UpsOps, DryContactRefusesWhatItCannotDo) {
    SetType(10);
    std::uint8_t p[PayloadSize];
    EXPECT_EQ(PowerCommandRequest(MsgReboot, PowerCommand(p, 0, 60), 0), StatusNotAvailable);
    EXPECT_EQ(PowerCommandRequest(MsgTimedShutdown, PowerCommand(p, 0, 5), 0), StatusNotAvailable);
    EXPECT_EQ(PowerCommandRequest(MsgPermanentShutdown, PowerCommand(p, 0, 0), 0),
              StatusNotAvailable);
    EXPECT_EQ(CancelShutdownRequest(MsgCancelShutdown, PowerCommand(p, 0, 0), 0),
              StatusNotAvailable);
    EXPECT_EQ(UpsTestRequest(MsgStartHardwareTest, p, 0), StatusNotAvailable);
    EXPECT_EQ(UpsTestRequest(MsgStartMaintenanceTest, p, 0), StatusNotAvailable);
    EXPECT_EQ(PassThroughRequest(MsgUpsPassThrough, p, 0), StatusNotAvailable);
    EXPECT_EQ(UpsOptionRequest(MsgGetUpsOption, p, 0), StatusNotAvailable);
    EXPECT_EQ(HardwareOptionsRequest(MsgGetHardwareOptions, p, 0), StatusNotAvailable);
    std::int16_t delay = 0;
    EXPECT_EQ(GetSegmentRestartDelay(1, &delay), StatusNotAvailable);
    EXPECT_EQ(SegmentCommandRequest(MsgSegmentCommand, p, 0), StatusOk);
    // A poll answers StatusNotAvailable yet leaves no UPS data pending.
    EXPECT_EQ(PollUps(), StatusNotAvailable);
    EXPECT_FALSE(IsUpsDataPending());

    // The test interval is refused and not stored.
    g_Monitor.Config.TestInterval = 14;
    std::uint16_t days = 30;
    // The interval in days sits as a 16-bit value at the start of the payload.
    std::memcpy(p, &days, sizeof days);
    EXPECT_EQ(TestIntervalRequest(MsgSetTestInterval, p, 0), StatusNotAvailable);
    // Unary plus promotes the field to int, so a failure prints a number.
    EXPECT_EQ(+g_Monitor.Config.TestInterval, 14);
}

// With ShutdownSignal set, a computer command for segment 0 arms the dry-contact pulse for now
// plus its 120 s, and one for segment 2 is refused without arming it.
TEST_F(UpsOps, DryContactAcceptsTheComputerCommand) {
    SetType(10);
    g_Monitor.Config.ShutdownSignal = 1;
    std::uint8_t p[PayloadSize] = {};
    ComputerCommand cc{0, 120};
    std::memcpy(p, &cc, sizeof cc);
    EXPECT_EQ(ComputerCommandRequest(MsgComputerCommand, p, 0), StatusOk);
    EXPECT_TRUE(IsTimerRunning(TimerDryContactPulse));
    EXPECT_EQ(g_Timers[TimerDryContactPulse].Due, g_now + 120);
    // Stopping the pulse lets the refused case show that it arms nothing.
    StopTimer(TimerDryContactPulse);
    cc.Segment = 2;
    std::memcpy(p, &cc, sizeof cc);
    EXPECT_EQ(ComputerCommandRequest(MsgComputerCommand, p, 0), StatusNotAvailable);
    EXPECT_FALSE(IsTimerRunning(TimerDryContactPulse));
}

// No-link type 8 answers power, cancel, test, pass-through and computer commands with StatusOk,
// but refuses setting options and restart delays.
TEST_F(UpsOps, NoLinkTypeAnswersTheUpsRequests) {
    SetType(8);
    std::uint8_t p[PayloadSize];
    EXPECT_EQ(PowerCommandRequest(MsgReboot, PowerCommand(p, 0, 60), 0), StatusOk);
    EXPECT_EQ(CancelShutdownRequest(MsgCancelShutdown, p, 0), StatusOk);
    EXPECT_EQ(UpsTestRequest(MsgStartHardwareTest, p, 0), StatusOk);
    EXPECT_EQ(PassThroughRequest(MsgUpsPassThrough, p, 0), StatusOk);
    EXPECT_EQ(UpsOptionRequest(MsgSetUpsOption, p, 0), StatusNotAvailable);
    EXPECT_EQ(HardwareOptionsRequest(MsgSetHardwareOptions, p, 0), StatusNotAvailable);
    EXPECT_EQ(SetSegmentRestartDelay(1, 60), StatusNotAvailable);
    ComputerCommand cc{0, 10};
    std::memcpy(p, &cc, sizeof cc);
    EXPECT_EQ(ComputerCommandRequest(MsgComputerCommand, p, 0), StatusOk);
}

// The computers on the segment are ordered down only when the UPS took the
// power command.
TEST_F(UpsOps, PowerCommandOrdersTheMembersOnlyWhenTheUpsTakesIt) {
    // g_Segments is global, so it is saved here and restored at the end.
    const SegmentState savedSegments = g_Segments;
    // Clearing every pending order makes TakeMemberShutdown start at -1, meaning nothing is
    // waiting.
    for (MemberOrder& o : g_MemberOrders) o.Pending = 0;
    std::memset(g_Segments.Computers, 0, sizeof g_Segments.Computers);
    g_Segments.Computers[0].ComputerSegment = 1;  // this computer stays up
    // The second computer is on segment 2, the one each command below targets.
    g_Segments.Computers[1].ComputerSegment = 2;
    g_Segments.ComputerCount = 2;
    SetMemberJoined(1, true);
    std::uint8_t p[PayloadSize];

    // An ASCII UPS that cannot be reached answers 7 for each of 29-31.
    SetType(0);
    // A port that does not exist makes the ASCII driver fail with an I/O error.
    std::strcpy(g_Monitor.Config.PortName, "/dev/kvx-no-such-port");
    // Captures the port-open messages so they stay out of the test output; they are thrown away
    // below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(PowerCommandRequest(MsgReboot, PowerCommand(p, 2, 60), 0), StatusUpsIoError);
    EXPECT_EQ(PowerCommandRequest(MsgTimedShutdown, PowerCommand(p, 2, 5), 0), StatusUpsIoError);
    EXPECT_EQ(PowerCommandRequest(MsgPermanentShutdown, PowerCommand(p, 2, 0), 0),
              StatusUpsIoError);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(TakeMemberShutdown(), -1);

    // Without a UPS link the command counts as taken.
    SetType(7);
    EXPECT_EQ(PowerCommandRequest(MsgPermanentShutdown, PowerCommand(p, 2, 0), 0), StatusOk);
    // The order is taken once, for member 1, and a second take finds nothing.
    EXPECT_EQ(TakeMemberShutdown(), 1);
    EXPECT_EQ(TakeMemberShutdown(), -1);
    g_Segments = savedSegments;
}

TEST_F(UpsOps, TestIntervalIsSavedForAProtocolUps) {
    SetType(7);
    std::uint8_t p[PayloadSize] = {};
    std::uint16_t days = 30;
    std::memcpy(p, &days, sizeof days);
    EXPECT_EQ(TestIntervalRequest(MsgSetTestInterval, p, 0), StatusOk);
    EXPECT_EQ(+g_Monitor.Config.TestInterval, 30);
    ConfigRecord saved{};
    // The program path from MakeProgramDir ends in kvx, so the saved file is kvx.cfg; it is read
    // back as raw ConfigRecord bytes.
    FILE* f = std::fopen((dir + "/kvx.cfg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(&saved, sizeof saved, 1, f), 1u);
    std::fclose(f);
    EXPECT_EQ(+saved.TestInterval, 30);

    // A configuration that cannot be written answers 6.
    std::snprintf(g_Monitor.ProgramPath, sizeof g_Monitor.ProgramPath, "%s/missing/kvx",
                  dir.c_str());
    EXPECT_EQ(TestIntervalRequest(MsgSetTestInterval, p, 0), StatusFileError);
}

TEST_F(UpsOps, IdentityTakesTheMakerFileModelFirst) {
    std::uint8_t p[PayloadSize];
    for (int type : {7, 10}) {
        SCOPED_TRACE(type);
        SetType(type);
        // Filling with 0xAA shows that the request writes the fields checked below.
        std::memset(p, 0xAA, sizeof p);
        g_Monitor.ModelName[0] = '\0';
        EXPECT_EQ(UpsIdentityRequest(MsgGetUpsIdentity, p, 0), StatusOk);
        UpsIdentity id;
        std::memcpy(&id, p, sizeof id);
        // Without a model name only the dry-contact type reports built-in text; once ModelName is
        // set, both types report it.
        if (type == 10) {
            EXPECT_EQ(id.HasModel, 1);
            EXPECT_STREQ(id.ModelText, "Dry Contact UPS");
        } else {
            EXPECT_EQ(id.HasModel, 0);
            EXPECT_EQ(id.ModelText[0], 0);
        }
        std::strcpy(g_Monitor.ModelName, "KV 1500");
        EXPECT_EQ(UpsIdentityRequest(MsgGetUpsIdentity, p, 0), StatusOk);
        std::memcpy(&id, p, sizeof id);
        EXPECT_EQ(id.HasModel, 1);
        EXPECT_STREQ(id.ModelText, "KV 1500");
    }
}

// Reconnecting a no-link type succeeds, marks the comm-failure alarm's previous severity as link
// unknown, moves the class to UpsClassUnknown and sets LinkState 1.
TEST_F(UpsOps, ReconnectResetsTheLinkStateByType) {
    SetType(7);
    g_UpsClass = UpsClassNoLink;
    EXPECT_EQ(ReconnectUps(), StatusOk);
    EXPECT_EQ(g_Alarms.Previous.AlarmState[AlarmCommFailure], SeverityLinkUnknown);
    EXPECT_EQ(g_UpsClass, UpsClassUnknown);
    EXPECT_EQ(g_Alarms.LinkState, 1);

    // A dry-contact UPS whose port does not open: the link failure is set.
    SetType(12);
    g_UpsClass = UpsClassNoLink;
    std::strcpy(g_Monitor.Config.PortName, "/dev/kvx-no-such-port");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReconnectUps(), StatusUpsIoError);
    // The exact message printed when the port fails to open.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Port /dev/kvx-no-such-port Open Error\n");
    EXPECT_EQ(g_Alarms.Previous.AlarmState[AlarmCommFailure], SeverityOff);
    EXPECT_EQ(g_UpsClass, UpsClassNoLink);
    EXPECT_EQ(g_Alarms.LinkState, 0);
    // After the failure the current comm-failure severity is set while the previous one stays off.
    EXPECT_NE(g_Alarms.Current.AlarmState[AlarmCommFailure], SeverityOff);
    EXPECT_FALSE(IsUpsPortOpen());
}

// A pseudo-terminal stands in for the port: reconnect opens the slave side, and the master side
// shows it was set to 1200 baud.
TEST_F(UpsOps, ReconnectOpensAndClosesTheContactLine) {
    kvx::test::PtyLine line;
    ASSERT_EQ(kvx::test::OpenPtyLine(line), 0);
    SetType(10);
    std::strncpy(g_Monitor.Config.PortName, line.SlavePath.c_str(),
                 sizeof g_Monitor.Config.PortName - 1);
    EXPECT_EQ(ReconnectUps(), StatusOk);
    EXPECT_TRUE(IsUpsPortOpen());
    EXPECT_EQ(g_Alarms.LinkState, 1);
    EXPECT_EQ(kvx::test::LineBaud(line.Master), 1200u);
    CloseUpsLink();
    EXPECT_FALSE(IsUpsPortOpen());
}

// For type 10, start queues exactly one request and leaves the previous comm-failure severity off;
// for type 0 it sets that severity to link unknown.
TEST_F(UpsOps, StartQueuesThePortSettingsAndArmsNothingElse) {
    SetType(10);
    StartUpsLink();
    EXPECT_EQ(PendingRequestCount(), 1);
    EXPECT_EQ(g_Alarms.Previous.AlarmState[AlarmCommFailure], SeverityOff);
    // Emptied so the second start begins with no queued requests.
    ClearRequestQueue();
    SetType(0);
    StartUpsLink();
    EXPECT_EQ(g_Alarms.Previous.AlarmState[AlarmCommFailure], SeverityLinkUnknown);
    // The dry-contact pulse slot has a handler after starting type 0.
    EXPECT_NE(g_Timers[TimerDryContactPulse].Handler, nullptr);
}
