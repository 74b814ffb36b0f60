// The alert table (alert.cfg, alert.def, alert.tmp), the request records a
// console edits alerts with, and the user list (kvx.lst) it picks broadcast
// recipients from.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/config_records.h"

namespace kvx {

constexpr int AlertMessageSize = 128;
constexpr int AlertTextSize = 500;
constexpr int AlertModemTextSize = 230;
constexpr int UserNameSize = 64;  // also the size of one stored recipient name

// Offsets into custom.cfg that point at no text.
constexpr std::int32_t AlertNoAction = -2;
constexpr std::int32_t AlertOnWithoutText = -3;

// RecipientCount of an AlertRecord; n from 1 up names n users.
constexpr std::int16_t AlertNoBroadcast = -2;
constexpr std::int16_t AlertAllUsers = -1;

// AlertRecipient entry index of a broadcast test to every user (0xFFFF).
constexpr std::int16_t RecipientEveryUser = -1;

#pragma pack(push, 1)
struct AlertRecord {
    char AlertMessage[AlertMessageSize];  // 0
    std::int32_t CommandOffset;           // 128
    std::int32_t EmailOffset;             // 132
    std::int32_t PagerOffset;             // 136, UpsSettings then the modem text
    std::int32_t RecipientOffset;         // 140, RecipientCount names of 64 bytes
    std::int16_t RecipientCount;          // 144
    std::int16_t NotifyDelay;             // 146, seconds
};

// Payload of 45 and 46.
struct AlertDefinition {
    std::uint16_t AlertIndex;            // 0
    char MessageText[AlertMessageSize];  // 2
    std::uint8_t CommandOn;              // 130
    std::uint8_t EmailOn;                // 131
    std::uint8_t ModemOn;                // 132
    std::uint8_t Pad133;                 // 133
    std::int16_t Recipients;             // 134, 0 none, -1 all users, n names
    std::int16_t NotifyDelay;            // 136, seconds
};

// Payload of 47 to 52: the command or the comma-separated e-mail addresses.
struct AlertText {
    std::uint16_t AlertIndex;  // 0
    char Text[AlertTextSize];  // 2
};

// Payload of 53 to 55; the port settings name the modem's device.
struct AlertModemRecord {
    std::uint16_t AlertIndex;            // 0
    UpsSettings Port;                    // 2
    char ModemText[AlertModemTextSize];  // 140
};

// Payload of 56 to 58.
struct AlertRecipient {
    std::uint16_t AlertIndex;     // 0
    std::int16_t EntryIndex;      // 2
    char UserName[UserNameSize];  // 4
};

// One record of kvx.lst, scrambled over all 64 bytes.
struct UserListEntry {
    char UserName[UserNameSize];  // 0
};

// Payload of 62: the entry unscrambled.
struct UserEntry {
    std::uint16_t EntryIndex;     // 0
    char UserName[UserNameSize];  // 2
};
#pragma pack(pop)

static_assert(sizeof(AlertRecord) == 148);
static_assert(offsetof(AlertRecord, CommandOffset) == 128);
static_assert(offsetof(AlertRecord, EmailOffset) == 132);
static_assert(offsetof(AlertRecord, PagerOffset) == 136);
static_assert(offsetof(AlertRecord, RecipientOffset) == 140);
static_assert(offsetof(AlertRecord, RecipientCount) == 144);
static_assert(offsetof(AlertRecord, NotifyDelay) == 146);

static_assert(sizeof(AlertDefinition) == 138);
static_assert(offsetof(AlertDefinition, MessageText) == 2);
static_assert(offsetof(AlertDefinition, CommandOn) == 130);
static_assert(offsetof(AlertDefinition, EmailOn) == 131);
static_assert(offsetof(AlertDefinition, ModemOn) == 132);
static_assert(offsetof(AlertDefinition, Recipients) == 134);
static_assert(offsetof(AlertDefinition, NotifyDelay) == 136);

static_assert(sizeof(AlertText) == 502);
static_assert(offsetof(AlertText, Text) == 2);

static_assert(sizeof(AlertModemRecord) == 370);
static_assert(offsetof(AlertModemRecord, Port) == 2);
static_assert(offsetof(AlertModemRecord, ModemText) == 140);

static_assert(sizeof(AlertRecipient) == 68);
static_assert(offsetof(AlertRecipient, EntryIndex) == 2);
static_assert(offsetof(AlertRecipient, UserName) == 4);

static_assert(sizeof(UserListEntry) == 64);
static_assert(sizeof(UserEntry) == 66);
static_assert(offsetof(UserEntry, UserName) == 2);

}  // namespace kvx
