/*
 * Keeps the console's copy of one monitor's alert configuration in g_AlertStore and moves it to
 * and from a node through request sequences. ReadAlertConfig opens the wait dialog and runs
 * ReadSequence, which reads the alert count, then every definition, then each alert's texts, modem
 * record and recipients, and finally the user list and a default pager port. WriteAlertConfig
 * sends each alert and then a commit. Every request passes through AlertRequest, which polls the
 * request slot and lets the wait dialog cancel. Each alert owns its heap texts, its pager port and
 * a sorted name list, and ReleaseAlertData frees them all. ComputeAlertView folds a multi-alert
 * selection into what the dialog shows.
 */
#include "xconsole/dialogs/alert_rules.h"

#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/file_utils.h"
#include "wire/message.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/setup_dialogs.h"
#include "xconsole/dialogs/setup_rules.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

// Every alert's pointers start null, so ReleaseAlertData and the Set helpers, which free the old
// value first, can run before anything is read.
AlertStore g_AlertStore = {0, {}, nullptr, 0, -1};

namespace {

// Copies at most maxLength characters and always terminates the copy; a null text gives an empty
// string. It returns nullptr only when malloc fails. Example: "abcdef" with maxLength 3 gives a
// 4-byte "abc".
char* CopyBounded(const char* text, int maxLength) {
    std::size_t n = 0;
    if (text)
        while (n < static_cast<std::size_t>(maxLength) && text[n] != '\0') ++n;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    if (n) std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Copies a fixed field of the network into a NUL-terminated buffer.
void TakeField(char* out, std::size_t outSize, const char* field, std::size_t fieldSize) {
    // Stops at fieldSize, at a NUL or at outSize - 1, so the field need not be terminated and out
    // keeps room for its NUL. Example: fieldSize 8, outSize 4 and "abcdefgh" give "abc".
    std::size_t n = 0;
    while (n < fieldSize && n + 1 < outSize && field[n] != '\0') ++n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// Does nothing when there is no wait UI or it has no Open hook; CloseWait likewise.
void OpenWait(int textNumber) {
    const CommWaitUi* ui = GetCommWaitUi();
    if (ui && ui->Open) ui->Open(GetStatusText(textNumber));
}

void CloseWait() {
    const CommWaitUi* ui = GetCommWaitUi();
    if (ui && ui->Close) ui->Close();
}

// One request inside the open dialog. A failure stays shown until Cancel,
// except a refusal (3) when `takeRefusal`: that ends the wait at once. Cancel
// while the answer is outstanding sets *cancelled and releases the slot, so
// no late answer lands in `reply`.
int AlertRequest(int node, std::uint8_t type, const void* data, int size, void* reply,
                 int replySize, bool takeRefusal, bool* cancelled) {
    *cancelled = false;
    const CommWaitUi* ui = GetCommWaitUi();
    const int slot = SendMsgToNode(node, type, data, size, reply, replySize, 0);
    int status = 0;
    int shown = -1;
    for (;;) {
        // Status 0 means the answer is still outstanding. Once a nonzero status arrives it is kept
        // and the slot is not polled again.
        if (status == 0) status = GetRequestStatus(slot);
        // shown starts at -1, so the first status, even 0, reaches Show; after that Show runs only
        // on a change.
        if (status != shown) {
            if (ui && ui->Show) ui->Show(status);
            shown = status;
        }
        if (status == StatusCommOk || (takeRefusal && status == StatusBadRequest)) break;
        // Turn returning true means Cancel. Without a UI or a Turn hook every pass counts as
        // Cancel, so the loop returns at once instead of spinning.
        const bool cancel = !ui || !ui->Turn || ui->Turn();
        if (!cancel) continue;
        // Only a request still outstanding is released and marked cancelled; a failure already
        // received is returned as it is, with *cancelled false.
        if (status == 0) {
            ReleaseRequest(slot);
            status = StatusNoResponse;
            *cancelled = true;
        }
        break;
    }
    Trace("alert request type=%u node=%d status=%d", type, node, status);
    return status;
}

// A refusal counts as a failure here; only StatusCommOk succeeds.
bool ReadOk(int node, std::uint8_t type, const void* data, int size, void* reply, int replySize) {
    bool cancelled = false;
    return AlertRequest(node, type, data, size, reply, replySize, false, &cancelled) ==
           StatusCommOk;
}

// A text read: a refusal reads as no text (an action switched on without
// one); *text is "" then. False when the sequence must end.
bool ReadOptional(int node, std::uint8_t type, const void* data, int size, void* reply,
                  int replySize, bool* refused) {
    bool cancelled = false;
    const int status = AlertRequest(node, type, data, size, reply, replySize, true, &cancelled);
    *refused = status == StatusBadRequest;
    return status == StatusCommOk || *refused;
}

// Turns off all three actions and the broadcast and frees their data. The message text and the
// notify delay stay.
void ClearAlertActions(AlertEntry& a) {
    ReleaseAlertData(a);
    a.Def.CommandOn = a.Def.EmailOn = a.Def.ModemOn = 0;
    a.Def.Recipients = 0;
}

// Returns a heap copy owned by the alert, or nullptr when malloc fails.
UpsSettings* CopyPort(const UpsSettings& port) {
    auto* p = static_cast<UpsSettings*>(std::malloc(sizeof(UpsSettings)));
    if (p) *p = port;
    return p;
}

// Only PortPattern is compared; the port name and row range are not.
bool SamePattern(const UpsSettings& a, const UpsSettings& b) {
    return std::strncmp(a.PortPattern, b.PortPattern, sizeof a.PortPattern) == 0;
}

// Texts, ports and recipients of one alert; false ends the sequence.
bool ReadAlertTexts(int node, int i, bool copy, bool* portRead) {
    // Requests go out only for actions the definition switches on, in the order command, e-mail,
    // modem, recipients.
    AlertEntry& a = g_AlertStore.Alerts[i];
    const auto index = static_cast<std::uint16_t>(i);
    bool refused = false;
    if (a.Def.CommandOn) {
        AlertText t = {};
        t.AlertIndex = index;
        if (!ReadOptional(node, MsgGetAlertCommand, &t, sizeof t, &t, sizeof t, &refused))
            return false;
        SetAlertHeapText(&a.CommandText, refused ? "" : t.Text, AlertTextSize);
    }
    if (a.Def.EmailOn) {
        AlertText t = {};
        t.AlertIndex = index;
        if (!ReadOptional(node, MsgGetAlertEmail, &t, sizeof t, &t, sizeof t, &refused))
            return false;
        SetAlertHeapText(&a.EmailText, refused ? "" : t.Text, AlertTextSize);
    }
    if (a.Def.ModemOn) {
        AlertModemRecord m = {};
        m.AlertIndex = index;
        if (!ReadOptional(node, MsgGetAlertModem, &m, sizeof m, &m, sizeof m, &refused))
            return false;
        SetAlertHeapText(&a.PagerText, refused ? "" : m.ModemText, AlertModemTextSize);
        // The old port is dropped before anything else. After a refusal it stays null, so a normal
        // read later gives this alert the default port.
        std::free(a.PagerPort);
        a.PagerPort = nullptr;
        if (!refused) {
            // The received strings are terminated before any comparison or copy.
            m.Port.PortPattern[sizeof m.Port.PortPattern - 1] = '\0';
            m.Port.PortName[sizeof m.Port.PortName - 1] = '\0';
            // While copying, a port whose pattern differs from the default already held is
            // replaced whole by that default.
            if (copy && !SamePattern(m.Port, g_DefaultModemPort)) m.Port = g_DefaultModemPort;
            // On a normal read, the first modem record sets the default port, and portRead tells
            // ReadSequence it need not derive one from the UPS settings.
            if (!copy && !*portRead) {
                g_DefaultModemPort = m.Port;
                *portRead = true;
            }
            a.PagerPort = CopyPort(m.Port);
        }
    }
    if (a.Def.Recipients > 0) {
        FreeStringList(&a.Recipients);
        for (int j = 0; j < a.Def.Recipients; ++j) {
            AlertRecipient r = {};
            r.AlertIndex = index;
            r.EntryIndex = static_cast<std::int16_t>(j);
            if (!ReadOptional(node, MsgGetAlertRecipient, &r, sizeof r, &r, sizeof r, &refused))
                return false;
            // A refused entry is skipped; a name that is not in the held user list is dropped
            // while copying.
            if (refused) continue;
            char name[UserNameSize];
            TakeField(name, sizeof name, r.UserName, sizeof r.UserName);
            if (copy && !IsListedUser(name)) continue;
            // InsertSortedString drops duplicates. Example: three entries, one refused and two
            // naming the same user, leave one name, and the count below becomes 1.
            a.Recipients = InsertSortedString(a.Recipients, name);
        }
        // The count follows the names held: none left turns the broadcast off.
        a.Def.Recipients = static_cast<std::int16_t>(StringListCount(a.Recipients));
    }
    return true;
}

// The old list is cleared first, so a failure leaves it empty with UserCount 0. Duplicate names
// collapse, so UserCount can fall below the answered count.
bool ReadUsers(int node) {
    FreeStringList(&g_AlertStore.Users);
    g_AlertStore.UserCount = 0;
    std::uint16_t count = 0;
    if (!ReadOk(node, MsgGetUserCount, nullptr, 0, &count, sizeof count)) return false;
    for (int i = 0; i < count; ++i) {
        UserEntry u = {};
        u.EntryIndex = static_cast<std::uint16_t>(i);
        if (!ReadOk(node, MsgGetUser, &u, sizeof u, &u, sizeof u)) return false;
        char name[UserNameSize];
        TakeField(name, sizeof name, u.UserName, sizeof u.UserName);
        g_AlertStore.Users = InsertSortedString(g_AlertStore.Users, name);
    }
    g_AlertStore.UserCount = StringListCount(g_AlertStore.Users);
    return true;
}

// The answer is capped at AlertMax. A copy also caps it at the Count already held and leaves Count
// unchanged: a node answering 12 while 10 are held gives 10 alerts read.
bool ReadSequence(int node, bool copy) {
    std::uint16_t answered = 0;
    if (!ReadOk(node, MsgGetAlertCount, nullptr, 0, &answered, sizeof answered)) return false;
    int count = answered > AlertMax ? AlertMax : answered;
    if (copy) {
        if (count > g_AlertStore.Count) count = g_AlertStore.Count;
    } else {
        g_AlertStore.Count = count;
    }
    // Nothing held before is used again: an alert the sequence does not
    // reach keeps no action.
    for (int i = 0; i < count; ++i) ClearAlertActions(g_AlertStore.Alerts[i]);

    for (int i = 0; i < count; ++i) {
        AlertDefinition d = {};
        d.AlertIndex = static_cast<std::uint16_t>(i);
        // All definitions are read before any texts, because ReadAlertTexts goes by each
        // definition's action flags and recipient count.
        if (!ReadOk(node, MsgGetAlert, &d, sizeof d, &d, sizeof d)) return false;
        d.MessageText[sizeof d.MessageText - 1] = '\0';
        g_AlertStore.Alerts[i].Def = d;
    }
    bool portRead = false;
    for (int i = 0; i < count; ++i) {
        // On a failure the alerts from i onward are cleared, so none keeps action flags without
        // the texts behind them; earlier alerts keep what was read.
        if (!ReadAlertTexts(node, i, copy, &portRead)) {
            for (int k = i; k < count; ++k) ClearAlertActions(g_AlertStore.Alerts[k]);
            return false;
        }
    }
    // A copy stops here: the user list and the default port stay the ones held, which the copy
    // filters above compared against.
    if (copy) return true;
    if (!ReadUsers(node)) return false;
    // When no modem record was read, the default port is derived from the UPS's own serial
    // settings.
    if (!portRead) {
        UpsSettings ups = {};
        if (!ReadOk(node, MsgGetUpsSettings, nullptr, 0, &ups, sizeof ups)) return false;
        g_DefaultModemPort = DerivePagerPort(ups);
    }
    // A pager action the monitor held no record for takes the default port.
    for (int i = 0; i < count; ++i) {
        AlertEntry& a = g_AlertStore.Alerts[i];
        if (a.Def.ModemOn && !a.PagerPort) a.PagerPort = CopyPort(g_DefaultModemPort);
    }
    return true;
}

// Sends with no reply buffer; a refusal counts as a failure.
bool WriteOk(int node, std::uint8_t type, const void* data, int size) {
    bool cancelled = false;
    return AlertRequest(node, type, data, size, nullptr, 0, false, &cancelled) == StatusCommOk;
}

bool WriteAlert(int node, int i) {
    AlertEntry& a = g_AlertStore.Alerts[i];
    const auto index = static_cast<std::uint16_t>(i);
    // Recounts the recipients from the list so the definition sent matches the names sent; the
    // store keeps the new count.
    if (a.Def.Recipients > 0)
        a.Def.Recipients = static_cast<std::int16_t>(StringListCount(a.Recipients));
    // A local copy, so setting AlertIndex and terminating the text do not change the stored
    // definition.
    AlertDefinition d = a.Def;
    d.AlertIndex = index;
    d.MessageText[sizeof d.MessageText - 1] = '\0';
    if (!WriteOk(node, MsgSetAlert, &d, sizeof d)) return false;
    if (a.Def.CommandOn) {
        AlertText t = {};
        t.AlertIndex = index;
        // strncpy into a zeroed record with size - 1 always leaves a terminator; a null text is
        // sent as empty.
        if (a.CommandText) std::strncpy(t.Text, a.CommandText, sizeof t.Text - 1);
        if (!WriteOk(node, MsgSetAlertCommand, &t, sizeof t)) return false;
    }
    if (a.Def.EmailOn) {
        AlertText t = {};
        t.AlertIndex = index;
        if (a.EmailText) std::strncpy(t.Text, a.EmailText, sizeof t.Text - 1);
        if (!WriteOk(node, MsgSetAlertEmail, &t, sizeof t)) return false;
    }
    if (a.Def.ModemOn) {
        AlertModemRecord m = {};
        m.AlertIndex = index;
        // An alert without its own port sends the default port.
        m.Port = a.PagerPort ? *a.PagerPort : g_DefaultModemPort;
        if (a.PagerText) std::strncpy(m.ModemText, a.PagerText, sizeof m.ModemText - 1);
        if (!WriteOk(node, MsgSetAlertModem, &m, sizeof m)) return false;
    }
    // Names go out in sorted list order, with EntryIndex j; the loop stops early if the list is
    // shorter than the count.
    for (int j = 0; j < a.Def.Recipients; ++j) {
        const char* name = GetStringListItem(a.Recipients, j);
        if (!name) break;
        AlertRecipient r = {};
        r.AlertIndex = index;
        r.EntryIndex = static_cast<std::int16_t>(j);
        std::strncpy(r.UserName, name, sizeof r.UserName - 1);
        if (!WriteOk(node, MsgSetAlertRecipient, &r, sizeof r)) return false;
    }
    return true;
}

// A test request: a failure stays shown until Cancel, which then goes on
// to the next alert; Cancel while waiting stops.
int TestRequest(std::uint8_t type, const void* data, int size, bool* cancelled) {
    // Always goes to TargetNode and takes no reply.
    return AlertRequest(g_AlertStore.TargetNode, type, data, size, nullptr, 0, false, cancelled);
}

}  // namespace

// ---- Sorted name lists -----------------------------------------------------

StringNode* InsertSortedString(StringNode* head, const char* text, int maxLength) {
    // Keeps the list in ascending strcmp order with no duplicates. On a failed malloc or a
    // duplicate it frees what it made and returns head unchanged.
    char* copy = CopyBounded(text, maxLength);
    if (!copy) return head;
    auto* node = static_cast<StringNode*>(std::malloc(sizeof(StringNode)));
    if (!node) {
        std::free(copy);
        return head;
    }
    node->Text = copy;
    node->Prev = node->Next = nullptr;
    if (!head) return node;
    StringNode* at = head;
    while (at->Next && std::strcmp(at->Text, copy) < 0) at = at->Next;
    // Example with "ann","bob": "amy" stops at ann, order > 0, and becomes the new head; "cat"
    // stops at bob, order < 0, and is appended; "bob" is a duplicate and is freed.
    const int order = std::strcmp(at->Text, copy);
    if (order == 0) {
        std::free(copy);
        std::free(node);
        return head;
    }
    if (order > 0) {  // before `at`
        node->Next = at;
        node->Prev = at->Prev;
        if (at->Prev) at->Prev->Next = node;
        at->Prev = node;
        // The caller must store the returned head, because inserting before the head changes it.
        return at == head ? node : head;
    }
    node->Prev = at;  // after the last node
    at->Next = node;
    return head;
}

// Zero-based; nullptr for a negative n or one past the end.
const char* GetStringListItem(const StringNode* head, int n) {
    if (n < 0) return nullptr;
    for (; head; head = head->Next, --n)
        if (n == 0) return head->Text;
    return nullptr;
}

bool StringListsDiffer(const StringNode* a, const StringNode* b) {
    // The walk is bounded by a's length; true at the first different text or when b ends first.
    for (; a; a = a->Next, b = b->Next) {
        if (!b) return true;
        if (std::strcmp(a->Text, b->Text) != 0) return true;
    }
    return false;
}

int StringListCount(const StringNode* head) {
    int n = 0;
    for (; head; head = head->Next) ++n;
    return n;
}

// Returns the zero-based position of the exact match, or -1.
int FindStringListItem(const StringNode* head, const char* text) {
    for (int n = 0; head; head = head->Next, ++n)
        if (std::strcmp(head->Text, text) == 0) return n;
    return -1;
}

// head is set to null, so calling this again on the same list does nothing.
void FreeStringList(StringNode** head) {
    StringNode* at = *head;
    while (at) {
        StringNode* next = at->Next;
        std::free(at->Text);
        std::free(at);
        at = next;
    }
    *head = nullptr;
}

// ---- The store -------------------------------------------------------------

void InitAlertNames() {
    // Every slot, not just the first Count, gets the placeholder text; zeroing first leaves the
    // tail of each text all zero.
    for (AlertEntry& a : g_AlertStore.Alerts) {
        std::memset(a.Def.MessageText, 0, sizeof a.Def.MessageText);
        std::strncpy(a.Def.MessageText, UnreadAlertText, sizeof a.Def.MessageText - 1);
    }
}

// Leaves the definition untouched; nulling the pointers keeps a later free or Set call from
// freeing them twice.
void ReleaseAlertData(AlertEntry& a) {
    std::free(a.CommandText);
    std::free(a.EmailText);
    std::free(a.PagerText);
    std::free(a.PagerPort);
    a.CommandText = a.EmailText = a.PagerText = nullptr;
    a.PagerPort = nullptr;
    FreeStringList(&a.Recipients);
}

void ReleaseAllAlertData() {
    for (AlertEntry& a : g_AlertStore.Alerts) ReleaseAlertData(a);
}

// The old text is freed first; if the copy's malloc fails the slot ends null.
void SetAlertHeapText(char** slot, const char* text, int maxLength) {
    std::free(*slot);
    *slot = CopyBounded(text, maxLength);
}

void ClearAlertHeapText(char** slot) {
    std::free(*slot);
    *slot = nullptr;
}

// A null port clears the alert's port.
void SetAlertPagerPort(AlertEntry& a, const UpsSettings* port) {
    std::free(a.PagerPort);
    a.PagerPort = port ? CopyPort(*port) : nullptr;
}

// An exact strcmp match against the list ReadUsers built.
bool IsListedUser(const char* name) { return FindStringListItem(g_AlertStore.Users, name) >= 0; }

// ---- Request sequences -----------------------------------------------------

bool ReadAlertConfig(int selected, int source) {
    (void)selected;  // the count comes from the node whose alerts are read
    // A node without MsgGetAlert support gets no request, and the store stays as it was.
    if (!NodeSupports(source, MsgGetAlert)) return false;
    const bool copy = g_NodeCopyMode;
    OpenWait(TextReadingConfiguration);
    const bool ok = ReadSequence(source, copy);
    CloseWait();
    // A failed normal read drops all heap data; a failed copy keeps it, since ReadSequence already
    // cleared the alerts it did not finish.
    if (!ok && !copy) ReleaseAllAlertData();
    return ok;
}

// Alerts are written in index order and writing stops at the first failure; the commit goes out
// only after all of them succeed.
bool WriteAlertConfig() {
    const int node = g_AlertStore.TargetNode;
    OpenWait(TextWritingConfiguration);
    bool ok = true;
    for (int i = 0; ok && i < g_AlertStore.Count; ++i) ok = WriteAlert(node, i);
    if (ok) ok = WriteOk(node, MsgCommitAlerts, nullptr, 0);
    CloseWait();
    return ok;
}

// The same command goes with every selected alert. Statuses are not checked, so only a Cancel
// while an answer is outstanding ends the loop early.
void SendTestAlertCommand(const AlertSelection& sel, const char* command) {
    OpenWait(TextWritingConfiguration);
    bool cancelled = false;
    for (int k = 0; k < sel.Count && !cancelled; ++k) {
        AlertText t = {};
        t.AlertIndex = static_cast<std::uint16_t>(sel.Alerts[k]);
        std::strncpy(t.Text, command ? command : "", sizeof t.Text - 1);
        TestRequest(MsgTestAlertCommand, &t, sizeof t, &cancelled);
    }
    CloseWait();
}

void SendTestAlertEmail(const AlertSelection& sel, const char* addresses) {
    OpenWait(TextWritingConfiguration);
    bool cancelled = false;
    for (int k = 0; k < sel.Count && !cancelled; ++k) {
        AlertText t = {};
        t.AlertIndex = static_cast<std::uint16_t>(sel.Alerts[k]);
        std::strncpy(t.Text, addresses ? addresses : "", sizeof t.Text - 1);
        TestRequest(MsgTestAlertEmail, &t, sizeof t, &cancelled);
    }
    CloseWait();
}

void SendTestAlertModem(const AlertSelection& sel, const char* pagerText) {
    OpenWait(TextWritingConfiguration);
    bool cancelled = false;
    for (int k = 0; k < sel.Count && !cancelled; ++k) {
        AlertModemRecord m = {};
        m.AlertIndex = static_cast<std::uint16_t>(sel.Alerts[k]);
        // The test uses the default port, not the alert's own port.
        m.Port = g_DefaultModemPort;
        std::strncpy(m.ModemText, pagerText ? pagerText : "", sizeof m.ModemText - 1);
        TestRequest(MsgTestAlertModem, &m, sizeof m, &cancelled);
    }
    CloseWait();
}

// Unlike the other tests, any status other than StatusCommOk stops everything, and each alert
// starts with a fresh cancelled flag.
void SendTestAlertRecipient(const AlertSelection& sel, bool all, const int* rows, int rowCount) {
    OpenWait(TextWritingConfiguration);
    bool ok = true;
    for (int k = 0; ok && k < sel.Count; ++k) {
        AlertRecipient r = {};
        r.AlertIndex = static_cast<std::uint16_t>(sel.Alerts[k]);
        bool cancelled = false;
        if (all) {
            // With all set, a single request per alert covers every user.
            r.EntryIndex = RecipientEveryUser;
            ok = TestRequest(MsgTestAlertRecipient, &r, sizeof r, &cancelled) == StatusCommOk;
            continue;
        }
        for (int u = 0; ok && u < rowCount; ++u) {
            // rows index the sorted user list; a row past its end is skipped.
            const char* name = GetStringListItem(g_AlertStore.Users, rows[u]);
            if (!name) continue;
            r.EntryIndex = static_cast<std::int16_t>(rows[u]);
            // r is reused across users, so the name is zeroed before each copy.
            std::memset(r.UserName, 0, sizeof r.UserName);
            std::strncpy(r.UserName, name, sizeof r.UserName - 1);
            ok = TestRequest(MsgTestAlertRecipient, &r, sizeof r, &cancelled) == StatusCommOk;
        }
    }
    CloseWait();
}

// The store is emptied first. The node is read back after a pause, and only when the restore
// request succeeded.
bool SendRestoreAlertDefaults() {
    ReleaseAllAlertData();
    const int node = g_AlertStore.TargetNode;
    OpenWait(TextWritingConfiguration);
    const bool ok = WriteOk(node, MsgRestoreAlertDefaults, nullptr, 0);
    CloseWait();
    SleepMs(RealMs(1000));
    return ok && ReadAlertConfig(node, node);
}

UpsSettings DerivePagerPort(const UpsSettings& ups) {
    UpsSettings port = ups;
    port.PortPattern[sizeof port.PortPattern - 1] = '\0';
    port.PortName[sizeof port.PortName - 1] = '\0';
    // A UPS port named under /dev/ups is replaced by a fixed tty pattern with rows 1 to 2.
    if (std::strstr(port.PortName, "/dev/ups")) {
        std::memset(port.PortName, 0, sizeof port.PortName);
        std::memset(port.PortPattern, 0, sizeof port.PortPattern);
        std::strcpy(port.PortName, "/dev/tty1a");
        std::strcpy(port.PortPattern, "/dev/tty%da");
        port.FirstPort = 1;
        port.LastPort = 2;
        return port;
    }
    int tries = 0;
    // Otherwise the first row from FirstPort to LastPort, at most PortRowMax of them, whose
    // formatted name differs from the UPS's port is taken, so pager and UPS do not share a line.
    for (int n = port.FirstPort; n <= port.LastPort && tries < PortRowMax; ++n, ++tries) {
        char name[sizeof port.PortName];
        FormatPortRow(name, sizeof name, port.PortPattern, sizeof port.PortPattern, n);
        if (std::strcmp(name, port.PortName) != 0) {
            std::memcpy(port.PortName, name, sizeof name);
            return port;
        }
    }
    // If every tried row matches the UPS's port, or none is tried, the UPS's own port comes back.
    return port;
}

// ---- Substitution variables ------------------------------------------------

int FillMacroHelpRows(int field, bool alert0Selected, const char* rows[MacroHelpRows]) {
    static const char* const kMsgNum = "$MSGNUM = Number of the Message";
    static const char* const kMachine = "$MACHINE = Name of the Machine";
    static const char* const kMessage = "$MESSAGE = Message Text";
    static const char* const kMinutes = "$MINUTES = Minutes Until Shutdown";
    static const char* const kWait = "$WAIT = Wait for response from modem";
    static const char* const kRet = "$RET = Enter a Carriage Return";
    int n = 0;
    // Unused rows stay "". Example: the pager field with alert 0 selected gives 6 rows; the
    // message field without alert 0 gives 2; any other field gives 0.
    for (int i = 0; i < MacroHelpRows; ++i) rows[i] = "";
    if (field == FieldMessageText || field == FieldCommand || field == FieldPagerText) {
        rows[n++] = kMsgNum;
        rows[n++] = kMachine;
        if (field != FieldMessageText) rows[n++] = kMessage;
        if (alert0Selected) rows[n++] = kMinutes;
        if (field == FieldPagerText) {
            rows[n++] = kWait;
            rows[n++] = kRet;
        }
    }
    return n;
}

// ---- What a selection shows ------------------------------------------------

AlertView ComputeAlertView(const AlertSelection& sel) {
    AlertView v = {};
    v.Command.Text = v.Email.Text = v.Pager.Text = v.MessageText = "";
    int count = 0;
    const int* alerts = sel.Alerts;
    // Only alerts the store holds take part.
    int valid[AlertMax];
    // Indices outside the held alerts are dropped. With none left, the view has empty texts and
    // Any false.
    for (int k = 0; k < sel.Count && k < AlertMax; ++k)
        if (alerts[k] >= 0 && alerts[k] < g_AlertStore.Count) valid[count++] = alerts[k];
    if (count == 0) return v;

    const AlertEntry& f = g_AlertStore.Alerts[valid[0]];
    v.Any = true;
    v.First = valid[0];
    v.Delay = f.Def.NotifyDelay;
    const std::int16_t firstDelay = f.Def.NotifyDelay;
    auto text = [](const char* t) { return t ? t : ""; };
    v.Command = {true, f.Def.CommandOn != 0, f.Def.CommandOn ? text(f.CommandText) : ""};
    v.Email = {true, f.Def.EmailOn != 0, f.Def.EmailOn ? text(f.EmailText) : ""};
    v.Pager = {true, f.Def.ModemOn != 0, f.Def.ModemOn ? text(f.PagerText) : ""};
    // Showing a selection whose first alert has a pager port makes that port the default, which
    // the modem test and WriteAlert's fallback then use.
    if (f.Def.ModemOn && f.PagerPort) g_DefaultModemPort = *f.PagerPort;
    v.Recipients = f.Def.Recipients;
    v.RecipientsSame = v.DelaySame = v.MessageSame = true;
    v.MessageText = f.Def.MessageText;
    v.Alert0Selected = valid[0] == 0;

    // Once an action differs it stays marked mixed. Example: first off, next on with "x" gives
    // Text "x"; first "a", next "b" keeps Text "a".
    auto mix = [&](ActionView& view, std::uint8_t firstOn, const char* firstText, std::uint8_t on,
                   const char* t) {
        if (!view.Same) return;
        const bool differ = (firstOn != 0) != (on != 0) ||
                            (firstOn && on && std::strcmp(text(firstText), text(t)));
        if (!differ) return;
        view.Same = false;
        if (!firstOn) view.Text = on ? text(t) : "";
    };
    for (int k = 1; k < count; ++k) {
        const AlertEntry& a = g_AlertStore.Alerts[valid[k]];
        if (a.Def.NotifyDelay != firstDelay) {
            v.DelaySame = false;
            // The shown delay is replaced only while it is -1: a first delay of -1 followed by 5
            // shows 5.
            if (v.Delay == -1) v.Delay = a.Def.NotifyDelay;
        }
        mix(v.Command, f.Def.CommandOn, f.CommandText, a.Def.CommandOn, a.CommandText);
        mix(v.Email, f.Def.EmailOn, f.EmailText, a.Def.EmailOn, a.EmailText);
        mix(v.Pager, f.Def.ModemOn, f.PagerText, a.Def.ModemOn, a.PagerText);
        if (v.RecipientsSame &&
            (a.Def.Recipients != f.Def.Recipients ||
             (f.Def.Recipients > 0 && StringListsDiffer(f.Recipients, a.Recipients))))
            v.RecipientsSame = false;
        if (v.MessageSame &&
            std::strncmp(a.Def.MessageText, f.Def.MessageText, sizeof a.Def.MessageText) != 0)
            v.MessageSame = false;
        // Alert 0 counts wherever it sits in the selection.
        if (valid[k] == 0) v.Alert0Selected = true;
    }
    // An action that differs across the selection shows as on.
    for (ActionView* a : {&v.Command, &v.Email, &v.Pager})
        if (!a->Same) a->On = true;
    // The broadcast shows on when recipient sets differ or the first alert has any recipients.
    v.BroadcastOn = !v.RecipientsSame || v.Recipients != 0;
    return v;
}

}  // namespace kvx
