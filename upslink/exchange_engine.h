// The exchange engine: one UPS operation at a time (a poll, a link start, an
// identification, a command) runs on a stack of its own, and every wait of
// its exchanges (the first byte, the silence that ends a text, a pause of
// the probe) becomes a wait of the monitor's main loop: the operation hands
// the loop the line to watch and the moment it wants to go on, and the loop
// steps it when either comes. Meanwhile the loop takes datagrams, answers
// what needs no UPS and runs its timers. Outside an operation (the pager
// child, a driver driven directly by a test) the same waits simply block.
#pragma once

namespace kvx {

// Milliseconds of the monotonic clock, for the waits of the serial line.
long long LinkClockMs();

using LinkOperation = void (*)(void* arg);

// Runs `body` on the link's stack until it first waits or ends. True when
// it ended already. Refused (false, nothing run) while an operation is
// under way: the caller queues its work behind it.
bool StartLinkOperation(LinkOperation body, void* arg);
bool LinkOperationRunning();
// True while the caller itself runs on the link's stack (inside the
// operation): it may exchange with the UPS directly.
bool OnLinkStack();

// What the waiting operation wants: the line whose input steps it (-1:
// none) and the monotonic millisecond at which it goes on anyway (-1: no
// operation waits).
int LinkWaitDescriptor();
long long LinkWaitDeadlineMs();
// Steps the operation when its line has input (lineReady) or its deadline
// has come; true when it ended in this step.
bool StepLinkOperation(bool lineReady);
// The monitor stops: an operation under way is dropped where it stands.
void AbandonLinkOperation();

// The waits of an exchange. WaitLinkInput: until `fd` reports input (true)
// or until deadlineMs (false); fd -1 waits for the deadline alone.
bool WaitLinkInput(int fd, long long deadlineMs);
void PauseLink(long ms);

}  // namespace kvx
