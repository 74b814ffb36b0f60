// A console with its network up and no display: frames go to a recorder,
// the wait's dialog is a script that answers each request as the test says
// (or not at all) and presses Cancel after a number of turns.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "wire/config_records.h"
#include "wire/message.h"

namespace kvx {

struct ScriptedReply {
    std::uint8_t Status = 0;
    std::vector<std::uint8_t> Payload;
};

struct SentFrame {
    int Node;
    MonitorMsg Msg;
};

bool DeliverAnswer(int node, std::uint8_t type, std::uint8_t status, const void* payload,
                   std::size_t size);

struct WaitScript {
    std::vector<SentFrame> Sent;
    std::size_t Answered = 0;                            // frames the script has seen
    std::map<std::pair<int, int>, ScriptedReply> Reply;  // (node or -1, type)
    // Answers that depend on the request's payload; true when it answered.
    std::function<bool(const SentFrame&, ScriptedReply&)> Responder;
    std::vector<std::string> Opened;  // operation texts
    std::vector<int> Shown;           // statuses shown
    int Closed = 0;
    int Turns = 0;
    int CancelOnTurn = 50;  // the user presses Cancel on this turn
    std::time_t Now = 1000000;
};

extern WaitScript g_Script;

class NodeWaitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A node at `address` with the message types it lists as supported.
    static SystemInfo* AddNode(int index, const char* address, std::uint8_t role = 0,
                               std::initializer_list<int> supported = {});
    // Every request of that type (node -1: to any node) gets this answer.
    static void Answer(std::uint8_t type, std::uint8_t status, const void* payload = nullptr,
                       std::size_t size = 0, int node = -1);
    // An answer frame from the node's address, as a monitor sends it.
    static bool Deliver(int node, std::uint8_t type, std::uint8_t status,
                        const void* payload = nullptr, std::size_t size = 0);
    // (node, type) of every frame sent, in order.
    static std::vector<std::pair<int, int>> SentTypes();
};

}  // namespace kvx
