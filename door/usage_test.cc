#include "door/usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/fossil_kinds.h"
#include "sip/sip_device.h"

namespace door {
namespace {

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(CALPRV_SOURCE_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The device kinds are listed once; the usage text, the README's table of
// values and calprv(1) each name every one of them, so a kind added to the
// list and not described fails here.
TEST(Usage, NamesEveryDeviceKindAsItsDocumentsDo) {
  const std::string usage = UsageText();
  const std::string readme = SourceFile("README.md");
  const std::string manual = SourceFile("docs/man/calprv.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (const fossil::DeviceKind& kind : fossil::DeviceKinds()) {
    const std::string prefix(kind.prefix);
    EXPECT_NE(usage.find(std::string(kind.form)), std::string::npos) << kind.form;
    // A row of the README's table of FOSSIL_COM<n> values: | `fd:N` | ...
    EXPECT_NE(readme.find("\n| `" + prefix), std::string::npos) << "README: " << prefix;
    // A tagged paragraph of calprv(1): .TP, then .B stdio, .BI fd: N, .I /dev/...
    bool described = false;
    for (const char* macro : {"\n.TP\n.B ", "\n.TP\n.BI ", "\n.TP\n.I "})
      described = described || manual.find(macro + prefix) != std::string::npos;
    EXPECT_TRUE(described) << "calprv(1): " << prefix;
  }
  // Every line of the text fits a terminal.
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

TEST(Usage, KindsAreFoundByTheirPrefixOrWholeName) {
  fossil::AddSipDeviceKind();
  struct Case {
    const char* binding;
    const char* form;  // nullptr: no kind
  };
  for (const Case& c : {Case{"/dev/ttyS0", "a device"}, Case{"fd:5", "fd:N"},
                        Case{"telnet:5,negotiate", "telnet:N"}, Case{"stdio", "stdio"},
                        Case{"stdio2", nullptr}, Case{"sim:BUSY", "sim:REPLY"},
                        Case{"sip:door@127.0.0.1", "sip:USER@HOST"}, Case{"dev/ttyS0", nullptr},
                        Case{"", nullptr}}) {
    const fossil::DeviceKind* kind = fossil::KindOf(c.binding);
    if (!c.form) {
      EXPECT_EQ(kind, nullptr) << c.binding;
    } else {
      ASSERT_NE(kind, nullptr) << c.binding;
      EXPECT_EQ(kind->form, c.form) << c.binding;
    }
  }
}

}  // namespace
}  // namespace door
