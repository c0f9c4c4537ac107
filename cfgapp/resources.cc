#include "cfgapp/resources.h"

#include "config/config_record.h"
#include "tui/commands.h"
#include "tui/view.h"

namespace cfgapp {
namespace {

using tui::Rect;

ControlDef Make(ControlKind kind, Rect r, std::string t) {
  ControlDef c;
  c.kind = kind;
  c.bounds = r;
  c.text = std::move(t);
  return c;
}
ControlDef Text(Rect r, std::string t) { return Make(ControlKind::kStaticText, r, std::move(t)); }
ControlDef Lbl(Rect r, std::string t, int link) {
  ControlDef c = Make(ControlKind::kLabel, r, std::move(t));
  c.link = link;
  return c;
}
ControlDef Input(Rect r, int max_len, uint16_t help_ctx) {
  ControlDef c = Make(ControlKind::kInputLine, r, "");
  c.max_len = max_len;
  c.help_ctx = help_ctx;
  return c;
}
ControlDef Btn(Rect r, std::string t, uint16_t help_ctx, uint16_t command, bool is_default) {
  ControlDef c = Make(ControlKind::kButton, r, std::move(t));
  c.help_ctx = help_ctx;
  c.command = command;
  c.is_default = is_default;
  return c;
}
ControlDef Radio(Rect r, std::vector<std::string> items, uint16_t help_ctx) {
  ControlDef c = Make(ControlKind::kRadioButtons, r, "");
  c.items = std::move(items);
  c.help_ctx = help_ctx;
  return c;
}
ControlDef Check(Rect r, std::vector<std::string> items, uint16_t help_ctx) {
  ControlDef c = Make(ControlKind::kCheckBoxes, r, "");
  c.items = std::move(items);
  c.help_ctx = help_ctx;
  return c;
}

using tui::cmCancel;
using tui::cmNo;
using tui::cmOK;
using tui::cmYes;
namespace off = config::offset;

const std::vector<DialogDef>& Resources() {
  static const std::vector<DialogDef> kResources = {
      {"MODEM",
       "Modem Settings",
       {21, 1, 60, 20},
       {
           Input({18, 4, 34, 5}, 80, 1011),
           Lbl({3, 4, 16, 5}, "~I~nit. string", 1),
           Input({18, 5, 34, 6}, 80, 1012),
           Lbl({3, 5, 15, 6}, "~D~ial prefix", 3),
           Text({4, 7, 20, 8}, "Modem responses:"),
           Input({18, 9, 34, 10}, 16, 1013),
           Lbl({3, 9, 6, 10}, "~O~K", 6),
           Input({18, 10, 34, 11}, 16, 1014),
           Lbl({3, 10, 14, 11}, "~N~O CARRIER", 8),
           Input({18, 11, 34, 12}, 16, 1015),
           Lbl({3, 11, 13, 12}, "NO ~A~NSWER", 10),
           Input({18, 12, 34, 13}, 16, 1016),
           Lbl({3, 12, 15, 13}, "NO DIAL~T~ONE", 12),
           Input({18, 13, 34, 14}, 16, 1017),
           Lbl({3, 13, 8, 14}, "~B~USY", 14),
           Btn({6, 16, 18, 18}, "O~K~", 2000, cmOK, true),
           Btn({22, 16, 34, 18}, "Cancel", 2001, cmCancel, false),
           Input({18, 2, 21, 3}, 1, 1018),
           Lbl({3, 2, 12, 3}, "COM ~P~ort", 18),
       },
       18,
       off::kModemInit,
       off::kVerifyInternational - off::kModemInit},
      {"INTERNATIONAL",
       "International Settings",
       {10, 4, 68, 18},
       {
           Text({4, 5, 33, 6}, "Verify international callers?"),
           Radio({36, 5, 47, 7}, {"~Y~es", "~N~o"}, 1019),
           Input({36, 8, 47, 9}, 6, 1021),
           Lbl({3, 8, 31, 9}, "~I~nternational dial prefix :", 3),
           Btn({13, 11, 25, 13}, "O~K~", 2000, cmOK, true),
           Btn({31, 11, 43, 13}, "Cancel", 2001, cmCancel, false),
           Text({52, 3, 54, 4}, "?\""),
           Text({4, 3, 32, 4}, "\"Are you calling from within"),
           Input({32, 3, 52, 4}, 40, 1022),
           Lbl({3, 2, 23, 3}, "~M~essage to caller :", 9),
       },
       9,
       off::kVerifyInternational,
       off::kLevelChanges - off::kVerifyInternational},
      {"FAILURE",
       "Failure Settings",
       {11, 2, 68, 20},
       {
           Text({27, 2, 42, 3}, "Security levels"),
           Check({27, 3, 40, 5}, {"~F~ailure", "~S~uccess"}, 1034),
           Text({40, 3, 42, 4}, "\xC4\xC4"),
           Text({40, 4, 42, 5}, "\xC4\xC4"),
           Input({42, 3, 50, 4}, 5, 1036),
           Input({42, 4, 50, 5}, 5, 1037),
           Check({5, 7, 36, 8}, {"~L~eave message to sysop?"}, 1023),
           Radio({10, 10, 23, 12}, {"~J~AM", "~H~udson"}, 1024),
           Input({33, 10, 53, 11}, 80, 1026),
           Lbl({27, 10, 32, 11}, "~N~ame", 9),
           Input({33, 11, 53, 12}, 80, 1027),
           Lbl({27, 11, 32, 12}, "~P~ath", 11),
           Input({33, 12, 38, 13}, 3, 1028),
           Lbl({27, 12, 32, 13}, "~A~rea", 13),
           Btn({13, 15, 25, 17}, "O~K~", 2000, cmOK, true),
           Btn({30, 15, 42, 17}, "Cancel", 2001, cmCancel, false),
           Text({24, 10, 27, 11}, "\xC4\xC4\xC4"),
           Text({25, 12, 27, 13}, "\xC0\xC4"),
           Text({24, 11, 27, 12}, "\xC4\xC2\xC4"),
           Text({4, 7, 6, 8}, "\xC0\xC4"),
           Text({4, 6, 5, 7}, "\xB3"),
           Text({4, 5, 6, 6}, "\xDA\xC4"),
           Text({7, 9, 10, 10}, "\xC0\xC4\xC4"),
           Text({7, 8, 8, 9}, "\xB3"),
           Text({10, 9, 22, 10}, "Message base"),
           Text({6, 2, 23, 3}, "Action on failure"),
           Radio({6, 3, 23, 6}, {"~N~one", "~W~arning", "~D~isconnect"}, 1029),
       },
       27,
       off::kLevelChanges,
       off::kReserved - off::kLevelChanges},
      {"LOGGING",
       "Log Settings",
       {17, 5, 61, 15},
       {
           Check({6, 4, 37, 5}, {"~I~nclude modem responses"}, 1032),
           Btn({8, 7, 20, 9}, "O~K~", 2000, cmOK, true),
           Btn({23, 7, 35, 9}, "Cancel", 2001, cmCancel, false),
           Input({19, 2, 39, 3}, 80, 1033),
           Lbl({3, 2, 17, 3}, "~L~og file name", 4),
       },
       4,
       off::kLogModemResponses,
       config::kConfigRecordSize - off::kLogModemResponses},
      {"NO_CONFIG",
       "Note!",
       {20, 5, 60, 15},
       {
           Text({7, 2, 33, 3}, "CALPRV.CFG does not exist!"),
           Text({7, 4, 33, 5}, "A new one will be created."),
           Btn({15, 7, 25, 9}, "OK", 2002, cmOK, true),
       },
       3},
      {"CONVERSION",
       "Note!",
       {20, 4, 61, 18},
       {
           Btn({15, 11, 27, 13}, "O~K~", 2002, cmOK, true),
           Text({3, 8, 33, 9}, "to configure these new fields."),
           Text({3, 7, 38, 8}, "will be incomplete.   You will need"),
           Text({3, 6, 38, 7}, "version 2.0 format, but some fields"),
           Text({3, 5, 38, 6}, "This will now be converted into the"),
           Text({3, 3, 22, 4}, "version 1.x format."),
           Text({3, 2, 38, 3}, "Your existing CALPRV.CFG file is in"),
       },
       1},
      {"OFF_CONFIG",
       "Error!",
       {20, 6, 59, 14},
       {
           Text({4, 2, 34, 3}, "Could not read from CALPRV.CFG"),
           Btn({14, 5, 24, 7}, "OK", 2002, cmOK, true),
       },
       2},
      {"BAD_CONFIG",
       "Error!",
       {20, 6, 59, 14},
       {
           Text({5, 2, 34, 3}, "Could not write to CALPRV.CFG"),
           Btn({14, 5, 24, 7}, "OK", 2002, cmOK, true),
       },
       2},
      {"SAVE_CHANGES",
       "Note!",
       {20, 7, 60, 14},
       {
           Text({14, 2, 27, 3}, "Save changes?"),
           Btn({15, 4, 25, 6}, "~N~o", 2004, cmNo, false),
           Btn({27, 4, 37, 6}, "~C~ancel", 2005, cmCancel, false),
           Btn({3, 4, 13, 6}, "~Y~es", 2003, cmYes, false),
       },
       4},
      {"ABOUT",
       "About Callprover",
       {20, 4, 58, 19},
       {
           Text({12, 2, 27, 3}, "Callprover v2.0"),
           Text({11, 3, 28, 4}, std::string(17, '\xC4')),
           Btn({13, 12, 25, 14}, "OK", 2002, cmOK, true),
       },
       3},
      // Carried for completeness; no operation shows it.
      {"BAD_PATH",
       "Error!",
       {25, 6, 55, 15},
       {
           Text({5, 3, 25, 4}, "Path does not exist!"),
           Btn({9, 6, 21, 8}, "O~K~", 2002, cmOK, true),
       },
       2},
  };
  return kResources;
}

}  // namespace

const DialogDef* FindResource(std::string_view key) {
  for (const DialogDef& d : Resources())
    if (d.key == key) return &d;
  return nullptr;
}

std::unique_ptr<tui::Dialog> LoadResource(std::string_view key) {
  const DialogDef* def = FindResource(key);
  if (!def) return nullptr;
  auto dialog = std::make_unique<tui::Dialog>(def->bounds, def->title);
  std::vector<tui::View*> made;
  for (const ControlDef& c : def->controls) {
    std::unique_ptr<tui::View> v;
    switch (c.kind) {
      case ControlKind::kStaticText:
        v = std::make_unique<tui::StaticText>(c.bounds, c.text);
        break;
      case ControlKind::kLabel: {
        // Links point backwards in every table: the control comes first.
        tui::View* link =
            (c.link >= 1 && size_t(c.link) <= made.size()) ? made[size_t(c.link - 1)] : nullptr;
        v = std::make_unique<tui::Label>(c.bounds, c.text, link);
        break;
      }
      case ControlKind::kInputLine:
        v = std::make_unique<tui::InputLine>(c.bounds, c.max_len);
        break;
      case ControlKind::kButton:
        v = std::make_unique<tui::Button>(c.bounds, c.text, c.command, c.is_default);
        break;
      case ControlKind::kRadioButtons:
        v = std::make_unique<tui::RadioButtons>(c.bounds, c.items);
        break;
      case ControlKind::kCheckBoxes:
        v = std::make_unique<tui::CheckBoxes>(c.bounds, c.items);
        break;
    }
    v->set_help_ctx(c.help_ctx);
    made.push_back(dialog->Add(std::move(v)));
  }
  if (def->focus >= 1 && size_t(def->focus) <= made.size())
    dialog->Focus(made[size_t(def->focus - 1)]);
  return dialog;
}

}  // namespace cfgapp
