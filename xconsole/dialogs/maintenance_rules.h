// The Maintenance menu's rules that need no display: the test scripts, one
// node's test state and its step, the texts of the states, and the nodes a
// network test lists. The toolkit side (maintenance_dialogs_x.cpp) runs the
// dialogs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kvx {

constexpr int TestStepCount = 3;
constexpr int TestAnswerSize = 504;  // room for an alarm table
constexpr int TestAlarmBytes = 100;  // the alarm states at its front
constexpr int TestRetries = 2;
constexpr int TestStepTimeoutAddMs = 5000;
// A test that raised no alarm has passed once this many seconds are over.
constexpr int TestPassSeconds = 39;
constexpr int TestNameCut = 25;

enum TestState : int {
    TestStarting = 0,
    TestRunning = 1,
    TestPassed = 2,
    TestFailed = 3,
    TestAlarmBefore = 4,
    TestIdle = 5,
    TestRequestFailed = 6,
};

struct TestStep {
    std::int32_t Type;
    std::int32_t Handle;  // request slot, -1 when none is outstanding
};

struct TestScript {
    TestStep Steps[TestStepCount];
};

struct NodeTestState {
    std::int32_t Node;
    TestScript Script;
    std::int32_t State;
    std::int32_t Shown;  // state last shown, -1 never
    std::int32_t Error;  // a status code
    std::int32_t RetriesLeft;
    std::uint8_t Answer[TestAnswerSize];
    std::int32_t Step;
    std::int32_t StartTime;
    std::int32_t EndTime;
    std::int32_t ShownTime;
    // A node other than the current one is logged in through the console's
    // own socket before its script: the polls keep only the current node's
    // login, and a discovery answer's login belongs to another socket.
    std::int32_t LoginHandle;  // -1 when none is outstanding
    std::int32_t LoggedIn;
};

// Shared by the single-node and network dialogs.
struct TestRun {
    int Running;          // tests in state 0 or 1
    bool StartRequested;  // Start pressed, not yet acted on
    bool StartSensitive;  // Start (and a network list) as last set
    int DialogId;
    int StartId;
};
extern TestRun g_TestRun;

// Commands 51 and 52, dialogs 2400 and 2500: the script for `node`, the
// hardware test {2, 27, 2} or the maintenance test {2, 28, 2}, the other one
// when the node lacks the preferred start message.
TestScript ChooseTestScript(int node, bool hardware);

// Idle (state 5) for `node` with `script`.
void ResetNodeTest(NodeTestState& t, int node, const TestScript& script);
// Back to the start (state 0); one test more running.
void RestartNodeTest(NodeTestState& t);

// One step of a test in state 0 or 1 (others do nothing).
void AdvanceTestScript(NodeTestState& t);
// Frees the slots of the test's outstanding requests, before its state and
// answer buffer go: a late answer lands nowhere.
void ReleaseTestRequests(NodeTestState& t);

// The state's text (padded to its column) with its time span, or the error
// code's text in state 6.
void FormatTestText(char* out, std::size_t size, const NodeTestState& t, std::time_t now);
// A network list's row: the name cut to 25, " ... " and the state's text.
void FormatTestRow(char* out, std::size_t size, const NodeTestState& t, std::time_t now);
// Whether the shown text is out of date.
bool TestTextStale(const NodeTestState& t, std::time_t now);
void NoteTestShown(NodeTestState& t, std::time_t now);

// The node rows (g_NodeRows) for g_ChosenNetwork: every node of that
// network (every node for 0), no group members.
void CollectTestNodes();
// Idle states for the listed nodes that are authorised and support message
// 27, at most `capacity`; the count.
int FillTestNodeList(NodeTestState* states, int capacity, bool hardware);

}  // namespace kvx
