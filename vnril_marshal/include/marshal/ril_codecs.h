// Codecs of the RIL structures, exported by the marshalling library
// (libvnrilHalMarshal). Every payload is the concatenation of its fields in
// declaration order (see <marshal/Marshal.h> for the wire forms).
//
// Writers fail only on a text of 2^31 bytes or more (Failure) and on an
// application count above 8 in a card status (OutOfRange).
//
// Readers of structures without pointers (cell identities, cell information,
// signal strength, registration state) read a cut record field by field
// and return Success: the fields the record holds are set, the first field
// whose bytes are missing ends it (the rest of the record is skipped), and
// it and the fields after it keep their values. A version-16 identity
// whose type is missing reads as type 0. Readers of the SIM structures stop at the first
// item they cannot read and return its result; texts read before it stay
// allocated, so a caller that reads into a zeroed structure frees them with
// release<T> whatever the result. The readers never allocate more than the
// record's bytes can fill.
#pragma once

#include <marshal/Marshal.h>
#include <marshal/ril_types.h>

#define VNRIL_DECLARE_CODEC(T)                                                   \
  template <>                                                                    \
  VNRIL_MARSHAL_API Marshal::Result Marshal::write<T>(const T &value);           \
  template <>                                                                    \
  VNRIL_MARSHAL_API Marshal::Result Marshal::read<T>(T &value) const;

#define VNRIL_DECLARE_RELEASE(T) \
  template <>                    \
  VNRIL_MARSHAL_API Marshal::Result Marshal::release<T>(T &value);

// Fixed character arrays of the cell identities.
template <>
VNRIL_MARSHAL_API Marshal::Result Marshal::read<kRilMccMncBytes>(char (&text)[kRilMccMncBytes]) const;
template <>
VNRIL_MARSHAL_API Marshal::Result Marshal::read<kRilOperatorNameBytes>(
    char (&text)[kRilOperatorNameBytes]) const;

// Cell identities. RIL_CellIdentity_v16 carries its type (0..5; any other
// value, NR included, travels and reads back as 0) and then the GSM, CDMA,
// LTE or WCDMA identity it selects; a TD-SCDMA type carries no identity.
VNRIL_DECLARE_CODEC(RIL_CellIdentityOperatorNames)
VNRIL_DECLARE_CODEC(RIL_CellIdentityGsm_v12)
VNRIL_DECLARE_CODEC(RIL_CellIdentityCdma)
VNRIL_DECLARE_CODEC(RIL_CellIdentityLte_v12)
VNRIL_DECLARE_CODEC(RIL_CellIdentityWcdma_v12)
VNRIL_DECLARE_CODEC(RIL_CellIdentityTdscdma)
VNRIL_DECLARE_CODEC(RIL_CellIdentityNr)
VNRIL_DECLARE_CODEC(RIL_CellIdentity_v16)

// Cell information and signal strength. RIL_CellInfo_v12 carries its five
// header fields and then the member its cell type selects (none for a type
// outside 1..6). The reporting criteria reader refuses a threshold count
// below -1 (Failure) and allocates the thresholds (delete[]) only when
// their bytes are there.
VNRIL_DECLARE_CODEC(RIL_CellInfoType)
VNRIL_DECLARE_CODEC(RIL_TimeStampType)
VNRIL_DECLARE_CODEC(_RIL_CellConnectionStatus)
VNRIL_DECLARE_CODEC(RIL_GSM_SignalStrength_v12)
VNRIL_DECLARE_CODEC(RIL_SignalStrengthWcdma)
VNRIL_DECLARE_CODEC(RIL_WCDMA_SignalStrength)
VNRIL_DECLARE_CODEC(RIL_CDMA_SignalStrength)
VNRIL_DECLARE_CODEC(RIL_EVDO_SignalStrength)
VNRIL_DECLARE_CODEC(RIL_LTE_SignalStrength_v8)
VNRIL_DECLARE_CODEC(RIL_TD_SCDMA_SignalStrength)
VNRIL_DECLARE_CODEC(RIL_GW_SignalStrength)
VNRIL_DECLARE_CODEC(RIL_NR_SignalStrength)
VNRIL_DECLARE_CODEC(RIL_SignalStrength_v10)
VNRIL_DECLARE_CODEC(RIL_CellInfoGsm_v12)
VNRIL_DECLARE_CODEC(RIL_CellInfoCdma)
VNRIL_DECLARE_CODEC(RIL_CellInfoLte_v12)
VNRIL_DECLARE_CODEC(RIL_CellInfoWcdma_v12)
VNRIL_DECLARE_CODEC(RIL_CellInfoTdscdma)
VNRIL_DECLARE_CODEC(RIL_CellInfoNr)
VNRIL_DECLARE_CODEC(RIL_CellInfo_v12)
VNRIL_DECLARE_CODEC(RIL_SignalStrengthReportingCriteria)

// SIM card. The enumeration readers refuse values above their bound
// (RIL_AppType 5, RIL_AppState 5, RIL_PersoSubstate 24, RIL_PinState 5) with
// Failure. A card status carries the number of applications twice (the
// field, then the array count); the reader refuses an array count below -1
// (Failure) or above 8 (OutOfRange). release<RIL_CardStatus_v6> frees the
// texts of all eight application slots, whatever the counts say.
VNRIL_DECLARE_CODEC(RIL_AppType)
VNRIL_DECLARE_CODEC(RIL_AppState)
VNRIL_DECLARE_CODEC(RIL_PersoSubstate)
VNRIL_DECLARE_CODEC(RIL_PinState)
VNRIL_DECLARE_CODEC(RIL_AppStatus)
VNRIL_DECLARE_CODEC(RIL_CardStatus_v6)
VNRIL_DECLARE_CODEC(RIL_SIM_IO_v6)
VNRIL_DECLARE_CODEC(RIL_SIM_IO_Response)
VNRIL_DECLARE_CODEC(RIL_SimAuthentication)
VNRIL_DECLARE_RELEASE(RIL_AppStatus)
VNRIL_DECLARE_RELEASE(RIL_CardStatus_v6)
VNRIL_DECLARE_RELEASE(RIL_SIM_IO_v6)
VNRIL_DECLARE_RELEASE(RIL_SIM_IO_Response)
VNRIL_DECLARE_RELEASE(RIL_SimAuthentication)

// Registration state. The state and technology travel as their low 16 bits
// and read back zero-extended; in the data response each presence flag
// travels and the record it announces follows only when it is not 0.
VNRIL_DECLARE_CODEC(RIL_VoiceRegistrationStateResponse)
VNRIL_DECLARE_CODEC(RIL_DataRegistrationStateResponse)
VNRIL_DECLARE_CODEC(LteVopsInfo)
VNRIL_DECLARE_CODEC(NrIndicators)

#undef VNRIL_DECLARE_CODEC
#undef VNRIL_DECLARE_RELEASE
