// The help contexts of the configuration program and the one-line hint that
// the status line shows for each: one table, named once. The menus and the
// dialogs name a context by its constant (hcModemInit), never by its number.
#pragma once

#include <cstdint>
#include <string>

#include "os/version.h"

namespace cfgapp {

// X(name, number, hint): the number is the context a view carries.
#define CALPRV_HELP_CONTEXTS(X)                                                        \
  X(hcSystemMenu, 1000, "About Callprover, or Exit the configuration program")         \
  X(hcAbout, 1001, "About " CALPRV_PRODUCT_LINE)                              \
  X(hcExit, 1003, "Exit the configuration program")                                    \
  X(hcSettingsMenu, 1004, "Configuration options")                                     \
  X(hcModemMenu, 1005, "Configure the Callprover modem")                               \
  X(hcFailureMenu, 1006, "Action to take when a Callprover fails")                     \
  X(hcInternationalMenu, 1007, "Configure Callprover for international users")         \
  X(hcLoggingMenu, 1008, "Logging operations")                                         \
  X(hcModemInit, 1011, "Initialisation string for the Callprover modem")               \
  X(hcDialCommand, 1012, "Callprover modem dial command (e.g. ATD)")                   \
  X(hcOkResponse, 1013, "The message returned by the modem to a valid command")        \
  X(hcNoCarrierResponse, 1014, "The modem message if no carrier is detected")          \
  X(hcNoAnswerResponse, 1015, "The modem message if there is no answer")               \
  X(hcNoDialtoneResponse, 1016, "The modem message if no dialtone is detected")        \
  X(hcBusyResponse, 1017, "The modem message if the called number is busy")            \
  X(hcComPort, 1018, "Which COM port is the Callprover modem attached to?")            \
  X(hcVerifyInternational, 1019, "Enable verification of international numbers")      \
  X(hcNoInternational, 1020, "Do not attempt to verify international numbers")         \
  X(hcInternationalPrefix, 1021, "The digits to prefix international calls with")      \
  X(hcCountryName, 1022, "The name of your country as it appears in the message")      \
  X(hcLeaveMessage, 1023, "Leave a message to the sysop before being logged off?")     \
  X(hcJamBase, 1024, "Use JAM-format message bases")                                   \
  X(hcHudsonBase, 1025, "Use the Hudson-format message base")                          \
  X(hcJamBaseName, 1026, "Full path and base name of the JAM message area files")      \
  X(hcHudsonPath, 1027, "Path to the Hudson message area files")                       \
  X(hcHudsonBoard, 1028, "Message area number to use (Hudson-base only)")              \
  X(hcNoAction, 1029, "Do nothing if the user fails the Callprover")                   \
  X(hcWarning, 1030, "Display a warning message if the user fails the check")          \
  X(hcDisconnect, 1031, "Disconnect the user if the check fails")                      \
  X(hcLogModemResponses, 1032, "Include modem responses in the log file?")             \
  X(hcLogFileName, 1033, "The full path and filename of the log file")                 \
  X(hcFailLevelChange, 1034, "Change security level after failed check?")              \
  X(hcPassLevelChange, 1035, "Change security level after successful check?")          \
  X(hcFailLevel, 1036, "Security level for user who fails the check")                  \
  X(hcPassLevel, 1037, "Security level for user who passes the check")                 \
  X(hcToolsMenu, 1040, "Check line, test call, verifications, bad numbers") \
  X(hcCheckLineMenu, 1041, "Set up the line the door dials its check calls on")        \
  X(hcTestCallMenu, 1042, "Dial a number on the check line as the door would")         \
  X(hcVerificationsMenu, 1043, "The door's verifications of the last 14 days")         \
  X(hcBadNumbersMenu, 1044, "The barred numbers and patterns of CALPRV.NUM")           \
  X(hcLineKind, 1070, "The check line is a modem on a device path")                  \
  X(hcLineKindSip, 1071, "The check line is a sip: account at a provider or PBX")      \
  X(hcLineKindSim, 1072, "The check line is the simulated modem, one fixed reply")  \
  X(hcLineKindOther, 1073, "The check line is any other binding, typed whole")         \
  X(hcLineDevice, 1051, "Modem: the device; sim: the reply; other: the binding")  \
  X(hcSipUser, 1052, "sip: the user name of the account")                              \
  X(hcSipHost, 1053, "sip: the provider's host name or address")                       \
  X(hcSipPort, 1054, "sip: the provider's port (empty: the default port)")      \
  X(hcSipTransport, 1055, "sip: the transport (empty: udp)")                           \
  X(hcSipSecret, 1056, "sip: the file holding the password (mode 600)")                \
  X(hcSipRegister, 1057, "sip: register at the provider before dialling")              \
  X(hcSipRtp, 1058, "sip: the UDP ports of the call's audio, MIN-MAX")                 \
  X(hcSipNoAnswer, 1059, "sip: seconds of ringing before NO ANSWER")                   \
  X(hcSipMore, 1060, "sip: further options of the binding, NAME=VALUE;...")            \
  X(hcVoiceCode, 1080, "No voice code: an answered check call fails")    \
  X(hcVoiceCode4, 1081, "A code of 4 digits read into an answered check call")   \
  X(hcVoiceCode5, 1082, "A code of 5 digits read into an answered check call")   \
  X(hcVoiceCode6, 1083, "A code of 6 digits read into an answered check call")   \
  X(hcVoiceCode7, 1084, "A code of 7 digits read into an answered check call")   \
  X(hcVoiceCode8, 1085, "A code of 8 digits read into an answered check call")   \
  X(hcVoice, 1062, "The espeak-ng voice that reads the code (empty: en)")              \
  X(hcLineLimits, 1090, "The kinds of number the check line dials and its budgets")    \
  X(hcDialKinds, 1091, "Kinds dialled: fixed,mobile,... or any (empty: the default)")  \
  X(hcRegion, 1092, "The board's country, ISO 3166 such as GB (empty: CountryName's)") \
  X(hcNumberCalls, 1093, "Check calls to one number in an hour (0: no limit)")         \
  X(hcUserCalls, 1094, "Check calls for one user name in a day (0: no limit)")         \
  X(hcDayCalls, 1095, "Check calls in a day, all nodes together (0: no limit)")        \
  X(hcDayVoice, 1096, "Seconds of voice code read in a day (0: no limit)")             \
  X(hcTestNumber, 1063, "The number to dial, digits only")                             \
  X(hcHangUp, 1064, "Hang up the test call (Esc)")                                     \
  X(hcRunList, 1065, "Enter on a rejected run offers to unbar its number") \
  X(hcNumberList, 1066, "Ins adds a number or pattern, Del removes one") \
  X(hcOkButton, 2000, "Accept changes and close dialog")                               \
  X(hcCancelButton, 2001, "Close this dialog box without making changes")              \
  X(hcCloseButton, 2002, "Close this dialog box")                                      \
  X(hcSaveYes, 2003, "Save changes and close dialog box")                              \
  X(hcSaveNo, 2004, "Close dialog box and abandon all changes")                        \
  X(hcSaveCancel, 2005, "Cancel this operation")

// Turns one row of the table into one enumerator and drops the hint: X(hcModemInit, 1011, "...")
// becomes `hcModemInit = 1011,`. The comma after the last row is legal in an enum, so the rows
// need no separators of their own. The macro must take the same three arguments as every row, so a
// further column in the table means a change here too. It is undefined right after its one use,
// while the table macro stays defined, so that other code can expand the same rows with an X of
// its own and, say, keep the hint instead of the number.
#define CALPRV_HELP_CONTEXT_CONSTANT(name, number, hint) name = number,
// The fixed type matches the uint16_t that HintText and the dialog tables take; a number above
// 65535 does not compile. Neither does a name used twice, but two names with one number do, and
// their contexts could then not be told apart. Each number is written out, so rows may be added or
// moved without shifting others: 1051 follows 1073. The items of one radio or check box group have
// consecutive numbers in the order of the items, None 1029, Warning 1030 and Disconnect 1031,
// while the dialog's table names just the first of them. Keep such a run together.
enum : uint16_t { CALPRV_HELP_CONTEXTS(CALPRV_HELP_CONTEXT_CONSTANT) };
#undef CALPRV_HELP_CONTEXT_CONSTANT

// The hint of `help_ctx`; empty for every context that has none.
std::string HintText(uint16_t help_ctx);

}  // namespace cfgapp
