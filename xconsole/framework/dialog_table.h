// The dialogs the console opens, by id, with their titles. The id is also
// a dialog's help context.
#pragma once

namespace kvx {

constexpr int DialogCount = 30;
constexpr int AboutDialogId = 1000;

struct DialogEntry {
    int Id;
    const char* Title;
    int ControlCount;
};

extern const DialogEntry g_Dialogs[DialogCount];

// The title of a dialog id, nullptr when no dialog has it.
const char* DialogTitle(int id);

}  // namespace kvx
