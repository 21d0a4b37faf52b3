// Codecs of the SIM card status, SIM file access and SIM authentication.
#include "field_io.h"

namespace vnril_codec {

template <Is<RIL_AppStatus> S, typename Io>
void fields(Io &io, S &s) {
  io(s.appType)(s.appState)(s.persoSubstate)(s.aid)(s.appLabel)(s.pin1Replaced)(s.pin1)(s.pin2);
}

// The card status up to the first copy of the application count.
template <Is<RIL_CardStatus_v6> S, typename Io>
void headFields(Io &io, S &s) {
  io(s.cardState)(s.cardValue)(s.cardText1)(s.cardText2)(s.universalPinState)(s.gsmUmtsSubscriptionAppIndex)(
      s.cdmaSubscriptionAppIndex)(s.imsSubscriptionAppIndex)(s.numApplications);
}

template <Is<RIL_SIM_IO_v6> S, typename Io>
void fields(Io &io, S &s) {
  io(s.command)(s.fileid)(s.path)(s.p1)(s.p2)(s.p3)(s.data)(s.pin2)(s.aidPtr);
}

template <Is<RIL_SIM_IO_Response> S, typename Io>
void fields(Io &io, S &s) {
  io(s.sw1)(s.sw2)(s.simResponse);
}

template <Is<RIL_SimAuthentication> S, typename Io>
void fields(Io &io, S &s) {
  io(s.authContext)(s.authData)(s.aid);
}

static void freeText(char *&text) {
  delete[] text;
  text = nullptr;
}

// Largest value each enumeration's reader accepts.
constexpr uint32_t kAppTypeBound = RIL_APPTYPE_ISIM;
constexpr uint32_t kAppStateBound = RIL_APPSTATE_READY;
constexpr uint32_t kPersoSubstateBound = RIL_PERSOSUBSTATE_LAST;
constexpr uint32_t kPinStateBound = RIL_PINSTATE_ENABLED_PERM_BLOCKED;

}  // namespace vnril_codec

using namespace vnril_codec;

VNRIL_ENUM_CODEC(RIL_AppType, kAppTypeBound)
VNRIL_ENUM_CODEC(RIL_AppState, kAppStateBound)
VNRIL_ENUM_CODEC(RIL_PersoSubstate, kPersoSubstateBound)
VNRIL_ENUM_CODEC(RIL_PinState, kPinStateBound)

VNRIL_FIELD_CODEC(RIL_AppStatus, readInPlace)
VNRIL_FIELD_CODEC(RIL_SIM_IO_v6, readInPlace)
VNRIL_FIELD_CODEC(RIL_SIM_IO_Response, readInPlace)
VNRIL_FIELD_CODEC(RIL_SimAuthentication, readInPlace)

template <>
Marshal::Result Marshal::write<RIL_CardStatus_v6>(const RIL_CardStatus_v6 &value) {
  FieldWriter w(*this);
  headFields(w, value);
  if (w.result() != Success) return w.result();
  if (static_cast<uint32_t>(value.numApplications) > kRilCardMaxApps) return OutOfRange;
  w(value.numApplications);
  for (int32_t i = 0; i < value.numApplications; ++i) w(value.applications[i]);
  w(value.cardText3);
  return w.result();
}

template <>
Marshal::Result Marshal::read<RIL_CardStatus_v6>(RIL_CardStatus_v6 &value) const {
  FieldReader r(*this);
  headFields(r, value);
  int32_t count = 0;
  r(count);
  if (r.result() != Success) return r.result();
  if (count < -1) return Failure;
  // More applications than the structure holds is a record this interface
  // cannot carry; reading part of it would leave the rest of the stream
  // misread.
  if (count > kRilCardMaxApps) return OutOfRange;
  for (int32_t i = 0; i < count; ++i) r(value.applications[i]);
  r(value.cardText3);
  return r.result();
}

template <>
Marshal::Result Marshal::release<RIL_AppStatus>(RIL_AppStatus &value) {
  freeText(value.aid);
  freeText(value.appLabel);
  return Success;
}

// Every slot, not the number of applications: the field need not match the
// array count the reader went by, and slots it did not reach are null in the
// zeroed structure a reader starts from.
template <>
Marshal::Result Marshal::release<RIL_CardStatus_v6>(RIL_CardStatus_v6 &value) {
  freeText(value.cardText1);
  freeText(value.cardText2);
  for (RIL_AppStatus &app : value.applications) release(app);
  freeText(value.cardText3);
  return Success;
}

template <>
Marshal::Result Marshal::release<RIL_SIM_IO_v6>(RIL_SIM_IO_v6 &value) {
  freeText(value.path);
  freeText(value.data);
  freeText(value.pin2);
  freeText(value.aidPtr);
  return Success;
}

template <>
Marshal::Result Marshal::release<RIL_SIM_IO_Response>(RIL_SIM_IO_Response &value) {
  freeText(value.simResponse);
  return Success;
}

template <>
Marshal::Result Marshal::release<RIL_SimAuthentication>(RIL_SimAuthentication &value) {
  freeText(value.authData);
  freeText(value.aid);
  return Success;
}
