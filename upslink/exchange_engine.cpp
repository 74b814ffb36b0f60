#include "upslink/exchange_engine.h"

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define KVX_FIBER_ANNOTATIONS 1
#endif

namespace kvx {

namespace {

// Generous: the operation runs the monitor's request handlers and their
// completions too. Pages are taken only as they are touched.
#if defined(KVX_FIBER_ANNOTATIONS)
constexpr std::size_t StackBytes = 4u << 20;
#else
constexpr std::size_t StackBytes = 1u << 20;
#endif

struct Engine {
    ucontext_t Loop;
    ucontext_t Operation;
    void* Stack = nullptr;  // the mapping, its lowest page the guard
    bool Running = false;
    bool OnStack = false;
    bool Ended = false;
    LinkOperation Body = nullptr;
    void* Arg = nullptr;
    int WaitFd = -1;
    long long Deadline = -1;
    bool Ready = false;
#if defined(KVX_FIBER_ANNOTATIONS)
    void* LoopFakeStack = nullptr;
    void* OperationFakeStack = nullptr;
    const void* LoopStackBottom = nullptr;
    std::size_t LoopStackSize = 0;
#endif
};
Engine g_engine;

// A child forked inside the operation (a notification child started by an
// event the operation raised) runs on a copy of the link's stack with no
// main loop behind it: its waits must block, as outside an operation, or
// its first one would jump into the monitor's loop in the child.
void ForgetOperationInChild() {
    g_engine.Running = false;
    g_engine.OnStack = false;
    g_engine.WaitFd = -1;
    g_engine.Deadline = -1;
}

bool EnsureStack() {
    if (g_engine.Stack) return true;
    static bool childHandled = false;
    if (!childHandled && pthread_atfork(nullptr, nullptr, ForgetOperationInChild) != 0)
        return false;
    childHandled = true;
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, StackBytes + static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    // An overflow faults on the guard page instead of writing past the stack.
    mprotect(p, static_cast<std::size_t>(page), PROT_NONE);
    g_engine.Stack = p;
    return true;
}

char* StackBase() { return static_cast<char*>(g_engine.Stack) + sysconf(_SC_PAGESIZE); }

// Saves where the caller stands in `save` and goes on at `to`; returns when
// something goes on at `save` again. (Not swapcontext: the sanitizers'
// hook of that one warns on every program that uses it, and the switches
// are annotated here.)
void SwitchTo(ucontext_t* save, const ucontext_t* to) {
    volatile bool resumed = false;
    getcontext(save);
    if (resumed) return;
    resumed = true;
    setcontext(to);
}

// Loop -> operation.
void EnterOperation() {
#if defined(KVX_FIBER_ANNOTATIONS)
    __sanitizer_start_switch_fiber(&g_engine.LoopFakeStack, StackBase(), StackBytes);
#endif
    g_engine.OnStack = true;
    SwitchTo(&g_engine.Loop, &g_engine.Operation);
    g_engine.OnStack = false;
#if defined(KVX_FIBER_ANNOTATIONS)
    __sanitizer_finish_switch_fiber(g_engine.LoopFakeStack, nullptr, nullptr);
#endif
}

// Operation -> loop; returns when the loop steps the operation again.
void ReturnToLoop(bool ending) {
#if defined(KVX_FIBER_ANNOTATIONS)
    __sanitizer_start_switch_fiber(ending ? nullptr : &g_engine.OperationFakeStack,
                                   g_engine.LoopStackBottom, g_engine.LoopStackSize);
#endif
    if (ending) setcontext(&g_engine.Loop);
    SwitchTo(&g_engine.Operation, &g_engine.Loop);
#if defined(KVX_FIBER_ANNOTATIONS)
    __sanitizer_finish_switch_fiber(g_engine.OperationFakeStack, &g_engine.LoopStackBottom,
                                    &g_engine.LoopStackSize);
#endif
}

void RunOperation() {
#if defined(KVX_FIBER_ANNOTATIONS)
    __sanitizer_finish_switch_fiber(nullptr, &g_engine.LoopStackBottom, &g_engine.LoopStackSize);
#endif
    g_engine.Body(g_engine.Arg);
    g_engine.Ended = true;
    g_engine.WaitFd = -1;
    g_engine.Deadline = -1;
    ReturnToLoop(true);
}

// One look at the line and the clock, blocking up to the deadline.
bool BlockingWait(int fd, long long deadlineMs) {
    for (;;) {
        const long long left = deadlineMs - LinkClockMs();
        const int timeout = left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
        struct pollfd p = {fd, POLLIN, 0};
        const int n = poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, timeout);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        if (LinkClockMs() >= deadlineMs) return false;
    }
}

}  // namespace

long long LinkClockMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool StartLinkOperation(LinkOperation body, void* arg) {
    if (g_engine.Running || g_engine.OnStack || !body) return false;
    if (!EnsureStack() || getcontext(&g_engine.Operation) != 0) {
        // No stack of its own: the operation runs here, holding the loop,
        // rather than not at all.
        body(arg);
        return true;
    }
#if defined(KVX_FIBER_ANNOTATIONS)
    // Nothing of an earlier operation's frames stays poisoned.
    __asan_unpoison_memory_region(StackBase(), StackBytes);
#endif
    g_engine.Operation.uc_stack.ss_sp = StackBase();
    g_engine.Operation.uc_stack.ss_size = StackBytes;
    g_engine.Operation.uc_link = nullptr;
    makecontext(&g_engine.Operation, RunOperation, 0);
    g_engine.Body = body;
    g_engine.Arg = arg;
    g_engine.Ended = false;
    g_engine.Running = true;
    g_engine.WaitFd = -1;
    g_engine.Deadline = -1;
    EnterOperation();
    if (!g_engine.Ended) return false;
    g_engine.Running = false;
    return true;
}

bool LinkOperationRunning() { return g_engine.Running; }

bool OnLinkStack() { return g_engine.OnStack; }

int LinkWaitDescriptor() { return g_engine.Running ? g_engine.WaitFd : -1; }

long long LinkWaitDeadlineMs() { return g_engine.Running ? g_engine.Deadline : -1; }

bool StepLinkOperation(bool lineReady) {
    if (!g_engine.Running || g_engine.OnStack) return false;
    const bool ready = lineReady && g_engine.WaitFd >= 0;
    if (!ready && LinkClockMs() < g_engine.Deadline) return false;
    g_engine.Ready = ready;
    EnterOperation();
    if (!g_engine.Ended) return false;
    g_engine.Running = false;
    return true;
}

void AbandonLinkOperation() {
    if (g_engine.OnStack) return;
    g_engine.Running = false;
    g_engine.WaitFd = -1;
    g_engine.Deadline = -1;
}

bool WaitLinkInput(int fd, long long deadlineMs) {
    if (!g_engine.OnStack) return BlockingWait(fd, deadlineMs);
    g_engine.WaitFd = fd;
    g_engine.Deadline = deadlineMs;
    g_engine.Ready = false;
    ReturnToLoop(false);
    g_engine.WaitFd = -1;
    g_engine.Deadline = -1;
    return g_engine.Ready;
}

void PauseLink(long ms) { WaitLinkInput(-1, LinkClockMs() + (ms > 0 ? ms : 0)); }

}  // namespace kvx
