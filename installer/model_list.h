// The UPS model list: the maker's name from install.mfg and the families and
// models of upslist.ups, and the two numbered menus that choose a model.
#pragma once

#include "installer/install_state.h"

namespace kvx {

// What one line of upslist.ups is.
enum ModelLineKind : int { LineComment = 0, LineHeader = 1, LineModel = 2, LineInvalid = 3 };

// ChooseUpsModel's results besides an index into g_Install.Models.
constexpr int ModelNotChosen = -1;  // an answer out of range: ask again
constexpr int ModelInputEnded = -2;

// Reads "<dir>install.mfg" into g_Install.Maker and MakerText and
// "<dir>upslist.ups" into g_Install.Models (`dir` ends in '/'). Null on
// success, else the path of the list that could not be opened or is
// invalid (valid until the next call).
const char* LoadModelList(const char* dir);

// Classifies one line whose trailing blanks are already removed and fills
// `entry` for a header or a model.
ModelLineKind ParseModelLine(const char* line, ModelEntry& entry);

// Asks for a family, then a model of it, with the previous model's family
// and model as the defaults.
int ChooseUpsModel(const char* previousModel);

// Prints a family or model name with the maker's name for its "%s"
// (ExpandMakerName) and its control bytes as '?'.
void PrintWithMaker(const char* text, const char* maker);

}  // namespace kvx
