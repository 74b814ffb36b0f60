/*
 * Static tables describe every dialog, each as a template of controls with four attachment codes
 * per control, plus one table per control kind keyed by control id; the rest decodes those codes
 * and does the arithmetic for spins, row windows and hidden text. A dialog id reaches FindTemplate
 * or CopyTemplate, each control's id then reaches its kind's Find…Spec, and DecodeAttachment turns
 * its codes into attachment kinds. RadioLinks chains adjacent radios, StepSpin moves a spin's
 * value faster the longer it repeats, and ApplyHiddenEdit mirrors an edit into a masked field's
 * real text. Every table ends with an entry whose Id is 0, which FindIn and TemplateControlCount
 * stop on.
 */
#include "xconsole/framework/dialog_rules.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace kvx {

namespace {

// The dialogs built so far; every other dialog comes with its owner.
const DialogTemplate g_Templates[] = {
    {1500,
     "Communications In Progress",
     {
         {1503, KindButton, 0, -40, -1, -60},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1501, KindLabel, -1, -1, 0, 0},
         {1502, KindLabel, 3, -1, 2, -1},
     }},
    {1550,
     "Communications Port Setup",
     {
         {1556, KindButton, 0, -10, -1, -30},
         {1557, KindButton, 0, -40, -1, -60},
         {1558, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1551, KindRadio, -1, -1, 0, 0},
         {1552, KindRadio, 5, -1, 0, 0},
         {1553, KindRadio, 6, -1, 4, 0},
         {1554, KindTextField, 6, 7, 0, 0},
         {1555, KindTextField, 6, 8, 0, 0},
     }},
    {1600,
     "Communications Port Setup",
     {
         {1605, KindButton, 0, -10, -1, -30},
         {1607, KindButton, 0, -40, -1, -60},
         {1606, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1602, KindList, 7, -1, 4, 0},
         {1604, KindTextField, 8, 5, 0, -1},
         {1601, KindRadio, -1, -1, 0, 0},
         {1603, KindRadio, -1, 5, 0, 0},
     }},
    {1700,
     "Maintenance Schedule Setup",
     {
         {1704, KindButton, 0, -10, -1, -30},
         {1706, KindButton, 0, -40, -1, -60},
         {1705, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1701, KindRadio, -1, -1, 0, 0},
         {1702, KindRadio, 5, -1, 4, 0},
         {1703, KindSpin, 0, 0, 10006, -1},
     }},
    {1800,
     "Shutdown Timing Setup",
     {
         {1804, KindButton, 0, -10, -1, -30},
         {1806, KindButton, 0, -40, -1, -60},
         {1805, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1803, KindSpin, -1, -1, 0, -1},
         {1801, KindSpin, 5, -1, 0, -1},
         {1802, KindSpin, 6, -1, 4, -1},
     }},
    {1850,
     "Periodic Log Setup",
     {
         {1851, KindRadio, -1, -1, 0, 0},
         {1852, KindRadio, 1, -1, 0, 0},
         {1853, KindSpin, 2, -1, 0, 0},
         {1854, KindSpin, 3, -1, 0, 0},
         {1858, KindLabel, 4, -1, 0, -1},
         {SeparatorId, KindHSeparator, 5, -1, 7, -1},
         {1855, KindButton, 0, -10, -1, -30},
         {1856, KindButton, 0, -40, -1, -60},
         {1857, KindButton, 0, -70, -1, -90},
     }},
    {1900,
     "UPS Group Shutdown Timing Setup",
     {
         {1905, KindButton, 0, -10, -1, -30},
         {1908, KindButton, 0, -40, -1, -60},
         {1907, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1902, KindSpin, 8, -1, 0, -1},
         {1903, KindSpin, 5, -1, 0, -1},
         {1904, KindSpin, 6, -1, 4, -1},
         {1901, KindList, -1, -1, 0, -1},
     }},
    {2300,
     "Building Node List",
     {
         {2303, KindButton, 0, -40, -1, -60},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2301, KindLabel, -1, -1, 0, 0},
         {2302, KindLabel, 3, -1, 2, -1},
     }},
    {2600,
     "Console Access Code Entry",
     {
         {2602, KindButton, 0, -20, -1, -40},
         {2603, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2604, KindLabel, -1, -1, 0, -1},
         {2601, KindTextField, 4, -1, 3, -1},
     }},
    {2700,
     "Configure UPS Access Code",
     {
         {2703, KindButton, 0, -20, -1, -40},
         {2704, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2701, KindTextField, -1, 0, 0, -1},
         {2702, KindTextField, 4, -1, 3, -1},
     }},
    {2800,
     "Configure Network UPS Access Codes",
     {
         {2805, KindButton, 0, -20, -1, -40},
         {2806, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2803, KindTextField, 6, 0, 0, -1},
         {2804, KindTextField, 4, -1, 3, -1},
         {2802, KindList, -1, 0, 0, -1},
         {2801, KindList, -1, -1, 0, 6},
     }},
    {1300,
     "Power Log",
     {
         {1305, KindButton, 0, -75, -1, -90},
         {1303, KindButton, 0, -30, -1, -45},
         {1304, KindButton, 0, -50, -1, -70},
         {1306, KindButton, 0, -10, -1, -25},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1302, KindList, -1, -1, 4, -1},
     }},
    {1400,
     "Battery Management Log",
     {
         {1405, KindButton, 0, -75, -1, -90},
         {1403, KindButton, 0, -30, -1, -45},
         {1404, KindButton, 0, -50, -1, -70},
         {1406, KindButton, 0, -10, -1, -25},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1402, KindList, -1, -1, 4, -1},
     }},
    // The graph on top, the axis choices under it, then the channel table
    // with its columns aligned on the headings.
    {3800,
     "Periodic Log",
     {
         {3801, KindButton, 0, -5, -1, -18},
         {3802, KindButton, 0, -22, -1, -35},
         {3810, KindButton, 0, -39, -1, -52},
         {3811, KindButton, 0, -56, -1, -69},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {3803, KindDrawingArea, -1, -1, 0, 0},
         {3804, KindLabel, 6, -1, 0, 0},
         {3805, KindSpin, 7, -1, 0, 0},
         {3806, KindSpin, 7, 8, 0, 0},
         {3813, KindToggle, 7, 9, 0, 0},
         {3807, KindLabel, 8, -1, 0, 0},
         {3808, KindLabel, 8, 17, 0, 0},
         {3809, KindLabel, 8, 23, 0, 0},
         {3820, KindToggle, 11, -1, 0, 0},
         {3821, KindToggle, 14, -1, 0, 0},
         {3822, KindToggle, 15, -1, 0, 0},
         {3823, KindToggle, 16, -1, 0, 0},
         {3824, KindToggle, 17, -1, 5, 0},
         {3830, KindSpin, 10014, 10012, 0, 0},
         {3831, KindSpin, 10015, 10012, 0, 0},
         {3832, KindSpin, 10016, 10012, 0, 0},
         {3833, KindSpin, 10017, 10012, 0, 0},
         {3834, KindSpin, 10018, 10012, 0, 0},
         {3835, KindSpin, 10014, 10013, 0, 0},
         {3836, KindSpin, 10015, 10013, 0, 0},
         {3837, KindSpin, 10016, 10013, 0, 0},
         {3838, KindSpin, 10017, 10013, 0, 0},
         {3839, KindSpin, 10018, 10013, 0, 0},
         {3825, KindButton, 10014, 28, 0, 0},
         {3826, KindButton, 10015, 28, 0, 0},
         {3827, KindButton, 10016, 28, 0, 0},
         {3828, KindButton, 10017, 28, 0, 0},
         {3829, KindButton, 10018, 28, 0, 0},
     }},
    {2200,
     "Select Node",
     {
         {2206, KindButton, 0, -1, -1, -24},
         {2204, KindButton, 0, -26, -1, -49},
         {2205, KindButton, 0, -51, -1, -74},
         {2203, KindButton, 0, -76, -1, -99},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2201, KindList, -1, -1, 5, 7},
         {2202, KindList, -1, 0, 5, -1},
     }},
    {2000,
     "Shutdown/Reboot Node",
     {
         {2005, KindButton, 0, -20, -1, -40},
         {2006, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2001, KindRadio, -1, -1, 0, 0},
         {2002, KindRadio, 4, -1, 0, 0},
         {2003, KindRadio, 5, -1, 3, 0},
         {2004, KindSpin, 4, 5, 0, -1},
     }},
    {2100,
     "UPS Group Shutdown",
     {
         {2102, KindButton, 0, -40, -1, -60},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2101, KindList, -1, -1, 2, -1},
     }},
    {2900,
     "UPS Group Unload",
     {
         {2902, KindButton, 0, -20, -1, -40},
         {2903, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2904, KindLabel, -1, -1, 0, 0},
         {2905, KindLabel, 4, -1, 0, 0},
         {2906, KindLabel, 5, -1, 0, -1},
         {2901, KindList, 6, -1, 3, -1},
     }},
    {1100,
     "Test Hardware For Selected Node",
     {
         {1102, KindButton, 0, -20, -1, -40},
         {1103, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1101, KindLabel, -1, -1, 3, -1},
     }},
    {1200,
     "Preventive Maintenance For Selected Node",
     {
         {1202, KindButton, 0, -20, -1, -40},
         {1203, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {1201, KindLabel, -1, -1, 3, -1},
     }},
    {2400,
     "Test Hardware For Network",
     {
         {2403, KindButton, 0, -20, -1, -40},
         {2404, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2402, KindList, -1, 0, 3, -1},
         {2401, KindList, -1, -1, 3, 4},
     }},
    {2500,
     "Preventive Maintenance For Network",
     {
         {2503, KindButton, 0, -20, -1, -40},
         {2504, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {2502, KindList, -1, 0, 3, -1},
         {2501, KindList, -1, -1, 3, 4},
     }},
    // Load segments: hardware options, restart delays, the weekly schedule
    // and the segment configuration. The radios' left side sits at 20 % of
    // the form.
    {3500,
     "Hardware Options Setup",
     {
         {3503, KindButton, 0, -10, -1, -30},
         {3504, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {3502, KindRadio, -1, -20, 0, 0},
         {3501, KindRadio, 4, -20, 3, 0},
     }},
    {3600,
     "Restart Delay",
     {
         {3606, KindButton, 0, -10, -1, -30},
         {3605, KindButton, 0, -40, -1, -60},
         {3607, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 5, -1, 1, -1},
         {3602, KindList, 6, -5, 0, -95},
         {3603, KindSpin, 7, -1, 0, 0},
         {3601, KindList, -5, -1, 0, -95},
     }},
    {3750,
     "Weekly Shutdown Schedule",
     {
         {3759, KindButton, 0, -5, -1, -20},
         {3758, KindButton, 0, -25, -1, -40},
         {3757, KindButton, 0, -45, -1, -60},
         {3764, KindButton, 0, -65, -1, -95},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {3751, KindSpin, -1, -1, 0, 0},
         {3753, KindSpin, -1, 6, 0, 0},
         {3754, KindSpin, -1, 7, 0, 0},
         {3761, KindLabel, 6, -1, 0, 0},
         {3760, KindDrawingArea, 9, -1, 0, 0},
         {3752, KindDrawingArea, 10, -1, 0, 0},
         {3762, KindLabel, 11, -1, 0, -1},
         {3763, KindLabel, 12, -1, 5, -1},
     }},
    {4200,
     "Load Segment Configuration",
     {
         {4206, KindButton, 0, -10, -1, -30},
         {4204, KindButton, 0, -40, -1, -60},
         {4205, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 5, -1, 1, -1},
         {4201, KindSpin, 6, 0, 0, -80},
         {4202, KindSpin, 7, 0, 0, -80},
         {4208, KindLabel, 8, -40, 0, 0},
         {4203, KindDrawingArea, -1, -5, 0, -95},
         {4207, KindLabel, 6, 0, 0, -80},
     }},
    // Customize Alerts: the alerts, the broadcast users and the member choice.
    {3000,
     "Customize Alerts",
     // Attachments name controls by their place in this list (the comments).
     // The alerts, message and variables on the left, the actions on the
     // right; a Test button sits right of its field, the next row below it.
     {
         {3001, KindButton, 0, -5, -1, -25},           // 1
         {3003, KindButton, 0, -40, -1, -60},          // 2
         {3002, KindButton, 0, -75, -1, -95},          // 3
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},  // 4
         {3004, KindList, -1, -1, 0, -45},             // 5
         {3005, KindButton, 5, -1, 0, 0},              // 6
         {3007, KindButton, 5, 6, 0, 0},               // 7
         {3026, KindLabel, 6, -1, 0, 0},               // 8
         {3006, KindTextField, 8, -1, 0, 10005},       // 9
         {3012, KindSpin, 9, -1, 0, 0},                // 10
         {3028, KindLabel, 10, -1, 0, 0},              // 11
         {3025, KindList, 11, -1, 4, 10005},           // 12
         {3009, KindToggle, -1, 5, 0, 0},              // 13
         {3011, KindButton, 13, 0, 0, -1},             // 14
         {3010, KindTextField, 13, 5, 0, 14},          // 15
         {3013, KindToggle, 14, 5, 0, 0},              // 16
         {3015, KindButton, 16, 0, 0, -1},             // 17
         {3014, KindTextField, 16, 5, 0, 17},          // 18
         {3016, KindToggle, 17, 5, 0, 0},              // 19
         {3023, KindButton, 19, 0, 0, -1},             // 20
         {3018, KindButton, 19, 0, 0, 20},             // 21
         {3017, KindTextField, 19, 5, 0, 21},          // 22
         {3019, KindToggle, 20, 5, 0, 0},              // 23
         {3030, KindButton, 20, 23, 0, 0},             // 24
     }},
    {3100,
     "Configure Broadcasts",
     {
         {3101, KindButton, 0, -5, -1, -25},
         {3106, KindButton, 0, -40, -1, -60},
         {3102, KindButton, 0, -75, -1, -95},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {3107, KindLabel, -1, -1, 0, -1},
         {3104, KindRadio, 5, -1, 0, 0},
         {3103, KindRadio, 5, 6, 0, 0},
         {3105, KindList, 6, -1, 4, -1},
     }},
    {3200,
     "UPS Group List",
     {
         {3201, KindButton, 0, -20, -1, -40},
         {3202, KindButton, 0, -60, -1, -80},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {3203, KindList, -1, -1, 3, -1},
     }},
#ifdef KVX_TEST_BUILD
    // Every kind of control, for the tests of the engine itself.
    {TestTemplateId,
     "Control Test",
     {
         {9901, KindButton, 0, -10, -1, -30},
         {9902, KindButton, 0, -70, -1, -90},
         {SeparatorId, KindHSeparator, 0, -1, 1, -1},
         {9903, KindLabel, -1, -1, 0, 0},
         {9904, KindTextField, 4, -1, 0, 0},
         {9905, KindTextField, 5, -1, 0, 0},
         {9906, KindSpin, 6, 10006, 0, 0},
         {9907, KindRadio, 7, -1, 0, 0},
         {9908, KindRadio, 8, -1, 0, 0},
         {9909, KindRadio, 9, -1, 0, 0},
         {9910, KindToggle, 10, -1, 0, 0},
         {9911, KindRadio, 11, -1, 0, 0},
         {9912, KindButton, 12, -1, 3, 0},
         {SeparatorId, KindVSeparator, -1, -45, 3, 0},
         {9913, KindList, -1, 14, 0, -1},
         {9914, KindList, 15, 14, 0, -1},
         {9915, KindDrawingArea, 16, 14, 3, -1},
     }},
#endif
    {0, nullptr, {}},
};

// Push button captions by control id; an id missing here has no spec, since FindButtonSpec then
// returns nullptr. Entries under KVX_TEST_BUILD exist only in test builds, and the closing {0,
// nullptr} entry ends the search.
const ButtonSpec g_Buttons[] = {
    {1503, "Cancel"},
    {2203, "Cancel"},
    {2204, "Enter Access Code"},
    {2205, "Rebuild List"},
    {2206, "Select Node"},
    {2303, "Stop Build"},
    {2602, "OK"},
    {2603, "Cancel"},
    // Setup dialogs.
    {1556, "OK"},
    {1557, "Defaults"},
    {1558, "Cancel"},
    {1605, "OK"},
    {1606, "Cancel"},
    {1607, "Defaults"},
    {1704, "OK"},
    {1705, "Cancel"},
    {1706, "Defaults"},
    {1804, "OK"},
    {1805, "Cancel"},
    {1806, "Defaults"},
    {1855, "OK"},
    {1856, "Defaults"},
    {1857, "Cancel"},
    {1905, "OK"},
    {1907, "Cancel"},
    {1908, "Defaults"},
    {2703, "OK"},
    {2704, "Cancel"},
    {2805, "OK"},
    {2806, "Cancel"},
    // Log viewers and the periodic-log graph.
    {1303, "Clear Log"},
    {1304, "Go To Battery Log"},
    {1305, "Exit"},
    {1306, "Export"},
    {1403, "Clear Log"},
    {1404, "Go To Power Log"},
    {1405, "Exit"},
    {1406, "Export"},
    {3801, "Done"},
    {3802, "Clear Log"},
    {3810, "Zoom In"},
    {3811, "Zoom Out"},
    {3825, "Auto"},
    {3826, "Auto"},
    {3827, "Auto"},
    {3828, "Auto"},
    {3829, "Auto"},
    // Shutdown and maintenance dialogs.
    {2005, "Shutdown"},
    {2006, "Exit"},
    {2102, "Exit"},
    {2902, "Unload"},
    {2903, "Cancel"},
    {1102, "Start"},
    {1103, "Exit"},
    {1202, "Start"},
    {1203, "Exit"},
    {2403, "Start"},
    {2404, "Exit"},
    {2503, "Start"},
    {2504, "Exit"},
    // Load segments.
    {3503, "OK"},
    {3504, "Cancel"},
    {3605, "Defaults"},
    {3606, "OK"},
    {3607, "Cancel"},
    {3757, "Defaults"},
    {3758, "Cancel"},
    {3759, "OK"},
    {3764, "Focus on error"},
    {4204, "Defaults"},
    {4205, "Cancel"},
    {4206, "OK"},
    // Customize Alerts.
    {3001, "OK"},
    {3002, "Cancel"},
    {3003, "Defaults"},
    {3005, "Copy From ... "},
    {3007, "Select All"},
    {3011, "Test"},
    {3015, "Test"},
    {3018, "Test"},
    {3023, "Comm Port"},
    {3030, "Configure ..."},
    {3101, "OK"},
    {3102, "Cancel"},
    {3106, "Test ..."},
    {3201, "OK"},
    {3202, "Cancel"},
#ifdef KVX_TEST_BUILD
    {9901, "OK"},
    {9902, "Cancel"},
    {9912, "Apply"},
#endif
    {0, nullptr},
};

// Label captions by control id. Several are a single space or a run of spaces and get their text
// later, as the existing comment on 1858 says for that label.
const LabelSpec g_Labels[] = {
    {1501, " "},
    {1502, " "},
    {2301, " "},
    {2302, " "},
    {2604, "Please enter the UPS access code for this Keelvolt Console session."},
    // The periodic log's size estimate, filled in when the spins change.
    {1858, "                                                       "},
    {3804, "Click on graph to zoom in and center"},
    {3807, "Measurement"},
    {3808, "Minimum"},
    {3809, "Scale"},
    {2904, "Select one or more nodes to be unloaded from the list below."},
    {2905, "Group members may be selected and deselected individually,"},
    {2906, "but selection of the group controller selects the entire group."},
    {1101, "Test Results."},
    {1201, "Test Results."},
    {3761, "Load Segment 999"},
    {3762, "Can not turn"},
    {3763, "while segment 00 with controlling computer is OFF"},
    {4207, "Auto"},
    {4208, "Load Segment Options"},
    {3026, "Message Text:"},
    {3028, "Substitution Variables"},
    {3107, "Please select the User(s) to be notified\nwhen the selected Alert(s) occur."},
#ifdef KVX_TEST_BUILD
    {9903, "Every kind of control"},
#endif
    {0, nullptr},
};

// Text field specs by control id. The Customize Alerts fields (3006 to 3017) have empty captions;
// their toggles in g_Toggles name them instead.
const TextFieldSpec g_TextFields[] = {
    {2601, "Access Code:", 48, 48, 0},
    {1554, "IRQ:", 63, 16, 1},
    {1555, "Addr:", 63, 16, 1},
    {1604, "Device Name:", 63, 16, 1},
    {2701, "Access Code:", 48, 48, 0},
    {2702, "Verify Access Code:", 48, 48, 0},
    {2803, "Access Code:", 48, 48, 0},
    {2804, "Verify Access Code:", 48, 48, 0},
    // The stored texts end with their NUL within the records' fields.
    {3006, "", 127, 0, 1},
    {3010, "", 499, 0, 1},
    {3014, "", 499, 0, 1},
    {3017, "", 229, 0, 1},
#ifdef KVX_TEST_BUILD
    {9904, "Name:", 20, 20, 1},
    {9905, "Code:", 8, 10, 0},
#endif
    {0, nullptr, 0, 0, 0},
};

// Drawing area captions by control id; three of them are empty strings.
const DrawingAreaSpec g_DrawingAreas[] = {
    {3803, ""},     {3752, ""}, {3760, ""}, {4203, "Load Segment/ Computer List"},
#ifdef KVX_TEST_BUILD
    {9915, "Area"},
#endif
    {0, nullptr},
};
// Spin specs by control id. Entries whose comments say their ranges are set at opening carry
// placeholder numbers here.
const SpinSpec g_Spins[] = {
    {1703, "Days Between Runs:", 30, 999, 1, 30},
    {1801, "Power Failure Countdown Time (Minutes):", 1, 999, 1, 1},
    {1802, "Time Needed to Down System (Seconds):", 1, 999, 1, 1},
    {1803, "Wink Time (Seconds):", 1, 999, 1, 1},
    {1853, "Sample rate(minutes):", 1, 60, 1, 1},
    {1854, "Keep Logs for (days):", 1, 999, 1, 1},
    {1902, "1. Wink Time (Seconds):", 1, 999, 1, 1},
    {1903, "2. Power Failure Countdown Time (Minutes):", 1, 999, 1, 1},
    {1904, "3. Time Needed to Down System (Seconds):", 1, 999, 1, 1},
    // The graph's axis channels (ranges set when the dialog opens) and
    // scales in whole units.
    {3805, "Left Scale:", 0, 0, 1, 0},
    {3806, "Right Scale:", 0, 0, 1, 0},
    {3830, "", 0, 320, 1, 0},
    {3831, "", 0, 320, 1, 0},
    {3832, "", 0, 60, 1, 0},
    {3833, "", 0, 60, 1, 0},
    {3834, "", 0, 32000, 1, 0},
    {3835, "", 5, 320, 1, 5},
    {3836, "", 5, 320, 1, 5},
    {3837, "", 5, 30, 1, 5},
    {3838, "", 5, 20, 1, 5},
    {3839, "", 5, 32000, 1, 5},
    {2004, "Time to come up:", 1, 10080, 1, 1},
    // Load segments (the delay and run-time ranges are set at opening).
    {3603, "Restart Delay (Seconds):", 0, 999, 1, 0},
    {3751, "Weekday:", 0, 6, 1, 0},
    {3753, "Goes ON at:", 0, 48, 1, 0},
    {3754, "OFF at:", 0, 48, 1, 0},
    {4201, "Power Failure Run Time (Minutes):", 0, 1000, 1, 0},
    {4202, "Restart Delay (Seconds):", 0, 999, 1, 0},
    {3012, "Delay Time (Seconds):", 0, 999, 1, 0},
#ifdef KVX_TEST_BUILD
    {9906, "Count:", 0, 999, 1, 5},
#endif
    {0, nullptr, 0, 0, 0, 0},
};
// List specs by control id, each with a caption (empty for several) and two numbers.
const ListSpec g_Lists[] = {
    {2201, "Hosts", 0, 8},
    {2202, "Networks", 0, 8},
    {1602, "Device Name:", 0, 8},
    {1901, "", 0, 8},
    {2801, "Power Monitors For Access Code Change", 0, 8},
    {2802, "Networks", 0, 8},
    {1302, "", 0, 15},
    {1402, "", 0, 15},
    {2101, "UPS group shutdown in progress ... please wait.", 0, 8},
    {2901, "UPS Group Members", 1, 16},
    {2401, "Nodes To Test", 0, 8},
    {2402, "Networks", 0, 8},
    {2501, "Nodes To Test", 0, 8},
    {2502, "Networks", 0, 8},
    {3601, "", 0, 8},
    {3602, "Attached Computers", 0, 3},
    {3004, "", 1, 10},
    {3025, "", 0, 5},
    {3105, "", 1, 8},
    {3203, "Please select the Node to customize", 0, 8},
#ifdef KVX_TEST_BUILD
    {9913, "Rows", 0, 8},
    {9914, "Many", 1, 4},
#endif
    {0, nullptr, 0, 0},
};
// Radio captions share ButtonSpec with push buttons but live in their own table, found through
// FindRadioSpec.
const ButtonSpec g_Radios[] = {
    {1551, "COM1, IRQ4/03F8"},
    {1552, "COM2, IRQ3/02F8"},
    {1553, "Custom"},
    {1601, "Standard"},
    {1603, "Custom"},
    {1701, "Disabled"},
    {1702, "Enabled"},
    {1851, "Disabled"},
    {1852, "Enabled"},
    {2001, "Reboot"},
    {2002, "Timed"},
    {2003, "Permanent"},
    {3501, "LCU Is NOT Attached"},
    {3502, "LCU Is Attached"},
    {3103, "All "},
    {3104, "Some"},
#ifdef KVX_TEST_BUILD
    {9907, "One"},
    {9908, "Two"},
    {9909, "Three"},
    {9911, "Alone"},
#endif
    {0, nullptr},
};
// Toggle captions, also ButtonSpec entries, found through FindToggleSpec.
const ButtonSpec g_Toggles[] = {
    {3813, "Failures as background"},
    {3820, "Input Voltage"},
    {3821, "Output Voltage"},
    {3822, "Battery Voltage"},
    {3823, "Output Frequency"},
    {3824, "Output Load"},
    {3009, "Execute Command"},
    {3013, "E-Mail (Separate addresses with a comma)"},
    {3016, "Send String to Modem"},
    {3019, "Broadcast Message to Users"},
#ifdef KVX_TEST_BUILD
    {9910, "Check"},
#endif
    {0, nullptr},
};

// Walks a sentinel-ended table for the first entry with this id. With a duplicate id, the earlier
// entry always wins.
template <typename T>
const T* FindIn(const T* table, int id) {
    // Id 0 marks every table's end and never names an entry, so a zero id returns at once rather
    // than walking the whole table.
    if (id == 0) return nullptr;
    for (; table->Id != 0; ++table)
        if (table->Id == id) return table;
    // The sentinel was reached without a match.
    return nullptr;
}

}  // namespace

// Counts a template's controls up to the first entry whose Id is 0, or up to TemplateMaxControls
// when every slot is filled. Templates with fewer listed controls stop at the first zero slot
// after their last one.
int TemplateControlCount(const DialogTemplate& t) {
    // The bound is checked first, so a full template never reads past Controls.
    int n = 0;
    while (n < TemplateMaxControls && t.Controls[n].Id != 0) ++n;
    return n;
}

// One lookup per table, each returning a pointer into the static table (never a copy), or nullptr
// for id 0 or an unknown id.
const DialogTemplate* FindTemplate(int id) { return FindIn(g_Templates, id); }
const ButtonSpec* FindButtonSpec(int id) { return FindIn(g_Buttons, id); }
const LabelSpec* FindLabelSpec(int id) { return FindIn(g_Labels, id); }
const TextFieldSpec* FindTextFieldSpec(int id) { return FindIn(g_TextFields, id); }
const SpinSpec* FindSpinSpec(int id) { return FindIn(g_Spins, id); }
const ListSpec* FindListSpec(int id) { return FindIn(g_Lists, id); }
const ButtonSpec* FindRadioSpec(int id) { return FindIn(g_Radios, id); }
const ButtonSpec* FindToggleSpec(int id) { return FindIn(g_Toggles, id); }
const DrawingAreaSpec* FindDrawingAreaSpec(int id) { return FindIn(g_DrawingAreas, id); }

// Gives the caller its own template, copied from the static one, which can be changed without
// touching the table. The caller owns it and releases it with FreeTemplate.
DialogTemplate* CopyTemplate(int dialogId) {
    const DialogTemplate* t = FindTemplate(dialogId);
    if (!t) return nullptr;
    // The nothrow form returns nullptr on allocation failure, so an unknown id and an
    // out-of-memory case look the same to the caller.
    auto* copy = new (std::nothrow) DialogTemplate;
    // Plain assignment copies the whole template, its controls array included.
    if (copy) *copy = *t;
    return copy;
}

// Deleting nullptr is a no-op, so a failed CopyTemplate result may be passed here too.
void FreeTemplate(DialogTemplate* copy) { delete copy; }

// Per-slot drawing area sizes, shared globals; as static storage they start at zero until
// something writes them.
int16_t g_DrawingAreaWidths[DrawingAreaSlots];
int16_t g_DrawingAreaHeights[DrawingAreaSlots];

// A null rectangle is ignored. The argument order is left, top, right, bottom, while the stores go
// by field name.
void SetRect(ScreenRect* r, int left, int top, int right, int bottom) {
    if (!r) return;
    r->Top = top;
    r->Bottom = bottom;
    r->Left = left;
    r->Right = right;
}

// Turns one template code into an attachment: 0 none, -1 the form, 1 to 9999 a control (in
// template 3000, by its place in the list, as its comments show), 10001 and up the opposite side
// of control code minus 10000, and any other negative a position. Examples: 5 gives {AttachWidget,
// 5}, 10006 gives {AttachOpposite, 6}, -40 gives {AttachPosition, 40}.
Attachment DecodeAttachment(int32_t code) {
    if (code == 0) return {AttachNone, 0};
    if (code == -1) return {AttachForm, 0};
    if (code >= 1 && code <= 9999) return {AttachWidget, code};
    // Subtracting 10000 maps 10001 to 1, matching the numbering of the widget branch.
    if (code >= 10001) return {AttachOpposite, code - 10000};
    // A position: -code hundredths, kept inside the form.
    int64_t pos = -static_cast<int64_t>(code);
    // Apart from the code 10000, every code reaching here is below -1, so its negation is at least
    // 2. 10000 negates to -10000 and is clamped to position 0.
    if (pos < 0) pos = 0;
    // A code more negative than -FormFractionBase, for example -150 if the base were 100, is held
    // at the form's far edge.
    if (pos > FormFractionBase) pos = FormFractionBase;
    return {AttachPosition, static_cast<int>(pos)};
}

// A radio's neighbours in its group are whichever controls sit directly before and after it in the
// template list, counted only when they are radios. In template 1550, index 5 (1552) gets previous
// 1551 and next 1553; index 4 (1551) gets previous 0, since index 3 is the separator; index 6
// (1553) gets next 0, since 1554 is a text field.
void RadioLinks(const DialogTemplate& t, int i, int32_t* previous, int32_t* next) {
    int n = TemplateControlCount(t);
    *previous = 0;
    *next = 0;
    // Both outputs stay 0 for an index outside the counted controls, so a caller can always read
    // them.
    if (i < 0 || i >= n) return;
    if (i > 0 && t.Controls[i - 1].Kind == KindRadio) *previous = t.Controls[i - 1].Id;
    if (i + 1 < n && t.Controls[i + 1].Kind == KindRadio) *next = t.Controls[i + 1].Id;
}

// A spin's text width in characters. The listed ids get fixed widths; every other spin gets the
// digit count of its maximum, sign included.
int SpinTextWidth(int id, int32_t maximum) {
    if (id == 2004) return 30;
    if (id == 3751) return 10;
    if (id == 3753 || id == 3754) return 4;
    if (id == 3805 || id == 3806) return 15;
    if (id >= 3830 && id <= 3839) return 5;
    char digits[16];
    // Examples: a maximum of 999 prints "999" for 3; 0 prints "0" for 1; -5 prints "-5" for 2.
    // Sixteen bytes hold any int in decimal.
    int n = std::snprintf(digits, sizeof(digits), "%d", static_cast<int>(maximum));
    // snprintf reports a negative count only on failure; the width never drops below 1.
    return n > 0 ? n : 1;
}

// Clamps a 64-bit candidate into the spin's range before narrowing it, so a sum that overflowed 32
// bits still lands on a bound.
int32_t ClampSpin(const SpinState& s, int64_t value) {
    if (value > s.Maximum) value = s.Maximum;
    // The minimum is applied last, so a state whose Minimum exceeds its Maximum always yields
    // Minimum. Example: Minimum 5, Maximum 0 and value 3 gives 0 after the first test, then 5.
    if (value < s.Minimum) value = s.Minimum;
    return static_cast<int32_t>(value);
}

// Accelerates a held spin: repeat counts 0 to 15 move by one step, 16 to 63 by ten steps, 64 and
// up by a hundred. The wide multiply keeps step times 100 from overflowing 32 bits.
int64_t SpinStepAmount(int32_t repeat, int32_t step) {
    if (repeat <= 15) return step;
    if (repeat <= 63) return static_cast<int64_t>(step) * 10;
    return static_cast<int64_t>(step) * 100;
}

// One step up or down. The amount comes from Repeat before it is counted, so with step 1 the first
// sixteen calls move by 1 and the seventeenth by 10. Returns the stored, clamped value.
int32_t StepSpin(SpinState* s, bool down) {
    int64_t amount = SpinStepAmount(s->Repeat, s->Step);
    // Repeat stops at 64, the point where the largest amount applies, so it can never overflow.
    if (s->Repeat < 64) ++s->Repeat;
    // Done in 64 bits, so Value plus or minus 100 times a large step cannot overflow before
    // ClampSpin. Example: value 995, step 1, Repeat 20, maximum 999: 995 + 10 = 1005, clamped to
    // 999.
    int64_t v = static_cast<int64_t>(s->Value) + (down ? -amount : amount);
    s->Value = ClampSpin(*s, v);
    return s->Value;
}

// Rows on view, the smaller of Count and Visible, and 0 rather than negative when either is
// negative.
int32_t RowsShown(const RowWindow& w) {
    int32_t n = w.Count < w.Visible ? w.Count : w.Visible;
    return n > 0 ? n : 0;
}

// The first row to show once the list holds count rows: 0 when they all fit, otherwise the current
// First pulled back so the window does not run past the end. Example: Visible 8, First 10, count
// 15 gives 15 - 8 = 7, so rows 7 to 14 show.
int32_t RowFirstForCount(const RowWindow& w, int32_t count) {
    if (count <= w.Visible) return 0;
    if (w.First + w.Visible > count) return count - w.Visible;
    return w.First;
}

// Clamps a requested first row to the range 0 to Count - Visible, using the window's own Count.
// Example: Count 20, Visible 8 and row 15 gives 12; a negative row or a list that fits gives 0.
int32_t RowFirstForScroll(const RowWindow& w, int32_t row) {
    if (row < 0 || w.Count <= w.Visible) return 0;
    if (row > w.Count - w.Visible) return w.Count - w.Visible;
    return row;
}

// The least scroll that brings row into view: a row above the window becomes its first row, a row
// below becomes its last, and a row already shown leaves First as it is. Example: First 5, Visible
// 8 and row 14 gives 7, showing rows 7 to 14.
int32_t RowFirstToShow(const RowWindow& w, int32_t row) {
    if (row < w.First) return row;
    // With Visible 0 no row counts as below the window, so First is kept.
    if (w.Visible > 0 && row >= w.First + w.Visible) return row - w.Visible + 1;
    return w.First;
}

// Replaces real[start, end) with up to n inserted characters, keeping the result within cap
// characters and the size-byte buffer, NUL-ended. Returns the new length.
size_t ApplyHiddenEdit(char* real, size_t size, size_t cap, size_t start, size_t end,
                       const char* inserted, size_t n) {
    // No room even for the NUL, so the buffer is not touched.
    if (size == 0) return 0;
    // One byte is kept for the terminator, so cap can be at most size - 1.
    if (cap > size - 1) cap = size - 1;
    // The length is bounded by size - 1, so a buffer without a NUL in range is read only that far.
    size_t len = strnlen(real, size - 1);
    // That case gets a terminator at its bound.
    real[len] = '\0';
    if (start > len) start = len;
    if (end > len) end = len;
    // An inverted range becomes an empty one at start, so the edit inserts and removes nothing.
    if (end < start) end = start;
    size_t kept = len - (end - start);
    // Room for new characters is whatever the kept text leaves under cap; text already longer than
    // cap leaves none.
    size_t room = cap > kept ? cap - kept : 0;
    if (n > room) n = room;
    // A null insertion makes the call a pure deletion of the range.
    if (inserted == nullptr) n = 0;
    // Move the tail into place, then put the inserted characters in.
    std::memmove(real + start + n, real + end, len - end);
    // After the move, the gap at start is exactly n bytes wide. The longest write ends at kept +
    // n, which stays at or below cap, or at len when the kept text already fills cap, so it always
    // fits the buffer.
    if (n > 0) std::memcpy(real + start, inserted, n);
    // Example: "secret" (len 6), start 2, end 4, inserted "X", cap 10: kept 4, room 6, the tail
    // "et" moves to index 3 and 'X' goes to index 2, giving "seXet" and out 5.
    size_t out = kept + n;
    // When the kept text is longer than cap, the result is cut at cap.
    if (out > cap) out = cap;
    real[out] = '\0';
    // Zeroes the bytes from out + 1 through the old terminator at len, so no characters of the
    // longer old text stay in the buffer past the new end. In the example, this clears index 6.
    if (out < len) WipeBytes(real + out + 1, len - out);
    return out;
}

// Each store goes through a volatile pointer, so the compiler must keep every one, even when the
// buffer is not read again afterwards.
void WipeBytes(void* p, size_t n) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

}  // namespace kvx
