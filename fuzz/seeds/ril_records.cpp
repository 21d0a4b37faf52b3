// Seeds of the RIL codec fuzzer: a record of every structure the
// marshalling library reads, written by its own writers, of a zeroed value
// and (for structures without pointers) of values with every byte set.
#include <string.h>

#include "../ril_records.h"
#include "fuzz_seeds.h"

namespace fuzz_seeds {
namespace {

template <typename T>
void add(Seeds &s, const T &value) {
  Marshal m;
  if (m.write(value) == Marshal::Success)
    s.emplace_back(reinterpret_cast<const uint8_t *>(m.data()), reinterpret_cast<const uint8_t *>(m.data()) + m.dataSize());
}

template <typename T>
void records(Seeds &s) {
  T value{};
  add(s, value);
  if constexpr (!ril_records::kReleasable<T> && !std::is_same_v<T, RIL_SignalStrengthReportingCriteria>) {
    for (int byte : {0x01, 0x7F}) {
      memset(static_cast<void *>(&value), byte, sizeof value);
      add(s, value);
    }
  }
}

template <typename... T>
Seeds all(ril_records::Types<T...>) {
  Seeds s;
  (records<T>(s), ...);
  return s;
}

}  // namespace

// The SIM structures with their texts.
Seeds rilCodecSeeds() {
  Seeds s = all(ril_records::kAll);
  char aid[] = "A0000000871002FF", label[] = "USIM", path[] = "3F007FFF", data[] = "00FF", pin[] = "1234";
  RIL_AppStatus app = {RIL_AppType(2), RIL_AppState(5), RIL_PersoSubstate(0), aid, label, 0, RIL_PinState(1), RIL_PinState(3)};
  add(s, app);
  RIL_CardStatus_v6 card{};
  card.cardState = 1, card.cardText1 = label, card.cardText3 = aid, card.numApplications = 2;
  card.applications[0] = card.applications[1] = app;
  add(s, card);
  add(s, RIL_SIM_IO_v6{0xB2, 0x6F40, path, 1, 4, 28, data, pin, aid});
  add(s, RIL_SIM_IO_Response{0x90, 0, data});
  add(s, RIL_SimAuthentication{129, data, aid});
  return s;
}

}  // namespace fuzz_seeds
