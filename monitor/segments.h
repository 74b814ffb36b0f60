// Load segments and the computers they feed: what the UPS can do with each
// segment, the power-failure run times, the restart delays, the computers
// table, their files (kvx.chl, kvx.rnt, kvx.rst, kvx.cmp) and the requests
// that read and change them.
//
// The UPS drivers reach the segments through their window in
// upslink/link_host.h (implemented here and in the schedule).
#pragma once
#include <cstdint>

#include "upslink/link_host.h"
#include "wire/segment_records.h"

namespace kvx {

constexpr int ComputerNone = -1;

struct SegmentState {
    // Load segments the UPS reports (1 to Count); 0 when it has none. A
    // driver may report more than MaxSegments - 1: loops stop at LastSegment().
    std::uint16_t Count = 0;
    SegmentTable Live = {};    // what the attached UPS reports (answer of 69)
    SegmentTable Stored = {};  // kvx.chl: the table the files were last reset for
    SegmentMinutes RunTimes = {};
    RestartDelays Delays = {};
    ComputerEntry Computers[ComputerTableEntries] = {};  // kvx.cmp; entry 0 is this computer
    std::uint16_t ComputerCount = 1;                     // used entries, entry 0 included
    // Cleared by a driver for a segment whose restart delay the UPS refuses,
    // so that it is not switched on at the next identification.
    std::uint8_t OnAllowed[MaxSegments] = {};
    // kvx.chl, kvx.rnt, kvx.rst and kvx.wkl were all read at the last load
    // (or all written by the last reset).
    std::uint8_t FilesLoaded = 0;
};

extern SegmentState g_Segments;

// The highest segment number the loops over "0 to Count" visit.
int LastSegment();
bool IsValidSegment(int segment);  // 0 to 63
bool IsSegmentPresent(int segment);
bool IsSegmentSchedulable(int segment);

// Whether switching segment `segment` off cuts computer `entry`: segment 0
// (the whole output) cuts every computer, any other segment the computers
// it feeds.
bool IsComputerOnSegment(int entry, int segment);
bool IsLocalSegment(int segment);          // the local computer's own segment
bool IsLocalOnSegment(int segment);        // segment 0, or the local computer's
bool SegmentHasComputer(int segment);      // a used entry names it
bool IsAnyComputerOnSegment(int segment);  // segment 0, or SegmentHasComputer
bool IsAnyComputerOnSegmentZero();         // a used entry is on segment 0

// The entry of a computer by its address (name and port take no part), or
// ComputerNone. The texts need not be terminated; at most their field size
// is read.
int FindComputer(const char* name, const char* address, const char* port);
// As FindComputer, adding a new computer (written to kvx.cmp) when it is not
// known. ComputerNone when the table is full.
int AddComputer(const char* name, const char* address, const char* port);

// Start-up: clears the schedule's state and reads every schedule file.
void LoadSchedule();
// Default files for the attached UPS; the status of the kvx.wkl write (or
// the first failed write before it).
int ResetSchedule();

// Requests 69 and 72 to 77.
int SegmentRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

// Back to the default segment schedule (stand-alone run-time shutdown).
void ResetSegmentSchedule();

}  // namespace kvx
