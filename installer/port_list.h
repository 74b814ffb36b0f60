// The serial ports offered by the port question: the serial devices of
// "/dev", and the printf pattern and index range by which the consoles list
// the port names of ConfigRecord.
#pragma once
#include <cstdint>

#include "installer/install_state.h"

namespace kvx {

// Builds g_Install.Ports from the device directory and returns its length.
// Test builds scan the directory that KVX_DEVICE_DIR names in place of
// "/dev"; the paths stored still read "/dev/<name>".
int ScanSerialPorts();

// The pattern (PortTextSize bytes) and index of one device path.
void DerivePortPattern(const char* path, char* pattern, std::int32_t* index);

// Puts entry `entry`'s pattern and the index range of the entries that share
// it (among the first `count`) into g_Install.Config.
void StorePortPattern(int entry, int count);

}  // namespace kvx
