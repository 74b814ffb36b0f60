// The console's copy of one node's alerts and the rules of the Customize
// Alerts dialogs that need no display: sorted name lists, the request
// sequences that read, write, test and restore a node's alerts, the rows of
// the substitution-variable list and what a mixed selection shows.
#pragma once
#include <cstdint>

#include "wire/alert_records.h"
#include "wire/config_records.h"

namespace kvx {

// ---- Sorted name lists -----------------------------------------------------

// Ascending byte order (strcmp), no duplicates; every text a heap copy.
struct StringNode {
    char* Text;
    StringNode* Prev;
    StringNode* Next;
};

// Copies `text` (at most `maxLength` bytes of it) into the list; returns the
// new head. An equal text already there leaves the list as it was.
StringNode* InsertSortedString(StringNode* head, const char* text,
                               int maxLength = UserNameSize - 1);
// The n-th text (0-based), null when the list is shorter.
const char* GetStringListItem(const StringNode* head, int n);
// True at the first pair that differs, or when b ends before a.
bool StringListsDiffer(const StringNode* a, const StringNode* b);
int StringListCount(const StringNode* head);
// The row of `text` in the list, -1 when absent.
int FindStringListItem(const StringNode* head, const char* text);
void FreeStringList(StringNode** head);

// ---- The store -------------------------------------------------------------

constexpr int AlertMax = 256;
constexpr const char* UnreadAlertText = "Reading Custom Text";

struct AlertEntry {
    AlertDefinition Def;  // its AlertIndex is not used
    char* CommandText;    // present while Def.CommandOn
    char* EmailText;      // present while Def.EmailOn
    char* PagerText;      // present while Def.ModemOn
    UpsSettings* PagerPort;
    StringNode* Recipients;
};

struct AlertStore {
    int Count;
    AlertEntry Alerts[AlertMax];
    StringNode* Users;
    int UserCount;
    int TargetNode;  // the node being edited, -1 none
};

extern AlertStore g_AlertStore;

// Every message text becomes UnreadAlertText.
void InitAlertNames();
// Releases one alert's texts, port and recipients (flags unchanged).
void ReleaseAlertData(AlertEntry& a);
// Every alert's data; each pointer is cleared, so a second call frees nothing.
void ReleaseAllAlertData();
// Replaces a heap text with a bounded copy (null text: empty).
void SetAlertHeapText(char** slot, const char* text, int maxLength);
void ClearAlertHeapText(char** slot);
// A fresh copy of `port` (null: none) as the alert's pager port.
void SetAlertPagerPort(AlertEntry& a, const UpsSettings* port);
bool IsListedUser(const char* name);

// ---- Request sequences -----------------------------------------------------

// Reads the alerts of `source` into the store (see node_list.h's
// g_NodeCopyMode for the copy). True when every request succeeded and
// nobody cancelled.
bool ReadAlertConfig(int selected, int source);
// Writes every alert to g_AlertStore.TargetNode and commits.
bool WriteAlertConfig();

// The dialog's selection as alert indices (0-based), in list order.
struct AlertSelection {
    int Count;
    int Alerts[AlertMax];
};

// Tests of the field texts for every selected alert.
void SendTestAlertCommand(const AlertSelection& sel, const char* command);
void SendTestAlertEmail(const AlertSelection& sel, const char* addresses);
void SendTestAlertModem(const AlertSelection& sel, const char* pagerText);
// all: every user; else the user rows `rows` of the user list.
void SendTestAlertRecipient(const AlertSelection& sel, bool all, const int* rows, int rowCount);

// Restores the monitor's defaults and reads them back; false leaves the
// store released.
bool SendRestoreAlertDefaults();

// The default pager port derived from the UPS port when no pager alert
// named one.
UpsSettings DerivePagerPort(const UpsSettings& ups);

// ---- Substitution variables ------------------------------------------------

constexpr int MacroHelpRows = 6;
constexpr int FieldMessageText = 3006;
constexpr int FieldCommand = 3010;
constexpr int FieldEmail = 3014;
constexpr int FieldPagerText = 3017;

// Fills `rows` (MacroHelpRows entries, the unused ones "") for a field;
// returns the number of texts.
int FillMacroHelpRows(int field, bool alert0Selected, const char* rows[MacroHelpRows]);

// ---- What a selection shows ------------------------------------------------

struct ActionView {
    bool Same;
    bool On;           // the toggle
    const char* Text;  // the field's text, "" for none
};

struct AlertView {
    bool Any;  // something is selected
    int First;
    bool DelaySame;
    std::int16_t Delay;  // -1 disables the field
    ActionView Command, Email, Pager;
    bool RecipientsSame;
    std::int16_t Recipients;  // the first alert's value
    bool BroadcastOn;
    bool MessageSame;
    const char* MessageText;
    bool Alert0Selected;
};

// The display of a selection; also makes the first alert's pager port the
// default pager port. Texts point into the store.
AlertView ComputeAlertView(const AlertSelection& sel);

}  // namespace kvx
