// The dialog engine's own records: one per control, kept as the user data
// of the control's widgets, and the working copy of a template kept as the
// user data of the dialog's form. Shared by the engine and the control
// operations only. Include after the project's headers (see x_console.h).
#pragma once
#include <X11/Intrinsic.h>

#include "xconsole/framework/dialog_controls.h"
#include "xconsole/framework/dialog_rules.h"

namespace kvx {

constexpr int RealTextSize = 80;
constexpr int RecordCallbackMax = 12;

struct RecordCallback {
    Widget W;
    const char* List;
    XtCallbackProc Proc;
};

struct ControlRecord {
    int Id = 0;
    int Kind = 0;
    DialogProc Procedure = nullptr;
    Widget Dialog = nullptr;
    Widget Outer = nullptr;  // the form's child
    Widget Label = nullptr;
    // Text fields and spin fields.
    Widget Text = nullptr;
    bool Hidden = false;
    bool InEdit = false;
    int MaxLength = 0;
    char Real[RealTextSize] = {};
    // Spin fields.
    Widget Up = nullptr;
    Widget Down = nullptr;
    SpinState Spin{};
    int Direction = 0;  // 0 up, 1 down
    bool EditAllowed = false;
    XtIntervalId Timer = 0;
    // Lists and drawing areas.
    Widget Scrolled = nullptr;
    Widget List = nullptr;
    Widget VBar = nullptr;  // a row list's bar, a drawing area's vertical bar
    Widget HBar = nullptr;
    Widget Draw = nullptr;
    int Mode = 0;
    RowWindow Rows{};
    int Selected = -1;  // a row list's selected row
    // Radio buttons and toggles.
    int State = 0;
    int PreviousRadio = 0;
    int NextRadio = 0;
    // What the engine hooked up, so taking the dialog down unhooks it all.
    RecordCallback Callbacks[RecordCallbackMax] = {};
    int CallbackCount = 0;
};

struct WorkingCopy {
    DialogTemplate Template{};
    DialogProc Procedure = nullptr;
    int Count = 0;
    int CancelId = 0;
    ControlRecord* Records[TemplateMaxControls] = {};
    XtIntervalId FitTimer = 0;
    Widget Form = nullptr;
    bool ShowPending = false;  // built and not shown yet
    XtIntervalId ShowTimer = 0;
    int FitRetries = 0;
    bool Fixed = false;  // the user may not resize it once it is shown whole
};

// The dialog's working copy, nullptr for a widget that is no live dialog.
WorkingCopy* CopyOf(Widget dialog);
// The record of a control id in a dialog, nullptr when none.
ControlRecord* RecordOf(Widget dialog, int id);
// A record pointer as still alive (a procedure may have taken its dialog
// down meanwhile).
bool IsLiveRecord(const ControlRecord* rec);
// The record kept as a widget's user data, nullptr when it has none.
ControlRecord* RecordOfWidget(Widget w);
// Calls the record's procedure with its id (or `asId`); nothing of the
// record is used after the call.
void Notify(ControlRecord* rec, void* call);
void NotifyAs(ControlRecord* rec, int asId, void* call);
// Adds a callback with the record as client data and keeps it for removal.
void HookRecord(ControlRecord* rec, Widget w, const char* list, XtCallbackProc proc);

// What a dialog lacks to show each control whole: a widget smaller than it
// needs (a label's or a button's text, a field's columns at its font's
// height, a list's rows), or one reaching out of a widget above it.
struct FitFinding {
    int Id;  // the control's id, 0 for the form's own widgets
    Widget W;
    int Width, Height, WantWidth, WantHeight;
    bool Cut;
};
constexpr int FitFindingMax = 8;
struct DialogShortfall {
    int Leaves = 0;  // widgets looked at
    int Short = 0;   // of them not shown whole
    int Width = 0;   // the pixels the dialog lacks across and down
    int Height = 0;
    FitFinding Found[FitFindingMax] = {};
};
void MeasureShortfall(Widget dialog, DialogShortfall& out);
// Grows the dialog until every control shows whole (up to the screen).
// False while a size it asked for is not granted yet; a fixed dialog is
// made fixed only once it is shown and its fit settled.
bool FitDialog(Widget dialog);
// Fits the dialog before it is first shown, then manages it: it opens at
// that size whatever a window manager is busy with.
void ShowFitted(Widget dialog);
// FitDialog once the events in hand are done (and again while a size is
// not granted yet): after the opener has filled the dialog, after a
// caption or the rows changed, and once the dialog is mapped.
void ScheduleFit(Widget dialog);
void CancelFit(WorkingCopy* copy);
// A dialog taken down before it was shown never shows.
void CancelShow(WorkingCopy* copy);

// Control kinds built in dialog_controls.cpp.
Widget BuildSpinField(Widget form, ControlRecord* rec);
Widget BuildList(Widget form, ControlRecord* rec);
Widget BuildRadio(Widget form, ControlRecord* rec);
Widget BuildToggle(Widget form, ControlRecord* rec);
Widget BuildDrawingArea(Widget form, ControlRecord* rec, int dialogId);
// Stops what a record runs by itself (the spin timer).
void StopRecordTimers(ControlRecord* rec);

#ifdef KVX_TEST_BUILD
// The driver's stack of open dialogs and boxes.
void NoteDialogOpen(Widget dialog);
void NoteDialogClosed(Widget dialog);
#else
inline void NoteDialogOpen(Widget) {}
inline void NoteDialogClosed(Widget) {}
#endif

}  // namespace kvx
