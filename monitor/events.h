// Events: the numbered things that happen in the monitor. Raising one
// writes the power log, the event ring and notifies people; the pieces that
// do so hook in here as they are built.
#pragma once
#include <cstdint>

namespace kvx {

void RaiseEvent(int code);
// Tells people of an event raised (and logged) earlier, which a power
// failure held back until it was over.
void AnnounceHeldEvent(int code);

}  // namespace kvx
