#include "xconsole/framework/later_parts.h"

#include "xconsole/framework/x_console.h"

namespace kvx {


}  // namespace kvx
