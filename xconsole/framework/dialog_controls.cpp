// Control operations by control id. Filled in control kind by control kind;
// until a kind is built its operations do nothing.

#include "xconsole/framework/dialog_controls.h"

#include "xconsole/framework/x_console.h"

namespace kvx {

Widget FindControlWidgetByName(Widget, const char*) { return nullptr; }
ControlRecord* GetControl(Widget, int) { return nullptr; }

Widget CreateButtonControl(Widget, int) { return nullptr; }
Widget CreateListControl(Widget, int) { return nullptr; }
Widget CreateSpinField(Widget, int) { return nullptr; }
Widget CreateSeparatorControl(Widget, int) { return nullptr; }
Widget CreateTextFieldControl(Widget, int) { return nullptr; }
Widget CreateLabelControl(Widget, int) { return nullptr; }
Widget CreateRadioControl(Widget, int) { return nullptr; }
Widget CreateToggleControl(Widget, int) { return nullptr; }
Widget CreateDrawingAreaControl(Widget, int) { return nullptr; }

Widget GetDrawingArea(Widget, int) { return nullptr; }
Widget GetHorizontalScrollBar(Widget, int) { return nullptr; }
Widget GetVerticalScrollBar(Widget, int) { return nullptr; }

Widget GetListWidget(Widget, int) { return nullptr; }
void SetListCount(Widget, int, int) {}
void SelectListRow(Widget, int, int) {}
int GetListSelection(Widget, int) { return -1; }
int GetFirstVisibleRow(Widget, int) { return 0; }
void ScrollListToRow(Widget, int, int) {}
void RefreshListRow(Widget, int, int) {}
void SetListVisibleRows(Widget, int, int) {}
void SelectAllListRows(Widget, int) {}
void DeselectAllListRows(Widget, int) {}
int GetSelectedRowCount(Widget, int, int*, int) { return -1; }
void SetListRowSelected(Widget, int, int) {}
void SetListLabel(Widget, int, const char*) {}

int GetFieldNumber(Widget, int) { return 0; }
void SetTextFieldColor(Widget, int, int) {}

void SetRadioChoice(Widget, int) {}
int GetRadioChoice(Widget, int) { return 0; }
void SetToggleState(Widget, int, bool) {}
int GetToggleState(Widget, int) { return 0; }

void EnableControl(Widget, int) {}
void DisableControl(Widget, int) {}
void SetSensitiveTree(Widget, bool) {}
void HideControl(Widget, int) {}

void SetSpinValue(Widget, int, int32_t) {}
int32_t GetSpinValue(Widget, int) { return 0; }
void SetSpinText(Widget, int, const char*) {}
void SetSpinRange(Widget, int, int32_t, int32_t, int32_t) {}
Widget GetSpinTextWidget(Widget, int) { return nullptr; }
void SetSpinTextColor(Widget, int, int) {}

const char* g_CommOperationText = "";
bool g_CommCancelled = false;

int SendAndWait(int, std::uint8_t, const void*, int, void*, int, int) { return 12; }
void OpenCommDialog() {}
void UpdateCommDialog() {}
void CloseCommDialog() {}
void OnCommDialogStop(Widget, int, void*) {}

#ifdef KVX_TEST_BUILD
Widget TopDialog() { return nullptr; }
int RunDriverCommand(const char*, char* reply, unsigned size) {
    if (reply && size) reply[0] = '\0';
    return -2;
}
void StartControlDriver() {}
void TracingDialogProc(Widget, int, void*) {}
#endif

}  // namespace kvx
