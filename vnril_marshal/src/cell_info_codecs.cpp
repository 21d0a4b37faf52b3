// Codecs of the cell information records and the signal strength.
#include "field_io.h"

#include <new>

namespace vnril_codec {

template <Is<RIL_GSM_SignalStrength_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.signalStrength)(s.bitErrorRate)(s.timingAdvance);
}

template <Is<RIL_SignalStrengthWcdma> S, typename Io>
void fields(Io &io, S &s) {
  io(s.signalStrength)(s.bitErrorRate);
}

template <Is<RIL_WCDMA_SignalStrength> S, typename Io>
void fields(Io &io, S &s) {
  io(s.isValid)(s.signalStrength)(s.bitErrorRate)(s.rscp)(s.ecio);
}

template <Is<RIL_CDMA_SignalStrength> S, typename Io>
void fields(Io &io, S &s) {
  io(s.dbm)(s.ecio);
}

template <Is<RIL_EVDO_SignalStrength> S, typename Io>
void fields(Io &io, S &s) {
  io(s.dbm)(s.ecio)(s.signalNoiseRatio);
}

template <Is<RIL_LTE_SignalStrength_v8> S, typename Io>
void fields(Io &io, S &s) {
  io(s.signalStrength)(s.rsrp)(s.rsrq)(s.rssnr)(s.cqi)(s.timingAdvance);
}

template <Is<RIL_TD_SCDMA_SignalStrength> S, typename Io>
void fields(Io &io, S &s) {
  io(s.rscp);
}

template <Is<RIL_GW_SignalStrength> S, typename Io>
void fields(Io &io, S &s) {
  io(s.signalStrength)(s.bitErrorRate);
}

template <Is<RIL_NR_SignalStrength> S, typename Io>
void fields(Io &io, S &s) {
  io(s.ssRsrp)(s.ssRsrq)(s.ssSinr)(s.csiRsrp)(s.csiRsrq)(s.csiSinr);
}

template <Is<RIL_SignalStrength_v10> S, typename Io>
void fields(Io &io, S &s) {
  io(s.GW_SignalStrength)(s.WCDMA_SignalStrength)(s.CDMA_SignalStrength)(s.EVDO_SignalStrength)(
      s.LTE_SignalStrength)(s.TD_SCDMA_SignalStrength)(s.NR_SignalStrength);
}

template <Is<RIL_CellInfoGsm_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.cellIdentityGsm)(s.signalStrengthGsm);
}

template <Is<RIL_CellInfoCdma> S, typename Io>
void fields(Io &io, S &s) {
  io(s.cellIdentityCdma)(s.signalStrengthCdma)(s.signalStrengthEvdo);
}

template <Is<RIL_CellInfoLte_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.cellIdentityLte)(s.signalStrengthLte);
}

template <Is<RIL_CellInfoWcdma_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.cellIdentityWcdma)(s.signalStrengthWcdma);
}

template <Is<RIL_CellInfoTdscdma> S, typename Io>
void fields(Io &io, S &s) {
  io(s.cellIdentityTdscdma)(s.signalStrengthTdscdma);
}

template <Is<RIL_CellInfoNr> S, typename Io>
void fields(Io &io, S &s) {
  io(s.cellIdentityNr)(s.signalStrengthNr);
}

// The header, then the member the cell type selects (none for other types).
template <Is<RIL_CellInfo_v12> S, typename Io>
void fields(Io &io, S &s) {
  io(s.cellInfoType)(s.registered)(s.timeStampType)(s.timeStamp)(s.connectionStatus);
  if (io.result() != Marshal::Success) return;
  switch (s.cellInfoType) {
    case RIL_CELL_INFO_TYPE_GSM: io(s.CellInfo.gsm); break;
    case RIL_CELL_INFO_TYPE_CDMA: io(s.CellInfo.cdma); break;
    case RIL_CELL_INFO_TYPE_LTE: io(s.CellInfo.lte); break;
    case RIL_CELL_INFO_TYPE_WCDMA: io(s.CellInfo.wcdma); break;
    case RIL_CELL_INFO_TYPE_TD_SCDMA: io(s.CellInfo.tdscdma); break;
    case RIL_CELL_INFO_TYPE_NR: io(s.CellInfo.nr); break;
    default: break;
  }
}

template <Is<RIL_SignalStrengthReportingCriteria> S, typename Io>
void scalarFields(Io &io, S &s) {
  io(s.hysteresisMs)(s.hysteresisDb)(s.isEnabled)(s.signalMeasure)(s.accessNetwork);
}

}  // namespace vnril_codec

using namespace vnril_codec;

VNRIL_ENUM_CODEC(RIL_CellInfoType, UINT32_MAX)
VNRIL_ENUM_CODEC(RIL_TimeStampType, UINT32_MAX)
VNRIL_ENUM_CODEC(_RIL_CellConnectionStatus, UINT32_MAX)

VNRIL_FIELD_CODEC(RIL_GSM_SignalStrength_v12, readLenient)
VNRIL_FIELD_CODEC(RIL_SignalStrengthWcdma, readLenient)
VNRIL_FIELD_CODEC(RIL_WCDMA_SignalStrength, readLenient)
VNRIL_FIELD_CODEC(RIL_CDMA_SignalStrength, readLenient)
VNRIL_FIELD_CODEC(RIL_EVDO_SignalStrength, readLenient)
VNRIL_FIELD_CODEC(RIL_LTE_SignalStrength_v8, readLenient)
VNRIL_FIELD_CODEC(RIL_TD_SCDMA_SignalStrength, readLenient)
VNRIL_FIELD_CODEC(RIL_GW_SignalStrength, readLenient)
VNRIL_FIELD_CODEC(RIL_NR_SignalStrength, readLenient)
VNRIL_FIELD_CODEC(RIL_SignalStrength_v10, readLenient)
VNRIL_FIELD_CODEC(RIL_CellInfoGsm_v12, readLenient)
VNRIL_FIELD_CODEC(RIL_CellInfoCdma, readLenient)
VNRIL_FIELD_CODEC(RIL_CellInfoLte_v12, readLenient)
VNRIL_FIELD_CODEC(RIL_CellInfoWcdma_v12, readLenient)
VNRIL_FIELD_CODEC(RIL_CellInfoTdscdma, readLenient)
VNRIL_FIELD_CODEC(RIL_CellInfoNr, readLenient)
VNRIL_FIELD_CODEC(RIL_CellInfo_v12, readLenient)

template <>
Marshal::Result Marshal::write<RIL_SignalStrengthReportingCriteria>(
    const RIL_SignalStrengthReportingCriteria &value) {
  FieldWriter w(*this);
  scalarFields(w, value);
  if (value.thresholds == nullptr || value.thresholdCount < 0) return write(int32_t(-1));
  w(value.thresholdCount);
  for (int32_t i = 0; i < value.thresholdCount; ++i) w(value.thresholds[i]);
  return w.result();
}

template <>
Marshal::Result Marshal::read<RIL_SignalStrengthReportingCriteria>(
    RIL_SignalStrengthReportingCriteria &value) const {
  FieldReader r(*this);
  scalarFields(r, value);
  int32_t count = 0;
  r(count);
  if (r.result() != Success) return r.result();
  if (count < -1) return Failure;
  if (count <= 0) {
    value.thresholds = nullptr;
    value.thresholdCount = 0;
    return Success;
  }
  if (!isEnoughToRead(4 * size_t(count))) return NotEnoughBytes;
  int32_t *thresholds = new (std::nothrow) int32_t[size_t(count)]();
  if (thresholds == nullptr) return Failure;
  for (int32_t i = 0; i < count; ++i) read(thresholds[i]);
  value.thresholds = thresholds;
  value.thresholdCount = count;
  return Success;
}
