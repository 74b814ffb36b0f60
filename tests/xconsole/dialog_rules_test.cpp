// The dialog engine's rules without a display: templates, attachment codes,
// radio groups, spin stepping, the row list's window and the hidden field.
#include <gtest/gtest.h>

#include <string.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/scrambler.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/dialog_table.h"

using namespace kvx;

// Every dialog the console builds from a template: its title and count match
// the dialog table, every control has its table entry, every attachment
// names a real neighbour.
TEST(DialogRules, TemplatesMatchTheDialogTableAndControlTables) {
    // built counts the dialogs that have a template. The check at the end expects it to be
    // DialogCount minus one, so the About message box is the only table entry allowed to lack one.
    int built = 0;
    for (const DialogEntry& entry : g_Dialogs) {
        const int id = entry.Id;
        if (id == AboutDialogId) continue;  // a message box, no template
        ++built;
        const DialogTemplate* t = FindTemplate(id);
        ASSERT_NE(t, nullptr) << id;
        ASSERT_NE(DialogTitle(id), nullptr);
        EXPECT_STREQ(t->Title, DialogTitle(id));
        int n = TemplateControlCount(*t);
        bool found = false;
        // Every table entry that shares this id must agree with the template on its control count.
        for (const DialogEntry& d : g_Dialogs)
            if (d.Id == id) {
                EXPECT_EQ(n, d.ControlCount) << id;
                found = true;
            }
        EXPECT_TRUE(found);
        // Every control has its table entry; every code names a real entry.
        for (int i = 0; i < n; ++i) {
            const ControlEntry& c = t->Controls[i];
            switch (c.Kind) {
                case KindButton:
                    EXPECT_NE(FindButtonSpec(c.Id), nullptr) << id << " " << c.Id;
                    break;
                case KindLabel: EXPECT_NE(FindLabelSpec(c.Id), nullptr) << id << " " << c.Id; break;
                case KindTextField:
                    EXPECT_NE(FindTextFieldSpec(c.Id), nullptr) << id << " " << c.Id;
                    break;
                case KindList: EXPECT_NE(FindListSpec(c.Id), nullptr) << id << " " << c.Id; break;
                case KindSpin: EXPECT_NE(FindSpinSpec(c.Id), nullptr) << id << " " << c.Id; break;
                case KindRadio: EXPECT_NE(FindRadioSpec(c.Id), nullptr) << id << " " << c.Id; break;
                case KindToggle:
                    EXPECT_NE(FindToggleSpec(c.Id), nullptr) << id << " " << c.Id;
                    break;
                case KindDrawingArea:
                    EXPECT_NE(FindDrawingAreaSpec(c.Id), nullptr) << id << " " << c.Id;
                    break;
                // Any kind not listed above is accepted only if the control is the separator.
                default: EXPECT_EQ(c.Id, SeparatorId) << id; break;
            }
            // Widget and opposite attachments carry a 1-based control index. Valid values
            // therefore run from 1 to n, and i + 1 would be the control itself.
            for (int32_t code : {c.Top, c.Left, c.Bottom, c.Right}) {
                Attachment a = DecodeAttachment(code);
                if (a.Kind == AttachWidget || a.Kind == AttachOpposite) {
                    EXPECT_GE(a.Value, 1) << id << " " << c.Id;
                    EXPECT_LE(a.Value, n) << id << " " << c.Id;
                    EXPECT_NE(a.Value, i + 1) << id << " " << c.Id << " attached to itself";
                }
            }
        }
    }
    EXPECT_EQ(built, DialogCount - 1);
    // An id of zero or an unknown id looks up to nullptr rather than to some default entry.
    EXPECT_EQ(FindTemplate(0), nullptr);
    EXPECT_EQ(FindTemplate(9999), nullptr);
    EXPECT_EQ(FindButtonSpec(0), nullptr);
}

// Each case names a dialog's first control, which must be a button with the given label and left
// and right position percentages. A Left of 0 is expected to decode as a form attachment rather
// than position 0, so the kind check branches on it. Every such button sits on the form's bottom
// edge.
TEST(DialogRules, DefaultButtonsAndPlacesOfTheBuiltDialogs) {
    struct Case {
        int Dialog, FirstButton;
        const char* Label;
        int Left, Right;
    } cases[] = {
        {1500, 1503, "Cancel", 40, 60},
        {2300, 2303, "Stop Build", 40, 60},
        {2600, 2602, "OK", 20, 40},
        {2200, 2206, "Select Node", 0, 24},
    };
    for (const Case& c : cases) {
        const ControlEntry& e = FindTemplate(c.Dialog)->Controls[0];
        EXPECT_EQ(e.Id, c.FirstButton);
        EXPECT_EQ(e.Kind, KindButton);
        EXPECT_STREQ(FindButtonSpec(e.Id)->Label, c.Label);
        Attachment l = DecodeAttachment(e.Left), r = DecodeAttachment(e.Right);
        EXPECT_EQ(l.Kind, c.Left == 0 ? AttachForm : AttachPosition);
        EXPECT_EQ(l.Value, c.Left);
        EXPECT_EQ(r.Value, c.Right);
        EXPECT_EQ(DecodeAttachment(e.Bottom).Kind, AttachForm);
    }
    // In dialog 2600, Cancel is the second control and sits at 60 to 80, just right of OK at 20 to
    // 40.
    const ControlEntry& cancel = FindTemplate(2600)->Controls[1];
    EXPECT_EQ(cancel.Id, 2603);
    EXPECT_EQ(DecodeAttachment(cancel.Left).Value, 60);
    EXPECT_EQ(DecodeAttachment(cancel.Right).Value, 80);
    const TextFieldSpec* f = FindTextFieldSpec(2601);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->MaxLength, 48);
    EXPECT_EQ(f->Columns, 48);
    EXPECT_EQ(f->Shown, 0);
    EXPECT_STREQ(f->Label, "Access Code:");
}

TEST(DialogRules, SelectNodeListsAndButtons) {
    struct Case {
        int Id;
        const char* Label;
        int Left, Right;
    } buttons[] = {
        {2206, "Select Node", 0, 24},
        {2204, "Enter Access Code", 26, 49},
        {2205, "Rebuild List", 51, 74},
        {2203, "Cancel", 76, 99},
    };
    const DialogTemplate* t = FindTemplate(2200);
    ASSERT_NE(t, nullptr);
    // The four buttons share the width in near-quarter slices with gaps between them: 0-24, 26-49,
    // 51-74 and 76-99.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t->Controls[i].Id, buttons[i].Id);
        EXPECT_STREQ(FindButtonSpec(buttons[i].Id)->Label, buttons[i].Label);
        EXPECT_EQ(DecodeAttachment(t->Controls[i].Left).Value, buttons[i].Left);
        EXPECT_EQ(DecodeAttachment(t->Controls[i].Right).Value, buttons[i].Right);
    }
    for (const auto& [id, label] :
         {std::pair<int, const char*>{2201, "Hosts"}, {2202, "Networks"}}) {
        const ListSpec* l = FindListSpec(id);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->Label, label);
        EXPECT_EQ(l->Mode, 0);
        EXPECT_EQ(l->VisibleRows, 8);
    }
    // Hosts is left of Networks; both end above the separator.
    EXPECT_EQ(t->Controls[5].Id, 2201);
    // These are raw codes, and codes from 1 to 9999 are widget attachments. Right 7 therefore
    // points at the 1-based seventh control, Controls[6], and Bottom 5 at Controls[4].
    EXPECT_EQ(t->Controls[5].Right, 7);
    EXPECT_EQ(t->Controls[5].Bottom, 5);
    EXPECT_EQ(t->Controls[6].Bottom, 5);
}

TEST(DialogRules, TemplateCopiesRectanglesAndSpinCallData) {
    // The copy must be a separate allocation that is byte-identical to the static template, and it
    // is released with FreeTemplate. Ids that are not dialogs, including control ids, give
    // nullptr.
    DialogTemplate* copy = CopyTemplate(2600);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, FindTemplate(2600));
    EXPECT_EQ(std::memcmp(copy, FindTemplate(2600), sizeof *copy), 0);
    FreeTemplate(copy);
    EXPECT_EQ(CopyTemplate(1234), nullptr);
    EXPECT_EQ(CopyTemplate(2601), nullptr);  // a control, not a dialog

    ScreenRect r{};
    SetRect(&r, 1, 2, 3, 4);
    EXPECT_EQ(r.Left, 1);
    EXPECT_EQ(r.Top, 2);
    EXPECT_EQ(r.Right, 3);
    EXPECT_EQ(r.Bottom, 4);
    // A null rectangle only has to return without crashing.
    SetRect(nullptr, 1, 2, 3, 4);

    // Packing a value into call data and unpacking it must give the same int32 back, including for
    // negatives and both extremes.
    for (int32_t v : {0, 1, -1, 999, INT32_MIN, INT32_MAX})
        EXPECT_EQ(SpinCallValue(SpinCallData(v)), v);
}

// Per the table: 0 is none, -1 is the form, and 1 to 9999 is a widget index. 10000 plus k is the
// opposite side of widget k. Other negatives are a position equal to their absolute value, clamped
// to 100. 10000 itself decodes as position 0, and INT32_MIN, whose absolute value cannot be
// formed, still gives 100.
TEST(DialogRules, AttachmentCodes) {
    struct Case {
        int32_t Code;
        AttachKind Kind;
        int Value;
    } cases[] = {
        {0, AttachNone, 0},
        {-1, AttachForm, 0},
        {1, AttachWidget, 1},
        {9999, AttachWidget, 9999},
        {10006, AttachOpposite, 6},
        {-40, AttachPosition, 40},
        {-100, AttachPosition, 100},
        {-2, AttachPosition, 2},
        // Out of range positions stay inside the form.
        {-250, AttachPosition, 100},
        {10000, AttachPosition, 0},
        {INT32_MIN, AttachPosition, 100},
    };
    for (const Case& c : cases) {
        Attachment a = DecodeAttachment(c.Code);
        EXPECT_EQ(a.Kind, c.Kind) << c.Code;
        EXPECT_EQ(a.Value, c.Value) << c.Code;
    }
}

TEST(DialogRules, RadioRunsFormGroups) {
    // Adjacent radios form a run, so indices 1 to 3 make one group and radio 5, boxed in by a
    // button and a toggle, stands alone.
    DialogTemplate t{1,
                     "t",
                     {{11, KindButton, 0, 0, 0, 0},
                      {12, KindRadio, 0, 0, 0, 0},
                      {13, KindRadio, 0, 0, 0, 0},
                      {14, KindRadio, 0, 0, 0, 0},
                      {15, KindButton, 0, 0, 0, 0},
                      {16, KindRadio, 0, 0, 0, 0},
                      {17, KindToggle, 0, 0, 0, 0}}};
    struct Case {
        int Index;
        int32_t Previous, Next;
    } cases[] = {{1, 0, 13}, {2, 12, 14}, {3, 13, 0}, {5, 0, 0}, {0, 0, 12}, {6, 16, 0}, {9, 0, 0}};
    for (const Case& c : cases) {
        // Both start at -1, so a call that leaves either unwritten fails the check.
        int32_t p = -1, n = -1;
        RadioLinks(t, c.Index, &p, &n);
        EXPECT_EQ(p, c.Previous) << c.Index;
        EXPECT_EQ(n, c.Next) << c.Index;
    }
}

// Some ids have a fixed width whatever Max is, for example 2004 gives 30 and 3753 gives 4. Id 1801
// follows Max's digit count: 7 gives 1, 999 gives 3, 65535 gives 5, and -10 gives 3 with its sign.
TEST(DialogRules, SpinWidths) {
    struct Case {
        int Id;
        int32_t Max;
        int Width;
    } cases[] = {{2004, 5, 30}, {3751, 5, 10},  {3753, 99999, 4}, {3754, 1, 4},   {3805, 1, 15},
                 {3806, 1, 15}, {3830, 1, 5},   {3839, 1, 5},     {3840, 999, 3}, {1801, 999, 3},
                 {1801, 7, 1},  {1801, -10, 3}, {1801, 65535, 5}};
    for (const Case& c : cases) EXPECT_EQ(SpinTextWidth(c.Id, c.Max), c.Width) << c.Id;
}

TEST(DialogRules, HeldArrowSpeedsUpAndStopsAtTheLimits) {
    // The fields run minimum, maximum, step, value and repeat count.
    SpinState s{0, 999, 1, 0, 0};
    for (int i = 0; i < 20; ++i) StepSpin(&s, false);
    // Twenty held steps: the first 16 add 1 each and the next 4 add 10, giving 56.
    EXPECT_EQ(s.Value, 16 + 4 * 10);
    // Hundredfold after 64 steps; the count stays at 64.
    SpinState h{0, 100000, 1, 0, 0};
    for (int i = 0; i < 70; ++i) StepSpin(&h, false);
    // 16 × 1 + 48 × 10 + 6 × 100 = 1096. The repeat count saturates at 64, so every step beyond
    // that adds 100.
    EXPECT_EQ(h.Value, 16 + 48 * 10 + 6 * 100);
    EXPECT_EQ(h.Repeat, 64);
    // Capped at the maximum and minimum.
    SpinState c{-5, 50, 1, 0, 0};
    for (int i = 0; i < 20; ++i) StepSpin(&c, false);
    EXPECT_EQ(c.Value, 50);
    // Clearing Repeat restarts the acceleration. Passing true steps downward until the value
    // reaches the minimum.
    c.Repeat = 0;
    for (int i = 0; i < 40; ++i) StepSpin(&c, true);
    EXPECT_EQ(c.Value, -5);
    // No overflow near the integer's ends.
    SpinState big{INT32_MIN, INT32_MAX, 1000000, INT32_MAX - 5, 64};
    EXPECT_EQ(StepSpin(&big, false), INT32_MAX);
    big.Value = INT32_MIN + 5;
    EXPECT_EQ(StepSpin(&big, true), INT32_MIN);
    // ClampSpin holds the given value to the state's minimum and maximum.
    EXPECT_EQ(ClampSpin(SpinState{1, 9, 1, 1, 0}, 1000), 9);
    EXPECT_EQ(ClampSpin(SpinState{1, 9, 1, 1, 0}, -3), 1);
}

TEST(DialogRules, RowListWindow) {
    // 200 rows, 8 shown, at 95: a count of 100 shows 92-99.
    RowWindow w{8, 200, 0};
    w.First = RowFirstForScroll(w, 95);
    EXPECT_EQ(w.First, 95);
    // With only 100 rows, First is pulled back so the last page stays full: 100 - 8 = 92.
    w.First = RowFirstForCount(w, 100);
    w.Count = 100;
    EXPECT_EQ(w.First, 92);
    EXPECT_EQ(RowsShown(w), 8);
    // Selecting 5 brings it to the top; below the window it becomes the last.
    w.First = RowFirstToShow(w, 5);
    EXPECT_EQ(w.First, 5);
    // With First at 5, row 40 lies below the window, so it becomes the last visible row: 40 - 8 +
    // 1 = 33. Row 12 is already inside 5-12, so First stays at 5.
    EXPECT_EQ(RowFirstToShow(w, 40), 33);
    EXPECT_EQ(RowFirstToShow(w, 12), 5);
    // Scrolling keeps the last page full; short lists never scroll.
    EXPECT_EQ(RowFirstForScroll(w, 1000), 92);
    EXPECT_EQ(RowFirstForScroll(w, -3), 0);
    RowWindow small{8, 5, 0};
    // When the count does not exceed the visible rows, First stays at 0 and RowsShown is the
    // count.
    EXPECT_EQ(RowFirstForScroll(small, 3), 0);
    EXPECT_EQ(RowsShown(small), 5);
    EXPECT_EQ(RowFirstForCount(w, 8), 0);
    // With 150 rows, First 50 still leaves a full page, so it is kept.
    EXPECT_EQ(RowFirstForCount(RowWindow{8, 200, 50}, 150), 50);
    EXPECT_EQ(RowsShown(RowWindow{8, 0, 0}), 0);
}

namespace {

// Wraps an 80-byte buffer with a 48-character cap. A null text is passed as length 0.
struct Hidden {
    char Real[80] = {};
    size_t Cap = 48;
    void Edit(size_t start, size_t end, const char* text) {
        ApplyHiddenEdit(Real, sizeof(Real), Cap, start, end, text, text ? std::strlen(text) : 0);
    }
};

}  // namespace

// Each edit replaces the range start to end with the text, the way the visible field reports a
// change.
TEST(DialogRules, HiddenFieldFollowsEveryEdit) {
    Hidden h;
    h.Edit(0, 0, "a");
    h.Edit(1, 1, "b");
    h.Edit(2, 2, "c");
    EXPECT_STREQ(h.Real, "abc");
    h.Edit(2, 3, "");  // BackSpace
    EXPECT_STREQ(h.Real, "ab");
    h.Edit(0, 0, "x");  // Home, x
    EXPECT_STREQ(h.Real, "xab");
    h.Edit(3, 3, "secret");  // a paste is taken whole
    EXPECT_STREQ(h.Real, "xabsecret");
    h.Edit(1, 4, "Q");  // a selection replaced
    // Replacing positions 1 to 4, "abs", with Q turns "xabsecret" into "xQecret".
    EXPECT_STREQ(h.Real, "xQecret");
    // A null text over the whole range clears the buffer.
    h.Edit(0, 7, nullptr);
    EXPECT_STREQ(h.Real, "");
}

TEST(DialogRules, HiddenFieldStaysInItsBounds) {
    Hidden h;
    std::string long_paste(200, 'k');
    h.Edit(0, 0, long_paste.c_str());
    // A 200-character paste is cut to the 48-character cap.
    EXPECT_EQ(std::strlen(h.Real), 48u);
    h.Edit(10, 10, "zz");  // full: nothing more goes in
    EXPECT_EQ(std::string(h.Real), std::string(48, 'k'));
    // Both positions are taken as 48, and the buffer is already full, so the y is not added.
    h.Edit(60, 90, "y");  // positions past the end are taken as the end
    EXPECT_EQ(std::strlen(h.Real), 48u);
    h.Edit(5, 2, "");  // a reversed range removes nothing
    EXPECT_EQ(std::strlen(h.Real), 48u);
    // Replacing all 48 characters with two leaves "ab".
    h.Edit(0, 48, "ab");
    EXPECT_STREQ(h.Real, "ab");
    // The removed tail is wiped, not left behind the terminator.
    for (size_t i = 3; i < sizeof(h.Real); ++i) EXPECT_EQ(h.Real[i], 0) << i;
    // A cap above the buffer is held to the buffer.
    char small[4] = {};
    // The cap is held to the size minus one, so three characters fit with a terminator. The return
    // value is the new length.
    EXPECT_EQ(ApplyHiddenEdit(small, sizeof(small), 100, 0, 0, "abcdef", 6), 3u);
    EXPECT_STREQ(small, "abc");
    // An unterminated buffer is read only within its size.
    char raw[4] = {'q', 'q', 'q', 'q'};
    // The unterminated buffer is taken as three characters, and the call writes a terminator in
    // the last byte.
    EXPECT_EQ(ApplyHiddenEdit(raw, sizeof(raw), 3, 3, 3, "", 0), 3u);
    EXPECT_EQ(raw[3], 0);
}

TEST(AccessCodeDialog, CodeIsEditedAsAPrivateCopyAndStoredScrambled) {
    // Starts from fresh settings so earlier tests cannot leave a code in the block.
    ResetConsoleSettings();
    StoreConsoleCode("xab");
    // The block is what start-up makes of a code given with "-a".
    std::uint8_t expect[AccessCodeSize] = {'x', 'a', 'b'};
    // The expected block is the code zero-padded to AccessCodeSize and then scrambled, compared
    // byte for byte with what StoreConsoleCode wrote.
    ScrambleBuffer(expect, AccessCodeSize);
    EXPECT_EQ(std::memcmp(g_Settings.AccessCode, expect, AccessCodeSize), 0);
    // The plain code must not appear anywhere in the stored block.
    EXPECT_EQ(memmem(g_Settings.AccessCode, AccessCodeSize, "xab", 3), nullptr);
    char copy[80];
    // Filling the buffer with '#' makes a missing terminator show up as a failed string match.
    std::memset(copy, '#', sizeof copy);
    CopyConsoleCode(copy, sizeof copy);
    EXPECT_STREQ(copy, "xab");
    // The block itself is left scrambled by the copy.
    EXPECT_EQ(std::memcmp(g_Settings.AccessCode, expect, AccessCodeSize), 0);

    // A longer code keeps its first 49 characters; a small buffer gets what fits.
    std::string longCode(70, 'c');
    StoreConsoleCode(longCode.c_str());
    CopyConsoleCode(copy, sizeof copy);
    // Seventy characters come back as ConsoleCodeMax characters.
    EXPECT_EQ(std::string(copy), std::string(ConsoleCodeMax, 'c'));
    char small[4];
    CopyConsoleCode(small, sizeof small);
    // A four-byte buffer gets three characters and a terminator.
    EXPECT_STREQ(small, "ccc");
    // Cancel's empty code, and nothing at all.
    StoreConsoleCode("");
    // The empty code and a null code both read back as an empty string.
    CopyConsoleCode(copy, sizeof copy);
    EXPECT_STREQ(copy, "");
    StoreConsoleCode(nullptr);
    CopyConsoleCode(copy, sizeof copy);
    EXPECT_STREQ(copy, "");
    // A null destination must return without writing.
    CopyConsoleCode(nullptr, 10);
}
