/*
 * Describes the program's dialog boxes as data and builds live dialogs from them, with their
 * controls tied to fields of the configuration record. Small helpers make the control entries, one
 * table holds them under string keys, and BuildDialog turns an entry into views. Labels and the
 * initial focus refer to a control by its field or button command, not by position, so the rows
 * can be reordered. The finished BoundDialog holds the dialog together with plain pointers to its
 * data controls. SetData and GetData copy through these pointers, so they may be called only while
 * the dialog exists.
 */
#include "cfgapp/resources.h"

#include <stdexcept>
#include <type_traits>

#include "cfgapp/hints.h"
#include "os/version.h"
#include "tui/commands.h"

namespace cfgapp {
namespace {

using tui::Rect;
using R = config::ConfigRecord;

// The control bound to the field `Member`, or the button of `command`.
template <auto Member>
ControlRef Bound() {
  // The command is 0 and not looked at: Resolve compares commands only when the field is unbound.
  return {Field<Member>(), 0};
}
// The empty field has a null id, so bound() is false and Resolve searches the buttons by command
// instead. This is how the notices, which have no data controls, name their initial focus.
ControlRef ButtonFor(uint16_t command) { return {{}, command}; }

// Fills in what all kinds share. The field stays unbound unless the caller sets it, and
// BuildDialog then records no data exchange for the control.
ControlDef Make(ControlKind kind, Rect r, std::string t) {
  ControlDef c;
  c.kind = kind;
  c.bounds = r;
  c.text = std::move(t);
  return c;
}
ControlDef Text(Rect r, std::string t) { return Make(ControlKind::kStaticText, r, std::move(t)); }
// The label keeps the field in `link` and leaves its own `field` unbound, so it takes no part in
// the data exchange. The control it names may stand before or after it in the table.
template <auto Member>
ControlDef Lbl(Rect r, std::string t) {
  ControlDef c = Make(ControlKind::kLabel, r, std::move(t));
  c.link = Bound<Member>();
  return c;
}
// An input line holds as many characters as its field's capacity.
template <auto Member>
ControlDef Input(Rect r, uint16_t help_ctx) {
  // The width of `r` has no say in the capacity: a field of type CountedString<20> gives a max_len
  // of 20 and an exchange of 21 bytes, however narrow the line is drawn. A uint16_t field does not
  // compile here, as its FieldBytes has no kMaxLen.
  ControlDef c = Make(ControlKind::kInputLine, r, "");
  c.max_len = FieldBytes<FieldType<Member>>::kMaxLen;
  c.help_ctx = help_ctx;
  c.field = Field<Member>();
  return c;
}
// An input line for a number: it takes digits only.
template <auto Member>
ControlDef Number(Rect r, uint16_t help_ctx) {
  ControlDef c = Input<Member>(r, help_ctx);
  // Only the input is restricted. The field is still a counted string, since Input accepts no
  // other type, so the record holds the number as text.
  c.digits_only = true;
  return c;
}
// The command does double duty: the button is built with it, and Resolve finds the button by it.
// It must therefore be unique among the buttons of a dialog where the focus is given by ButtonFor.
ControlDef Btn(Rect r, std::string t, uint16_t help_ctx, uint16_t command, bool is_default) {
  ControlDef c = Make(ControlKind::kButton, r, std::move(t));
  c.help_ctx = help_ctx;
  c.command = command;
  c.is_default = is_default;
  return c;
}
// The whole group is one control with one field, however many items it has: the two boxes of
// LevelChanges travel together in a single word.
template <auto Member>
ControlDef Cluster(ControlKind kind, Rect r, std::vector<std::string> items, uint16_t help_ctx) {
  // Without this a counted string would compile here too, and the mismatch would show only when
  // BuildDialog compares the sizes at run time.
  static_assert(std::is_same_v<FieldType<Member>, uint16_t>,
                "radio buttons and check boxes exchange a word");
  ControlDef c = Make(kind, r, "");
  c.items = std::move(items);
  c.help_ctx = help_ctx;
  c.field = Field<Member>();
  return c;
}
template <auto Member>
ControlDef Radio(Rect r, std::vector<std::string> items, uint16_t help_ctx) {
  return Cluster<Member>(ControlKind::kRadioButtons, r, std::move(items), help_ctx);
}
template <auto Member>
ControlDef Check(Rect r, std::vector<std::string> items, uint16_t help_ctx) {
  return Cluster<Member>(ControlKind::kCheckBoxes, r, std::move(items), help_ctx);
}

using tui::cmCancel;
using tui::cmNo;
using tui::cmOK;
using tui::cmYes;

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay valid. Each entry gives the key, title, bounds on the desktop, controls
// with bounds inside the dialog, and the control focused first. A rectangle is left, top, right,
// bottom with the last two exclusive: MODEM's {21, 1, 60, 20} is 39 columns by 19 rows. The
// controls are added to the dialog in the order listed, so moving a row changes the Tab order.
const std::vector<DialogDef>& Resources() {
  static const std::vector<DialogDef> kResources = {
      {"MODEM",
       "Modem Settings",
       {21, 1, 60, 20},
       {
           Input<&R::ModemInit>({18, 4, 34, 5}, hcModemInit),
           Lbl<&R::ModemInit>({3, 4, 16, 5}, "~I~nit. string"),
           Input<&R::DialCommand>({18, 5, 34, 6}, hcDialCommand),
           Lbl<&R::DialCommand>({3, 5, 15, 6}, "~D~ial prefix"),
           Text({4, 7, 20, 8}, "Modem responses:"),
           Input<&R::OkResponse>({18, 9, 34, 10}, hcOkResponse),
           Lbl<&R::OkResponse>({3, 9, 6, 10}, "~O~K"),
           Input<&R::NoCarrierResponse>({18, 10, 34, 11}, hcNoCarrierResponse),
           Lbl<&R::NoCarrierResponse>({3, 10, 14, 11}, "~N~O CARRIER"),
           Input<&R::NoAnswerResponse>({18, 11, 34, 12}, hcNoAnswerResponse),
           Lbl<&R::NoAnswerResponse>({3, 11, 13, 12}, "NO ~A~NSWER"),
           Input<&R::NoDialtoneResponse>({18, 12, 34, 13}, hcNoDialtoneResponse),
           Lbl<&R::NoDialtoneResponse>({3, 12, 15, 13}, "NO DIAL~T~ONE"),
           Input<&R::BusyResponse>({18, 13, 34, 14}, hcBusyResponse),
           Lbl<&R::BusyResponse>({3, 13, 8, 14}, "~B~USY"),
           Btn({6, 16, 18, 18}, "O~K~", hcOkButton, cmOK, true),
           Btn({22, 16, 34, 18}, "Cancel", hcCancelButton, cmCancel, false),
           // The first line on the screen, the last stop of the Tab order.
           Number<&R::ComPort>({18, 2, 21, 3}, hcComPort),
           Lbl<&R::ComPort>({3, 2, 12, 3}, "COM ~P~ort"),
       },
       Bound<&R::ComPort>()},
      {"INTERNATIONAL",
       "International Settings",
       {10, 4, 68, 18},
       {
           Text({4, 5, 33, 6}, "Verify international callers?"),
           Radio<&R::VerifyInternational>({36, 5, 47, 7}, {"~Y~es", "~N~o"}, hcVerifyInternational),
           Input<&R::InternationalPrefix>({36, 8, 47, 9}, hcInternationalPrefix),
           Lbl<&R::InternationalPrefix>({3, 8, 31, 9}, "~I~nternational dial prefix :"),
           Btn({13, 11, 25, 13}, "O~K~", hcOkButton, cmOK, true),
           Btn({31, 11, 43, 13}, "Cancel", hcCancelButton, cmCancel, false),
           Text({52, 3, 54, 4}, "?\""),
           Text({4, 3, 32, 4}, "\"Are you calling from within"),
           Input<&R::CountryName>({32, 3, 52, 4}, hcCountryName),
           Lbl<&R::CountryName>({3, 2, 23, 3}, "~M~essage to caller :"),
       },
       Bound<&R::CountryName>()},
      {"FAILURE",
       "Failure Settings",
       {11, 2, 68, 20},
       {
           Text({27, 2, 42, 3}, "Security levels"),
           Check<&R::LevelChanges>({27, 3, 40, 5}, {"~F~ailure", "~S~uccess"}, hcFailLevelChange),
           Text({40, 3, 42, 4}, "\xC4\xC4"),
           Text({40, 4, 42, 5}, "\xC4\xC4"),
           Number<&R::FailLevel>({42, 3, 50, 4}, hcFailLevel),
           Number<&R::PassLevel>({42, 4, 50, 5}, hcPassLevel),
           Check<&R::LeaveMessage>({5, 7, 36, 8}, {"~L~eave message to sysop?"}, hcLeaveMessage),
           Radio<&R::MessageBaseKind>({10, 10, 23, 12}, {"~J~AM", "~H~udson"}, hcJamBase),
           Input<&R::JamBaseName>({33, 10, 53, 11}, hcJamBaseName),
           Lbl<&R::JamBaseName>({27, 10, 32, 11}, "~N~ame"),
           Input<&R::HudsonPath>({33, 11, 53, 12}, hcHudsonPath),
           Lbl<&R::HudsonPath>({27, 11, 32, 12}, "~P~ath"),
           Number<&R::HudsonBoard>({33, 12, 38, 13}, hcHudsonBoard),
           Lbl<&R::HudsonBoard>({27, 12, 32, 13}, "~A~rea"),
           Btn({13, 15, 25, 17}, "O~K~", hcOkButton, cmOK, true),
           Btn({30, 15, 42, 17}, "Cancel", hcCancelButton, cmCancel, false),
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
           Radio<&R::FailureAction>({6, 3, 23, 6}, {"~N~one", "~W~arning", "~D~isconnect"}, hcNoAction),
       },
       Bound<&R::FailureAction>()},
      {"LOGGING",
       "Log Settings",
       {17, 5, 61, 15},
       {
           Check<&R::LogModemResponses>({6, 4, 37, 5}, {"~I~nclude modem responses"}, hcLogModemResponses),
           Btn({8, 7, 20, 9}, "O~K~", hcOkButton, cmOK, true),
           Btn({23, 7, 35, 9}, "Cancel", hcCancelButton, cmCancel, false),
           Input<&R::LogFileName>({19, 2, 39, 3}, hcLogFileName),
           Lbl<&R::LogFileName>({3, 2, 17, 3}, "~L~og file name"),
       },
       Bound<&R::LogFileName>()},
      {"NO_CONFIG",
       "Note!",
       {20, 5, 60, 15},
       {
           Text({7, 2, 33, 3}, "CALPRV.CFG does not exist!"),
           Text({7, 4, 33, 5}, "A new one will be created."),
           Btn({15, 7, 25, 9}, "OK", hcCloseButton, cmOK, true),
       },
       ButtonFor(cmOK)},
      {"CONVERSION",
       "Note!",
       {20, 4, 61, 18},
       {
           Btn({15, 11, 27, 13}, "O~K~", hcCloseButton, cmOK, true),
           Text({3, 8, 33, 9}, "to configure these new fields."),
           Text({3, 7, 38, 8}, "will be incomplete.   You will need"),
           Text({3, 6, 38, 7}, "version 2.0 format, but some fields"),
           Text({3, 5, 38, 6}, "This will now be converted into the"),
           Text({3, 3, 22, 4}, "version 1.x format."),
           Text({3, 2, 38, 3}, "Your existing CALPRV.CFG file is in"),
       },
       ButtonFor(cmOK)},
      {"OFF_CONFIG",
       "Error!",
       {20, 6, 59, 14},
       {
           Text({4, 2, 34, 3}, "Could not read from CALPRV.CFG"),
           Btn({14, 5, 24, 7}, "OK", hcCloseButton, cmOK, true),
       },
       ButtonFor(cmOK)},
      {"BAD_CONFIG",
       "Error!",
       {20, 6, 59, 14},
       {
           Text({5, 2, 34, 3}, "Could not write to CALPRV.CFG"),
           Btn({14, 5, 24, 7}, "OK", hcCloseButton, cmOK, true),
       },
       ButtonFor(cmOK)},
      {"SAVE_CHANGES",
       "Note!",
       {20, 7, 60, 14},
       {
           Text({14, 2, 27, 3}, "Save changes?"),
           Btn({15, 4, 25, 6}, "~N~o", hcSaveNo, cmNo, false),
           Btn({27, 4, 37, 6}, "~C~ancel", hcSaveCancel, cmCancel, false),
           Btn({3, 4, 13, 6}, "~Y~es", hcSaveYes, cmYes, false),
       },
       ButtonFor(cmYes)},
      {"ABOUT",
       "About Callprover",
       {20, 4, 58, 19},
       {
           Text({12, 2, 27, 3}, platform::kProductLine),
           Text({11, 3, 28, 4}, std::string(17, '\xC4')),
           Btn({13, 12, 25, 14}, "OK", hcCloseButton, cmOK, true),
       },
       ButtonFor(cmOK)},
      // Carried for completeness; no operation shows it.
      {"BAD_PATH",
       "Error!",
       {25, 6, 55, 15},
       {
           Text({5, 3, 25, 4}, "Path does not exist!"),
           Btn({9, 6, 21, 8}, "O~K~", hcCloseButton, cmOK, true),
       },
       ButtonFor(cmOK)},
  };
  return kResources;
}

// The one control of `def` that `ref` names; throws when there is none or
// more than one.
size_t Resolve(const DialogDef& def, const ControlRef& ref) {
  // The number of controls is no valid index, so it serves as "none found yet".
  size_t found = def.controls.size();
  for (size_t i = 0; i < def.controls.size(); ++i) {
    const ControlDef& c = def.controls[i];
    // An unbound field equals any other unbound one, so fields are compared only when `ref` has
    // one. Labels are left out because BuildDialog needs a view that exists before any label does.
    // In MODEM the focus and the label "COM Port" (index 18) both lead to the input line at index
    // 17.
    const bool match = ref.field.bound()
                           ? c.kind != ControlKind::kLabel && c.field == ref.field
                           : c.kind == ControlKind::kButton && c.command == ref.command;
    if (!match) continue;
    if (found != def.controls.size())
      throw std::logic_error(def.key + ": two controls answer to one name");
    // The search goes on after a match, so that a second one is noticed and not silently passed
    // over.
    found = i;
  }
  // The outcome depends on the table alone, so a wrong entry throws each time its dialog is built,
  // whatever the user's data.
  if (found == def.controls.size())
    throw std::logic_error(def.key + ": a label or the focus names no control of the dialog");
  return found;
}

// `link` matters to labels only and is borrowed, not owned; for the other kinds BuildDialog passes
// null.
std::unique_ptr<tui::View> MakeView(const ControlDef& c, tui::View* link) {
  switch (c.kind) {
    case ControlKind::kStaticText:
      return std::make_unique<tui::StaticText>(c.bounds, c.text);
    case ControlKind::kLabel:
      return std::make_unique<tui::Label>(c.bounds, c.text, link);
    case ControlKind::kInputLine: {
      auto line = std::make_unique<tui::InputLine>(c.bounds, c.max_len);
      line->SetDigitsOnly(c.digits_only);
      return line;
    }
    case ControlKind::kButton:
      return std::make_unique<tui::Button>(c.bounds, c.text, c.command, c.is_default);
    case ControlKind::kRadioButtons:
      return std::make_unique<tui::RadioButtons>(c.bounds, c.items);
    case ControlKind::kCheckBoxes:
      return std::make_unique<tui::CheckBoxes>(c.bounds, c.items);
  }
  // Reached only by a kind without a case above. A new kind needs its own case, as BuildDialog
  // uses the result without testing it for null.
  return nullptr;
}

}  // namespace

// Works in three passes: all controls but the labels, then the labels, then the hand-over to the
// dialog in table order. It also takes a table made at run time, such as NoticeWithText's: that
// one replaces the text controls and so shifts the indexes, but the focus is still found by its
// command. Throws std::logic_error when a reference fits no control or several, or when a control
// and its field differ in size.
BoundDialog BuildDialog(const DialogDef& def) {
  BoundDialog out;
  out.dialog = std::make_unique<tui::Dialog>(def.bounds, def.title);
  // Labels are made after the controls they name, wherever these stand.
  const size_t n = def.controls.size();
  // Indexed like def.controls, so that an index from Resolve picks the matching view.
  std::vector<std::unique_ptr<tui::View>> views(n);
  for (size_t i = 0; i < n; ++i)
    if (def.controls[i].kind != ControlKind::kLabel) views[i] = MakeView(def.controls[i], nullptr);
  for (size_t i = 0; i < n; ++i) {
    const ControlDef& c = def.controls[i];
    // Resolve never returns a label, so the view it points to was made in the first pass.
    if (c.kind == ControlKind::kLabel) views[i] = MakeView(c, views[Resolve(def, c.link)].get());
  }
  // Must be taken before the next loop, which moves the views out and leaves null pointers behind.
  // The view itself stays at its address when its owner changes.
  tui::View* focus = views[Resolve(def, def.focus)].get();
  for (size_t i = 0; i < n; ++i) {
    const ControlDef& c = def.controls[i];
    views[i]->set_help_ctx(c.help_ctx);
    tui::View* v = out.dialog->Add(std::move(views[i]));
    if (c.field.bound()) {
      // Called only for its check; the index is dropped. With two controls on one field, GetData
      // would let the later one overwrite what the earlier one gave.
      Resolve(def, {c.field, 0});  // one control per field
      // SetData and GetData hand the view a buffer of exactly field.size bytes, so a control that
      // exchanges more would run past its end. A CountedString<N> needs N + 1 bytes, a word 2.
      if (v->DataSize() != c.field.size)
        throw std::logic_error(def.key + ": a control exchanges other bytes than its field holds");
      out.fields.push_back({v, c.field});
    }
  }
  // Comes last because the control belongs to the dialog only once the loop has added it.
  out.dialog->Focus(focus);
  return out;
}

const std::vector<DialogDef>& AllResources() { return Resources(); }

// The key must match exactly, case included. Returns null for an unknown key; otherwise the
// pointer leads into the lasting table and must not be deleted.
const DialogDef* FindResource(std::string_view key) {
  for (const DialogDef& d : Resources())
    if (d.key == key) return &d;
  return nullptr;
}

// An unknown key gives a BoundDialog whose dialog is null and whose field list is empty, so
// callers test `dialog` before use. A faulty table is not reported that way: the exception from
// BuildDialog passes through.
BoundDialog BuildResource(std::string_view key) {
  const DialogDef* def = FindResource(key);
  return def ? BuildDialog(*def) : BoundDialog{};
}

// Moves the dialog out of the temporary BoundDialog and lets the field list go. That suits
// notices, but a settings dialog obtained this way can no longer be filled from a record or read
// back through SetData and GetData. Null for an unknown key.
std::unique_ptr<tui::Dialog> LoadResource(std::string_view key) {
  return BuildResource(key).dialog;
}

// Each field is written out as bytes and handed to its control: a text "ATD" goes as the length
// byte 3, the three letters and the rest of the field, a word 2 as the bytes 2 and 0.
void BoundDialog::SetData(const config::ConfigRecord& record) const {
  std::vector<uint8_t> buf;
  for (const auto& [view, field] : fields) {
    // One buffer serves all fields; it is resized and zeroed each time, so nothing of the previous
    // field reaches the next control.
    buf.assign(field.size, 0);
    field.give(record, buf.data());
    view->SetData(buf.data());
  }
}

// Writes only the fields that have a control in this dialog and leaves the rest of `record` as it
// was, so the caller passes a record that is already filled. It does not look at how the dialog
// was closed; whether the changes are to be taken over is decided before the call.
void BoundDialog::GetData(config::ConfigRecord* record) const {
  std::vector<uint8_t> buf;
  for (const auto& [view, field] : fields) {
    buf.assign(field.size, 0);
    view->GetData(buf.data());
    field.take(buf.data(), record);
  }
}

}  // namespace cfgapp
