// A pseudo-terminal standing in for a modem: the test holds the master,
// and the slave open too, so the master sees no hang-up while no pager has
// the line.
#pragma once
#include <string>

namespace kvx::test {

struct ModemPty {
    int Master = -1;
    int Held = -1;
    std::string Slave;  // the device name a pager opens
    ModemPty();
    ~ModemPty();
    ModemPty(const ModemPty&) = delete;
    ModemPty& operator=(const ModemPty&) = delete;
    // Bytes arriving until `want` has been seen or the time runs out.
    std::string ReadUntil(const std::string& want, int timeoutMs);
    // True when nothing arrives for `ms` milliseconds.
    bool Quiet(int ms);
};

}  // namespace kvx::test
