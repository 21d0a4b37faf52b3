// The RIL interface structures that travel between a RIL client and the RIL
// daemon, in the layout of this platform's RIL interface version.
#pragma once

#include <stdint.h>

// Error code of a RIL request. The daemon sends any value; these are the
// ones the client library produces itself.
enum RIL_Errno : int32_t {
  RIL_E_SUCCESS = 0,
  RIL_E_NO_MEMORY = 37,          // no memory for the decoded records
  RIL_E_SYSTEM_ERR = 39,         // the transport ended the request
  RIL_E_INVALID_ARGUMENTS = 44,  // refused before anything was sent
  RIL_E_INVALID_RESPONSE = 66,   // the response payload cannot be decoded
};

// ---- Cell identities ----------------------------------------------------

enum RIL_CellInfoType : int32_t {
  RIL_CELL_INFO_TYPE_NONE = 0,
  RIL_CELL_INFO_TYPE_GSM = 1,
  RIL_CELL_INFO_TYPE_CDMA = 2,
  RIL_CELL_INFO_TYPE_LTE = 3,
  RIL_CELL_INFO_TYPE_WCDMA = 4,
  RIL_CELL_INFO_TYPE_TD_SCDMA = 5,
  RIL_CELL_INFO_TYPE_NR = 6,
};

enum RIL_TimeStampType : int32_t {
  RIL_TIMESTAMP_TYPE_UNKNOWN = 0,
  RIL_TIMESTAMP_TYPE_ANTENNA = 1,
  RIL_TIMESTAMP_TYPE_MODEM = 2,
  RIL_TIMESTAMP_TYPE_OEM_RIL = 3,
  RIL_TIMESTAMP_TYPE_JAVA_RIL = 4,
};

enum _RIL_CellConnectionStatus : int32_t {
  RIL_CELL_CONNECTION_NONE = 0,
  RIL_CELL_CONNECTION_PRIMARY_SERVING = 1,
  RIL_CELL_CONNECTION_SECONDARY_SERVING = 2,
};

constexpr unsigned kRilMccMncBytes = 4;         // up to 3 digits and a NUL
constexpr unsigned kRilOperatorNameBytes = 512;  // up to 511 bytes and a NUL

struct RIL_CellIdentityOperatorNames {
  char alphaLong[kRilOperatorNameBytes];
  char alphaShort[kRilOperatorNameBytes];
};

// In every 3GPP identity the 16 bytes after the MNC hold fields that do not
// travel over the daemon socket; readers leave them as they were.
struct RIL_CellIdentityGsm_v12 {
  char mcc[kRilMccMncBytes];
  char mnc[kRilMccMncBytes];
  uint8_t notCarried[16];
  int32_t lac;
  int32_t cid;
  int32_t arfcn;
  uint8_t bsic;
  RIL_CellIdentityOperatorNames operatorNames;
};

struct RIL_CellIdentityCdma {
  int32_t networkId;
  int32_t systemId;
  int32_t basestationId;
  int32_t longitude;
  int32_t latitude;
  RIL_CellIdentityOperatorNames operatorNames;
};

struct RIL_CellIdentityLte_v12 {
  char mcc[kRilMccMncBytes];
  char mnc[kRilMccMncBytes];
  uint8_t notCarried[16];
  int32_t ci;
  int32_t pci;
  int32_t tac;
  int32_t earfcn;
  RIL_CellIdentityOperatorNames operatorNames;
  int32_t extraValue;  // travels after the names
  uint8_t notCarriedTail[4];
};

struct RIL_CellIdentityWcdma_v12 {
  char mcc[kRilMccMncBytes];
  char mnc[kRilMccMncBytes];
  uint8_t notCarried[16];
  int32_t lac;
  int32_t cid;
  int32_t psc;
  int32_t uarfcn;
  RIL_CellIdentityOperatorNames operatorNames;
};

struct RIL_CellIdentityTdscdma {
  char mcc[kRilMccMncBytes];
  char mnc[kRilMccMncBytes];
  uint8_t notCarried[16];
  int32_t lac;
  int32_t cid;
  int32_t cpid;
  RIL_CellIdentityOperatorNames operatorNames;
};

struct RIL_CellIdentityNr {
  char mcc[kRilMccMncBytes];
  char mnc[kRilMccMncBytes];
  uint8_t notCarried[16];
  uint64_t nci;
  int32_t pci;
  int32_t tac;
  int32_t nrarfcn;
  RIL_CellIdentityOperatorNames operatorNames;
  uint8_t notCarriedTail[12];
};

struct RIL_CellIdentity_v16 {
  RIL_CellInfoType cellInfoType;
  union alignas(8) {
    RIL_CellIdentityGsm_v12 cellIdentityGsm;
    RIL_CellIdentityCdma cellIdentityCdma;
    RIL_CellIdentityLte_v12 cellIdentityLte;
    RIL_CellIdentityWcdma_v12 cellIdentityWcdma;
    RIL_CellIdentityTdscdma cellIdentityTdscdma;
    RIL_CellIdentityNr cellIdentityNr;
  };
};

// ---- Signal strength ------------------------------------------------------

struct RIL_GSM_SignalStrength_v12 {
  int32_t signalStrength;
  int32_t bitErrorRate;
  int32_t timingAdvance;
};

struct RIL_SignalStrengthWcdma {
  int32_t signalStrength;
  int32_t bitErrorRate;
};

struct RIL_WCDMA_SignalStrength {
  uint8_t isValid;
  int32_t signalStrength;
  int32_t bitErrorRate;
  int32_t rscp;
  int32_t ecio;
};

struct RIL_CDMA_SignalStrength {
  int32_t dbm;
  int32_t ecio;
};

struct RIL_EVDO_SignalStrength {
  int32_t dbm;
  int32_t ecio;
  int32_t signalNoiseRatio;
};

struct RIL_LTE_SignalStrength_v8 {
  int32_t signalStrength;
  int32_t rsrp;
  int32_t rsrq;
  int32_t rssnr;
  int32_t cqi;
  int32_t timingAdvance;
};

struct RIL_TD_SCDMA_SignalStrength {
  int32_t rscp;
};

struct RIL_GW_SignalStrength {
  int32_t signalStrength;
  int32_t bitErrorRate;
};

struct RIL_NR_SignalStrength {
  int32_t ssRsrp;
  int32_t ssRsrq;
  int32_t ssSinr;
  int32_t csiRsrp;
  int32_t csiRsrq;
  int32_t csiSinr;
};

struct RIL_SignalStrength_v10 {
  RIL_GW_SignalStrength GW_SignalStrength;
  RIL_WCDMA_SignalStrength WCDMA_SignalStrength;
  RIL_CDMA_SignalStrength CDMA_SignalStrength;
  RIL_EVDO_SignalStrength EVDO_SignalStrength;
  RIL_LTE_SignalStrength_v8 LTE_SignalStrength;
  RIL_TD_SCDMA_SignalStrength TD_SCDMA_SignalStrength;
  RIL_NR_SignalStrength NR_SignalStrength;
};

struct RIL_SignalStrengthReportingCriteria {
  int32_t hysteresisMs;
  int32_t hysteresisDb;
  uint8_t isEnabled;
  int32_t signalMeasure;
  int32_t accessNetwork;
  int32_t *thresholds;  // owned by the structure's owner (delete[])
  int32_t thresholdCount;
};

// ---- Cell information -----------------------------------------------------

struct RIL_CellInfoGsm_v12 {
  RIL_CellIdentityGsm_v12 cellIdentityGsm;
  RIL_GSM_SignalStrength_v12 signalStrengthGsm;
};

struct RIL_CellInfoCdma {
  RIL_CellIdentityCdma cellIdentityCdma;
  RIL_CDMA_SignalStrength signalStrengthCdma;
  RIL_EVDO_SignalStrength signalStrengthEvdo;
};

struct RIL_CellInfoLte_v12 {
  RIL_CellIdentityLte_v12 cellIdentityLte;
  RIL_LTE_SignalStrength_v8 signalStrengthLte;
};

struct RIL_CellInfoWcdma_v12 {
  RIL_CellIdentityWcdma_v12 cellIdentityWcdma;
  RIL_WCDMA_SignalStrength signalStrengthWcdma;
};

struct RIL_CellInfoTdscdma {
  RIL_CellIdentityTdscdma cellIdentityTdscdma;
  RIL_TD_SCDMA_SignalStrength signalStrengthTdscdma;
};

struct RIL_CellInfoNr {
  RIL_CellIdentityNr cellIdentityNr;
  RIL_NR_SignalStrength signalStrengthNr;
};

struct RIL_CellInfo_v12 {
  RIL_CellInfoType cellInfoType;
  int32_t registered;
  RIL_TimeStampType timeStampType;
  uint64_t timeStamp;
  _RIL_CellConnectionStatus connectionStatus;
  union alignas(8) {
    RIL_CellInfoGsm_v12 gsm;
    RIL_CellInfoCdma cdma;
    RIL_CellInfoLte_v12 lte;
    RIL_CellInfoWcdma_v12 wcdma;
    RIL_CellInfoTdscdma tdscdma;
    RIL_CellInfoNr nr;
  } CellInfo;
};

// ---- SIM card -------------------------------------------------------------

enum RIL_AppType : int32_t {
  RIL_APPTYPE_UNKNOWN = 0,
  RIL_APPTYPE_SIM = 1,
  RIL_APPTYPE_USIM = 2,
  RIL_APPTYPE_RUIM = 3,
  RIL_APPTYPE_CSIM = 4,
  RIL_APPTYPE_ISIM = 5,
};

enum RIL_AppState : int32_t {
  RIL_APPSTATE_UNKNOWN = 0,
  RIL_APPSTATE_DETECTED = 1,
  RIL_APPSTATE_PIN = 2,
  RIL_APPSTATE_PUK = 3,
  RIL_APPSTATE_SUBSCRIPTION_PERSO = 4,
  RIL_APPSTATE_READY = 5,
};

// Personalisation substates 0 (unknown) to 24.
enum RIL_PersoSubstate : int32_t {
  RIL_PERSOSUBSTATE_UNKNOWN = 0,
  RIL_PERSOSUBSTATE_IN_PROGRESS = 1,
  RIL_PERSOSUBSTATE_READY = 2,
  RIL_PERSOSUBSTATE_LAST = 24,
};

enum RIL_PinState : int32_t {
  RIL_PINSTATE_UNKNOWN = 0,
  RIL_PINSTATE_ENABLED_NOT_VERIFIED = 1,
  RIL_PINSTATE_ENABLED_VERIFIED = 2,
  RIL_PINSTATE_DISABLED = 3,
  RIL_PINSTATE_ENABLED_BLOCKED = 4,
  RIL_PINSTATE_ENABLED_PERM_BLOCKED = 5,
};

struct RIL_AppStatus {
  RIL_AppType appType;
  RIL_AppState appState;
  RIL_PersoSubstate persoSubstate;
  char *aid;
  char *appLabel;
  int32_t pin1Replaced;
  RIL_PinState pin1;
  RIL_PinState pin2;
};

constexpr int kRilCardMaxApps = 8;

// Texts that a reader allocated are freed by Marshal::release.
struct RIL_CardStatus_v6 {
  int32_t cardState;
  int32_t cardValue;
  char *cardText1;
  char *cardText2;
  RIL_PinState universalPinState;
  int32_t gsmUmtsSubscriptionAppIndex;
  int32_t cdmaSubscriptionAppIndex;
  int32_t imsSubscriptionAppIndex;
  int32_t numApplications;
  RIL_AppStatus applications[kRilCardMaxApps];
  char *cardText3;
};

// ISO 7816 instruction codes a SIM I/O request may carry.
enum RilSimCommand : int32_t {
  RIL_SIM_COMMAND_READ_BINARY = 0xB0,
  RIL_SIM_COMMAND_READ_RECORD = 0xB2,
  RIL_SIM_COMMAND_GET_RESPONSE = 0xC0,
  RIL_SIM_COMMAND_UPDATE_BINARY = 0xD6,
  RIL_SIM_COMMAND_UPDATE_RECORD = 0xDC,
  RIL_SIM_COMMAND_STATUS = 0xF2,
};

struct RIL_SIM_IO_v6 {
  int32_t command;
  int32_t fileid;
  char *path;
  int32_t p1;
  int32_t p2;
  int32_t p3;
  char *data;
  char *pin2;
  char *aidPtr;
};

struct RIL_SIM_IO_Response {
  int32_t sw1;
  int32_t sw2;
  char *simResponse;
};

struct RIL_SimAuthentication {
  int32_t authContext;
  char *authData;
  char *aid;
};

// ---- Registration state ---------------------------------------------------

enum RIL_RegState : int32_t {
  RIL_NOT_REG_AND_NOT_SEARCHING = 0,
  RIL_REG_HOME = 1,
  RIL_NOT_REG_AND_SEARCHING = 2,
  RIL_REG_DENIED = 3,
  RIL_UNKNOWN = 4,
  RIL_REG_ROAMING = 5,
};

enum RIL_RadioTechnology : int32_t {
  RADIO_TECH_UNKNOWN = 0,
  RADIO_TECH_GPRS = 1,
  RADIO_TECH_EDGE = 2,
  RADIO_TECH_UMTS = 3,
  RADIO_TECH_LTE = 14,
  RADIO_TECH_NR = 20,
};

struct LteVopsInfo {
  uint8_t isVopsSupported;
  uint8_t isEmcBearerSupported;
};

struct NrIndicators {
  uint8_t isEndcAvailable;
  uint8_t isDcNrRestricted;
  uint8_t isNrAvailable;
};

// The state and technology travel as their low 16 bits.
struct RIL_VoiceRegistrationStateResponse {
  RIL_RegState regState;
  RIL_RadioTechnology rat;
  int32_t cssSupported;
  int32_t roamingIndicator;
  int32_t systemIsInPrl;
  int32_t defaultRoamingIndicator;
  int32_t reasonForDenial;
  RIL_CellIdentity_v16 cellIdentity;
};

struct RIL_DataRegistrationStateResponse {
  RIL_RegState regState;
  RIL_RadioTechnology rat;
  int32_t reasonDataDenied;
  int32_t maxDataCalls;
  RIL_CellIdentity_v16 cellIdentity;
  uint8_t lteVopsInfoValid;
  LteVopsInfo lteVopsInfo;
  uint8_t nrIndicatorsValid;
  NrIndicators nrIndicators;
};
