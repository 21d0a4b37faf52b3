// Shared by the RIL codec fuzzer and its seed maker: every structure the
// marshalling library reads, and those whose readers allocate texts.
#pragma once

#include <marshal/ril_codecs.h>

#include <type_traits>

namespace ril_records {

template <typename... T>
struct Types {};

inline constexpr Types<
    RIL_CellIdentityOperatorNames, RIL_CellIdentityGsm_v12, RIL_CellIdentityCdma, RIL_CellIdentityLte_v12,
    RIL_CellIdentityWcdma_v12, RIL_CellIdentityTdscdma, RIL_CellIdentityNr, RIL_CellIdentity_v16, RIL_CellInfoType,
    RIL_TimeStampType, _RIL_CellConnectionStatus, RIL_GSM_SignalStrength_v12, RIL_SignalStrengthWcdma,
    RIL_WCDMA_SignalStrength, RIL_CDMA_SignalStrength, RIL_EVDO_SignalStrength, RIL_LTE_SignalStrength_v8,
    RIL_TD_SCDMA_SignalStrength, RIL_GW_SignalStrength, RIL_NR_SignalStrength, RIL_SignalStrength_v10,
    RIL_CellInfoGsm_v12, RIL_CellInfoCdma, RIL_CellInfoLte_v12, RIL_CellInfoWcdma_v12, RIL_CellInfoTdscdma,
    RIL_CellInfoNr, RIL_CellInfo_v12, RIL_SignalStrengthReportingCriteria, RIL_AppType, RIL_AppState,
    RIL_PersoSubstate, RIL_PinState, RIL_AppStatus, RIL_CardStatus_v6, RIL_SIM_IO_v6, RIL_SIM_IO_Response,
    RIL_SimAuthentication, RIL_VoiceRegistrationStateResponse, RIL_DataRegistrationStateResponse, LteVopsInfo,
    NrIndicators>
    kAll;

template <typename T>
constexpr bool kReleasable = std::is_same_v<T, RIL_AppStatus> || std::is_same_v<T, RIL_CardStatus_v6> ||
                             std::is_same_v<T, RIL_SIM_IO_v6> || std::is_same_v<T, RIL_SIM_IO_Response> ||
                             std::is_same_v<T, RIL_SimAuthentication>;

}  // namespace ril_records
