#include "cfgapp/resources.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "config/config_record.h"
#include "tui/commands.h"
#include "tui/view.h"

namespace cfgapp {
namespace {

using R = config::ConfigRecord;

// Every dialog and notice builds: each label and each opening focus names a
// control of its own dialog, and no field is bound twice.
TEST(ResourcesTest, EveryTableBuilds) {
  for (const DialogDef& def : AllResources()) {
    BoundDialog d;
    ASSERT_NO_THROW(d = BuildDialog(def)) << def.key;
    ASSERT_TRUE(d.dialog) << def.key;
    EXPECT_NE(d.dialog->focused(), nullptr) << def.key;
    // Every label names the control just before it, as the tables have it.
    for (size_t i = 0; i < d.dialog->count(); ++i)
      if (const auto* label = dynamic_cast<const tui::Label*>(d.dialog->At(i))) {
        ASSERT_GT(i, 0u) << def.key;
        EXPECT_EQ(label->link(), d.dialog->At(i - 1)) << def.key << " control " << i + 1;
      }
  }
  EXPECT_FALSE(BuildResource("NOPE").dialog);
  EXPECT_EQ(LoadResource("NOPE"), nullptr);
}

// Each settings dialog exchanges exactly the bytes of its slice of the
// record, every byte of each field (leftovers past a text included), and
// opens on the control the tables name; the notices exchange nothing.
TEST(ResourcesTest, SettingsDialogsExchangeTheirSlices) {
  struct Case {
    const char* key;
    size_t from, to;  // the slice, `to` exclusive
    size_t focus;     // the control focused on opening, from 1
  };
  for (const Case& c : {Case{"MODEM", 0, 249, 18}, Case{"INTERNATIONAL", 249, 299, 9},
                        Case{"FAILURE", 299, 485, 27}, Case{"LOGGING", 513, 596, 4}}) {
    BoundDialog d = BuildResource(c.key);
    ASSERT_TRUE(d.dialog) << c.key;
    EXPECT_EQ(d.dialog->DataSize(), c.to - c.from) << c.key;
    EXPECT_EQ(d.dialog->focused(), d.dialog->At(c.focus - 1)) << c.key;

    R given;
    config::SetDefaults(&given, "/h/");
    given.HudsonBoard.raw[3] = 0x77;  // a leftover past the text
    given.ModemInit.raw[80] = 0x55;
    given.LevelChanges = 0x0102;  // a bit without a box
    given.FailureAction = 5;      // a value without an item
    const auto in = given.ToBytes();
    std::vector<uint8_t> other(in.size());
    for (size_t i = 0; i < in.size(); ++i) other[i] = uint8_t(~in[i]);
    R back = R::FromBytes(other.data());
    d.SetData(given);
    d.GetData(&back);
    const auto out = back.ToBytes();
    for (size_t i = 0; i < out.size(); ++i) {
      const bool inside = i >= c.from && i < c.to;
      ASSERT_EQ(out[i], inside ? in[i] : other[i]) << c.key << " byte " << i;
    }
  }
  for (const char* key : {"NO_CONFIG", "CONVERSION", "OFF_CONFIG", "BAD_CONFIG", "SAVE_CHANGES",
                          "ABOUT", "BAD_PATH"}) {
    BoundDialog d = BuildResource(key);
    ASSERT_TRUE(d.dialog) << key;
    EXPECT_EQ(d.dialog->DataSize(), 0u) << key;
    EXPECT_TRUE(d.fields.empty()) << key;
  }
}

// A table that names a control its dialog does not have fails loudly.
TEST(ResourcesTest, ATableFaultThrows) {
  ControlDef input;
  input.kind = ControlKind::kInputLine;
  input.bounds = {18, 2, 21, 3};
  input.max_len = 1;
  input.field = Field<&R::ComPort>();
  ControlDef ok;
  ok.kind = ControlKind::kButton;
  ok.bounds = {6, 4, 18, 6};
  ok.text = "O~K~";
  ok.command = tui::cmOK;
  ControlDef label;
  label.kind = ControlKind::kLabel;
  label.bounds = {3, 2, 12, 3};
  label.text = "COM ~P~ort";

  DialogDef def{"TEST", "Test", {10, 5, 40, 15}, {input, ok}, {Field<&R::ComPort>(), 0}};
  EXPECT_NO_THROW(BuildDialog(def));

  DialogDef wrong_label = def;
  label.link = {Field<&R::DialCommand>(), 0};  // no control edits DialCommand here
  wrong_label.controls.push_back(label);
  EXPECT_THROW(BuildDialog(wrong_label), std::logic_error);

  DialogDef wrong_focus = def;
  wrong_focus.focus = {{}, tui::cmCancel};  // no Cancel button
  EXPECT_THROW(BuildDialog(wrong_focus), std::logic_error);

  DialogDef twice = def;
  twice.focus = {{}, tui::cmOK};
  twice.controls.push_back(input);  // ComPort bound to two input lines
  EXPECT_THROW(BuildDialog(twice), std::logic_error);
}

}  // namespace
}  // namespace cfgapp
