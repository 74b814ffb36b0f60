#include "monitor/alert_hooks.h"

namespace kvx {

}  // namespace kvx
