// The console's numbered texts: 0-27 are the status codes a request, the
// start-up or a dialog ends with, 28-100 progress texts, prompts, box titles
// and report lines. Also the captions of the periodic-log graph.
#pragma once

namespace kvx {

constexpr int ConsoleTextCount = 101;
constexpr int StatusTextLast = 27;  // the last number that is a status code
constexpr int TextUsage = 27;
constexpr int TextCannotContinue = 52;
constexpr int TextInquiryTitle = 53;
constexpr int TextAlertTitle = 54;
constexpr int TextNotificationTitle = 55;

// The text with that number (0-100); an empty text for any other number.
const char* GetStatusText(int number);

// The text that shows a status code: texts 0-27 for the codes, for any
// other code (a monitor's status byte can be anything) a fallback naming it.
const char* StatusCodeText(int code);

constexpr int GraphChannelCount = 5;
constexpr int GraphCaptionSize = 20;  // 19 characters and the NUL
constexpr int GraphUnitSize = 10;     // 9 characters and the NUL

struct GraphCaptions {
    char Caption[GraphChannelCount][GraphCaptionSize];
    char Unit[GraphChannelCount][GraphUnitSize];
};

extern GraphCaptions g_GraphCaptions;

void InitGraphCaptions();

}  // namespace kvx
