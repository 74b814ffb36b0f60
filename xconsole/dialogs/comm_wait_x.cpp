// The "Communications In Progress" dialog as the face of every node request's
// wait: the operation text, the status text under it, and Cancel.

#include "xconsole/dialogs/node_requests.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

Widget g_commDialog = nullptr;
bool g_commCancelled = false;
constexpr int kTurnMs = 500;

void OnCommDialog(Widget, int controlId, void*) {
    if (controlId == 1503) g_commCancelled = true;
}

void OpenComm(const char* text) {
    if (!g_commDialog) g_commDialog = CreateDialog(1500, OnCommDialog);
    g_commCancelled = false;
    if (!g_commDialog) return;
    SetLabelText(g_commDialog, 1501, text);
    SetLabelText(g_commDialog, 1502, StatusCodeText(0));
}

void ShowComm(int status) {
    g_CommStatus = status;
    if (g_commDialog) SetLabelText(g_commDialog, 1502, StatusCodeText(status));
}

bool TurnComm() {
    // Without its dialog nobody could press Cancel: give up at once.
    if (!g_commDialog) return true;
    WaitAndPump(ConsoleSocketFd(), kTurnMs);
    DispatchReplies();
    return g_commCancelled;
}

void CloseComm() {
    if (!g_commDialog) return;
    DestroyDialog(g_commDialog);
    g_commDialog = nullptr;
}

const CommWaitUi kCommDialogUi = {OpenComm, ShowComm, TurnComm, CloseComm};

}  // namespace

void InstallCommWaitDialog() { SetCommWaitUi(&kCommDialogUi); }

}  // namespace kvx
