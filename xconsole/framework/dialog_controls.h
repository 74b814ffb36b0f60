// What a dialog procedure uses to read and change its controls, by control
// id: lists and row lists, text and hidden fields, spin fields, radio
// groups, toggles, labels, drawing areas; the builders behind CreateDialog;
// the "Communications In Progress" wait; and, in test builds, the control
// driver end-to-end tests steer dialogs with.
//
// Every operation takes the dialog's form (what CreateDialog returned) and
// a control id, and does nothing (or gives 0, -1 or nullptr) when the
// dialog holds no control of that id and kind.
//
// Xlib defines Status as a macro: include this header after the project's
// headers that use the name (as x_console.h).
#pragma once
#include <X11/Intrinsic.h>

#include <cstdint>

#include "xconsole/framework/dialog_rules.h"

namespace kvx {

// procedure(dialog form, control id, call data). The first int of every
// call data but a spin field's value is its reason.
using DialogProc = void (*)(Widget dialog, int controlId, void* call);

// ---- Templates and records --------------------------------------------------

// CopyTemplate and FreeTemplate: dialog_rules.h.

// The run-time record of a control; its layout is the engine's own.
struct ControlRecord;
ControlRecord* GetControl(Widget dialog, int controlId);

// The control widget below `widget` whose record has that id (searched
// from the last child to the first, depth first), nullptr when none.
Widget FindControlWidget(Widget widget, int controlId);
// The same by widget name ("editfield", "list", "uparrow", ...).
Widget FindControlWidgetByName(Widget widget, const char* name);

// The builders: each makes one control of `form`'s dialog (the form's
// working copy gives the procedure) and returns its outer widget.
Widget CreateButtonControl(Widget form, int controlId);
Widget CreateListControl(Widget form, int controlId);
Widget CreateSpinField(Widget form, int controlId);
// kind: KindHSeparator or KindVSeparator.
Widget CreateSeparatorControl(Widget form, int kind);
Widget CreateTextFieldControl(Widget form, int controlId);
Widget CreateLabelControl(Widget form, int controlId);
Widget CreateRadioControl(Widget form, int controlId);
Widget CreateToggleControl(Widget form, int controlId);
Widget CreateDrawingAreaControl(Widget form, int controlId);

// ---- Drawing areas ----------------------------------------------------------

Widget GetDrawingArea(Widget dialog, int controlId);
Widget GetHorizontalScrollBar(Widget dialog, int controlId);
Widget GetVerticalScrollBar(Widget dialog, int controlId);

// ---- Lists ------------------------------------------------------------------
// Row numbers are absolute (0 is the first row of the whole list). A row
// list asks its procedure for each visible row's text with a RowRequest
// (reason RowTextReason) and reports selections with the same record
// (RowSelectReason, RowDefaultReason).

Widget GetListWidget(Widget dialog, int controlId);
void SetListCount(Widget dialog, int controlId, int count);
void SelectListRow(Widget dialog, int controlId, int row);
// The row selected, -1 when none.
int GetListSelection(Widget dialog, int controlId);
int GetFirstVisibleRow(Widget dialog, int controlId);
void ScrollListToRow(Widget dialog, int controlId, int row);
void RefreshListRow(Widget dialog, int controlId, int row);
// Multiple-selection list: empties it and fetches rows 0 to count-1.
void SetListVisibleRows(Widget dialog, int controlId, int count);
void SelectAllListRows(Widget dialog, int controlId);
void DeselectAllListRows(Widget dialog, int controlId);
// The number of selected items, -1 when none; at most `capacity` of their
// 1-based positions are written to `positions` (which may be nullptr).
int GetSelectedRowCount(Widget dialog, int controlId, int* positions, int capacity);
// Adds item row+1 to the selection without notifying; a negative row
// deselects every item.
void SetListRowSelected(Widget dialog, int controlId, int row);
void SetListLabel(Widget dialog, int controlId, const char* text);

// ---- Labels and text fields -------------------------------------------------

void SetLabelText(Widget dialog, int controlId, const char* text);
// Shows `text`; a hidden field keeps it as its real text behind '*'. With
// a null text, shows `number` in decimal.
void SetFieldText(Widget dialog, int controlId, const char* text, int number = 0);
// Copies the field's text (a hidden field's real text) into `out`, NUL
// terminated within `size`; 0, or -1 (and an empty text) when the dialog
// has no such field.
int GetFieldText(Widget dialog, int controlId, char* out, unsigned size);
// The field's text read as a decimal integer (0 when it is none).
int GetFieldNumber(Widget dialog, int controlId);
// Foreground of the text: a palette index (0-15).
void SetTextFieldColor(Widget dialog, int controlId, int color);

// ---- Radio buttons and toggles ----------------------------------------------

// Switches that button on and the rest of its group off, then notifies the
// procedure (call data nullptr).
void SetRadioChoice(Widget dialog, int controlId);
// The 1-based place in the group of the button that is on, 0 when none.
int GetRadioChoice(Widget dialog, int firstControlId);
// Without notification.
void SetToggleState(Widget dialog, int controlId, bool on);
int GetToggleState(Widget dialog, int controlId);

// ---- Any control --------------------------------------------------------------

void EnableControl(Widget dialog, int controlId);
void DisableControl(Widget dialog, int controlId);
// The widget and, when it is composite, everything below it.
void SetSensitiveTree(Widget widget, bool on);
void HideControl(Widget dialog, int controlId);

// ---- Spin fields --------------------------------------------------------------
// The procedure gets the new value as the call data (SpinCallValue).

// Clamped to the limits, shown, and notified.
void SetSpinValue(Widget dialog, int controlId, int32_t value);
int32_t GetSpinValue(Widget dialog, int controlId);
// Shows a text without changing the value or notifying.
void SetSpinText(Widget dialog, int controlId, const char* text);
// The value is not clamped again.
void SetSpinRange(Widget dialog, int controlId, int32_t minimum, int32_t maximum, int32_t step);
Widget GetSpinTextWidget(Widget dialog, int controlId);
void SetSpinTextColor(Widget dialog, int controlId, int color);

// ---- Communications In Progress -------------------------------------------------
// A dialog Part sets g_CommCancelled = false, g_CommOperationText and
// g_CommStatus (request_engine.h) = 0, opens the dialog, makes one or more
// SendAndWait calls (17 is success; check g_CommCancelled after each) and
// closes it.

extern const char* g_CommOperationText;
extern bool g_CommCancelled;

// Sends one request and waits, showing its status, until it succeeds (17)
// or the user cancels; returns the last status (a refusal such as 8 stays
// shown until Cancel). On Cancel a pending request's slot is released, so
// no late reply lands in `reply`.
int SendAndWait(int node, std::uint8_t type, const void* data, int size, void* reply, int replySize,
                int timeoutAddMs);
void OpenCommDialog();
void UpdateCommDialog();
void CloseCommDialog();
void OnCommDialogStop(Widget dialog, int controlId, void* call);

// ---- Test builds: the control driver ------------------------------------------
// End-to-end tests steer the console through a FIFO named by the
// environment variable KVX_CONSOLE_DRIVER: one command a line, "<seq>
// <command> [args]", answered in the trace as "driver <seq> <rc> [text]"
// (rc 0 done, -1 no such dialog or control, -2 bad command). Commands act on
// the dialog opened last that is still open ("top"):
//   open <dialog id>          open a template with the tracing procedure
//   close                     DestroyDialog the top dialog
//   press <id>                a button's activation, a radio switched on,
//                             a toggle switched over
//   set <id> <text|number>    a text field's text (as typed), a spin value,
//                             a toggle's state, a list row selected
//   read <id>                 text field "real|shown", spin "value|shown",
//                             toggle state, radio group choice (counted
//                             from that button), label text, list
//                             "selected first count items|item texts"
//   call <op> <id> [args]     a control operation by name (SetListCount,
//                             SelectListRow, ScrollListToRow, SetSpinValue,
//                             GetSelectedRowCount, IsSensitive, FindByName...)
//   geom <id>                 "x y width height formWidth formHeight" of a
//                             control (0: the form) within the form
//   root <id> [child name]    "x y width height shellWindow" on the screen
//   xwin <id> [child name]    the control's (or child's) own X window
//   fit                       whether the top dialog shows every control
//                             whole: "short leaves WxH" and up to eight
//                             " id/name:squeezed|cut:WxH<WantWxWantH"
//   sendwait <type> [payload] a request to the current node through
//                             SendAndWait with the communications dialog:
//                             "status cancelled"
//   box <ok|cancel>           answer the top message box
//   menu <command id>         run a menu command (from a timer)
//   widgets                   the number of widgets below the main shell
//   helpsend <window> <id>    the help viewer's message to that window (hex)
// The tracing procedure writes "proc <dialog> <id> <what>" per call (and
// takes the test template down when its OK, 9901, is pressed).

#ifdef KVX_TEST_BUILD
// The dialog (or message box) opened last that is still open, nullptr when none.
Widget TopDialog();
// Runs one driver command; the reply text goes to `reply` (NUL terminated
// within `size`). The rc described above.
int RunDriverCommand(const char* command, char* reply, unsigned size);
// Opens the FIFO named by KVX_CONSOLE_DRIVER, when set, as an input source.
void StartControlDriver();
void TracingDialogProc(Widget dialog, int controlId, void* call);
#else
inline void StartControlDriver() {}
#endif

}  // namespace kvx
