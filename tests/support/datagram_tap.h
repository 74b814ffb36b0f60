// A datagram tap on the test host's network: a packet socket that records
// every UDP datagram to or from the kvx port as it crosses an interface
// (size, type, status, and for message 0 the access code it carries and
// the answer's authorised flag). It sees only the namespace kvx-isolate
// made.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

struct TappedDatagram {
    long Ms = 0;            // since the tap started
    std::string Interface;  // where it crossed ("lo", "kvx0", "kp-beta", ...)
    std::string From, To;
    std::uint16_t FromPort = 0, ToPort = 0;
    std::size_t Size = 0;
    std::uint8_t Type = 0;
    std::uint8_t Status = 0;
    bool ToMonitor = false;           // sent to the kvx port
    std::string Code;                 // message 0 to the monitor: the access code, unscrambled
    int Authorised = -1;              // message 0 from the monitor: its authorised flag
    std::vector<std::uint8_t> Bytes;  // the datagram as it crossed
};

class DatagramTap {
public:
    ~DatagramTap();
    // 0 or an errno.
    int Start(std::uint16_t port = 3069);
    void Stop();
    std::vector<TappedDatagram> Seen();

private:
    void Run();
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<TappedDatagram> seen_;
};

}  // namespace kvx::test
