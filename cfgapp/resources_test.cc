#include "cfgapp/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The bytes of the record that `field` owns, found by writing two patterns
// through it: a field is whatever bytes its copies touch.
std::vector<bool> BytesOf(const RecordField& field) {
  std::vector<bool> owned(config::kConfigRecordSize, false);
  const R blank = R::FromBytes(std::vector<uint8_t>(config::kConfigRecordSize, 0).data());
  const auto zero = blank.ToBytes();
  for (uint8_t pattern : {uint8_t(0x05), uint8_t(0xFA)}) {
    R r = blank;
    field.take(std::vector<uint8_t>(field.size, pattern).data(), &r);
    const auto out = r.ToBytes();
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != zero[i]) owned[i] = true;
  }
  return owned;
}

// Each dialog exchanges exactly the bytes of the fields its table binds,
// every byte of each (leftovers past a text included), and opens on the
// control its table names; the settings dialogs together edit every byte
// of the record but the reserved ones. Nothing here repeats the tables, so
// a field added to a dialog is checked without a word more.
TEST(ResourcesTest, EachDialogExchangesTheFieldsItsTableBinds) {
  std::vector<int> editors(config::kConfigRecordSize, 0);
  for (const DialogDef& def : AllResources()) {
    BoundDialog d = BuildResource(def.key);
    ASSERT_TRUE(d.dialog) << def.key;

    std::vector<bool> expected(config::kConfigRecordSize, false);
    size_t data_size = 0;
    for (const ControlDef& c : def.controls) {
      if (!c.field.bound()) continue;
      const std::vector<bool> owned = BytesOf(c.field);
      EXPECT_EQ(size_t(std::count(owned.begin(), owned.end(), true)), c.field.size) << def.key;
      for (size_t i = 0; i < owned.size(); ++i)
        if (owned[i]) expected[i] = true, ++editors[i];
      data_size += c.field.size;
    }
    EXPECT_EQ(d.dialog->DataSize(), data_size) << def.key;
    EXPECT_EQ(d.fields.size(), size_t(std::count_if(def.controls.begin(), def.controls.end(),
                                                    [](const ControlDef& c) { return c.field.bound(); })))
        << def.key;

    // The opening focus is the control the table's focus names.
    const tui::View* focused = d.dialog->focused();
    ASSERT_NE(focused, nullptr) << def.key;
    if (def.focus.field.bound()) {
      auto it = std::find_if(d.fields.begin(), d.fields.end(),
                             [&](const auto& f) { return f.second == def.focus.field; });
      ASSERT_NE(it, d.fields.end()) << def.key;
      EXPECT_EQ(focused, it->first) << def.key;
    } else {
      const auto* button = dynamic_cast<const tui::Button*>(focused);
      ASSERT_NE(button, nullptr) << def.key;
      EXPECT_EQ(button->command(), def.focus.command) << def.key;
    }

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
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], expected[i] ? in[i] : other[i]) << def.key << " byte " << i;
  }
  for (size_t i = 0; i < editors.size(); ++i) {
    const bool reserved = i >= config::offset::kReserved &&
                          i < config::offset::kReserved + config::offset::kReservedSize;
    EXPECT_EQ(editors[i], reserved ? 0 : 1) << "byte " << i;
  }
}

// A table that names a control its dialog does not have fails loudly.
// The fields that hold a number take digits only, and they alone: the COM
// port, the two security levels and the Hudson board.
TEST(ResourcesTest, NumberFieldsTakeDigitsOnly) {
  const std::vector<size_t> numbers = {config::offset::kComPort, config::offset::kFailLevel,
                                       config::offset::kPassLevel, config::offset::kHudsonBoard};
  std::vector<size_t> found;
  for (const DialogDef& def : AllResources()) {
    for (const ControlDef& c : def.controls) {
      if (c.kind != ControlKind::kInputLine) continue;
      const std::vector<bool> owned = BytesOf(c.field);
      const size_t first = size_t(std::find(owned.begin(), owned.end(), true) - owned.begin());
      const bool number = std::find(numbers.begin(), numbers.end(), first) != numbers.end();
      EXPECT_EQ(c.digits_only, number) << def.key << " field at " << first;
      if (c.digits_only) found.push_back(first);
    }
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, numbers);
}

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
