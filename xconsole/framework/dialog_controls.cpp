// The controls that are more than a plain widget (the row list, the spin
// field, radio groups, toggles, drawing areas) and the operations dialog
// procedures use on every control by its id.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/shown_text.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/palette.h"
#include "xconsole/framework/screen_resources.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

// After x_console.h: it brings the toolkit headers.
#include "xconsole/framework/dialog_records.h"

#include <Xm/ArrowB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/VirtKeys.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

constexpr unsigned long kSpinFirstDelayMs = 250;
constexpr unsigned long kSpinRepeatMs = 50;
constexpr int kArrowWidth = 18;

const char kSpinKeys[] =
    "None<Key>osfUp:        SpinArrowKey()\n"
    "None<Key>osfDown:      SpinArrowKey()\n"
    "None<Key>osfBeginLine: SpinArrowKey()\n"
    "None<Key>osfEndLine:   SpinArrowKey()";

const char kDrawingKeys[] =
    "#replace <Btn1Motion>:DrawingAreaInput() ManagerGadgetButtonMotion()\n"
    "<Btn1Motion>:DrawingAreaInput() \n"
    "<Btn1Down> : DrawingAreaInput() \n"
    "<Btn1Up>:    DrawingAreaInput() ";

// Parsed once: a parsed table is never freed again, so one per dialog
// opened would pile up.
XtTranslations SharedTranslations(const char* table, XtTranslations& parsed) {
    if (!parsed) parsed = XtParseTranslationTable(table);
    return parsed;
}

XtTranslations g_spinTranslations = nullptr;
XtTranslations g_drawingTranslations = nullptr;

ControlRecord* KindRecord(Widget dialog, int id, int kind) {
    ControlRecord* rec = RecordOf(dialog, id);
    return rec && rec->Kind == kind ? rec : nullptr;
}

// Rows and labels often show a monitor's texts: never a control byte.
XmString MakeString(const char* text) {
    std::string shown = text ? text : "";
    MakeShowable(shown.data());
    return XmStringCreateLocalized(shown.data());
}

Widget MakeLabel(Widget parent, ControlRecord* rec, const char* text) {
    XmString s = MakeString(text);
    Widget w = XtVaCreateManagedWidget("label", xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNalignment, XmALIGNMENT_BEGINNING, XmNuserData, rec,
                                       nullptr);
    XmStringFree(s);
    return w;
}

// ---- Spin field -------------------------------------------------------------------

void ShowSpinText(ControlRecord* rec, const char* text) {
    // OnSpinVerify refuses every change while EditAllowed is false, so the gate opens only around
    // this one write. XmTextFieldSetString runs the field's modify-verify callback.
    rec->EditAllowed = true;
    std::string shown = text ? text : "";
    MakeShowable(shown.data());
    XmTextFieldSetString(rec->Text, shown.data());
    rec->EditAllowed = false;
}

// Every value shown goes through here. It clamps with ClampSpin, shows the stored value in decimal
// and then tells the procedure. The build, the arrows, Home/End and SetSpinValue all reach the
// procedure through this one Notify.
void SetSpin(ControlRecord* rec, int64_t value) {
    rec->Spin.Value = ClampSpin(rec->Spin, value);
    // The value is printed as an int, which takes at most 11 characters with its sign, so 16 bytes
    // leave room for the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(rec->Spin.Value));
    ShowSpinText(rec, text);
    Notify(rec, SpinCallData(rec->Spin.Value));
}

// Direction is 1 for the down arrow (see OnSpinArm), so StepSpin gets true for a step down. The
// stepped value still passes through SetSpin, which clamps, shows and notifies it.
void StepSpinField(ControlRecord* rec) {
    const int32_t value = StepSpin(&rec->Spin, rec->Direction != 0);
    SetSpin(rec, value);
}

// Fires first kSpinFirstDelayMs after an arm, then every kSpinRepeatMs, because each firing adds
// the next one. The record may be gone by the time it fires, so nothing is touched unless
// IsLiveRecord says it is still there.
void OnSpinTimer(XtPointer client, XtIntervalId*) {
    auto* rec = static_cast<ControlRecord*>(client);
    if (!IsLiveRecord(rec)) return;
    // Set before the step: the procedure may take the dialog down, which
    // removes the timer again.
    rec->Timer = XtAppAddTimeOut(g_App, kSpinRepeatMs, OnSpinTimer, rec);
    StepSpinField(rec);
}

// A press on either arrow records its direction and clears Spin.Repeat. It cancels any pending
// timer so that only one repeat chain runs, then starts the first-delay timer. A press released
// within 250 ms is stepped only by OnSpinActivate.
void OnSpinArm(Widget w, XtPointer client, XtPointer) {
    auto* rec = static_cast<ControlRecord*>(client);
    rec->Direction = w == rec->Down ? 1 : 0;
    rec->Spin.Repeat = 0;
    StopRecordTimers(rec);
    rec->Timer = XtAppAddTimeOut(g_App, kSpinFirstDelayMs, OnSpinTimer, rec);
    // The arrows are built with traversal off, so focus moves to the text field, where the
    // kSpinKeys translations take the keyboard.
    XmProcessTraversal(rec->Text, XmTRAVERSE_CURRENT);
}

// One step per activation, so a plain click changes the value even when the repeat timer never
// fired.
void OnSpinActivate(Widget w, XtPointer client, XtPointer) {
    auto* rec = static_cast<ControlRecord*>(client);
    rec->Direction = w == rec->Down ? 1 : 0;
    StepSpinField(rec);
}

// Release ends the repeat chain and clears Spin.Repeat.
void OnSpinDisarm(Widget, XtPointer client, XtPointer) {
    auto* rec = static_cast<ControlRecord*>(client);
    rec->Spin.Repeat = 0;
    StopRecordTimers(rec);
}

// The user cannot type into a spin field; only the console writes it.
void OnSpinVerify(Widget, XtPointer client, XtPointer call) {
    auto* rec = static_cast<ControlRecord*>(client);
    auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(call);
    // A null call struct is left alone; doit False rejects the edit.
    if (cbs && !rec->EditAllowed) cbs->doit = False;
}

// The SpinArrowKey action from kSpinKeys. XmTranslateKey maps the key to its osf virtual keysym.
// Up and Down are sent to the matching arrow's ArmAndActivate, so a key step runs the same arm,
// activate and disarm callbacks as a click. Home and End jump to the limits through SetSpin.
void OnSpinArrowKey(Widget w, XEvent* event, String*, Cardinal*) {
    ControlRecord* rec = RecordOfWidget(w);
    // The action can only act on a spin field's record and on key presses.
    if (!rec || rec->Kind != KindSpin || !event || event->type != KeyPress) return;
    Modifiers mods = 0;
    KeySym sym = NoSymbol;
    XmTranslateKey(event->xkey.display, static_cast<KeyCode>(event->xkey.keycode),
                   event->xkey.state, &mods, &sym);
    if (sym == osfXK_Up && rec->Up) {
        XtCallActionProc(rec->Up, const_cast<char*>("ArmAndActivate"), event, nullptr, 0);
    } else if (sym == osfXK_Down && rec->Down) {
        XtCallActionProc(rec->Down, const_cast<char*>("ArmAndActivate"), event, nullptr, 0);
    } else if (sym == osfXK_BeginLine) {
        SetSpin(rec, rec->Spin.Minimum);
    } else if (sym == osfXK_EndLine) {
        SetSpin(rec, rec->Spin.Maximum);
    }
}

// ---- Row list -----------------------------------------------------------------------

void SetRowBar(ControlRecord* rec) {
    // The bar counts whole rows: its range is the row count and its slider is the visible window.
    // Maximum is raised to at least the visible count, so the slider fits when there are few rows.
    // Example: Count 100, Visible 10, First 95 gives value min(95, 90) = 90. Example: Count 3,
    // Visible 8 gives maximum 8 and value 0.
    if (!rec->VBar) return;
    // Falls back to a slider size of 1 when Visible is 0 or negative.
    const int visible = rec->Rows.Visible > 0 ? rec->Rows.Visible : 1;
    const int maximum = std::max(rec->Rows.Count, visible);
    int value = std::min(std::max(rec->Rows.First, 0), maximum - visible);
    XtVaSetValues(rec->VBar, XmNminimum, 0, XmNmaximum, maximum, XmNsliderSize, visible,
                  XmNpageIncrement, visible, XmNvalue, value, nullptr);
}

// Asks the procedure for one row's text; false when the dialog went away.
bool FetchRowText(ControlRecord* rec, int row, char* text, int size) {
    // A procedure that writes nothing leaves an empty row. The NUL at size-1 ends the text even if
    // the procedure fills the whole buffer, so size must be at least 1.
    text[0] = '\0';
    RowRequest req{RowTextReason, row, text, size};
    Notify(rec, &req);
    text[size - 1] = '\0';
    // The procedure runs inside Notify and may destroy the dialog. On false, callers must not
    // touch rec or its widgets again.
    return IsLiveRecord(rec);
}

// Replaces the list's items with the visible rows' texts.
void FetchRows(ControlRecord* rec) {
    // Fetches at most 256 rows from Rows.First. If the dialog goes away mid-fetch, the strings
    // made so far are freed and the list widget is left untouched. Otherwise the items are
    // replaced in one call.
    const int n = RowsShown(rec->Rows);
    XmString items[256];
    int made = 0;
    char text[RowTextSize];
    for (int k = 0; k < n && made < static_cast<int>(sizeof items / sizeof items[0]); ++k) {
        if (!FetchRowText(rec, rec->Rows.First + k, text, sizeof text)) {
            for (int j = 0; j < made; ++j) XmStringFree(items[j]);
            return;
        }
        items[made++] = MakeString(text);
    }
    XmListDeleteAllItems(rec->List);
    if (made > 0) XmListAddItemsUnselected(rec->List, items, made, 0);
    for (int j = 0; j < made; ++j) XmStringFree(items[j]);
    // Reselects the stored row when it falls in the window; list positions are 1-based. Example:
    // Selected 12, First 10 gives position 3.
    if (rec->Selected >= rec->Rows.First && rec->Selected < rec->Rows.First + made)
        XmListSelectPos(rec->List, rec->Selected - rec->Rows.First + 1, False);
    SetRowBar(rec);
    ScheduleFit(rec->Dialog);
}

// Hooked to both valueChanged and drag, so the rows follow the slider while it is dragged. The
// bar's value is a row number, which RowFirstForScroll turns into the new first row.
void OnRowScroll(Widget, XtPointer client, XtPointer call) {
    auto* rec = static_cast<ControlRecord*>(client);
    auto* cbs = static_cast<XmScrollBarCallbackStruct*>(call);
    if (!cbs) return;
    rec->Rows.First = RowFirstForScroll(rec->Rows, cbs->value);
    FetchRows(rec);
}

// Serves both single selection and default action (a double-click), which reach the procedure as
// RowSelectReason and RowDefaultReason.
void OnRowSelect(Widget, XtPointer client, XtPointer call) {
    auto* rec = static_cast<ControlRecord*>(client);
    auto* cbs = static_cast<XmListCallbackStruct*>(call);
    if (!cbs) return;
    // Converts the window position to an absolute row. Example: First 20, item_position 3 gives
    // row 22.
    const int row = rec->Rows.First + cbs->item_position - 1;
    const int reason = cbs->reason == XmCR_DEFAULT_ACTION ? RowDefaultReason : RowSelectReason;
    // A click on the selected row would deselect it; the row stays chosen,
    // as the procedure is told.
    if (reason == RowSelectReason && cbs->selected_item_count == 0)
        XmListSelectPos(rec->List, cbs->item_position, False);
    rec->Selected = row;
    RowRequest req{reason, row, nullptr, 0};
    Notify(rec, &req);
}

// A multiple-selection list hands the toolkit's own callback struct straight to the procedure.
void OnListData(Widget, XtPointer client, XtPointer call) {
    Notify(static_cast<ControlRecord*>(client), call);
}

// A multiple-selection list's procedure hears of a selection made by the
// program as of the user's: the toolkit's record with every selected item.
void NotifyMultiple(ControlRecord* rec, int position) {
    // XmListGetSelectedPos allocates the positions array, which is freed once the procedure
    // returns, so the procedure must not keep the pointer. With nothing selected, count is 0.
    XmListCallbackStruct cbs{};
    cbs.reason = XmCR_MULTIPLE_SELECT;
    cbs.item_position = position;
    int* positions = nullptr;
    int count = 0;
    XmListGetSelectedPos(rec->List, &positions, &count);
    cbs.selected_item_positions = positions;
    cbs.selected_item_count = count;
    Notify(rec, &cbs);
    XtFree(reinterpret_cast<char*>(positions));
}

// A multiple-selection list (Mode 1) takes row as a 0-based item index and adds it to the
// selection without clearing the others. A row list first clears its selection, so an out-of-range
// row leaves nothing selected. It then scrolls only when the row is outside the window, and
// selects the row's position inside the window.
void SelectRow(ControlRecord* rec, int row, bool notify) {
    if (rec->Mode == 1) {
        int items = 0;
        XtVaGetValues(rec->List, XmNitemCount, &items, nullptr);
        if (row < 0 || row >= items) return;
        if (!XmListPosSelected(rec->List, row + 1)) XmListSelectPos(rec->List, row + 1, False);
        if (notify) NotifyMultiple(rec, row + 1);
        return;
    }
    XmListDeselectAllItems(rec->List);
    rec->Selected = -1;
    if (row < 0 || row >= rec->Rows.Count) return;
    const int first = RowFirstToShow(rec->Rows, row);
    if (first != rec->Rows.First) {
        rec->Rows.First = first;
        FetchRows(rec);
        // FetchRows ran the procedure, which may have destroyed the dialog.
        if (!IsLiveRecord(rec)) return;
    }
    rec->Selected = row;
    XmListSelectPos(rec->List, row - rec->Rows.First + 1, False);
    if (!notify) return;
    RowRequest req{RowSelectReason, row, nullptr, 0};
    Notify(rec, &req);
}

// ---- Radio buttons and toggles ------------------------------------------------------

void SetToggleWidget(ControlRecord* rec, int on) {
    // Passes notify False to the toolkit, so no valueChanged callback runs and setting a button
    // from code cannot loop back into OnRadioCallback or OnToggle.
    rec->State = on;
    XmToggleButtonSetState(rec->Outer, on ? True : False, False);
}

// A radio group is a chain of ids linked by PreviousRadio and NextRadio. This button is forced on,
// even if the click just turned it off, and every button reached in both directions is turned off.
// Each walk stops at id 0, at a missing or non-radio record, or after TemplateMaxControls steps,
// so a cycle in the links cannot hang it.
void SwitchRadioOn(ControlRecord* rec, void* call) {
    SetToggleWidget(rec, 1);
    Widget dialog = rec->Dialog;
    int guard = TemplateMaxControls;
    for (int id = rec->PreviousRadio; id != 0 && guard-- > 0;) {
        ControlRecord* other = KindRecord(dialog, id, KindRadio);
        if (!other) break;
        SetToggleWidget(other, 0);
        id = other->PreviousRadio;
    }
    guard = TemplateMaxControls;
    for (int id = rec->NextRadio; id != 0 && guard-- > 0;) {
        ControlRecord* other = KindRecord(dialog, id, KindRadio);
        if (!other) break;
        SetToggleWidget(other, 0);
        id = other->NextRadio;
    }
    // call is the toolkit's struct after a click and nullptr after SetRadioChoice.
    Notify(rec, call);
}

void OnRadioCallback(Widget, XtPointer client, XtPointer call) {
    SwitchRadioOn(static_cast<ControlRecord*>(client), call);
}

// State mirrors the toolkit's new value; a null struct counts as off.
void OnToggle(Widget, XtPointer client, XtPointer call) {
    auto* rec = static_cast<ControlRecord*>(client);
    auto* cbs = static_cast<XmToggleButtonCallbackStruct*>(call);
    rec->State = cbs && cbs->set ? 1 : 0;
    Notify(rec, call);
}

// ---- Drawing area -------------------------------------------------------------------

void OnDrawEvent(Widget, XtPointer client, XtPointer call) {
    Notify(static_cast<ControlRecord*>(client), call);
}

// The bars' changes are handed on with DrawVerticalBarId or DrawHorizontalBarId, so the procedure
// can tell them from the area's own events.
void OnDrawVBar(Widget, XtPointer client, XtPointer call) {
    NotifyAs(static_cast<ControlRecord*>(client), DrawVerticalBarId, call);
}

void OnDrawHBar(Widget, XtPointer client, XtPointer call) {
    NotifyAs(static_cast<ControlRecord*>(client), DrawHorizontalBarId, call);
}

// color is a palette index; a null widget or an index outside 0..PaletteSize-1 is ignored.
void SetForeground(Widget w, int color) {
    if (!w || color < 0 || color >= PaletteSize) return;
    XtVaSetValues(w, XmNforeground, g_PalettePixels[color], nullptr);
}

}  // namespace

// ---- Builders -----------------------------------------------------------------------

Widget BuildSpinField(Widget form, ControlRecord* rec) {
    // With no spec for the id, nothing is built and nullptr is returned. Otherwise it builds one
    // unmanaged form: the label at the left, the text field after it, and the two arrows stacked
    // at the right edge.
    const SpinSpec* spec = FindSpinSpec(rec->Id);
    if (!spec) return nullptr;
    rec->Spin = {spec->Minimum, spec->Maximum, spec->Step, spec->Minimum, 0};
    // width is in characters. The field holds at most that many, and it is one column wider than
    // that.
    const int width = SpinTextWidth(rec->Id, spec->Maximum);
    Widget inner = XtVaCreateWidget("form", xmFormWidgetClass, form, XmNuserData, rec, nullptr);
    rec->Outer = inner;
    rec->Label = MakeLabel(inner, rec, spec->Label);
    XtVaSetValues(rec->Label, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_FORM, nullptr);
    rec->Text = XtVaCreateManagedWidget("editfield", xmTextFieldWidgetClass, inner, XmNmaxLength,
                                        width, XmNcolumns, width + 1, XmNcursorPositionVisible,
                                        False, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                                        XmATTACH_FORM, XmNleftAttachment, XmATTACH_WIDGET,
                                        XmNleftWidget, rec->Label, XmNuserData, rec, nullptr);
    // Each arrow half as high as the field, one above the other at its right.
    XtWidgetGeometry size{};
    // Uses the field's preferred height to size the arrows. Example: height 30 gives two 15-pixel
    // arrows; a height of 2 or less gives 1.
    XtQueryGeometry(rec->Text, nullptr, &size);
    const Dimension half = static_cast<Dimension>(size.height > 2 ? size.height / 2 : 1);
    rec->Up = XtVaCreateManagedWidget("uparrow", xmArrowButtonWidgetClass, inner, XmNarrowDirection,
                                      XmARROW_UP, XmNwidth, kArrowWidth, XmNheight, half,
                                      XmNtraversalOn, False, XmNtopAttachment, XmATTACH_FORM,
                                      XmNrightAttachment, XmATTACH_FORM, XmNuserData, rec, nullptr);
    rec->Down = XtVaCreateManagedWidget("downarrow", xmArrowButtonWidgetClass, inner,
                                        XmNarrowDirection, XmARROW_DOWN, XmNwidth, kArrowWidth,
                                        XmNheight, half, XmNtraversalOn, False, XmNbottomAttachment,
                                        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                        XmNuserData, rec, nullptr);
    // The field's right edge meets the up arrow. The down arrow has the same width and is attached
    // to the right, so the two arrows line up as one column.
    XtVaSetValues(rec->Text, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, rec->Up, nullptr);
    // Overriding keeps the text field's default bindings and adds only the spin keys.
    XtOverrideTranslations(rec->Text, SharedTranslations(kSpinKeys, g_spinTranslations));
    HookRecord(rec, rec->Text, XmNmodifyVerifyCallback, OnSpinVerify);
    for (Widget arrow : {rec->Up, rec->Down}) {
        HookRecord(rec, arrow, XmNarmCallback, OnSpinArm);
        HookRecord(rec, arrow, XmNactivateCallback, OnSpinActivate);
        HookRecord(rec, arrow, XmNdisarmCallback, OnSpinDisarm);
    }
    // The procedure hears of the first value while the dialog is built.
    SetSpin(rec, spec->Value);
    return inner;
}

// A spec Mode of 1 makes a multiple-selection list; any other value makes a row list (Mode 0),
// which holds only its visible window of rows. The visible count is at least 1.
Widget BuildList(Widget form, ControlRecord* rec) {
    const ListSpec* spec = FindListSpec(rec->Id);
    if (!spec) return nullptr;
    rec->Mode = spec->Mode == 1 ? 1 : 0;
    const int visible = spec->VisibleRows > 0 ? spec->VisibleRows : 1;
    rec->Rows = {visible, 0, 0};
    Widget inner = XtVaCreateWidget("form", xmFormWidgetClass, form, XmNresizePolicy, XmRESIZE_ANY,
                                    XmNuserData, rec, nullptr);
    rec->Outer = inner;
    rec->Label = MakeLabel(inner, rec, spec->Label);
    XtVaSetValues(rec->Label, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                  nullptr);
    // A multiple-selection list holds every item itself inside a scrolled window with as-needed
    // bars. All five selection callbacks are passed to the procedure unchanged.
    if (rec->Mode == 1) {
        rec->Scrolled =
            XtVaCreateManagedWidget("scrollw", xmScrolledWindowWidgetClass, inner,
                                    XmNscrollingPolicy, XmAPPLICATION_DEFINED, XmNvisualPolicy,
                                    XmVARIABLE, XmNscrollBarDisplayPolicy, XmSTATIC,
                                    XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, rec->Label,
                                    XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                    XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNuserData,
                                    rec, nullptr);
        rec->List = XtVaCreateManagedWidget("list", xmListWidgetClass, rec->Scrolled,
                                            XmNvisibleItemCount, visible, XmNselectionPolicy,
                                            XmMULTIPLE_SELECT, XmNscrollBarDisplayPolicy,
                                            XmAS_NEEDED, XmNuserData, rec, nullptr);
        for (const char* list :
             {XmNsingleSelectionCallback, XmNmultipleSelectionCallback,
              XmNextendedSelectionCallback, XmNbrowseSelectionCallback, XmNdefaultActionCallback})
            HookRecord(rec, rec->List, list, OnListData);
        return inner;
    }
    // The row list scrolls by itself: a list inside a scrolled window would
    // take the window's bar over, so the list and its bar share a plain form.
    rec->Scrolled = XtVaCreateManagedWidget("scrollw", xmFormWidgetClass, inner, XmNtopAttachment,
                                            XmATTACH_WIDGET, XmNtopWidget, rec->Label,
                                            XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                            XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                                            XmNuserData, rec, nullptr);
    // In a row list, the bar stands for the whole row count while the list shows only the visible
    // rows; FetchRows keeps the two in step.
    rec->VBar = XtVaCreateManagedWidget("scrollb", xmScrollBarWidgetClass, rec->Scrolled,
                                        XmNorientation, XmVERTICAL, XmNtopAttachment, XmATTACH_FORM,
                                        XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment,
                                        XmATTACH_FORM, XmNuserData, rec, nullptr);
    rec->List = XtVaCreateManagedWidget("list", xmListWidgetClass, rec->Scrolled,
                                        XmNvisibleItemCount, visible, XmNselectionPolicy,
                                        XmSINGLE_SELECT, XmNtopAttachment, XmATTACH_FORM,
                                        XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                                        XmATTACH_FORM, XmNrightAttachment, XmATTACH_WIDGET,
                                        XmNrightWidget, rec->VBar, XmNuserData, rec, nullptr);
    // Sets the bar's first range, while no rows have been fetched yet.
    SetRowBar(rec);
    HookRecord(rec, rec->List, XmNsingleSelectionCallback, OnRowSelect);
    HookRecord(rec, rec->List, XmNdefaultActionCallback, OnRowSelect);
    HookRecord(rec, rec->VBar, XmNvalueChangedCallback, OnRowScroll);
    HookRecord(rec, rec->VBar, XmNdragCallback, OnRowScroll);
    return inner;
}

// The one-of-many indicator here is not inside a radio box, so the group's exclusivity comes only
// from SwitchRadioOn. A missing spec gives an empty label.
Widget BuildRadio(Widget form, ControlRecord* rec) {
    const ButtonSpec* spec = FindRadioSpec(rec->Id);
    XmString s = MakeString(spec ? spec->Label : "");
    Widget w = XtVaCreateWidget("rbutton", xmToggleButtonWidgetClass, form, XmNlabelString, s,
                                XmNindicatorType, XmONE_OF_MANY, XmNnavigationType, XmTAB_GROUP,
                                XmNset, False, XmNvisibleWhenOff, True, XmNuserData, rec, nullptr);
    XmStringFree(s);
    rec->Outer = w;
    HookRecord(rec, w, XmNvalueChangedCallback, OnRadioCallback);
    return w;
}

// Builds a check-style toggle whose State is kept by OnToggle; a missing spec gives an empty
// label.
Widget BuildToggle(Widget form, ControlRecord* rec) {
    const ButtonSpec* spec = FindToggleSpec(rec->Id);
    XmString s = MakeString(spec ? spec->Label : "");
    Widget w = XtVaCreateWidget("togglebox", xmToggleButtonWidgetClass, form, XmNlabelString, s,
                                XmNindicatorType, XmN_OF_MANY, XmNnavigationType, XmTAB_GROUP,
                                XmNset, False, XmNuserData, rec, nullptr);
    XmStringFree(s);
    rec->Outer = w;
    HookRecord(rec, w, XmNvalueChangedCallback, OnToggle);
    return w;
}

// A label above an application-defined scrolled window that holds the drawing area; a missing spec
// gives an empty label.
Widget BuildDrawingArea(Widget form, ControlRecord* rec, int dialogId) {
    const DrawingAreaSpec* spec = FindDrawingAreaSpec(rec->Id);
    Widget inner = XtVaCreateWidget("form", xmFormWidgetClass, form, XmNresizePolicy, XmRESIZE_NONE,
                                    XmNuserData, rec, nullptr);
    rec->Outer = inner;
    rec->Label = MakeLabel(inner, rec, spec ? spec->Label : "");
    XtVaSetValues(rec->Label, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                  nullptr);
    rec->Scrolled =
        XtVaCreateManagedWidget("scrollw", xmScrolledWindowWidgetClass, inner, XmNscrollingPolicy,
                                XmAPPLICATION_DEFINED, XmNvisualPolicy, XmVARIABLE,
                                XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, rec->Label,
                                XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                XmNbottomAttachment, XmATTACH_FORM, XmNuserData, rec, nullptr);
    // For id 3760 no bars are made here, and HBar and VBar go to XmScrolledWindowSetAreas as they
    // stand.
    if (rec->Id != 3760) {
        rec->VBar = XtVaCreateManagedWidget("drawSBv", xmScrollBarWidgetClass, rec->Scrolled,
                                            XmNorientation, XmVERTICAL, XmNuserData, rec, nullptr);
        rec->HBar = XtVaCreateManagedWidget("drawSBh", xmScrollBarWidgetClass, rec->Scrolled,
                                            XmNorientation, XmHORIZONTAL, XmNuserData, rec,
                                            nullptr);
    }
    // The area's size comes from the tables at the control's offset from the dialog id. Entries
    // that are 0 or less, or offsets outside 0..DrawingAreaSlots-1, keep 100x100. Example: dialog
    // 500 and control 503 use slot 3.
    const int slot = rec->Id - dialogId;
    Dimension width = 100, height = 100;
    if (slot >= 0 && slot < DrawingAreaSlots) {
        if (g_DrawingAreaWidths[slot] > 0)
            width = static_cast<Dimension>(g_DrawingAreaWidths[slot]);
        if (g_DrawingAreaHeights[slot] > 0)
            height = static_cast<Dimension>(g_DrawingAreaHeights[slot]);
    }
    // The parsed table is given at creation and replaces the area's default translations.
    rec->Draw = XtVaCreateManagedWidget("drawarea", xmDrawingAreaWidgetClass, rec->Scrolled,
                                        XmNwidth, width, XmNheight, height, XmNtranslations,
                                        SharedTranslations(kDrawingKeys, g_drawingTranslations),
                                        XmNuserData, rec, nullptr);
    XmScrolledWindowSetAreas(rec->Scrolled, rec->HBar, rec->VBar, rec->Draw);
    HookRecord(rec, rec->Draw, XmNinputCallback, OnDrawEvent);
    HookRecord(rec, rec->Draw, XmNexposeCallback, OnDrawEvent);
    // Bars are hooked only when they were made.
    if (rec->VBar) HookRecord(rec, rec->VBar, XmNvalueChangedCallback, OnDrawVBar);
    if (rec->HBar) HookRecord(rec, rec->HBar, XmNvalueChangedCallback, OnDrawHBar);
    return inner;
}

// Clears Timer after removing it, so a second call removes nothing.
void StopRecordTimers(ControlRecord* rec) {
    if (rec->Timer) XtRemoveTimeOut(rec->Timer);
    rec->Timer = 0;
}

// Registers the SpinArrowKey action that kSpinKeys names; it must run before a spin field takes
// keys. The table is static, so it outlives this call.
void InitDialogKit() {
    static XtActionsRec actions[] = {
        {const_cast<char*>("SpinArrowKey"), OnSpinArrowKey},
    };
    XtAppAddActions(g_App, actions, XtNumber(actions));
}

// ---- Drawing areas ----------------------------------------------------------------

Widget GetDrawingArea(Widget dialog, int id) {
    // Each of these getters gives nullptr when the id is not a drawing area.
    ControlRecord* rec = KindRecord(dialog, id, KindDrawingArea);
    return rec ? rec->Draw : nullptr;
}

Widget GetHorizontalScrollBar(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindDrawingArea);
    return rec ? rec->HBar : nullptr;
}

Widget GetVerticalScrollBar(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindDrawingArea);
    return rec ? rec->VBar : nullptr;
}

// ---- Lists ------------------------------------------------------------------------

Widget GetListWidget(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    return rec ? rec->List : nullptr;
}

// Only row lists. A negative count becomes 0, and an unchanged count does nothing, not even a
// refetch. Otherwise the first row is adjusted for the new count, the rows are fetched again, and
// the old selection is restored silently if it still exists. Example: row 7 selected and the count
// cut to 5 leaves nothing selected.
void SetListCount(Widget dialog, int id, int count) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec || rec->Mode != 0) return;
    if (count < 0) count = 0;
    const int selected = rec->Selected;
    if (count == rec->Rows.Count) return;
    rec->Rows.First = RowFirstForCount(rec->Rows, count);
    rec->Rows.Count = count;
    rec->Selected = -1;
    FetchRows(rec);
    if (!IsLiveRecord(rec)) return;
    // With notify false, the procedure is not told of a selection it did not make.
    if (selected >= 0 && selected < count) SelectRow(rec, selected, false);
}

// Unlike SetListCount, this tells the procedure of the selection.
void SelectListRow(Widget dialog, int id, int row) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (rec) SelectRow(rec, row, true);
}

// A row list gives its stored row. A multiple-selection list gives its first selected item as a
// 0-based row, or -1.
int GetListSelection(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec) return -1;
    if (rec->Mode == 0) return rec->Selected;
    int* positions = nullptr;
    int count = 0;
    int row = -1;
    if (XmListGetSelectedPos(rec->List, &positions, &count) && count > 0) row = positions[0] - 1;
    XtFree(reinterpret_cast<char*>(positions));
    return row;
}

// A multiple-selection list always gives 0.
int GetFirstVisibleRow(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    return rec && rec->Mode == 0 ? rec->Rows.First : 0;
}

// Moves the window only; the selection is kept and is reselected by FetchRows when it is shown.
void ScrollListToRow(Widget dialog, int id, int row) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec || rec->Mode != 0) return;
    rec->Rows.First = RowFirstForScroll(rec->Rows, row);
    FetchRows(rec);
}

// Asks the procedure again for one row's text. A row list ignores rows outside its visible window
// and converts the row to a window position. A multiple-selection list uses row+1 and ignores
// positions past its last item.
void RefreshListRow(Widget dialog, int id, int row) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec || row < 0) return;
    int position = row + 1;
    if (rec->Mode == 0) {
        if (row < rec->Rows.First || row >= rec->Rows.First + RowsShown(rec->Rows)) return;
        position = row - rec->Rows.First + 1;
    } else {
        int items = 0;
        XtVaGetValues(rec->List, XmNitemCount, &items, nullptr);
        if (position > items) return;
    }
    char text[RowTextSize];
    // The text is fetched before the selection is read, because the procedure may destroy the
    // dialog.
    if (!FetchRowText(rec, row, text, sizeof text)) return;
    // The selection is read before the item is replaced and reapplied after, so a refresh leaves
    // the selection as it was.
    const bool selected = rec->Mode == 0 ? rec->Selected == row
                                         : XmListPosSelected(rec->List, position) == True;
    XmString item = MakeString(text);
    XmListReplaceItemsPos(rec->List, &item, 1, position);
    XmStringFree(item);
    if (selected) XmListSelectPos(rec->List, position, False);
}

// Only multiple-selection lists. Every item is deleted first. A count of 0 leaves the list empty
// with its visible item count unchanged. If the dialog goes away mid-fetch, it returns without a
// fit.
void SetListVisibleRows(Widget dialog, int id, int count) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec || rec->Mode != 1) return;
    XmListDeleteAllItems(rec->List);
    if (count < 0) count = 0;
    if (count > 0) XtVaSetValues(rec->List, XmNvisibleItemCount, count, nullptr);
    char text[RowTextSize];
    for (int row = 0; row < count; ++row) {
        if (!FetchRowText(rec, row, text, sizeof text)) return;
        XmString item = MakeString(text);
        XmListAddItemUnselected(rec->List, item, 0);
        XmStringFree(item);
    }
    ScheduleFit(dialog);
}

// Selects each unselected item, then notifies once with the last position. An empty list notifies
// with position 0.
void SelectAllListRows(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec || rec->Mode != 1) return;
    int items = 0;
    XtVaGetValues(rec->List, XmNitemCount, &items, nullptr);
    for (int k = 1; k <= items; ++k)
        if (!XmListPosSelected(rec->List, k)) XmListSelectPos(rec->List, k, False);
    NotifyMultiple(rec, items);
}

// Works on both list modes and does not notify.
void DeselectAllListRows(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec) return;
    XmListDeselectAllItems(rec->List);
    rec->Selected = -1;
}

// The return value is the full count, even when capacity is smaller than count. The written
// positions are 1-based item numbers, in the toolkit's order.
int GetSelectedRowCount(Widget dialog, int id, int* positions, int capacity) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec) return -1;
    int* selected = nullptr;
    int count = 0;
    if (!XmListGetSelectedPos(rec->List, &selected, &count) || count <= 0) {
        XtFree(reinterpret_cast<char*>(selected));
        return -1;
    }
    for (int k = 0; positions && k < count && k < capacity; ++k) positions[k] = selected[k];
    XtFree(reinterpret_cast<char*>(selected));
    return count;
}

// Only multiple-selection lists; a row past the last item is ignored.
void SetListRowSelected(Widget dialog, int id, int row) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec || rec->Mode != 1) return;
    if (row < 0) {
        XmListDeselectAllItems(rec->List);
        return;
    }
    int items = 0;
    XtVaGetValues(rec->List, XmNitemCount, &items, nullptr);
    if (row < items && !XmListPosSelected(rec->List, row + 1))
        XmListSelectPos(rec->List, row + 1, False);
}

// Only a changed text is set and triggers a refit. The string read back from the label is a copy,
// and is freed.
void SetListLabel(Widget dialog, int id, const char* text) {
    ControlRecord* rec = KindRecord(dialog, id, KindList);
    if (!rec || !rec->Label) return;
    XmString s = MakeString(text);
    XmString old = nullptr;
    XtVaGetValues(rec->Label, XmNlabelString, &old, nullptr);
    if (!old || !XmStringCompare(old, s)) {
        XtVaSetValues(rec->Label, XmNlabelString, s, nullptr);
        ScheduleFit(dialog);
    }
    if (old) XmStringFree(old);
    XmStringFree(s);
}

// Only text-field records; other kinds are ignored.
void SetTextFieldColor(Widget dialog, int id, int color) {
    ControlRecord* rec = KindRecord(dialog, id, KindTextField);
    if (rec) SetForeground(rec->Text, color);
}

// ---- Radio buttons and toggles ------------------------------------------------------

void SetRadioChoice(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindRadio);
    if (rec) SwitchRadioOn(rec, nullptr);
}

// Walks NextRadio from firstId, counting places from 1, and reads each widget's state rather than
// State. Example: the third button on gives 3. A broken chain or no button on gives 0.
int GetRadioChoice(Widget dialog, int firstId) {
    int place = 1;
    int guard = TemplateMaxControls;
    for (int id = firstId; id != 0 && guard-- > 0; ++place) {
        ControlRecord* rec = KindRecord(dialog, id, KindRadio);
        if (!rec) return 0;
        if (XmToggleButtonGetState(rec->Outer)) return place;
        id = rec->NextRadio;
    }
    return 0;
}

// No notification; State and the widget change together.
void SetToggleState(Widget dialog, int id, bool on) {
    ControlRecord* rec = KindRecord(dialog, id, KindToggle);
    if (rec) SetToggleWidget(rec, on ? 1 : 0);
}

int GetToggleState(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindToggle);
    return rec && XmToggleButtonGetState(rec->Outer) ? 1 : 0;
}

// ---- Any control ------------------------------------------------------------------

void SetSensitiveTree(Widget widget, bool on) {
    if (!widget) return;
    XtSetSensitive(widget, on ? True : False);
    if (!XtIsComposite(widget)) return;
    WidgetList children = nullptr;
    Cardinal n = 0;
    XtVaGetValues(widget, XmNchildren, &children, XmNnumChildren, &n, nullptr);
    for (Cardinal k = 0; k < n; ++k) SetSensitiveTree(children[k], on);
}

// Any kind of control; the whole outer widget tree is enabled or disabled.
void EnableControl(Widget dialog, int id) {
    ControlRecord* rec = RecordOf(dialog, id);
    if (rec) SetSensitiveTree(rec->Outer, true);
}

void DisableControl(Widget dialog, int id) {
    ControlRecord* rec = RecordOf(dialog, id);
    if (rec) SetSensitiveTree(rec->Outer, false);
}

// Unmanages the outer widget, so the form's layout no longer holds its place.
void HideControl(Widget dialog, int id) {
    ControlRecord* rec = RecordOf(dialog, id);
    if (rec && rec->Outer) XtUnmanageChild(rec->Outer);
}

// ---- Spin fields ------------------------------------------------------------------

void SetSpinValue(Widget dialog, int id, int32_t value) {
    // Clamped, shown and notified through SetSpin.
    ControlRecord* rec = KindRecord(dialog, id, KindSpin);
    if (rec) SetSpin(rec, value);
}

// Gives the stored value, which SetSpinText can leave different from the text shown.
int32_t GetSpinValue(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindSpin);
    return rec ? rec->Spin.Value : 0;
}

// Shown through the same verify gate as SetSpin; no notification.
void SetSpinText(Widget dialog, int id, const char* text) {
    ControlRecord* rec = KindRecord(dialog, id, KindSpin);
    if (rec) ShowSpinText(rec, text ? text : "");
}

// The new limits are only stored; the current value and text wait for the next step or set.
void SetSpinRange(Widget dialog, int id, int32_t minimum, int32_t maximum, int32_t step) {
    ControlRecord* rec = KindRecord(dialog, id, KindSpin);
    if (!rec) return;
    rec->Spin.Minimum = minimum;
    rec->Spin.Maximum = maximum;
    rec->Spin.Step = step;
}

// The spin's text-field widget, or nullptr for an id that is not a spin field.
Widget GetSpinTextWidget(Widget dialog, int id) {
    ControlRecord* rec = KindRecord(dialog, id, KindSpin);
    return rec ? rec->Text : nullptr;
}

void SetSpinTextColor(Widget dialog, int id, int color) {
    ControlRecord* rec = KindRecord(dialog, id, KindSpin);
    if (rec) SetForeground(rec->Text, color);
}

}  // namespace kvx
