// Codecs of the voice and data registration state responses.
#include "field_io.h"

namespace vnril_codec {

template <Is<LteVopsInfo> S, typename Io>
void fields(Io &io, S &s) {
  io(s.isVopsSupported)(s.isEmcBearerSupported);
}

template <Is<NrIndicators> S, typename Io>
void fields(Io &io, S &s) {
  io(s.isEndcAvailable)(s.isDcNrRestricted)(s.isNrAvailable);
}

template <Is<RIL_VoiceRegistrationStateResponse> S, typename Io>
void fields(Io &io, S &s) {
  io.low16(s.regState).low16(s.rat);
  io(s.cssSupported)(s.roamingIndicator)(s.systemIsInPrl)(s.defaultRoamingIndicator)(s.reasonForDenial)(
      s.cellIdentity);
}

// Each presence flag travels; the record it announces only when it is set.
template <Is<RIL_DataRegistrationStateResponse> S, typename Io>
void fields(Io &io, S &s) {
  io.low16(s.regState).low16(s.rat);
  io(s.reasonDataDenied)(s.maxDataCalls)(s.cellIdentity)(s.lteVopsInfoValid);
  if (io.result() == Marshal::Success && s.lteVopsInfoValid != 0) io(s.lteVopsInfo);
  io(s.nrIndicatorsValid);
  if (io.result() == Marshal::Success && s.nrIndicatorsValid != 0) io(s.nrIndicators);
}

}  // namespace vnril_codec

using namespace vnril_codec;

VNRIL_FIELD_CODEC(LteVopsInfo, readLenient)
VNRIL_FIELD_CODEC(NrIndicators, readLenient)
VNRIL_FIELD_CODEC(RIL_VoiceRegistrationStateResponse, readLenient)
VNRIL_FIELD_CODEC(RIL_DataRegistrationStateResponse, readLenient)
