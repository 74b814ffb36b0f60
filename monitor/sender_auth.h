// Senders on the network that have logged in with the access code. Only
// they may change the monitor's state or make it act.
#pragma once
#include <cstddef>

namespace kvx {

constexpr int AuthorisedSenderCount = 64;
constexpr long AuthorisedSeconds = 30 * 60;

void AuthoriseSender(const char* key);
void RevokeSender(const char* key);
// True while the login holds.
bool CheckSender(const char* key);
// An accepted request from a logged-in sender extends its login.
void TouchSender(const char* key);
void ClearSenders();

}  // namespace kvx
