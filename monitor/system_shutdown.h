// The system shutdown's run: the site's kvx.shutdown, else the system
// shutdown command and its last resort, worked through by a runner child
// while the loop goes on; the loop records the outcome when it comes back.
#pragma once

namespace kvx {

enum SystemShutdownStage : int {
    SystemShutdownNotRun = 0,
    SystemShutdownRunning = 1,    // the runner works through the commands
    SystemShutdownSucceeded = 2,  // a command ended with status 0 (text 12)
    SystemShutdownFailed = 3,     // none did, or the outcome was lost (text 13)
};

// Begins the run and returns at once; a call while one is under way does
// nothing (BeginSystemShutdown asks for it once). SIGTERM is ignored
// from here on: the system shutdown signals every process, and the monitor
// must see its switch-offs through. A runner that cannot be started is a
// failure, recorded now; the commands still run when only the way back for
// their outcome is missing.
void StartSystemShutdown();

// Takes the runner's outcome when it has come, without waiting, and records
// it in the event ring (text 12 or 13, severity 2). A runner that ended
// without saying counts as a failure. Called on every pass of the loop.
void CheckSystemShutdown();

SystemShutdownStage SystemShutdownStageNow();

// Start-up: a runner of a run of the monitor before this one (killed, and
// started again) still works through the commands, holding the lock file
// "<program path>.lck". This run then counts its system shutdown as begun
// and under way (SIGTERM ignored): nothing starts the commands again, and
// the outcome is recorded once that runner has ended (the byte it left in
// the lock file). True when it does. A runner started meanwhile that finds
// the lock held runs nothing and hands the loop the same wait.
bool TakeOverSystemShutdown();

}  // namespace kvx
