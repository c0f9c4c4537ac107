// A field of ConfigRecord as a dialog control exchanges it.
//
// Each data control of a settings dialog is bound to one named field of the
// record (`Field<&config::ConfigRecord::ModemInit>()`), and takes its data
// from that field and gives it back there, whatever the order of the
// controls. The control still exchanges exactly the bytes the record holds
// for the field (tui/view.h):
//   bytes::CountedString<N>   N+1 bytes, the length byte and all N character
//                             bytes, leftovers past the text included; the
//                             input line's maximum length is N
//   uint16_t                  2 bytes, the word little-endian (radio buttons,
//                             check boxes)
// A field of any other type does not compile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/config_record.h"
#include "os/bytes.h"

namespace cfgapp {

// The bytes a control exchanges for one kind of field.
template <class T>
struct FieldBytes;  // no exchange for any other type

template <size_t N>
struct FieldBytes<bytes::CountedString<N>> {
  static constexpr size_t kSize = N + 1;
  static constexpr int kMaxLen = int(N);
  static void Give(const bytes::CountedString<N>& f, uint8_t* out) { f.store(out); }
  static void Take(const uint8_t* in, bytes::CountedString<N>* f) { f->load(in); }
};

template <>
struct FieldBytes<uint16_t> {
  static constexpr size_t kSize = 2;
  static void Give(uint16_t v, uint8_t* out) { bytes::PutU16(out, v); }
  static void Take(const uint8_t* in, uint16_t* v) { *v = bytes::GetU16(in); }
};

// The type of the field a pointer to a ConfigRecord member names.
template <class M>
struct FieldOf;
template <class T>
struct FieldOf<T config::ConfigRecord::*> {
  using type = T;
};
template <auto Member>
using FieldType = typename FieldOf<decltype(Member)>::type;

// One field, type-erased: its size and the two copies between the record
// and a control's bytes. Two RecordFields are equal when they name the same
// field; a default one names none.
struct RecordField {
  const void* id = nullptr;  // one per field
  size_t size = 0;
  void (*give)(const config::ConfigRecord& record, uint8_t* out) = nullptr;
  void (*take)(const uint8_t* in, config::ConfigRecord* record) = nullptr;

  bool bound() const { return id != nullptr; }
  friend bool operator==(const RecordField& a, const RecordField& b) { return a.id == b.id; }
};

template <auto Member>
struct FieldAccess {
  using Bytes = FieldBytes<FieldType<Member>>;
  static void Give(const config::ConfigRecord& r, uint8_t* out) { Bytes::Give(r.*Member, out); }
  static void Take(const uint8_t* in, config::ConfigRecord* r) { Bytes::Take(in, &(r->*Member)); }
  // Its address tells the field (a writable object, so never merged with
  // another).
  static inline char id = 0;
};

template <auto Member>
RecordField Field() {
  using Access = FieldAccess<Member>;
  return {&Access::id, Access::Bytes::kSize, &Access::Give, &Access::Take};
}

}  // namespace cfgapp
