// Feeds random records to every codec reader of the RIL marshalling library.
// Besides the sanitizers' checks: the cursor never passes the end, and what
// a reader accepts re-encodes to a record that reads back to the same bytes.
#include <marshal/ril_codecs.h>
#include <stdlib.h>

#include <string>

#include "ril_records.h"

namespace {

using ril_records::kReleasable;

// The record of value, or nothing when the writer refuses it (a card status
// read with more than 8 applications in its count field).
template <typename T>
bool encode(const T &value, std::string &out) {
  Marshal m;
  if (m.write(value) != Marshal::Success) return false;
  out.assign(m.data(), m.dataSize());
  return true;
}

template <typename T>
void freeOwned(Marshal &m, T &value) {
  if constexpr (kReleasable<T>) {
    m.release(value);
  } else if constexpr (std::is_same_v<T, RIL_SignalStrengthReportingCriteria>) {
    delete[] value.thresholds;
    value.thresholds = nullptr;
  }
}

template <typename T>
void readOne(const std::string &bytes) {
  Marshal m;
  m.setData(bytes);
  T value{};
  Marshal::Result r = m.read(value);
  if (m.dataAvail() > bytes.size()) abort();
  std::string once;
  if (r == Marshal::Success && encode(value, once)) {
    Marshal again;
    again.setData(once);
    T second{};
    std::string twice;
    if (again.read(second) != Marshal::Success || again.dataAvail() != 0) abort();
    if (!encode(second, twice) || twice != once) abort();
    freeOwned(again, second);
  }
  freeOwned(m, value);
}

template <typename... T>
void readAll(const std::string &bytes, ril_records::Types<T...>) {
  (readOne<T>(bytes), ...);
}

void readCore(const std::string &bytes) {
  Marshal m;
  m.setData(bytes);
  char *text = nullptr;
  std::string s;
  char mcc[kRilMccMncBytes];
  char name[kRilOperatorNameBytes];
  uint64_t wide;
  uint16_t half;
  char raw[16];
  // Read the record as a mix of items until nothing more can be read.
  for (int step = 0; m.dataAvail() != 0 && step < 64; ++step) {
    Marshal::Result r;
    switch (step % 6) {
      case 0: r = m.read(text); delete[] text; text = nullptr; break;
      case 1: r = m.read(s); break;
      case 2: r = m.read(mcc); break;
      case 3: r = m.read(name); break;
      case 4: r = m.read(wide); break;
      default: r = Marshal::Result(m.read(half) | m.read(raw, sizeof raw)); break;
    }
    (void)r;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  readCore(bytes);
  readAll(bytes, ril_records::kAll);
  return 0;
}
