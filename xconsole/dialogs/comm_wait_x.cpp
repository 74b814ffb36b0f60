// The "Communications In Progress" dialog as the face of every node request's
// wait: the operation text, the status text under it, and Cancel.

#include "xconsole/dialogs/node_requests.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

constexpr int kTurnMs = 500;

void OpenComm(const char* text) {
    g_CommCancelled = false;
    g_CommOperationText = text;
    g_CommStatus = 0;
    OpenCommDialog();
}

void ShowComm(int status) {
    g_CommStatus = status;
    UpdateCommDialog();
}

bool TurnComm() {
    // Wakes early for an answer; the engine reads it in the pump.
    WaitAndPump(ConsoleSocketFd(), kTurnMs);
    DispatchReplies();
    return g_CommCancelled;
}

void CloseComm() { CloseCommDialog(); }

const CommWaitUi kCommDialogUi = {OpenComm, ShowComm, TurnComm, CloseComm};

}  // namespace

void InstallCommWaitDialog() { SetCommWaitUi(&kCommDialogUi); }

}  // namespace kvx
