// The toolkit side of the dialog templates: builds the controls, attaches
// them by the template's codes and keeps one record per control.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "common/shown_text.h"
#include "xconsole/dialogs/select_node.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

// After x_console.h: it brings the toolkit headers.
#include "xconsole/framework/dialog_records.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// Builds dialogs from a copied template: every control entry is built, then its edges are attached
// by the template's codes, then it is managed, so later entries can be attachment targets for
// earlier ones. Each form carries its WorkingCopy as user data, and each control widget carries
// its ControlRecord. Both are checked against the live lists below before use, so a stale or
// foreign pointer reads as null. Toolkit callbacks reach the dialog procedure through Notify.
// ReleaseDialogRecords undoes the hooks, timers and records before the copy is deleted. Hidden
// text fields keep their real text in the record while the widget shows only '*'.
std::vector<ControlRecord*> g_liveRecords;
// Every WorkingCopy between CreateDialog and ReleaseDialogRecords; CopyOf trusts a form's user
// data only if it is listed here.
std::vector<WorkingCopy*> g_liveCopies;

// A null pointer is never held, so callers need not test for null first.
template <typename T>
bool Holds(const std::vector<T*>& v, const void* p) {
    return p && std::find(v.begin(), v.end(), p) != v.end();
}

// Removes the first equal pointer only; absent pointers are ignored.
template <typename T>
void Forget(std::vector<T*>& v, const T* p) {
    auto it = std::find(v.begin(), v.end(), p);
    if (it != v.end()) v.erase(it);
}

// Registers the record as live before any widget can carry it, so RecordOfWidget and Notify accept
// it at once; a null copy leaves it with no procedure.
ControlRecord* NewRecord(int id, int kind, WorkingCopy* copy, Widget form) {
    auto* rec = new (std::nothrow) ControlRecord;
    if (!rec) return nullptr;
    rec->Id = id;
    rec->Kind = kind;
    rec->Procedure = copy ? copy->Procedure : nullptr;
    rec->Dialog = form;
    g_liveRecords.push_back(rec);
    return rec;
}

// The procedure goes first, so nothing stopped or removed below can still reach the dialog.
// Callbacks come off using the recorded widget, list and proc, and user data is cleared on every
// part widget so none still points at freed memory.
void FreeRecord(ControlRecord* rec) {
    rec->Procedure = nullptr;
    StopRecordTimers(rec);
    for (int i = 0; i < rec->CallbackCount; ++i) {
        const RecordCallback& c = rec->Callbacks[i];
        if (c.W) XtRemoveCallback(c.W, c.List, c.Proc, rec);
    }
    rec->CallbackCount = 0;
    for (Widget w : {rec->Outer, rec->Label, rec->Text, rec->Up, rec->Down, rec->Scrolled,
                     rec->List, rec->VBar, rec->HBar, rec->Draw})
        if (w) XtVaSetValues(w, XmNuserData, nullptr, nullptr);
    WipeBytes(rec->Real, sizeof rec->Real);
    Forget(g_liveRecords, rec);
    delete rec;
}

// Forwards the toolkit's call data as it is; the procedure tells the cases apart by it.
void OnButton(Widget, XtPointer client, XtPointer call) {
    Notify(static_cast<ControlRecord*>(client), call);
}

void OnTextField(Widget, XtPointer client, XtPointer call) {
    Notify(static_cast<ControlRecord*>(client), call);
}

// A hidden field: the real text follows every edit (typing, paste, a
// replaced selection); the field itself only ever holds '*'.
void OnHiddenVerify(Widget, XtPointer client, XtPointer call) {
    // InEdit is set only while SetFieldText writes its stars, so that write does not change the
    // real text.
    auto* rec = static_cast<ControlRecord*>(client);
    auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(call);
    if (!cbs || rec->InEdit) return;
    // Negative positions count as 0, so a bad callback struct cannot index before the buffer.
    const size_t start = cbs->startPos < 0 ? 0 : static_cast<size_t>(cbs->startPos);
    const size_t end = cbs->endPos < 0 ? 0 : static_cast<size_t>(cbs->endPos);
    const char* inserted = nullptr;
    size_t n = 0;
    if (cbs->text && cbs->text->ptr && cbs->text->length > 0) {
        inserted = cbs->text->ptr;
        n = static_cast<size_t>(cbs->text->length);
    }
    const size_t before = strnlen(rec->Real, sizeof rec->Real);
    // The same clamping as the edit itself, to know how much of the insert it took.
    const size_t s0 = start < before ? start : before;
    size_t e0 = end < before ? end : before;
    if (e0 < s0) e0 = s0;
    const size_t removed = e0 - s0;
    // ApplyHiddenEdit's result is used as the new real length. Example: real "abcd", positions
    // 1..3 replaced by "XYZ". That gives s0 1, e0 3, removed 2 and kept 2. If the result is 4,
    // taken is 2, so only "**" goes into the field.
    const size_t after = ApplyHiddenEdit(rec->Real, sizeof rec->Real,
                                         static_cast<size_t>(rec->MaxLength), start, end, inserted,
                                         n);
    // What was taken of the insert.
    const size_t kept = before - removed;
    const size_t taken = after > kept ? after - kept : 0;
    // Shortening length drops the part of the insert the real text refused, so the field's stars
    // always match the real length.
    if (cbs->text && cbs->text->ptr) {
        for (size_t i = 0; i < taken && i < n; ++i) cbs->text->ptr[i] = '*';
        cbs->text->length = static_cast<int>(taken);
    }
}

// A missing spec yields a button with an empty label rather than no button.
Widget BuildButton(Widget form, ControlRecord* rec) {
    const ButtonSpec* spec = FindButtonSpec(rec->Id);
    XmString s = XmStringCreateLocalized(const_cast<char*>(spec ? spec->Label : ""));
    Widget w = XtVaCreateWidget("button", xmPushButtonWidgetClass, form, XmNlabelString, s,
                                XmNrecomputeSize, True, XmNuserData, rec, nullptr);
    XmStringFree(s);
    rec->Outer = w;
    // Activation reaches the procedure with the push button's call data.
    HookRecord(rec, w, XmNactivateCallback, OnButton);
    return w;
}

// The text goes through XmStringCreateLtoR, so a newline in it breaks the label into lines.
Widget BuildLabel(Widget form, ControlRecord* rec) {
    const LabelSpec* spec = FindLabelSpec(rec->Id);
    XmString s = XmStringCreateLtoR(const_cast<char*>(spec ? spec->Text : ""),
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    Widget w = XtVaCreateWidget("label", xmLabelWidgetClass, form, XmNlabelString, s, XmNalignment,
                                XmALIGNMENT_BEGINNING, XmNuserData, rec, nullptr);
    XmStringFree(s);
    rec->Outer = w;
    return w;
}

// The record's Outer is an inner form holding an optional label and the field. The dialog attaches
// that form, not the field, by the template's codes.
Widget BuildTextField(Widget form, ControlRecord* rec) {
    const TextFieldSpec* spec = FindTextFieldSpec(rec->Id);
    if (!spec) return nullptr;
    rec->Hidden = spec->Shown == 0;
    // The length is clamped to RealTextSize - 1 so the real text always keeps room for its
    // terminator; a negative spec value becomes 0.
    int max = spec->MaxLength < RealTextSize - 1 ? spec->MaxLength : RealTextSize - 1;
    rec->MaxLength = max > 0 ? max : 0;
    Widget inner = XtVaCreateWidget("form", xmFormWidgetClass, form, XmNuserData, rec, nullptr);
    rec->Outer = inner;
    Widget label = nullptr;
    // A label of one character or less is skipped, and the field then takes the form's left edge.
    if (spec->Label && std::strlen(spec->Label) > 1) {
        XmString s = XmStringCreateLocalized(const_cast<char*>(spec->Label));
        label = XtVaCreateManagedWidget("label", xmLabelWidgetClass, inner, XmNlabelString, s,
                                        XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment,
                                        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                                        XmNuserData, rec, nullptr);
        XmStringFree(s);
        rec->Label = label;
    }
    Widget text = XtVaCreateManagedWidget("editfield", xmTextFieldWidgetClass, inner, XmNmaxLength,
                                          rec->MaxLength, XmNcursorPositionVisible, True,
                                          XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
                                          XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                                          XmNuserData, rec, nullptr);
    // With Columns set, the field keeps that width from the right edge, and a label only puts a
    // left limit on it. Without Columns, it stretches from the label or form edge to the right.
    if (spec->Columns > 0) {
        XtVaSetValues(text, XmNcolumns, spec->Columns, nullptr);
        if (label)
            XtVaSetValues(text, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, label, nullptr);
    } else {
        XtVaSetValues(text, XmNleftAttachment, label ? XmATTACH_WIDGET : XmATTACH_FORM,
                      XmNleftWidget, label, nullptr);
    }
    rec->Text = text;
    // The verify hook goes on before the others, so a hidden field's text is already stars when
    // valueChanged fires.
    if (rec->Hidden) HookRecord(rec, text, XmNmodifyVerifyCallback, OnHiddenVerify);
    HookRecord(rec, text, XmNvalueChangedCallback, OnTextField);
    HookRecord(rec, text, XmNfocusCallback, OnTextField);
    HookRecord(rec, text, XmNlosingFocusCallback, OnTextField);
    return inner;
}

// The four offsets are 0, so the line runs right up to whatever it is attached to.
Widget BuildSeparator(Widget form, int kind) {
    return XtVaCreateWidget("separator", xmSeparatorWidgetClass, form, XmNseparatorType,
                            XmSHADOW_ETCHED_IN, XmNorientation,
                            kind == KindHSeparator ? XmHORIZONTAL : XmVERTICAL, XmNleftOffset, 0,
                            XmNrightOffset, 0, XmNtopOffset, 0, XmNbottomOffset, 0, nullptr);
}

// Builds the control of template entry i; its record goes into the copy.
Widget BuildEntry(Widget form, WorkingCopy* copy, int i) {
    // Controls[i] and Records[i] share the index i, and attachment codes count these entries from
    // 1.
    const ControlEntry& e = copy->Template.Controls[i];
    if (e.Kind == KindHSeparator || e.Kind == KindVSeparator) {
        // No record: only the attachments need its widget.
        Widget sep = BuildSeparator(form, e.Kind);
        // The record has no procedure and no dialog, so it never notifies and RecordOf skips it,
        // but Attach can still use its Outer.
        ControlRecord* rec = NewRecord(e.Id, e.Kind, nullptr, nullptr);
        if (rec) rec->Outer = sep;
        copy->Records[i] = rec;
        return sep;
    }
    // Kinds outside the range get neither a record nor a widget.
    if (e.Kind < KindButton || e.Kind > KindDrawingArea) return nullptr;
    ControlRecord* rec = NewRecord(e.Id, e.Kind, copy, form);
    if (!rec) return nullptr;
    copy->Records[i] = rec;
    Widget w = nullptr;
    switch (e.Kind) {
        case KindButton: w = BuildButton(form, rec); break;
        case KindLabel: w = BuildLabel(form, rec); break;
        case KindTextField: w = BuildTextField(form, rec); break;
        case KindSpin: w = BuildSpinField(form, rec); break;
        case KindList: w = BuildList(form, rec); break;
        case KindRadio:
            // Neighbour links are filled before BuildRadio, which may use them.
            RadioLinks(copy->Template, i, &rec->PreviousRadio, &rec->NextRadio);
            w = BuildRadio(form, rec);
            break;
        case KindToggle: w = BuildToggle(form, rec); break;
        case KindDrawingArea: w = BuildDrawingArea(form, rec, copy->Template.Id); break;
        default: break;
    }
    // A builder that fails leaves Outer null; the attach and manage passes then skip the entry,
    // but its record stays in the copy.
    rec->Outer = w;
    return w;
}

// Builds only the first matching entry not yet built, so calling it twice for one id builds the
// entry once.
Widget BuildById(Widget form, int controlId, int kind) {
    WorkingCopy* copy = CopyOf(form);
    if (!copy) return nullptr;
    for (int i = 0; i < copy->Count; ++i)
        if (copy->Template.Controls[i].Id == controlId && copy->Template.Controls[i].Kind == kind &&
            !copy->Records[i])
            return BuildEntry(form, copy, i);
    return nullptr;
}

void Attach(Widget w, const WorkingCopy& copy, int32_t code, const char* attachment,
            const char* widgetRes, const char* positionRes, const char* offsetRes) {
    // Value is a 1-based entry index for the widget kinds and a position out of the form's
    // fraction base for AttachPosition.
    const Attachment a = DecodeAttachment(code);
    switch (a.Kind) {
        case AttachNone: break;
        case AttachForm: XtVaSetValues(w, attachment, XmATTACH_FORM, nullptr); break;
        case AttachWidget:
        case AttachOpposite: {
            // An index outside 1..Count, an entry not yet built, or one pointing at the widget
            // itself leaves that edge unattached.
            if (a.Value < 1 || a.Value > copy.Count) break;
            ControlRecord* other = copy.Records[a.Value - 1];
            Widget target = other ? other->Outer : nullptr;
            if (!target || target == w) break;
            if (a.Kind == AttachWidget) {
                XtVaSetValues(w, attachment, XmATTACH_WIDGET, widgetRes, target, nullptr);
            } else {
                // Aligned: the same edge, no spacing between.
                XtVaSetValues(w, attachment, XmATTACH_OPPOSITE_WIDGET, widgetRes, target, offsetRes,
                              0, nullptr);
            }
            break;
        }
        case AttachPosition:
            XtVaSetValues(w, attachment, XmATTACH_POSITION, positionRes, a.Value, nullptr);
            break;
    }
}

// A window-manager close acts as the dialog's Cancel button.
void OnDialogClose(Widget, XtPointer client, XtPointer) {
    // The client data is the form passed when the protocol callback was added.
    Widget dialog = static_cast<Widget>(client);
    WorkingCopy* copy = CopyOf(dialog);
    // A dialog that has no button ranked by CancelRank ignores the close.
    if (!copy || copy->CancelId == 0) return;
    // A button the dialog holds insensitive (a group shutdown's Exit until
    // every row is final) cannot be pressed by a close either.
    Widget button = FindControlWidget(dialog, copy->CancelId);
    if (button && !XtIsSensitive(button)) return;
    ControlRecord* rec = RecordOf(dialog, copy->CancelId);
    // The procedure gets null call data, which tells it apart from a real press.
    if (rec) Notify(rec, nullptr);
}

// The button a window-manager close and Escape stand for: "Cancel" (2),
// or in a dialog without one the button that ends it (1); else 0.
int CancelRank(int id) {
    // The strict comparison in CreateDialog makes the first button of the top rank win. Example:
    // buttons "Close" then "Cancel" give Cancel (rank 2). Two "Done" buttons give the first of
    // them.
    const ButtonSpec* b = FindButtonSpec(id);
    if (!b || !b->Label) return 0;
    if (std::strcmp(b->Label, "Cancel") == 0) return 2;
    for (const char* label : {"Close", "Stop Build", "Done", "Exit"})
        if (std::strcmp(b->Label, label) == 0) return 1;
    return 0;
}

// What a dialog's opener filled in is in place: the dialog is fitted to
// it and shown.
void ShowDialogNow(Widget form) {
    WorkingCopy* copy = CopyOf(form);
    // ShowPending makes the show happen once, whether the timer or ShowPendingDialogs gets there
    // first.
    if (!copy || !copy->ShowPending) return;
    copy->ShowPending = false;
    // The zero-delay timer is dropped when the show comes early, so it cannot fire on the form
    // later.
    if (copy->ShowTimer) XtRemoveTimeOut(copy->ShowTimer);
    copy->ShowTimer = 0;
    ShowFitted(form);
    // Moving to the next tab group after the current one puts the focus on the dialog's first
    // field or button group.
    XmProcessTraversal(form, XmTRAVERSE_CURRENT);
    XmProcessTraversal(form, XmTRAVERSE_NEXT_TAB_GROUP);
    Dimension width = 0, height = 0;
    XtVaGetValues(form, XmNwidth, &width, XmNheight, &height, nullptr);
    Trace("dialog-shown %d %dx%d", copy->Template.Id, width, height);
    // A window manager may map it at another size.
    ScheduleFit(form);
}

void OnShowTimer(XtPointer client, XtIntervalId*) {
    Widget form = static_cast<Widget>(client);
    WorkingCopy* copy = CopyOf(form);
    if (!copy) return;
    // ShowDialogNow would otherwise remove an id the toolkit has already spent.
    copy->ShowTimer = 0;  // fired: not to be removed again
    ShowDialogNow(form);
}

// Searches depth-first from the last child to the first. A child whose record has the id is
// returned before its own children are searched.
Widget FindByRecord(Widget w, int id) {
    if (!w || !XtIsComposite(w)) return nullptr;
    WidgetList children = nullptr;
    Cardinal n = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &n, nullptr);
    for (Cardinal k = n; k > 0; --k) {
        Widget child = children[k - 1];
        ControlRecord* rec = RecordOfWidget(child);
        if (rec && rec->Id == id) return child;
        if (Widget found = FindByRecord(child, id)) return found;
    }
    return nullptr;
}

}  // namespace

// Only a form's user data is a copy; a control's user data is a record, which Holds rejects here.
WorkingCopy* CopyOf(Widget dialog) {
    if (!dialog) return nullptr;
    XtPointer data = nullptr;
    XtVaGetValues(dialog, XmNuserData, &data, nullptr);
    return Holds(g_liveCopies, data) ? static_cast<WorkingCopy*>(data) : nullptr;
}

ControlRecord* RecordOf(Widget dialog, int id) {
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy || id == 0) return nullptr;
    // Records with no dialog (separators) never match, so an id shared with a separator finds the
    // real control.
    for (int i = 0; i < copy->Count; ++i)
        if (copy->Records[i] && copy->Records[i]->Id == id && copy->Records[i]->Dialog)
            return copy->Records[i];
    return nullptr;
}

bool IsLiveRecord(const ControlRecord* rec) { return Holds(g_liveRecords, rec); }

// Returns null once FreeRecord has cleared the user data or forgotten the record.
ControlRecord* RecordOfWidget(Widget w) {
    if (!w) return nullptr;
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, nullptr);
    return Holds(g_liveRecords, data) ? static_cast<ControlRecord*>(data) : nullptr;
}

// The procedure may take the dialog down: nothing of the record is used
// after the call.
void Notify(ControlRecord* rec, void* call) {
    if (!rec) return;
    NotifyAs(rec, rec->Id, call);
}

void NotifyAs(ControlRecord* rec, int asId, void* call) {
    // The procedure and dialog are read into locals before the call, because the call may free the
    // record.
    if (!IsLiveRecord(rec)) return;
    DialogProc proc = rec->Procedure;
    Widget dialog = rec->Dialog;
    if (proc) proc(dialog, asId, call);
}

void HookRecord(ControlRecord* rec, Widget w, const char* list, XtCallbackProc proc) {
    // Past RecordCallbackMax a hook is silently not added, since FreeRecord could not remove it.
    if (!rec || !w || rec->CallbackCount >= RecordCallbackMax) return;
    XtAddCallback(w, list, proc, rec);
    rec->Callbacks[rec->CallbackCount++] = {w, list, proc};
}

Widget CreateButtonControl(Widget form, int id) { return BuildById(form, id, KindButton); }
Widget CreateListControl(Widget form, int id) { return BuildById(form, id, KindList); }
Widget CreateSpinField(Widget form, int id) { return BuildById(form, id, KindSpin); }
// Builds a bare separator with no record, so it cannot be an attachment target.
Widget CreateSeparatorControl(Widget form, int kind) {
    if (kind != KindHSeparator && kind != KindVSeparator) return nullptr;
    return BuildSeparator(form, kind);
}
Widget CreateTextFieldControl(Widget form, int id) { return BuildById(form, id, KindTextField); }
Widget CreateLabelControl(Widget form, int id) { return BuildById(form, id, KindLabel); }
Widget CreateRadioControl(Widget form, int id) { return BuildById(form, id, KindRadio); }
Widget CreateToggleControl(Widget form, int id) { return BuildById(form, id, KindToggle); }
Widget CreateDrawingAreaControl(Widget form, int id) {
    return BuildById(form, id, KindDrawingArea);
}

// Leaves the copy unshown; ShowPendingDialogs then passes it over.
void CancelShow(WorkingCopy* copy) {
    if (!copy) return;
    if (copy->ShowTimer) XtRemoveTimeOut(copy->ShowTimer);
    copy->ShowTimer = 0;
    copy->ShowPending = false;
}

void ShowPendingDialogs() {
    // Showing one may notify its procedure (a field taking the focus), which
    // may take a dialog down: a copy of the list, each checked still live.
    const std::vector<WorkingCopy*> copies = g_liveCopies;
    for (WorkingCopy* copy : copies)
        if (Holds(g_liveCopies, copy) && copy->ShowPending) ShowDialogNow(copy->Form);
}

// Control flow: pending dialogs are shown, the template is copied, and the form is created. Then
// come three passes over the entries (build, attach, manage), realize, and a show deferred to a
// zero-delay timer.
Widget CreateDialog(int dialogId, DialogProc procedure) {
    DialogTemplate* t = CopyTemplate(dialogId);
    if (!t) return nullptr;
    // One built before this one goes under it.
    ShowPendingDialogs();
    SetBusyCursor(g_MainShell);
    auto* copy = new (std::nothrow) WorkingCopy;
    if (!copy) {
        FreeTemplate(t);
        ClearBusyCursor(g_MainShell);
        return nullptr;
    }
    copy->Template = *t;
    // The template is freed right after being copied by value into the WorkingCopy.
    FreeTemplate(t);
    copy->Procedure = procedure;
    copy->Count = TemplateControlCount(copy->Template);
    // Listed before any control exists, so CopyOf works for builders and callbacks from here on.
    g_liveCopies.push_back(copy);
    const char* title = copy->Template.Title;

    Arg args[2];
    XtSetArg(args[0], XmNsaveUnder, True);
    // A button press must not take the dialog down by itself: its procedure
    // decides (a zoom or an export leaves the dialog open).
    XtSetArg(args[1], XmNautoUnmanage, False);
    Widget form = XmCreateFormDialog(g_MainShell, const_cast<char*>(title), args, 2);
    Widget shell = XtParent(form);
    // XmDO_NOTHING leaves a window close to OnDialogClose alone, instead of the shell unmapping or
    // destroying itself.
    XtVaSetValues(shell, XmNtitle, title, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    // These dialog ids keep the size their layout gives them; all others resize with their
    // contents.
    const bool fixed = dialogId == 3000 || dialogId == 3750 || dialogId == 3800 || dialogId == 4200;
    XtVaSetValues(form, XmNuserData, copy, XmNhorizontalSpacing, FormSpacing, XmNverticalSpacing,
                  FormSpacing, XmNfractionBase, FormFractionBase, XmNdialogStyle,
                  XmDIALOG_FULL_APPLICATION_MODAL, XmNresizePolicy,
                  fixed ? XmRESIZE_NONE : XmRESIZE_ANY, nullptr);
    WidenToTitleWhenMapped(form);
    XtAddCallback(form, XmNhelpCallback, OnHelp,
                  reinterpret_cast<XtPointer>(static_cast<long>(dialogId)));
    Atom close = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, close, OnDialogClose, form);

    int cancelRank = 0;
    for (int i = 0; i < copy->Count; ++i) {
        Widget w = BuildEntry(form, copy, i);
        if (!w) continue;
        const ControlEntry& e = copy->Template.Controls[i];
        if (e.Kind != KindButton) continue;
        // Only when entry 0 is itself a button does it become the form's default button.
        if (i == 0) XtVaSetValues(form, XmNdefaultButton, w, nullptr);
        const int rank = CancelRank(e.Id);
        if (rank > cancelRank) {
            cancelRank = rank;
            copy->CancelId = e.Id;
            XtVaSetValues(form, XmNcancelButton, w, nullptr);
        }
    }
    // Attachments run only after every entry exists, so an entry can be attached to one that comes
    // later in the template.
    for (int i = 0; i < copy->Count; ++i) {
        ControlRecord* rec = copy->Records[i];
        if (!rec || !rec->Outer) continue;
        const ControlEntry& e = copy->Template.Controls[i];
        Attach(rec->Outer, *copy, e.Top, XmNtopAttachment, XmNtopWidget, XmNtopPosition,
               XmNtopOffset);
        Attach(rec->Outer, *copy, e.Left, XmNleftAttachment, XmNleftWidget, XmNleftPosition,
               XmNleftOffset);
        Attach(rec->Outer, *copy, e.Bottom, XmNbottomAttachment, XmNbottomWidget, XmNbottomPosition,
               XmNbottomOffset);
        Attach(rec->Outer, *copy, e.Right, XmNrightAttachment, XmNrightWidget, XmNrightPosition,
               XmNrightOffset);
    }
    // Managing after attaching lets the form lay everything out once, with all constraints set.
    for (int i = 0; i < copy->Count; ++i)
        if (copy->Records[i] && copy->Records[i]->Outer) XtManageChild(copy->Records[i]->Outer);
    copy->Fixed = fixed;
    // Realized now: its opener may draw into it or set its cursor.
    XtRealizeWidget(form);
    ClearBusyCursor(g_MainShell);
    NoteDialogOpen(form);
    // Its opener fills it before it waits, and its wait pumps events: shown
    // then, fitted to what it holds. Growing it once shown would race the
    // window manager mapping it, and a lost race leaves a control squeezed
    // or the console waiting seconds for an answer.
    copy->Form = form;
    copy->ShowPending = true;
    // A zero-delay timer fires once the event loop runs, so the opener's fills come first;
    // ShowPendingDialogs or the next CreateDialog may show it sooner.
    copy->ShowTimer = XtAppAddTimeOut(g_App, 0, OnShowTimer, form);
    Trace("dialog-open %d", dialogId);
    return form;
}

void ReleaseDialogRecords(Widget dialog) {
    // Called before the copy check, so the open-dialog bookkeeping is updated even for a form
    // without a live copy.
    NoteDialogClosed(dialog);
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy) return;
    Trace("dialog-close %d", copy->Template.Id);
    // Fit and show timers are stopped first, because both look the form up and would run on a
    // released copy.
    CancelFit(copy);
    CancelShow(copy);
    copy->Procedure = nullptr;
    for (int i = 0; i < copy->Count; ++i) {
        if (copy->Records[i]) FreeRecord(copy->Records[i]);
        copy->Records[i] = nullptr;
    }
    // With user data cleared and the copy forgotten, CopyOf on this form returns null from now on.
    XtVaSetValues(dialog, XmNuserData, nullptr, nullptr);
    Forget(g_liveCopies, copy);
    delete copy;
}

ControlRecord* GetControl(Widget dialog, int controlId) { return RecordOf(dialog, controlId); }

Widget FindControlWidget(Widget widget, int controlId) {
    // Id 0 would otherwise match widgets whose record has id 0, such as a separator built with
    // that id.
    if (controlId == 0) return nullptr;
    return FindByRecord(widget, controlId);
}

Widget FindControlWidgetByName(Widget widget, const char* name) {
    if (!widget || !name || !*name || !XtIsComposite(widget)) return nullptr;
    char path[64];
    // The leading '*' lets XtNameToWidget match a descendant at any depth; names of 63 or more
    // characters do not fit and give null.
    const int n = std::snprintf(path, sizeof path, "*%s", name);
    if (n <= 0 || n >= static_cast<int>(sizeof path)) return nullptr;
    return XtNameToWidget(widget, path);
}

int GetFieldText(Widget dialog, int controlId, char* out, unsigned size) {
    // Returns -1 for a bad buffer or a control that is not a built text field, and 0 otherwise;
    // out is emptied first either way.
    if (!out || size == 0) return -1;
    out[0] = '\0';
    ControlRecord* rec = RecordOf(dialog, controlId);
    if (!rec || rec->Kind != KindTextField || !rec->Text) return -1;
    if (rec->Hidden) {
        // The copy is cut to size - 1 bytes, so a small buffer gets a prefix that is still
        // terminated.
        size_t n = strnlen(rec->Real, sizeof rec->Real - 1);
        if (n > size - 1) n = size - 1;
        std::memcpy(out, rec->Real, n);
        out[n] = '\0';
        return 0;
    }
    char* shown = XmTextFieldGetString(rec->Text);
    // A null string from the field counts as success, with out left empty.
    if (!shown) return 0;
    size_t n = strnlen(shown, size - 1);
    std::memcpy(out, shown, n);
    out[n] = '\0';
    XtFree(shown);
    return 0;
}

int GetFieldNumber(Widget dialog, int controlId) {
    char text[RealTextSize];
    // A failed read and an empty field both give 0.
    if (GetFieldText(dialog, controlId, text, sizeof text) != 0) return 0;
    const long v = std::strtol(text, nullptr, 10);
    WipeBytes(text, sizeof text);
    // Values beyond int range are clamped. Example: "99999999999" comes back as INT_MAX where long
    // is wider than int.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

void SetFieldText(Widget dialog, int controlId, const char* text, int number) {
    ControlRecord* rec = RecordOf(dialog, controlId);
    if (!rec || rec->Kind != KindTextField || !rec->Text) return;
    char digits[16];
    // With no text, the number is shown in decimal; -42 sets the field to "-42".
    if (!text) {
        std::snprintf(digits, sizeof digits, "%i", number);
        text = digits;
    }
    if (!rec->Hidden) {
        std::string shown = text;
        // Only the shown copy is made showable; the caller's text is left as it is.
        MakeShowable(shown.data());
        XmTextFieldSetString(rec->Text, shown.data());
        return;
    }
    // The old real text is wiped, then the new text is applied as an insert at 0, held to
    // MaxLength like typing.
    WipeBytes(rec->Real, sizeof rec->Real);
    size_t n = ApplyHiddenEdit(rec->Real, sizeof rec->Real, static_cast<size_t>(rec->MaxLength), 0,
                               0, text, strnlen(text, sizeof rec->Real));
    char stars[RealTextSize];
    std::memset(stars, '*', n);
    stars[n] = '\0';
    // InEdit makes OnHiddenVerify leave the real text alone while the stars go in.
    rec->InEdit = true;
    XmTextFieldSetString(rec->Text, stars);
    rec->InEdit = false;
}

void SetLabelText(Widget dialog, int controlId, const char* text) {
    ControlRecord* rec = RecordOf(dialog, controlId);
    if (!rec || !rec->Outer || rec->Kind != KindLabel) return;
    std::string shown = text ? text : "";
    MakeShowable(shown.data(), true);
    XmString s = XmStringCreateLtoR(shown.data(), const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    XmString old = nullptr;
    XtVaGetValues(rec->Outer, XmNlabelString, &old, nullptr);
    // The label is set, and a fit scheduled, only when the text changed, so repeated equal updates
    // cause no resize.
    if (!old || !XmStringCompare(old, s)) {
        XtVaSetValues(rec->Outer, XmNlabelString, s, nullptr);
        ScheduleFit(dialog);
    }
    // The label string read back from Motif is a copy, so it is freed here as well.
    if (old) XmStringFree(old);
    XmStringFree(s);
}

// ---- Console access code --------------------------------------------------------

namespace {

// Non-null while the access-code dialog is open. The procedure clears it to end
// RunAccessCodeDialog's wait.
Widget g_accessDialog = nullptr;
bool g_accessCancelled = false;

void AccessCodeDialogProc(Widget dialog, int id, void*) {
    // Control 2602 stores field 2601's text and 2603 marks a cancel. Any other id, such as the
    // field's focus or change notices, leaves the dialog open.
    if (id == 2602) {
        char code[RealTextSize];
        GetFieldText(dialog, 2601, code, sizeof code);
        StoreConsoleCode(code);
        WipeBytes(code, sizeof code);
    } else if (id == 2603) {
        g_accessCancelled = true;
    } else {
        return;
    }
    // The waiting opener takes the dialog down once this callback is over.
    g_accessDialog = nullptr;
}

}  // namespace

void RunAccessCodeDialog(int reconnect) {
    // A second call while the dialog is open returns at once instead of stacking another dialog.
    if (g_accessDialog) return;
    g_accessCancelled = false;
    Widget dialog = CreateDialog(2600, AccessCodeDialogProc);
    if (!dialog) return;
    g_accessDialog = dialog;
    char code[RealTextSize];
    // The field starts with the stored code, and the local copy is wiped once it is set.
    CopyConsoleCode(code, sizeof code);
    SetFieldText(dialog, 2601, code);
    WipeBytes(code, sizeof code);
    while (g_accessDialog) WaitAndPump(-1, 100);
    DestroyDialog(dialog);
    Trace("access-code %s", g_accessCancelled ? "cancelled" : "stored");
    // A reconnect happens only when the caller asked for one, the code was stored rather than
    // cancelled, and the console is not stand-alone.
    if (reconnect && !g_accessCancelled && !g_Settings.StandAlone) ReconnectAfterNewCode();
}

// Open is true exactly when the dialog was created; the dialog's procedure is expected to clear it
// to end WaitModal.
Widget OpenModal(ModalDialog& m, int dialogId, DialogProc procedure) {
    m.Dialog = CreateDialog(dialogId, procedure);
    m.Open = m.Dialog != nullptr;
    return m.Dialog;
}

void WaitModal(ModalDialog& m) {
    while (m.Open) WaitAndPump(-1, 100);
    DestroyDialog(m.Dialog);
    m.Dialog = nullptr;
}

}  // namespace kvx
