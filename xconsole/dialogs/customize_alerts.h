// The Customize Alerts dialogs: the member choice (3200), the alerts (3000)
// and the broadcast users (3100).
#pragma once

namespace kvx {

// The Setup menu's "Customize Alerts ..." command.
void CustomizeAlerts();

}  // namespace kvx
