// Codecs of the cell identities.
#include "field_io.h"

namespace vnril_codec {

template <Is<RIL_CellIdentityOperatorNames> S, typename Io>
void fields(Io &io, S &s) {
  io(s.alphaLong)(s.alphaShort);
}

template <Is<RIL_CellIdentityGsm_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.mcc)(s.mnc)(s.lac)(s.cid)(s.arfcn)(s.bsic)(s.operatorNames);
}

template <Is<RIL_CellIdentityCdma> S, typename Io>
void fields(Io &io, S &s) {
  io(s.networkId)(s.systemId)(s.basestationId)(s.longitude)(s.latitude)(s.operatorNames);
}

template <Is<RIL_CellIdentityLte_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.mcc)(s.mnc)(s.ci)(s.pci)(s.tac)(s.earfcn)(s.operatorNames)(s.extraValue);
}

template <Is<RIL_CellIdentityWcdma_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.mcc)(s.mnc)(s.lac)(s.cid)(s.psc)(s.uarfcn)(s.operatorNames);
}

template <Is<RIL_CellIdentityTdscdma> S, typename Io>
void fields(Io &io, S &s) {
  io(s.mcc)(s.mnc)(s.lac)(s.cid)(s.cpid)(s.operatorNames);
}

template <Is<RIL_CellIdentityNr> S, typename Io>
void fields(Io &io, S &s) {
  io(s.mcc)(s.mnc)(s.nci)(s.pci)(s.tac)(s.nrarfcn)(s.operatorNames);
}

// The type travels as it is up to TD-SCDMA (5) and as 0 otherwise; NR and
// unknown types therefore read back as 0.
static RIL_CellInfoType carriedType(RIL_CellInfoType type) {
  return static_cast<uint32_t>(type) <= RIL_CELL_INFO_TYPE_TD_SCDMA ? type : RIL_CELL_INFO_TYPE_NONE;
}

// Only the GSM, CDMA, LTE and WCDMA identities travel; a TD-SCDMA type is
// followed by nothing.
template <Is<RIL_CellIdentity_v16> S, typename Io>
void identityOf(Io &io, S &s) {
  switch (s.cellInfoType) {
    case RIL_CELL_INFO_TYPE_GSM: io(s.cellIdentityGsm); break;
    case RIL_CELL_INFO_TYPE_CDMA: io(s.cellIdentityCdma); break;
    case RIL_CELL_INFO_TYPE_LTE: io(s.cellIdentityLte); break;
    case RIL_CELL_INFO_TYPE_WCDMA: io(s.cellIdentityWcdma); break;
    default: break;
  }
}

}  // namespace vnril_codec

using namespace vnril_codec;

template <>
Marshal::Result Marshal::read<kRilMccMncBytes>(char (&text)[kRilMccMncBytes]) const {
  return readFixedText(text, kRilMccMncBytes);
}

template <>
Marshal::Result Marshal::read<kRilOperatorNameBytes>(char (&text)[kRilOperatorNameBytes]) const {
  return readFixedText(text, kRilOperatorNameBytes);
}

VNRIL_FIELD_CODEC(RIL_CellIdentityOperatorNames, readLenient)
VNRIL_FIELD_CODEC(RIL_CellIdentityGsm_v12, readLenient)
VNRIL_FIELD_CODEC(RIL_CellIdentityCdma, readLenient)
VNRIL_FIELD_CODEC(RIL_CellIdentityLte_v12, readLenient)
VNRIL_FIELD_CODEC(RIL_CellIdentityWcdma_v12, readLenient)
VNRIL_FIELD_CODEC(RIL_CellIdentityTdscdma, readLenient)
VNRIL_FIELD_CODEC(RIL_CellIdentityNr, readLenient)

template <>
Marshal::Result Marshal::write<RIL_CellIdentity_v16>(const RIL_CellIdentity_v16 &value) {
  RIL_CellIdentity_v16 sent = value;
  sent.cellInfoType = carriedType(value.cellInfoType);
  FieldWriter w(*this);
  w(sent.cellInfoType);
  identityOf(w, sent);
  return w.result();
}

// Lenient like the identities it carries: a missing type reads as 0, and a
// cut identity keeps the fields its record does not hold.
template <>
Marshal::Result Marshal::read<RIL_CellIdentity_v16>(RIL_CellIdentity_v16 &value) const {
  if (read(value.cellInfoType) != Success) {
    value.cellInfoType = RIL_CELL_INFO_TYPE_NONE;
    skipRest();
  }
  value.cellInfoType = carriedType(value.cellInfoType);
  LenientReader r(*this);
  identityOf(r, value);
  return Success;
}
