#include "cfgapp/hints.h"

namespace cfgapp {
namespace {

struct Hint {
  uint16_t ctx;
  const char* text;
};

constexpr Hint kHints[] = {
    {1000, "About Callprover, or Exit the configuration program"},
    {1001, "About Callprover v2.0"},
    {1003, "Exit the configuration program"},
    {1004, "Configuration options"},
    {1005, "Configure the Callprover modem"},
    {1006, "Action to take when a Callprover fails"},
    {1007, "Configure Callprover for international users"},
    {1008, "Logging operations"},
    {1011, "Initialisation string for the Callprover modem"},
    {1012, "Callprover modem dial command (e.g. ATD)"},
    {1013, "The message returned by the modem to a valid command"},
    {1014, "The modem message if no carrier is detected"},
    {1015, "The modem message if there is no answer"},
    {1016, "The modem message if no dialtone is detected"},
    {1017, "The modem message if the called number is busy"},
    {1018, "Which COM port is the Callprover modem attached to?"},
    {1019, "Enable verification of international numbers"},
    {1020, "Do not attempt to verify international numbers"},
    {1021, "The digits to prefix international calls with"},
    {1022, "The name of your country as it appears in the message"},
    {1023, "Leave a message to the sysop before being logged off?"},
    {1024, "Use JAM-format message bases"},
    {1025, "Use the Hudson-format message base"},
    {1026, "Full path and base name of the JAM message area files"},
    {1027, "Path to the Hudson message area files"},
    {1028, "Message area number to use (Hudson-base only)"},
    {1029, "Do nothing if the user fails the Callprover"},
    {1030, "Display a warning message if the user fails the check"},
    {1031, "Disconnect the user if the check fails"},
    {1032, "Include modem responses in the log file?"},
    {1033, "The full path and filename of the log file"},
    {1034, "Change security level after failed check?"},
    {1035, "Change security level after successful check?"},
    {1036, "Security level for user who fails the check"},
    {1037, "Security level for user who passes the check"},
    {2000, "Accept changes and close dialog"},
    {2001, "Close this dialog box without making changes"},
    {2002, "Close this dialog box"},
    {2003, "Save changes and close dialog box"},
    {2004, "Close dialog box and abandon all changes"},
    {2005, "Cancel this operation"},
};

}  // namespace

std::string HintText(uint16_t help_ctx) {
  for (const Hint& h : kHints)
    if (h.ctx == help_ctx) return h.text;
  return {};
}

}  // namespace cfgapp
