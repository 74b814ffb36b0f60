// The toolkit side of the dialog templates: builds the controls, attaches
// them by the template's codes and keeps one record per control.

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "xconsole/framework/console_state.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

constexpr int kRealTextSize = 80;
constexpr long kDialogMagic = 0x4b564458;  // tells a template dialog from a box

}  // namespace

struct ControlRecord {
    int Id = 0;
    int Kind = 0;
    DialogProc Procedure = nullptr;
    Widget Dialog = nullptr;
    Widget Outer = nullptr;
    Widget Text = nullptr;
    bool Hidden = false;
    bool InEdit = false;
    int MaxLength = 0;
    char Real[kRealTextSize] = {};
};

namespace {

struct WorkingCopy {
    long Magic = kDialogMagic;
    DialogTemplate Template{};
    DialogProc Procedure = nullptr;
    int Count = 0;
    int CancelId = 0;
    ControlRecord* Records[TemplateMaxControls] = {};
};

WorkingCopy* CopyOf(Widget dialog) {
    if (!dialog) return nullptr;
    XtPointer data = nullptr;
    XtVaGetValues(dialog, XmNuserData, &data, nullptr);
    auto* copy = static_cast<WorkingCopy*>(data);
    return copy && copy->Magic == kDialogMagic ? copy : nullptr;
}

ControlRecord* RecordOf(Widget dialog, int id) {
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy) return nullptr;
    for (int i = 0; i < copy->Count; ++i)
        if (copy->Records[i] && copy->Records[i]->Id == id) return copy->Records[i];
    return nullptr;
}

// The procedure may take the dialog down: nothing of the record is used
// after the call.
void Notify(ControlRecord* rec, void* call) {
    DialogProc proc = rec->Procedure;
    Widget dialog = rec->Dialog;
    const int id = rec->Id;
    if (proc) proc(dialog, id, call);
}

void OnButton(Widget, XtPointer client, XtPointer call) {
    Notify(static_cast<ControlRecord*>(client), call);
}

void OnTextField(Widget, XtPointer client, XtPointer call) {
    Notify(static_cast<ControlRecord*>(client), call);
}

// A hidden field: the real text follows every edit (typing, paste, a
// replaced selection); the field itself only ever holds '*'.
void OnHiddenVerify(Widget, XtPointer client, XtPointer call) {
    auto* rec = static_cast<ControlRecord*>(client);
    auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(call);
    if (!cbs || rec->InEdit) return;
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
    const size_t after = ApplyHiddenEdit(rec->Real, sizeof rec->Real,
                                         static_cast<size_t>(rec->MaxLength), start, end, inserted,
                                         n);
    // What was taken of the insert.
    const size_t kept = before - removed;
    const size_t taken = after > kept ? after - kept : 0;
    if (cbs->text && cbs->text->ptr) {
        for (size_t i = 0; i < taken && i < n; ++i) cbs->text->ptr[i] = '*';
        cbs->text->length = static_cast<int>(taken);
    }
}

Widget BuildButton(Widget form, ControlRecord* rec) {
    const ButtonSpec* spec = FindButtonSpec(rec->Id);
    XmString s = XmStringCreateLocalized(const_cast<char*>(spec ? spec->Label : ""));
    Widget w = XtVaCreateWidget("button", xmPushButtonWidgetClass, form, XmNlabelString, s,
                                XmNuserData, rec, nullptr);
    XmStringFree(s);
    XtAddCallback(w, XmNactivateCallback, OnButton, rec);
    return w;
}

Widget BuildLabel(Widget form, ControlRecord* rec) {
    const LabelSpec* spec = FindLabelSpec(rec->Id);
    XmString s = XmStringCreateLtoR(const_cast<char*>(spec ? spec->Text : ""),
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    Widget w = XtVaCreateWidget("label", xmLabelWidgetClass, form, XmNlabelString, s, XmNalignment,
                                XmALIGNMENT_BEGINNING, XmNuserData, rec, nullptr);
    XmStringFree(s);
    return w;
}

Widget BuildTextField(Widget form, ControlRecord* rec) {
    const TextFieldSpec* spec = FindTextFieldSpec(rec->Id);
    if (!spec) return nullptr;
    rec->Hidden = spec->Shown == 0;
    rec->MaxLength = spec->MaxLength < kRealTextSize - 1 ? spec->MaxLength : kRealTextSize - 1;
    Widget inner = XtVaCreateWidget("form", xmFormWidgetClass, form, XmNuserData, rec, nullptr);
    Widget label = nullptr;
    if (spec->Label && std::strlen(spec->Label) > 1) {
        XmString s = XmStringCreateLocalized(const_cast<char*>(spec->Label));
        label = XtVaCreateManagedWidget("label", xmLabelWidgetClass, inner, XmNlabelString, s,
                                        XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment,
                                        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
        XmStringFree(s);
    }
    Widget text = XtVaCreateManagedWidget("editfield", xmTextFieldWidgetClass, inner, XmNmaxLength,
                                          rec->MaxLength, XmNcursorPositionVisible, True,
                                          XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
                                          XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                                          XmNuserData, rec, nullptr);
    if (spec->Columns > 0) {
        XtVaSetValues(text, XmNcolumns, spec->Columns, nullptr);
        if (label)
            XtVaSetValues(text, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, label, nullptr);
    } else {
        XtVaSetValues(text, XmNleftAttachment, label ? XmATTACH_WIDGET : XmATTACH_FORM,
                      XmNleftWidget, label, nullptr);
    }
    rec->Text = text;
    if (rec->Hidden) XtAddCallback(text, XmNmodifyVerifyCallback, OnHiddenVerify, rec);
    XtAddCallback(text, XmNvalueChangedCallback, OnTextField, rec);
    XtAddCallback(text, XmNfocusCallback, OnTextField, rec);
    XtAddCallback(text, XmNlosingFocusCallback, OnTextField, rec);
    return inner;
}

void Attach(Widget w, const WorkingCopy& copy, int32_t code, const char* attachment,
            const char* widgetRes, const char* positionRes) {
    const Attachment a = DecodeAttachment(code);
    switch (a.Kind) {
        case AttachNone: break;
        case AttachForm: XtVaSetValues(w, attachment, XmATTACH_FORM, nullptr); break;
        case AttachWidget:
        case AttachOpposite: {
            if (a.Value < 1 || a.Value > copy.Count) break;
            ControlRecord* other = copy.Records[a.Value - 1];
            Widget target = other ? other->Outer : nullptr;
            if (!target || target == w) break;
            const int kind = a.Kind == AttachWidget ? XmATTACH_WIDGET : XmATTACH_OPPOSITE_WIDGET;
            XtVaSetValues(w, attachment, kind, widgetRes, target, nullptr);
            break;
        }
        case AttachPosition:
            XtVaSetValues(w, attachment, XmATTACH_POSITION, positionRes, a.Value, nullptr);
            break;
    }
}

// A window-manager close acts as the dialog's Cancel button.
void OnDialogClose(Widget, XtPointer client, XtPointer) {
    Widget dialog = static_cast<Widget>(client);
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy || copy->CancelId == 0) return;
    ControlRecord* rec = RecordOf(dialog, copy->CancelId);
    if (rec) Notify(rec, nullptr);
}

}  // namespace

Widget CreateDialog(int dialogId, DialogProc procedure) {
    const DialogTemplate* t = FindTemplate(dialogId);
    if (!t) return nullptr;
    SetBusyCursor(g_MainShell);
    auto* copy = new (std::nothrow) WorkingCopy;
    if (!copy) {
        ClearBusyCursor(g_MainShell);
        return nullptr;
    }
    copy->Template = *t;
    copy->Procedure = procedure;
    copy->Count = TemplateControlCount(*t);

    Arg args[2];
    XtSetArg(args[0], XmNsaveUnder, True);
    Widget form = XmCreateFormDialog(g_MainShell, const_cast<char*>(t->Title), args, 1);
    Widget shell = XtParent(form);
    XtVaSetValues(shell, XmNtitle, t->Title, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    const bool fixed = dialogId == 3000 || dialogId == 3750 || dialogId == 3800 || dialogId == 4200;
    XtVaSetValues(form, XmNuserData, copy, XmNhorizontalSpacing, FormSpacing, XmNverticalSpacing,
                  FormSpacing, XmNfractionBase, FormFractionBase, XmNdialogStyle,
                  XmDIALOG_FULL_APPLICATION_MODAL, XmNnoResize, fixed ? True : False,
                  XmNresizePolicy, fixed ? XmRESIZE_NONE : XmRESIZE_ANY, nullptr);
    XtAddCallback(form, XmNhelpCallback, OnHelp,
                  reinterpret_cast<XtPointer>(static_cast<long>(dialogId)));
    Atom close = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, close, OnDialogClose, form);

    for (int i = 0; i < copy->Count; ++i) {
        const ControlEntry& e = copy->Template.Controls[i];
        if (e.Kind == KindHSeparator || e.Kind == KindVSeparator) {
            Widget sep = XtVaCreateWidget("separator", xmSeparatorWidgetClass, form,
                                          XmNseparatorType, XmSHADOW_ETCHED_IN, XmNorientation,
                                          e.Kind == KindHSeparator ? XmHORIZONTAL : XmVERTICAL,
                                          XmNleftOffset, 0, XmNrightOffset, 0, nullptr);
            auto* rec = new (std::nothrow) ControlRecord;
            if (rec) {
                rec->Id = e.Id;
                rec->Kind = e.Kind;
                rec->Outer = sep;
            }
            copy->Records[i] = rec;
            continue;
        }
        auto* rec = new (std::nothrow) ControlRecord;
        if (!rec) continue;
        rec->Id = e.Id;
        rec->Kind = e.Kind;
        rec->Procedure = procedure;
        rec->Dialog = form;
        switch (e.Kind) {
            case KindButton:
                rec->Outer = BuildButton(form, rec);
                if (i == 0) XtVaSetValues(form, XmNdefaultButton, rec->Outer, nullptr);
                if (const ButtonSpec* b = FindButtonSpec(e.Id))
                    if (std::strcmp(b->Label, "Cancel") == 0) {
                        copy->CancelId = e.Id;
                        XtVaSetValues(form, XmNcancelButton, rec->Outer, nullptr);
                    }
                break;
            case KindLabel: rec->Outer = BuildLabel(form, rec); break;
            case KindTextField: rec->Outer = BuildTextField(form, rec); break;
            default: break;  // kinds the console's dialogs do not use yet
        }
        copy->Records[i] = rec;
    }
    for (int i = 0; i < copy->Count; ++i) {
        ControlRecord* rec = copy->Records[i];
        if (!rec || !rec->Outer) continue;
        const ControlEntry& e = copy->Template.Controls[i];
        Attach(rec->Outer, *copy, e.Top, XmNtopAttachment, XmNtopWidget, XmNtopPosition);
        Attach(rec->Outer, *copy, e.Left, XmNleftAttachment, XmNleftWidget, XmNleftPosition);
        Attach(rec->Outer, *copy, e.Bottom, XmNbottomAttachment, XmNbottomWidget,
               XmNbottomPosition);
        Attach(rec->Outer, *copy, e.Right, XmNrightAttachment, XmNrightWidget, XmNrightPosition);
    }
    for (int i = 0; i < copy->Count; ++i)
        if (copy->Records[i] && copy->Records[i]->Outer) XtManageChild(copy->Records[i]->Outer);
    XtManageChild(form);
    XmProcessTraversal(form, XmTRAVERSE_CURRENT);
    XmProcessTraversal(form, XmTRAVERSE_NEXT_TAB_GROUP);
    ClearBusyCursor(g_MainShell);
    Trace("dialog-open %d", dialogId);
    return form;
}

void ReleaseDialogRecords(Widget dialog) {
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy) return;
    Trace("dialog-close %d", copy->Template.Id);
    copy->Procedure = nullptr;
    for (int i = 0; i < copy->Count; ++i) {
        ControlRecord* rec = copy->Records[i];
        if (!rec) continue;
        rec->Procedure = nullptr;
        WipeBytes(rec->Real, sizeof rec->Real);
        // A destroy inside a callback waits for the dispatch to end; the
        // events before it must not reach a freed record.
        if (rec->Text)
            for (const char* list : {XmNmodifyVerifyCallback, XmNvalueChangedCallback,
                                     XmNfocusCallback, XmNlosingFocusCallback})
                XtRemoveAllCallbacks(rec->Text, list);
        if (rec->Kind == KindButton && rec->Outer)
            XtRemoveAllCallbacks(rec->Outer, XmNactivateCallback);
        if (rec->Text) XtVaSetValues(rec->Text, XmNuserData, nullptr, nullptr);
        if (rec->Outer) XtVaSetValues(rec->Outer, XmNuserData, nullptr, nullptr);
        delete rec;
        copy->Records[i] = nullptr;
    }
    XtVaSetValues(dialog, XmNuserData, nullptr, nullptr);
    // Destroying the widgets (in DestroyDialog) runs no more callbacks of
    // ours, so the records can go now.
    copy->Magic = 0;
    delete copy;
}

Widget FindControlWidget(Widget dialog, int controlId) {
    ControlRecord* rec = RecordOf(dialog, controlId);
    return rec ? rec->Outer : nullptr;
}

int GetFieldText(Widget dialog, int controlId, char* out, unsigned size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    ControlRecord* rec = RecordOf(dialog, controlId);
    if (!rec || !rec->Text) return -1;
    if (rec->Hidden) {
        size_t n = strnlen(rec->Real, sizeof rec->Real - 1);
        if (n > size - 1) n = size - 1;
        std::memcpy(out, rec->Real, n);
        out[n] = '\0';
        return 0;
    }
    char* shown = XmTextFieldGetString(rec->Text);
    if (!shown) return 0;
    size_t n = strnlen(shown, size - 1);
    std::memcpy(out, shown, n);
    out[n] = '\0';
    XtFree(shown);
    return 0;
}

void SetFieldText(Widget dialog, int controlId, const char* text, int number) {
    ControlRecord* rec = RecordOf(dialog, controlId);
    if (!rec || !rec->Text) return;
    char digits[16];
    if (!text) {
        std::snprintf(digits, sizeof digits, "%i", number);
        text = digits;
    }
    if (!rec->Hidden) {
        XmTextFieldSetString(rec->Text, const_cast<char*>(text));
        return;
    }
    WipeBytes(rec->Real, sizeof rec->Real);
    size_t n = ApplyHiddenEdit(rec->Real, sizeof rec->Real, static_cast<size_t>(rec->MaxLength), 0,
                               0, text, strnlen(text, sizeof rec->Real));
    char stars[kRealTextSize];
    std::memset(stars, '*', n);
    stars[n] = '\0';
    rec->InEdit = true;
    XmTextFieldSetString(rec->Text, stars);
    rec->InEdit = false;
}

void SetLabelText(Widget dialog, int controlId, const char* text) {
    ControlRecord* rec = RecordOf(dialog, controlId);
    if (!rec || !rec->Outer || rec->Kind != KindLabel) return;
    XmString s = XmStringCreateLtoR(const_cast<char*>(text ? text : ""),
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    XtVaSetValues(rec->Outer, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// ---- Console access code --------------------------------------------------------

namespace {

Widget g_accessDialog = nullptr;
bool g_accessCancelled = false;

void AccessCodeDialogProc(Widget dialog, int id, void*) {
    if (id == 2602) {
        char code[kRealTextSize];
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
    if (g_accessDialog) return;
    g_accessCancelled = false;
    Widget dialog = CreateDialog(2600, AccessCodeDialogProc);
    if (!dialog) return;
    g_accessDialog = dialog;
    char code[kRealTextSize];
    CopyConsoleCode(code, sizeof code);
    SetFieldText(dialog, 2601, code);
    WipeBytes(code, sizeof code);
    while (g_accessDialog) WaitAndPump(-1, 100);
    DestroyDialog(dialog);
    Trace("access-code %s", g_accessCancelled ? "cancelled" : "stored");
    // Reconnecting to the network after a new code comes with node selection.
    (void)reconnect;
}

}  // namespace kvx
