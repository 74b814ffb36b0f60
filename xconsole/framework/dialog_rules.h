// The dialog engine's rules that need no display: templates and control
// tables, attachment codes, spin-field stepping, the row list's window over
// its rows, the hidden field's real text and radio groups. The toolkit side
// applies them to widgets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

enum ControlKind : int {
    KindButton = 1,
    KindList = 2,
    KindSpin = 3,
    KindHSeparator = 4,
    KindVSeparator = 5,
    KindTextField = 6,
    KindLabel = 7,
    KindRadio = 8,
    KindToggle = 9,
    KindDrawingArea = 10,
};

constexpr int SeparatorId = 9999;
constexpr int TemplateMaxControls = 40;
constexpr int FormFractionBase = 100;
constexpr int FormSpacing = 10;
#ifdef KVX_TEST_BUILD
// A test build's template with every kind of control.
constexpr int TestTemplateId = 9900;
#endif

struct ControlEntry {
    int32_t Id;
    int32_t Kind;
    int32_t Top, Left, Bottom, Right;
};

struct DialogTemplate {
    int32_t Id;
    const char* Title;
    ControlEntry Controls[TemplateMaxControls];  // ends at the first id 0
};

// Number of entries before the first id 0.
int TemplateControlCount(const DialogTemplate& t);

// The template of a dialog id, nullptr when the console has none built yet.
const DialogTemplate* FindTemplate(int id);

struct ButtonSpec {
    int32_t Id;
    const char* Label;
};
struct LabelSpec {
    int32_t Id;
    const char* Text;
};
struct TextFieldSpec {
    int32_t Id;
    const char* Label;
    int32_t MaxLength;
    int32_t Columns;  // 0: as wide as the control
    int32_t Shown;    // 0: hidden behind '*'
};
struct SpinSpec {
    int32_t Id;
    const char* Label;
    int32_t Minimum, Maximum, Step, Value;
};
struct ListSpec {
    int32_t Id;
    const char* Label;
    int32_t Mode;  // 0 row list, 1 multiple selection
    int16_t VisibleRows;
};

// Table look-ups by control id; nullptr when no table entry has the id.
const ButtonSpec* FindButtonSpec(int id);
const LabelSpec* FindLabelSpec(int id);
const TextFieldSpec* FindTextFieldSpec(int id);
const SpinSpec* FindSpinSpec(int id);
const ListSpec* FindListSpec(int id);
const ButtonSpec* FindRadioSpec(int id);
const ButtonSpec* FindToggleSpec(int id);

// What one side of a control is attached to.
enum AttachKind : int {
    AttachNone = 0,
    AttachForm = 1,      // the form's same side
    AttachWidget = 2,    // next to the control at Value (1-based position)
    AttachOpposite = 3,  // aligned with the same side of the control at Value
    AttachPosition = 4,  // at Value hundredths of the form
};

struct Attachment {
    AttachKind Kind;
    int Value;
};

Attachment DecodeAttachment(int32_t code);

// Previous and next radio ids of the entry at index i: the neighbouring
// entries' ids when they are radio buttons too, else 0.
void RadioLinks(const DialogTemplate& t, int i, int32_t* previous, int32_t* next);

// Characters of a spin field's text for control id with that maximum.
int SpinTextWidth(int id, int32_t maximum);

struct SpinState {
    int32_t Minimum, Maximum, Step, Value;
    int32_t Repeat;
};

int32_t ClampSpin(const SpinState& s, int64_t value);
// The amount of one step after `repeat` steps of a held arrow.
int64_t SpinStepAmount(int32_t repeat, int32_t step);
// One step up (down false) or down; returns the new value, which the caller
// stores through its SetSpinValue.
int32_t StepSpin(SpinState* s, bool down);

// A row list: the toolkit list shows Visible rows from First on.
struct RowWindow {
    int32_t Visible;
    int32_t Count;
    int32_t First;
};

// New first visible row for a new count.
int32_t RowFirstForCount(const RowWindow& w, int32_t count);
// First visible row when scrolled to `row`, keeping the last page full.
int32_t RowFirstForScroll(const RowWindow& w, int32_t row);
// First visible row that brings `row` into view.
int32_t RowFirstToShow(const RowWindow& w, int32_t row);
// Rows fetched for the window: min(count, visible).
int32_t RowsShown(const RowWindow& w);

// A hidden field's real text follows one edit of its shown text: the
// characters [start, end) are replaced by `inserted` (length n). The text
// stays within `cap` characters (and the buffer of `size` bytes, NUL
// terminated); the edit is cut to fit. Returns the real length afterwards.
size_t ApplyHiddenEdit(char* real, size_t size, size_t cap, size_t start, size_t end,
                       const char* inserted, size_t n);

// ---- What a dialog procedure receives -----------------------------------------

// A row list's call data: reason RowTextReason asks the procedure to write
// row `Row`'s text into Text (at most TextSize bytes with the NUL); the
// toolkit's reasons RowSelectReason and RowDefaultReason report a selected
// or double-clicked row (Text is nullptr then).
constexpr int RowTextReason = 20;
constexpr int RowSelectReason = 23;
constexpr int RowDefaultReason = 27;
// Room for the longest row the console writes (a node row or a log line).
constexpr int RowTextSize = 256;

struct RowRequest {
    int Reason;
    int Row;  // absolute: 0 is the first row of the whole list
    char* Text;
    int TextSize;
};

// A spin field passes its new value itself as the call data.
inline void* SpinCallData(int32_t value) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}
inline int32_t SpinCallValue(void* call) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(call));
}

// A drawing area's scroll bars notify with these as the control id.
constexpr int DrawVerticalBarId = 2;
constexpr int DrawHorizontalBarId = 3;

// Drawing-area sizes in pixels, indexed by control id minus dialog id; the
// opener of a dialog with drawing areas fills them before CreateDialog.
constexpr int DrawingAreaSlots = 100;
extern int16_t g_DrawingAreaWidths[DrawingAreaSlots];
extern int16_t g_DrawingAreaHeights[DrawingAreaSlots];

// A rectangle record, fields in the order top, bottom, left, right.
struct ScreenRect {
    int Top, Bottom, Left, Right;
};
void SetRect(ScreenRect* r, int left, int top, int right, int bottom);

struct DrawingAreaSpec {
    int32_t Id;
    const char* Label;
};
const DrawingAreaSpec* FindDrawingAreaSpec(int id);

// A fresh copy of a dialog template (free it with FreeTemplate), nullptr
// when no template has that id.
DialogTemplate* CopyTemplate(int dialogId);
void FreeTemplate(DialogTemplate* copy);

// Wipes a buffer so the compiler keeps the stores.
void WipeBytes(void* p, size_t n);

}  // namespace kvx
