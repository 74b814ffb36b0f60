// The Setup menu's dialogs: communications port, shutdown and group timing,
// maintenance schedule, periodic log and access codes. RunSetupCommand is the
// menu's entry; the rest is shared with the alerts' pager-port setup.
#pragma once

#include "wire/config_records.h"

namespace kvx {

// 41 port, 42 shutdown timing, 43 maintenance schedule, 44 access code,
// 45 access codes of a network, 445 periodic log; any other id does nothing.
void RunSetupCommand(int commandId);

// While set, the port dialogs start from and write to g_DefaultModemPort
// (the alerts' pager port) and send nothing; closing either clears it.
extern bool g_ModemPortMode;
extern UpsSettings g_DefaultModemPort;

// The two texts of a group whose member outlasts its controller.
extern const char* const MemberOutlastsControllerText;
extern const char* const ControllerExtendedText;

}  // namespace kvx
