// The "Communications In Progress" dialog and the modal request wait the
// dialogs of the Setup, Shutdown, Maintenance and Logs menus use.

#include <cstdint>

#include "xconsole/framework/console_state.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

constexpr int kCommDialogId = 1500;
constexpr int kOperationLabel = 1501;
constexpr int kStatusLabel = 1502;
constexpr int kCancelButton = 1503;
constexpr int kCheckMs = 500;

Widget g_commDialog = nullptr;

}  // namespace

const char* g_CommOperationText = "";
bool g_CommCancelled = false;

int SendAndWait(int node, std::uint8_t type, const void* data, int size, void* reply, int replySize,
                int timeoutAddMs) {
    const int slot = SendMsgToNode(node, type, data, size, reply, replySize, timeoutAddMs);
    int result = 0;
    int shown = StatusCommOk;
    g_CommStatus = 0;
    Trace("send-wait %d type %d", slot, type);
    while (!g_CommCancelled && result != StatusCommOk) {
        // Blocks on the X connection, so the dialog's buttons answer at once.
        WaitAndPump(-1, kCheckMs);
        if (result == 0) {
            result = GetRequestStatus(slot);
            g_CommStatus = result;
        }
        if (result != shown) {
            UpdateCommDialog();
            shown = result;
        }
    }
    // A pending request given up: its slot goes, so a late answer cannot
    // land in the caller's buffer once the caller has moved on.
    if (result == 0) ReleaseRequest(slot);
    Trace("send-wait-done %d %d", slot, result);
    return result;
}

void OpenCommDialog() {
    if (!g_commDialog) {
        g_commDialog = CreateDialog(kCommDialogId, OnCommDialogStop);
        g_CommCancelled = false;
    }
    UpdateCommDialog();
}

void UpdateCommDialog() {
    if (!g_commDialog) return;
    SetLabelText(g_commDialog, kOperationLabel, g_CommOperationText ? g_CommOperationText : "");
    SetLabelText(g_commDialog, kStatusLabel, StatusCodeText(g_CommStatus));
    Trace("comm-status %d", g_CommStatus);
}

void CloseCommDialog() {
    if (!g_commDialog) return;
    Widget dialog = g_commDialog;
    g_commDialog = nullptr;
    DestroyDialog(dialog);
}

void OnCommDialogStop(Widget, int controlId, void*) {
    if (controlId == kCancelButton) g_CommCancelled = true;
}

}  // namespace kvx
