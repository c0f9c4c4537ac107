/*
 * Moves the settings record between its fixed byte layout and named fields, and makes new records
 * from defaults or from the older 315-byte layout. Reading and writing mirror each other over one
 * set of offsets, while the older layout has a set of its own. Defaults and conversion both clear
 * the target first, then share one helper for the fields that the older layout lacks. Loading
 * keeps stray bytes past a text, whereas a newly built record has zeros there.
 */
#include "config/config_record.h"

namespace config {

using namespace offset;

// Values are taken as they stand, with no range check: a FailureAction of 5 stays 5 and is written
// back as 5.
void ConfigRecord::Read(const uint8_t* p) {
  ModemInit.load(p + kModemInit);
  DialCommand.load(p + kDialCommand);
  OkResponse.load(p + kOkResponse);
  NoCarrierResponse.load(p + kNoCarrierResponse);
  NoAnswerResponse.load(p + kNoAnswerResponse);
  NoDialtoneResponse.load(p + kNoDialtoneResponse);
  BusyResponse.load(p + kBusyResponse);
  ComPort.load(p + kComPort);
  VerifyInternational = bytes::GetU16(p + kVerifyInternational);
  InternationalPrefix.load(p + kInternationalPrefix);
  CountryName.load(p + kCountryName);
  LevelChanges = bytes::GetU16(p + kLevelChanges);
  FailLevel.load(p + kFailLevel);
  PassLevel.load(p + kPassLevel);
  LeaveMessage = bytes::GetU16(p + kLeaveMessage);
  MessageBaseKind = bytes::GetU16(p + kMessageBaseKind);
  JamBaseName.load(p + kJamBaseName);
  HudsonPath.load(p + kHudsonPath);
  HudsonBoard.load(p + kHudsonBoard);
  FailureAction = bytes::GetU16(p + kFailureAction);
  std::memcpy(Reserved.data(), p + kReserved, kReservedSize);
  LogModemResponses = bytes::GetU16(p + kLogModemResponses);
  LogFileName.load(p + kLogFileName);
}

// The fields cover the buffer without a gap up to 515 + 81 = 596, so nothing of its earlier
// content remains. A field that is moved or resized must keep this true and change in Read as
// well.
void ConfigRecord::Write(uint8_t* p) const {
  ModemInit.store(p + kModemInit);
  DialCommand.store(p + kDialCommand);
  OkResponse.store(p + kOkResponse);
  NoCarrierResponse.store(p + kNoCarrierResponse);
  NoAnswerResponse.store(p + kNoAnswerResponse);
  NoDialtoneResponse.store(p + kNoDialtoneResponse);
  BusyResponse.store(p + kBusyResponse);
  ComPort.store(p + kComPort);
  bytes::PutU16(p + kVerifyInternational, VerifyInternational);
  InternationalPrefix.store(p + kInternationalPrefix);
  CountryName.store(p + kCountryName);
  bytes::PutU16(p + kLevelChanges, LevelChanges);
  FailLevel.store(p + kFailLevel);
  PassLevel.store(p + kPassLevel);
  bytes::PutU16(p + kLeaveMessage, LeaveMessage);
  bytes::PutU16(p + kMessageBaseKind, MessageBaseKind);
  JamBaseName.store(p + kJamBaseName);
  HudsonPath.store(p + kHudsonPath);
  HudsonBoard.store(p + kHudsonBoard);
  bytes::PutU16(p + kFailureAction, FailureAction);
  std::memcpy(p + kReserved, Reserved.data(), kReservedSize);
  bytes::PutU16(p + kLogModemResponses, LogModemResponses);
  LogFileName.store(p + kLogFileName);
}

std::array<uint8_t, kConfigRecordSize> ConfigRecord::ToBytes() const {
  std::array<uint8_t, kConfigRecordSize> out{};
  Write(out.data());
  return out;
}

ConfigRecord ConfigRecord::FromBytes(const uint8_t* p) {
  ConfigRecord r;
  r.Read(p);
  return r;
}

namespace v1 {
constexpr size_t kModemInit = 0;
constexpr size_t kDialCommand = 81;
constexpr size_t kOkResponse = 162;
constexpr size_t kNoCarrierResponse = 179;
// From here the two layouts part: 196 holds the busy reply in this one, but the no-answer reply in
// the current one.
constexpr size_t kBusyResponse = 196;
constexpr size_t kNoDialtoneResponse = 213;
constexpr size_t kWarnOnFailure = 230;
constexpr size_t kLogFileName = 232;
constexpr size_t kComPort = 313;
}  // namespace v1

// The v1:: prefix matters on each line: without it the name means the current offset and still
// compiles. BusyResponse would then load from 230, where this layout keeps WarnOnFailure.
void ConfigRecordV1::Read(const uint8_t* p) {
  ModemInit.load(p + v1::kModemInit);
  DialCommand.load(p + v1::kDialCommand);
  OkResponse.load(p + v1::kOkResponse);
  NoCarrierResponse.load(p + v1::kNoCarrierResponse);
  BusyResponse.load(p + v1::kBusyResponse);
  NoDialtoneResponse.load(p + v1::kNoDialtoneResponse);
  WarnOnFailure = bytes::GetU16(p + v1::kWarnOnFailure);
  LogFileName.load(p + v1::kLogFileName);
  ComPort.load(p + v1::kComPort);
}

void ConfigRecordV1::Write(uint8_t* p) const {
  ModemInit.store(p + v1::kModemInit);
  DialCommand.store(p + v1::kDialCommand);
  OkResponse.store(p + v1::kOkResponse);
  NoCarrierResponse.store(p + v1::kNoCarrierResponse);
  BusyResponse.store(p + v1::kBusyResponse);
  NoDialtoneResponse.store(p + v1::kNoDialtoneResponse);
  bytes::PutU16(p + v1::kWarnOnFailure, WarnOnFailure);
  LogFileName.store(p + v1::kLogFileName);
  ComPort.store(p + v1::kComPort);
}

namespace {

// The fields that a version 1.x file lacked get these in a conversion too.
void SetNewFields(ConfigRecord* r) {
  r->NoAnswerResponse.assign_clean("NO ANSWER");
  r->VerifyInternational = 0;
  r->InternationalPrefix.assign_clean("010-");
  r->CountryName.assign_clean("the United Kingdom");
  r->LevelChanges = 0;
  r->FailLevel.assign_clean("5");
  r->PassLevel.assign_clean("10");
  r->LeaveMessage = 0;
  // The one word here that is not zero: 1 selects Hudson, while a freshly constructed record holds
  // 0, which is JAM.
  r->MessageBaseKind = 1;
  r->JamBaseName.assign_clean("C:\\RA\\MAIL\\LOCAL");
  r->HudsonPath.assign_clean("C:\\RA\\MAIL");
  r->HudsonBoard.assign_clean("1");
  r->Reserved.fill(0);
  r->LogModemResponses = 0;
}

// Copies a counted string with its length, never past the target's capacity;
// bytes past the length stay zero as in a fresh record.
template <size_t N, size_t M>
void CopyText(const bytes::CountedString<N>& from, bytes::CountedString<M>* to) {
  to->assign_clean(from.str());
}

}  // namespace

void SetDefaults(ConfigRecord* r, std::string_view home_dir) {
  *r = ConfigRecord{};
  r->ModemInit.assign_clean("ATM0V1X4E0&D2&C1S0=0");
  r->DialCommand.assign_clean("ATDT");
  r->OkResponse.assign_clean("OK");
  r->NoCarrierResponse.assign_clean("NO CARRIER");
  r->NoDialtoneResponse.assign_clean("NO DIALTONE");
  r->BusyResponse.assign_clean("BUSY");
  r->ComPort.assign_clean("3");
  r->FailureAction = 2;
  SetNewFields(r);
  // The name follows the directory directly, so `home_dir` must bring its own trailing separator.
  // With a directory of 76 characters the joined text has 86, and the cut to 80 leaves only "CALP"
  // of the file name.
  std::string log(home_dir);
  log += "CALPRV.LOG";
  r->LogFileName.assign_clean(log);
}

void ConvertConfigV1(const ConfigRecordV1& old, ConfigRecord* r) {
  *r = ConfigRecord{};
  CopyText(old.ModemInit, &r->ModemInit);
  CopyText(old.DialCommand, &r->DialCommand);
  CopyText(old.OkResponse, &r->OkResponse);
  CopyText(old.NoCarrierResponse, &r->NoCarrierResponse);
  CopyText(old.BusyResponse, &r->BusyResponse);
  CopyText(old.NoDialtoneResponse, &r->NoDialtoneResponse);
  CopyText(old.ComPort, &r->ComPort);
  CopyText(old.LogFileName, &r->LogFileName);
  // The old flag had two meanings, the new word has three: 0 becomes 2 (disconnect) and any other
  // value, 0x8000 as much as 1, becomes 1 (warn). No old file converts to 0 (nothing).
  r->FailureAction = old.WarnOnFailure == 0 ? 2 : 1;
  // Sets none of the fields filled above, so the converted values survive it.
  SetNewFields(r);
}

}  // namespace config
