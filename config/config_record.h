// CALPRV.CFG: the one record that the door and the configuration program
// share.
//
// The file holds a single ConfigRecord of 596 bytes from its first byte: no
// header, no version field. A file of exactly 315 bytes is the previous
// version's ConfigRecordV1, which only the configuration program converts.
// All words are 16-bit little-endian; texts are counted strings.
//
//   offset size field
//     0    81  ModemInit            counted string, capacity 80
//    81    81  DialCommand          counted string, capacity 80
//   162    17  OkResponse           counted string, capacity 16
//   179    17  NoCarrierResponse    counted string, capacity 16
//   196    17  NoAnswerResponse     counted string, capacity 16
//   213    17  NoDialtoneResponse   counted string, capacity 16
//   230    17  BusyResponse         counted string, capacity 16
//   247     2  ComPort              counted string, capacity 1
//   249     2  VerifyInternational  word: 1 = not verified
//   251     7  InternationalPrefix  counted string, capacity 6
//   258    41  CountryName          counted string, capacity 40
//   299     2  LevelChanges         word: bit 0 after failure, bit 1 after success
//   301     6  FailLevel            counted string, capacity 5
//   307     6  PassLevel            counted string, capacity 5
//   313     2  LeaveMessage         word: bit 0
//   315     2  MessageBaseKind      word: 0 JAM, otherwise Hudson
//   317    81  JamBaseName          counted string, capacity 80
//   398    81  HudsonPath           counted string, capacity 80
//   479     4  HudsonBoard          counted string, capacity 3
//   483     2  FailureAction        word: 0 nothing, 1 warn, 2 disconnect
//   485    28  reserved             carried unchanged
//   513     2  LogModemResponses    word: bit 0
//   515    81  LogFileName          counted string, capacity 80
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/bytes.h"

namespace config {

constexpr size_t kConfigRecordSize = 596;
constexpr size_t kConfigRecordV1Size = 315;

// Field offsets in the record, as Read and Write use them.
namespace offset {
constexpr size_t kModemInit = 0;
constexpr size_t kDialCommand = 81;
constexpr size_t kOkResponse = 162;
constexpr size_t kNoCarrierResponse = 179;
constexpr size_t kNoAnswerResponse = 196;
constexpr size_t kNoDialtoneResponse = 213;
constexpr size_t kBusyResponse = 230;
constexpr size_t kComPort = 247;
constexpr size_t kVerifyInternational = 249;
constexpr size_t kInternationalPrefix = 251;
constexpr size_t kCountryName = 258;
constexpr size_t kLevelChanges = 299;
constexpr size_t kFailLevel = 301;
constexpr size_t kPassLevel = 307;
constexpr size_t kLeaveMessage = 313;
constexpr size_t kMessageBaseKind = 315;
constexpr size_t kJamBaseName = 317;
constexpr size_t kHudsonPath = 398;
constexpr size_t kHudsonBoard = 479;
constexpr size_t kFailureAction = 483;
constexpr size_t kReserved = 485;
constexpr size_t kReservedSize = 28;
constexpr size_t kLogModemResponses = 513;
constexpr size_t kLogFileName = 515;
}  // namespace offset

struct ConfigRecord {
  bytes::CountedString<80> ModemInit;
  bytes::CountedString<80> DialCommand;
  bytes::CountedString<16> OkResponse;
  bytes::CountedString<16> NoCarrierResponse;
  bytes::CountedString<16> NoAnswerResponse;
  bytes::CountedString<16> NoDialtoneResponse;
  bytes::CountedString<16> BusyResponse;
  bytes::CountedString<1> ComPort;
  uint16_t VerifyInternational = 0;
  bytes::CountedString<6> InternationalPrefix;
  bytes::CountedString<40> CountryName;
  uint16_t LevelChanges = 0;
  bytes::CountedString<5> FailLevel;
  bytes::CountedString<5> PassLevel;
  uint16_t LeaveMessage = 0;
  uint16_t MessageBaseKind = 0;
  bytes::CountedString<80> JamBaseName;
  bytes::CountedString<80> HudsonPath;
  bytes::CountedString<3> HudsonBoard;
  uint16_t FailureAction = 0;
  std::array<uint8_t, offset::kReservedSize> Reserved{};
  uint16_t LogModemResponses = 0;
  bytes::CountedString<80> LogFileName;

  // Field by field from / to exactly kConfigRecordSize bytes.
  void Read(const uint8_t* p);
  void Write(uint8_t* p) const;
  std::array<uint8_t, kConfigRecordSize> ToBytes() const;
  static ConfigRecord FromBytes(const uint8_t* p);
};

struct ConfigRecordV1 {
  bytes::CountedString<80> ModemInit;
  bytes::CountedString<80> DialCommand;
  bytes::CountedString<16> OkResponse;
  bytes::CountedString<16> NoCarrierResponse;
  bytes::CountedString<16> BusyResponse;
  bytes::CountedString<16> NoDialtoneResponse;
  uint16_t WarnOnFailure = 0;
  bytes::CountedString<80> LogFileName;
  bytes::CountedString<1> ComPort;

  void Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

// The values of a new file: every field as the table of defaults gives it,
// reserved bytes and bytes past each text zero, LogFileName = home_dir +
// "CALPRV.LOG" cut to 80 characters.
void SetDefaults(ConfigRecord* record, std::string_view home_dir);

// Fills `out` (which is cleared first) from a version 1.x record; fields the
// old version lacked get the values of a new file.
void ConvertConfigV1(const ConfigRecordV1& old, ConfigRecord* out);

}  // namespace config
