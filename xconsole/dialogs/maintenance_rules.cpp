/*
 * Runs one node's maintenance or hardware test as a three-step script that is polled and never
 * blocks. Each AdvanceTestScript call either sends the current step's request or reads its status.
 * The script reads the alarm table, sends the start message, then keeps rereading the alarm table
 * until an alarm shows (Failed) or TestPassSeconds go by (Passed). A node other than the console's
 * current node first gets a system-info request as its login. g_TestRun.Running counts tests in
 * Starting or Running: RestartNodeTest raises it and EndTest lowers it, while the formatters and
 * TestTextStale/NoteTestShown decide what text is drawn and when.
 */
#include "xconsole/dialogs/maintenance_rules.h"

#include <cstdio>
#include <cstring>

#include "wire/config_records.h"
#include "wire/message.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

TestRun g_TestRun;

namespace {

constexpr int kTextFirstState = 56;  // texts 56-61 are states 0-5

// Running is never taken below 0.
void EndTest(NodeTestState& t, int state) {
    t.State = state;
    if (g_TestRun.Running > 0) --g_TestRun.Running;
    Trace("test node=%d state=%d error=%d", t.Node, t.State, t.Error);
}

// The answer buffer holds the last alarm-table reply. Any nonzero byte among its first
// TestAlarmBytes counts as an alarm.
bool AlarmSet(const NodeTestState& t) {
    for (int i = 0; i < TestAlarmBytes; ++i)
        if (t.Answer[i] != 0) return true;
    return false;
}

// Handles of -1 mean that no step has been sent yet.
TestScript MakeScript(int start) {
    return TestScript{{{MsgAlarmTable, -1}, {start, -1}, {MsgAlarmTable, -1}}};
}

}  // namespace

TestScript ChooseTestScript(int node, bool hardware) {
    // Falls back to the other start message when the node lacks the preferred one; the fallback
    // itself is not checked for support.
    if (hardware)
        return MakeScript(NodeSupports(node, MsgStartHardwareTest) ? MsgStartHardwareTest
                                                                   : MsgStartMaintenanceTest);
    return MakeScript(NodeSupports(node, MsgStartMaintenanceTest) ? MsgStartMaintenanceTest
                                                                  : MsgStartHardwareTest);
}

void ResetNodeTest(NodeTestState& t, int node, const TestScript& script) {
    // Zeroing Answer keeps AlarmSet false until a reply arrives. Idle makes AdvanceTestScript do
    // nothing until RestartNodeTest.
    std::memset(&t, 0, sizeof t);
    t.Node = node;
    t.Script = script;
    for (TestStep& s : t.Script.Steps) s.Handle = -1;
    t.State = TestIdle;
    t.Shown = -1;
    t.RetriesLeft = TestRetries;
    t.LoginHandle = -1;
}

void RestartNodeTest(NodeTestState& t) {
    // Released first so that a request from the earlier run cannot write into Answer or report its
    // status to the new step.
    ReleaseTestRequests(t);
    t.State = TestStarting;
    t.Error = 0;
    t.RetriesLeft = TestRetries;
    t.Step = 0;
    t.StartTime = 0;
    t.LoggedIn = 0;
    ++g_TestRun.Running;
}

namespace {

// Sends the request of *handle or reads its status: 0 while it is pending
// or was sent just now, else its final status (the handle is then free).
int StepRequest(NodeTestState& t, std::int32_t* handle, int type) {
    // With no handle the step's request is sent and 0 is returned. The answer goes into t.Answer,
    // with TestStepTimeoutAddMs of extra timeout.
    if (*handle < 0) {
        *handle = SendMsgToNode(t.Node, static_cast<std::uint8_t>(type), nullptr, 0, t.Answer,
                                sizeof t.Answer, TestStepTimeoutAddMs);
        return 0;
    }
    const int status = GetRequestStatus(*handle);
    // Once its final status is read the handle is -1, so the next call on it resends. This is how
    // step 2 polls again and how a retry resends.
    if (status != 0) *handle = -1;  // a final status freed the slot
    return status;
}

// A failed request costs a retry; false when the test ended with it.
bool TakeFailure(NodeTestState& t, int status) {
    // With TestRetries 2, the first failure leaves 1 and the step is sent again; the second leaves
    // 0 and ends the test, keeping the status as Error.
    if (--t.RetriesLeft > 0) return true;
    t.Error = status;
    EndTest(t, TestRequestFailed);
    return false;
}

}  // namespace

void AdvanceTestScript(NodeTestState& t) {
    if (t.State != TestStarting && t.State != TestRunning) return;
    if (t.Step < 0 || t.Step >= TestStepCount) return;
    // The login happens only before step 0 and once per run, since RestartNodeTest clears
    // LoggedIn. After success it returns, so step 0 is sent on the next call.
    if (t.Step == 0 && !t.LoggedIn && t.Node != g_Console.CurrentNode) {
        const int status = StepRequest(t, &t.LoginHandle, MsgSystemInfo);
        if (status == 0) return;
        if (status != StatusCommOk) {
            TakeFailure(t, status);
            return;
        }
        t.RetriesLeft = TestRetries;
        t.LoggedIn = 1;
        return;
    }
    TestStep& step = t.Script.Steps[t.Step];
    const int status = StepRequest(t, &step.Handle, step.Type);
    if (status == 0) return;
    if (status != StatusCommOk) {
        TakeFailure(t, status);
        return;
    }
    // Each successful reply restores the full retry count, so only failures in a row end a test.
    t.RetriesLeft = TestRetries;
    const auto now = static_cast<std::int32_t>(ConsoleTime());
    switch (t.Step) {
        case 0:
            // An alarm already present ends the test before the start message is sent.
            if (AlarmSet(t)) EndTest(t, TestAlarmBefore);
            else t.Step = 1;
            break;
        case 1:
            t.StartTime = now;
            t.State = TestRunning;
            t.Step = 2;
            Trace("test node=%d state=%d", t.Node, t.State);
            break;
        // Step 2 stays 2, so each call after a completed read sends another alarm read. For
        // example, started at 1000 with no alarm, a reply at 1040 gives 40 > 39, so the test
        // Passed with EndTime 1040.
        default:
            if (AlarmSet(t)) {
                t.EndTime = now;
                EndTest(t, TestFailed);
            } else if (now - t.StartTime > TestPassSeconds) {
                t.EndTime = now;
                EndTest(t, TestPassed);
            }
            break;
    }
}

void ReleaseTestRequests(NodeTestState& t) {
    for (TestStep& s : t.Script.Steps) {
        if (s.Handle >= 0) ReleaseRequest(s.Handle);
        s.Handle = -1;
    }
    if (t.LoginHandle >= 0) ReleaseRequest(t.LoginHandle);
    t.LoginHandle = -1;
}

void FormatTestText(char* out, std::size_t size, const NodeTestState& t, std::time_t now) {
    if (!out || size == 0) return;
    out[0] = '\0';
    // Only the error's own text is shown in state 6.
    if (t.State == TestRequestFailed) {
        std::snprintf(out, size, "%s", StatusCodeText(t.Error));
        return;
    }
    // States outside 0 to 5 leave the text empty.
    if (t.State < TestStarting || t.State > TestIdle) return;
    std::int64_t span = 0;
    // Running counts up from the start, Passed and Failed show their fixed span, and the other
    // states show 0. For example, a span of 3725 gives 1 h, 2 m, 5 s.
    if (t.State == TestRunning) span = static_cast<std::int64_t>(now) - t.StartTime;
    else if (t.State == TestPassed || t.State == TestFailed)
        span = static_cast<std::int64_t>(t.EndTime) - t.StartTime;
    if (span < 0) span = 0;
    const int h = static_cast<int>(span / 3600);
    const int m = static_cast<int>(span % 3600 / 60);
    const int s = static_cast<int>(span % 3600 % 60);
    // The formats are the console's own texts; those without numbers ignore them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    std::snprintf(out, size, GetStatusText(kTextFirstState + t.State), h, m, s);
#pragma GCC diagnostic pop
}

void FormatTestRow(char* out, std::size_t size, const NodeTestState& t, std::time_t now) {
    if (!out || size == 0) return;
    const SystemInfo* info = ValidNode(t.Node);
    char name[TestNameCut + 1];
    // The name is cut to TestNameCut characters; an unknown node gets an empty name.
    std::snprintf(name, sizeof name, "%.*s", TestNameCut, info ? info->NodeName : "");
    char text[128];
    FormatTestText(text, sizeof text, t, now);
    std::snprintf(out, size, "%s ... %s", name, text);
}

bool TestTextStale(const NodeTestState& t, std::time_t now) {
    // A running test is redrawn once a second for its clock; other states are redrawn only when
    // they change.
    return t.State != t.Shown || (t.State == TestRunning && t.ShownTime != now);
}

void NoteTestShown(NodeTestState& t, std::time_t now) {
    t.Shown = t.State;
    t.ShownTime = static_cast<std::int32_t>(now);
}

void CollectTestNodes() {
    // The count is cleared first, so a negative or out-of-range choice leaves an empty list.
    // Choice 0 lists all networks, and choice r lists entry r - 1.
    g_NodeRows.Count = 0;
    const char* network = nullptr;
    if (g_ChosenNetwork > 0 && g_ChosenNetwork <= g_Networks.Count)
        network = g_Networks.Entries[g_ChosenNetwork - 1].Address;
    else if (g_ChosenNetwork != 0) return;
    for (int n = 0; n < g_Nodes.Count && g_NodeRows.Count < MaxNodes; ++n) {
        const SystemInfo* info = ValidNode(n);
        if (!info || info->NodeRole == RoleMember) continue;
        if (network && std::strncmp(info->NetworkField, network, sizeof info->NetworkField) != 0)
            continue;
        g_NodeRows.Rows[g_NodeRows.Count++] = n;
    }
}

int FillTestNodeList(NodeTestState* states, int capacity, bool hardware) {
    if (!states) return 0;
    int count = 0;
    for (int r = 0; r < g_NodeRows.Count && count < capacity; ++r) {
        const int node = g_NodeRows.Rows[r];
        const SystemInfo* info = ValidNode(node);
        // Whatever `hardware` says, a node needs authorisation and support for the hardware start
        // message to get a slot; `hardware` only picks the script.
        if (!info || !info->AuthorisedFlag || !NodeSupports(node, MsgStartHardwareTest)) continue;
        ResetNodeTest(states[count++], node, ChooseTestScript(node, hardware));
    }
    return count;
}

}  // namespace kvx
