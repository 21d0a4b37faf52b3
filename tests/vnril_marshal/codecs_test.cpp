// The structure codecs of the marshalling library: the byte examples of the
// protocol as golden vectors, round trips, field-by-field reading of cut
// records and the SIM codecs' bounds, counts and ownership.
#include <gtest/gtest.h>
#include <marshal/ril_codecs.h>
#include <string.h>

#include <functional>
#include <vector>

#include "wire_bytes.h"

using ril_test::toHex;
using ril_test::Wire;

namespace {

template <typename T>
std::string encode(const T &value, Marshal::Result expected = Marshal::Success) {
  Marshal m;
  EXPECT_EQ(m.write(value), expected);
  return std::string(m.data(), m.dataSize());
}

template <typename T>
Marshal::Result decode(const std::string &bytes, T &value, size_t *left = nullptr) {
  Marshal m;
  m.setData(bytes);
  Marshal::Result r = m.read(value);
  if (left) *left = m.dataAvail();
  return r;
}

// Every byte of the structure set from a seed, so that a field a codec
// forgets shows up.
template <typename T>
T patterned(uint8_t seed) {
  T value;
  auto *p = reinterpret_cast<unsigned char *>(&value);
  for (size_t i = 0; i < sizeof value; ++i) p[i] = uint8_t(seed + 7 * i);
  return value;
}

void setTexts(RIL_CellIdentityOperatorNames &names) {
  strcpy(names.alphaLong, "Long operator");
  strcpy(names.alphaShort, "Short");
}
template <typename Id>
void setTexts(Id &id) {
  strcpy(id.mcc, "310");
  strcpy(id.mnc, "26");
  setTexts(id.operatorNames);
}
void setTexts(RIL_CellIdentityCdma &id) { setTexts(id.operatorNames); }

RIL_CellIdentity_v16 identityOfType(RIL_CellInfoType type, uint8_t seed) {
  auto id = patterned<RIL_CellIdentity_v16>(seed);
  id.cellInfoType = type;
  switch (type) {
    case RIL_CELL_INFO_TYPE_GSM: setTexts(id.cellIdentityGsm); break;
    case RIL_CELL_INFO_TYPE_CDMA: setTexts(id.cellIdentityCdma); break;
    case RIL_CELL_INFO_TYPE_LTE: setTexts(id.cellIdentityLte); break;
    case RIL_CELL_INFO_TYPE_WCDMA: setTexts(id.cellIdentityWcdma); break;
    case RIL_CELL_INFO_TYPE_TD_SCDMA: setTexts(id.cellIdentityTdscdma); break;
    case RIL_CELL_INFO_TYPE_NR: setTexts(id.cellIdentityNr); break;
    default: break;
  }
  return id;
}

RIL_CellInfo_v12 cellInfoOfType(RIL_CellInfoType type, uint8_t seed) {
  auto info = patterned<RIL_CellInfo_v12>(seed);
  info.cellInfoType = type;
  switch (type) {
    case RIL_CELL_INFO_TYPE_GSM: setTexts(info.CellInfo.gsm.cellIdentityGsm); break;
    case RIL_CELL_INFO_TYPE_CDMA: setTexts(info.CellInfo.cdma.cellIdentityCdma); break;
    case RIL_CELL_INFO_TYPE_LTE: setTexts(info.CellInfo.lte.cellIdentityLte); break;
    case RIL_CELL_INFO_TYPE_WCDMA: setTexts(info.CellInfo.wcdma.cellIdentityWcdma); break;
    case RIL_CELL_INFO_TYPE_TD_SCDMA: setTexts(info.CellInfo.tdscdma.cellIdentityTdscdma); break;
    case RIL_CELL_INFO_TYPE_NR: setTexts(info.CellInfo.nr.cellIdentityNr); break;
    default: break;
  }
  return info;
}

RIL_CellIdentityGsm_v12 gsmExample() {
  RIL_CellIdentityGsm_v12 gsm{};
  strcpy(gsm.mcc, "310");
  strcpy(gsm.mnc, "26");
  gsm.lac = 1;
  gsm.cid = 2;
  gsm.arfcn = 3;
  gsm.bsic = 4;
  return gsm;
}

const std::string kGsmExampleWire =
    Wire().hex("00 00 00 03 33 31 30 00 00 00 02 32 36 00 00 00 01 00 00 00 02 00 00 00 03 04 00 00 00 00 00 00 00 00");

// ---- Golden vectors --------------------------------------------------------

TEST(CellIdentityCodec, GsmGoldenVector) {
  RIL_CellIdentityGsm_v12 gsm = gsmExample();
  EXPECT_EQ(toHex(encode(gsm)), toHex(kGsmExampleWire));
  ASSERT_EQ(kGsmExampleWire.size(), 34u);

  auto read = patterned<RIL_CellIdentityGsm_v12>(0x40);
  const auto before = read;
  size_t left = 99;
  ASSERT_EQ(decode(kGsmExampleWire, read, &left), Marshal::Success);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(memcmp(read.mcc, "310", 4), 0);
  EXPECT_EQ(memcmp(read.mnc, "26", 3), 0);
  EXPECT_EQ(read.lac, 1);
  EXPECT_EQ(read.cid, 2);
  EXPECT_EQ(read.arfcn, 3);
  EXPECT_EQ(read.bsic, 4);
  EXPECT_STREQ(read.operatorNames.alphaLong, "");
  EXPECT_STREQ(read.operatorNames.alphaShort, "");
  EXPECT_EQ(memcmp(read.notCarried, before.notCarried, sizeof read.notCarried), 0);
}

TEST(RegistrationCodec, VoiceGoldenPrefix) {
  RIL_VoiceRegistrationStateResponse voice{};
  voice.regState = RIL_REG_HOME;
  voice.rat = RADIO_TECH_LTE;
  voice.cellIdentity.cellInfoType = RIL_CELL_INFO_TYPE_LTE;
  RIL_CellIdentityLte_v12 &lte = voice.cellIdentity.cellIdentityLte;
  strcpy(lte.mcc, "001");
  strcpy(lte.mnc, "01");
  lte.ci = 0x01020304;
  lte.pci = 5;
  lte.tac = 6;
  lte.earfcn = 7;
  strcpy(lte.operatorNames.alphaLong, "Long");
  strcpy(lte.operatorNames.alphaShort, "Short");
  lte.extraValue = 8;
  const std::string expected = Wire()
                                   .hex("00 01 00 0E")
                                   .zeros(20)
                                   .hex("00 00 00 03")
                                   .text("001")
                                   .text("01")
                                   .be32(0x01020304)
                                   .be32(5)
                                   .be32(6)
                                   .be32(7)
                                   .text("Long")
                                   .text("Short")
                                   .be32(8);
  EXPECT_EQ(toHex(encode(voice)), toHex(expected));

  RIL_VoiceRegistrationStateResponse read{};
  ASSERT_EQ(decode(expected, read), Marshal::Success);
  EXPECT_EQ(read.regState, RIL_REG_HOME);
  EXPECT_EQ(read.rat, RADIO_TECH_LTE);
  EXPECT_EQ(read.cellIdentity.cellInfoType, RIL_CELL_INFO_TYPE_LTE);
  EXPECT_EQ(read.cellIdentity.cellIdentityLte.ci, 0x01020304);
  EXPECT_EQ(read.cellIdentity.cellIdentityLte.extraValue, 8);
  EXPECT_STREQ(read.cellIdentity.cellIdentityLte.operatorNames.alphaShort, "Short");

  // Only the low 16 bits of the state travel.
  RIL_VoiceRegistrationStateResponse wide{};
  wide.regState = RIL_RegState(0x10001);
  const std::string wideWire = encode(wide);
  EXPECT_EQ(toHex(wideWire.substr(0, 2)), "00 01");
  ASSERT_EQ(decode(wideWire, read), Marshal::Success);
  EXPECT_EQ(read.regState, 1);
}

TEST(SignalStrengthCodec, GoldenRecord) {
  const RIL_SignalStrength_v10 s = {
      {-1, 2}, {1, 3, 4, 5, 6}, {7, 8}, {9, 10, 11}, {12, 13, 14, 15, 16, 17}, {18}, {19, 20, 21, 22, 23, 24}};
  Wire expected;
  expected.be32(uint32_t(-1)).be32(2).u8(1);
  for (uint32_t v = 3; v <= 24; ++v) expected.be32(v);
  ASSERT_EQ(expected.bytes().size(), 97u);
  EXPECT_EQ(toHex(encode(s)), toHex(expected));

  RIL_SignalStrength_v10 read{};
  ASSERT_EQ(decode(expected.bytes(), read), Marshal::Success);
  EXPECT_EQ(memcmp(&read.GW_SignalStrength, &s.GW_SignalStrength, sizeof s.GW_SignalStrength), 0);
  EXPECT_EQ(read.WCDMA_SignalStrength.isValid, 1);
  EXPECT_EQ(read.WCDMA_SignalStrength.ecio, 6);
  EXPECT_EQ(read.LTE_SignalStrength.timingAdvance, 17);
  EXPECT_EQ(read.TD_SCDMA_SignalStrength.rscp, 18);
  EXPECT_EQ(read.NR_SignalStrength.csiSinr, 24);
}

TEST(CellInfoCodec, GsmRecordAndHeaderOnlyTypes) {
  RIL_CellInfo_v12 info{};
  info.cellInfoType = RIL_CELL_INFO_TYPE_GSM;
  info.registered = 1;
  info.timeStampType = RIL_TIMESTAMP_TYPE_UNKNOWN;
  info.timeStamp = 5;
  info.connectionStatus = RIL_CELL_CONNECTION_NONE;
  info.CellInfo.gsm.cellIdentityGsm = gsmExample();
  info.CellInfo.gsm.signalStrengthGsm = {10, 11, 12};
  const std::string expected =
      Wire().be32(1).be32(1).be32(0).be64(5).be32(0).raw(kGsmExampleWire).be32(10).be32(11).be32(12);
  EXPECT_EQ(toHex(encode(info)), toHex(expected));

  auto read = patterned<RIL_CellInfo_v12>(0x11);
  const auto before = read;
  ASSERT_EQ(decode(expected, read), Marshal::Success);
  EXPECT_EQ(read.cellInfoType, RIL_CELL_INFO_TYPE_GSM);
  EXPECT_EQ(read.registered, 1);
  EXPECT_EQ(read.timeStamp, 5u);
  EXPECT_EQ(read.CellInfo.gsm.cellIdentityGsm.cid, 2);
  EXPECT_EQ(read.CellInfo.gsm.signalStrengthGsm.timingAdvance, 12);
  EXPECT_EQ(memcmp(read.CellInfo.gsm.cellIdentityGsm.notCarried, before.CellInfo.gsm.cellIdentityGsm.notCarried, 16),
            0);

  RIL_CellInfo_v12 stamp{};
  stamp.timeStamp = 1;
  EXPECT_EQ(toHex(encode(stamp).substr(12, 8)), "00 00 00 00 00 00 00 01");

  RIL_CellInfo_v12 other{};
  other.cellInfoType = RIL_CellInfoType(9);
  const std::string header = encode(other);
  EXPECT_EQ(header.size(), 24u);
  size_t left = 0;
  EXPECT_EQ(decode(header + "tail", read, &left), Marshal::Success);
  EXPECT_EQ(left, 4u);
  EXPECT_EQ(read.cellInfoType, 9);
}

// ---- Round trips and cut records -------------------------------------------

// Checks that a structure survives a round trip (re-encoding what was read
// gives the same bytes) and that every cut of its record is read field by
// field: Success, nothing read past the cut, each byte of the destination
// as the whole record set it or as it was (or 0, a missing identity type),
// and a byte once read stays read in every longer cut.
template <typename T>
void checkRoundTripAndCuts(const T &sample) {
  const std::string wire = encode(sample);
  T read = patterned<T>(0x99);
  size_t left = 1;
  ASSERT_EQ(decode(wire, read, &left), Marshal::Success);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(toHex(encode(read)), toHex(wire));

  const T before = patterned<T>(0x5A);
  T whole = before;
  ASSERT_EQ(decode(wire, whole), Marshal::Success);
  const auto *was = reinterpret_cast<const unsigned char *>(&before);
  const auto *all = reinterpret_cast<const unsigned char *>(&whole);
  std::vector<bool> reached(sizeof(T), false);
  for (size_t n = 0; n < wire.size(); ++n) {
    T dest = before;
    ASSERT_EQ(decode(wire.substr(0, n), dest, &left), Marshal::Success) << "cut at " << n << " of " << wire.size();
    ASSERT_EQ(left, 0u) << "cut at " << n;
    const auto *got = reinterpret_cast<const unsigned char *>(&dest);
    for (size_t i = 0; i < sizeof(T); ++i) {
      ASSERT_TRUE(got[i] == all[i] || got[i] == was[i] || got[i] == 0) << "cut at " << n << ", byte " << i;
      ASSERT_TRUE(!reached[i] || got[i] == all[i]) << "cut at " << n << " lost byte " << i;
      if (got[i] == all[i] && all[i] != was[i]) reached[i] = true;
    }
  }
}

// The reading rule's own examples: a record cut after a field keeps every
// later field as it was, and a value behind the names needs the names whole.
TEST(CellCodecs, CutRecordsReadTheFieldsTheyHold) {
  RIL_CellIdentityGsm_v12 gsm = gsmExample();
  setTexts(gsm.operatorNames);
  const std::string gsmWire = encode(gsm);
  const size_t afterCid = 7 + 6 + 4 + 4;
  auto read = patterned<RIL_CellIdentityGsm_v12>(0x33);
  const auto before = read;
  size_t left = 1;
  ASSERT_EQ(decode(gsmWire.substr(0, afterCid), read, &left), Marshal::Success);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(memcmp(read.mcc, "310", 4), 0);
  EXPECT_EQ(memcmp(read.mnc, "26", 3), 0);
  EXPECT_EQ(read.lac, 1);
  EXPECT_EQ(read.cid, 2);
  EXPECT_EQ(read.arfcn, before.arfcn);
  EXPECT_EQ(read.bsic, before.bsic);
  EXPECT_EQ(memcmp(&read.operatorNames, &before.operatorNames, sizeof read.operatorNames), 0);

  // What is left of a cut field is not read as a later one: one byte is no
  // text length, and it is not the BSIC either.
  read = before;
  ASSERT_EQ(decode(std::string("\x07", 1), read, &left), Marshal::Success);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(memcmp(&read, &before, sizeof read), 0);

  RIL_CellIdentityLte_v12 lte{};
  setTexts(lte);
  lte.ci = 5;
  lte.extraValue = 9;
  const std::string lteWire = encode(lte);
  for (size_t cut = 1; cut <= 4 + 4 + 1; ++cut) {  // inside the names, or the value itself
    auto lteRead = patterned<RIL_CellIdentityLte_v12>(0x44);
    const int32_t kept = lteRead.extraValue;
    ASSERT_EQ(decode(lteWire.substr(0, lteWire.size() - cut), lteRead), Marshal::Success) << cut;
    EXPECT_EQ(lteRead.ci, 5);
    EXPECT_EQ(lteRead.extraValue, kept) << cut;
  }

  // A version-16 identity: a missing type reads as 0, a cut member keeps
  // the fields it lacks.
  for (size_t n = 0; n < 4; ++n) {
    auto id = identityOfType(RIL_CELL_INFO_TYPE_LTE, 5);
    ASSERT_EQ(decode(std::string("\0\0\0\3", n), id), Marshal::Success) << n;
    EXPECT_EQ(id.cellInfoType, RIL_CELL_INFO_TYPE_NONE) << n;
  }
  auto id = identityOfType(RIL_CELL_INFO_TYPE_WCDMA, 6);
  const int32_t psc = id.cellIdentityGsm.arfcn;  // behind the GSM identity's CID
  ASSERT_EQ(decode(Wire().be32(1).raw(gsmWire.substr(0, afterCid)).bytes(), id), Marshal::Success);
  EXPECT_EQ(id.cellInfoType, RIL_CELL_INFO_TYPE_GSM);
  EXPECT_EQ(id.cellIdentityGsm.cid, 2);
  EXPECT_EQ(id.cellIdentityGsm.arfcn, psc);
}

TEST(CellCodecs, RoundTripsAndCutRecords) {
  auto gsm = patterned<RIL_CellIdentityGsm_v12>(1);
  setTexts(gsm);
  checkRoundTripAndCuts(gsm);
  auto cdma = patterned<RIL_CellIdentityCdma>(2);
  setTexts(cdma);
  checkRoundTripAndCuts(cdma);
  auto nr = patterned<RIL_CellIdentityNr>(3);
  setTexts(nr);
  checkRoundTripAndCuts(nr);
  for (int type = RIL_CELL_INFO_TYPE_GSM; type <= RIL_CELL_INFO_TYPE_NR; ++type) {
    SCOPED_TRACE(type);
    checkRoundTripAndCuts(identityOfType(RIL_CellInfoType(type), uint8_t(type)));
    checkRoundTripAndCuts(cellInfoOfType(RIL_CellInfoType(type), uint8_t(type * 3)));
  }
  checkRoundTripAndCuts(patterned<RIL_SignalStrength_v10>(4));
  checkRoundTripAndCuts(patterned<RIL_SignalStrengthWcdma>(5));

  auto voice = patterned<RIL_VoiceRegistrationStateResponse>(6);
  voice.regState = RIL_RegState(0x1234);
  voice.rat = RIL_RadioTechnology(0xABCD);
  voice.cellIdentity = identityOfType(RIL_CELL_INFO_TYPE_WCDMA, 7);
  checkRoundTripAndCuts(voice);
  for (uint8_t vops : {0, 1, 0x80}) {
    for (uint8_t nrFlag : {0, 2}) {
      auto data = patterned<RIL_DataRegistrationStateResponse>(8);
      data.regState = RIL_REG_ROAMING;
      data.rat = RADIO_TECH_NR;
      data.cellIdentity = identityOfType(RIL_CELL_INFO_TYPE_NR, 9);
      data.lteVopsInfoValid = vops;
      data.nrIndicatorsValid = nrFlag;
      checkRoundTripAndCuts(data);
    }
  }
}

TEST(CellIdentityCodec, TypeOnTheWire) {
  struct Case {
    int32_t type;
    const char *wire;  // for a zeroed identity of that type
  };
  // Types up to TD-SCDMA travel as they are, the others as 0; only the GSM,
  // CDMA, LTE and WCDMA identities follow their type.
  const Case cases[] = {
      {9, "00 00 00 00"}, {-1, "00 00 00 00"}, {0, "00 00 00 00"},
      {5, "00 00 00 05"}, {6, "00 00 00 00"},
  };
  for (const Case &c : cases) {
    RIL_CellIdentity_v16 id = identityOfType(RIL_CellInfoType(c.type), 3);
    EXPECT_EQ(toHex(encode(id)), c.wire) << c.type;
  }

  // On reading, a TD-SCDMA type is followed by nothing; NR and unknown types
  // read as 0. Each consumes only the type.
  struct Read {
    uint32_t type;
    RIL_CellInfoType stored;
  };
  for (const Read &c : {Read{5, RIL_CELL_INFO_TYPE_TD_SCDMA}, Read{6, RIL_CELL_INFO_TYPE_NONE},
                        Read{7, RIL_CELL_INFO_TYPE_NONE}}) {
    RIL_CellIdentity_v16 read = identityOfType(RIL_CELL_INFO_TYPE_GSM, 1);
    size_t left = 0;
    ASSERT_EQ(decode(Wire().be32(c.type).be32(1).bytes(), read, &left), Marshal::Success) << c.type;
    EXPECT_EQ(read.cellInfoType, c.stored);
    EXPECT_EQ(left, 4u);
  }
}

TEST(RegistrationCodec, DataPresenceFlags) {
  RIL_DataRegistrationStateResponse data{};
  data.cellIdentity.cellInfoType = RIL_CELL_INFO_TYPE_NONE;
  std::string wire = encode(data);
  const size_t identityEnd = 2 + 2 + 4 + 4 + 4;
  EXPECT_EQ(toHex(wire.substr(identityEnd)), "00 00");

  data.lteVopsInfoValid = 1;
  data.lteVopsInfo = {1, 0};
  wire = encode(data);
  EXPECT_EQ(toHex(wire.substr(identityEnd)), "01 01 00 00");

  // A record that ends right after the identity keeps both presence flags
  // as the destination held them and reads nothing more.
  RIL_DataRegistrationStateResponse read{};
  EXPECT_EQ(decode(wire.substr(0, identityEnd), read), Marshal::Success);
  EXPECT_EQ(read.lteVopsInfoValid, 0);
  EXPECT_EQ(read.nrIndicatorsValid, 0);
}

TEST(SignalStrengthCodec, ReportingCriteria) {
  int32_t thresholds[] = {-110, -90, 0x01020304};
  RIL_SignalStrengthReportingCriteria criteria{1000, 2, 1, 3, 4, thresholds, 3};
  const std::string wire = encode(criteria);
  EXPECT_EQ(toHex(wire), toHex(Wire()
                                   .be32(1000)
                                   .be32(2)
                                   .u8(1)
                                   .be32(3)
                                   .be32(4)
                                   .be32(3)
                                   .be32(uint32_t(-110))
                                   .be32(uint32_t(-90))
                                   .be32(0x01020304)));
  RIL_SignalStrengthReportingCriteria read{};
  ASSERT_EQ(decode(wire, read), Marshal::Success);
  ASSERT_EQ(read.thresholdCount, 3);
  EXPECT_EQ(read.thresholds[2], 0x01020304);
  delete[] read.thresholds;

  struct Case {
    const char *name;
    std::string wire;
    Marshal::Result result;
  };
  const std::string scalars = Wire().be32(1).be32(2).u8(3).be32(4).be32(5);
  const Case cases[] = {
      {"count 3, 8 bytes", Wire().raw(scalars).be32(3).be32(1).be32(2), Marshal::NotEnoughBytes},
      {"count -2", Wire().raw(scalars).be32(uint32_t(-2)), Marshal::Failure},
      {"count missing", scalars, Marshal::NotEnoughBytes},
      {"scalar missing", scalars.substr(0, 8), Marshal::NotEnoughBytes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RIL_SignalStrengthReportingCriteria dest{};
    EXPECT_EQ(decode(c.wire, dest), c.result);
    EXPECT_EQ(dest.thresholds, nullptr);
  }
  criteria.thresholds = nullptr;
  RIL_SignalStrengthReportingCriteria nullRead{};
  nullRead.thresholdCount = 5;
  EXPECT_EQ(toHex(encode(criteria).substr(17)), "FF FF FF FF");
  ASSERT_EQ(decode(encode(criteria), nullRead), Marshal::Success);
  EXPECT_EQ(nullRead.thresholds, nullptr);
  EXPECT_EQ(nullRead.thresholdCount, 0);
}

// ---- SIM codecs ------------------------------------------------------------

RIL_AppStatus app(const char *aid, const char *label) {
  return {RIL_APPTYPE_USIM, RIL_APPSTATE_READY,        RIL_PERSOSUBSTATE_READY,     const_cast<char *>(aid),
          const_cast<char *>(label), 1, RIL_PINSTATE_ENABLED_VERIFIED, RIL_PINSTATE_DISABLED};
}

std::string appWire(uint32_t type, uint32_t perso, uint32_t pin1) {
  return Wire().be32(type).be32(5).be32(perso).text("A0").nullText().be32(0).be32(pin1).be32(3);
}

TEST(SimCodec, CardStatusRoundTripAndRelease) {
  RIL_CardStatus_v6 card{};
  card.cardState = 1;
  card.cardValue = 7;
  card.cardText1 = const_cast<char *>("first");
  card.cardText3 = const_cast<char *>("third");
  card.universalPinState = RIL_PINSTATE_ENABLED_BLOCKED;
  card.gsmUmtsSubscriptionAppIndex = 0;
  card.cdmaSubscriptionAppIndex = -1;
  card.imsSubscriptionAppIndex = 1;
  card.numApplications = 2;
  card.applications[0] = app("A0000000871002", "USIM");
  card.applications[1] = app(nullptr, "ISIM");
  const std::string wire = encode(card);

  RIL_CardStatus_v6 read{};
  ASSERT_EQ(decode(wire, read), Marshal::Success);
  EXPECT_EQ(read.numApplications, 2);
  EXPECT_STREQ(read.cardText1, "first");
  EXPECT_EQ(read.cardText2, nullptr);
  EXPECT_STREQ(read.cardText3, "third");
  EXPECT_EQ(read.universalPinState, RIL_PINSTATE_ENABLED_BLOCKED);
  EXPECT_EQ(read.cdmaSubscriptionAppIndex, -1);
  EXPECT_STREQ(read.applications[0].aid, "A0000000871002");
  EXPECT_STREQ(read.applications[1].appLabel, "ISIM");
  EXPECT_EQ(read.applications[1].aid, nullptr);
  EXPECT_EQ(read.applications[1].pin2, RIL_PINSTATE_DISABLED);
  EXPECT_EQ(toHex(encode(read)), toHex(wire));
  Marshal m;
  EXPECT_EQ(m.release(read), Marshal::Success);
  EXPECT_EQ(read.cardText1, nullptr);
  EXPECT_EQ(read.applications[0].aid, nullptr);

  card.numApplications = 9;
  encode(card, Marshal::OutOfRange);
  card.numApplications = -1;
  encode(card, Marshal::OutOfRange);
}

TEST(SimCodec, CardStatusApplicationCounts) {
  const std::string head = Wire().be32(1).be32(0).nullText().nullText().be32(0).be32(0).be32(0).be32(0);
  struct Case {
    const char *name;
    std::string wire;
    Marshal::Result result;
  };
  const Case cases[] = {
      {"field 1, array 2", Wire().raw(head).be32(1).be32(2).raw(appWire(1, 2, 1)).raw(appWire(2, 2, 1)).nullText(),
       Marshal::Success},
      {"array 9", Wire().raw(head).be32(9).be32(9), Marshal::OutOfRange},
      {"array -2", Wire().raw(head).be32(0).be32(uint32_t(-2)), Marshal::Failure},
      {"array -1", Wire().raw(head).be32(0).be32(uint32_t(-1)).text("t3"), Marshal::Success},
      {"array count missing", Wire().raw(head).be32(0), Marshal::NotEnoughBytes},
      {"second app cut", Wire().raw(head).be32(2).be32(2).raw(appWire(1, 2, 1)).be32(1).be32(1).be32(0).text("A1"),
       Marshal::NotEnoughBytes},
      {"app type 6", Wire().raw(head).be32(1).be32(1).raw(appWire(6, 2, 1)), Marshal::Failure},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RIL_CardStatus_v6 read{};
    EXPECT_EQ(decode(c.wire, read), c.result);
    // Whatever was read is freed by release (the leak checker watches).
    Marshal().release(read);
  }
}

TEST(SimCodec, ApplicationBounds) {
  struct Case {
    uint32_t type, perso, pin1;
    Marshal::Result result;
    size_t left;  // bytes left after the read
  };
  const size_t whole = appWire(1, 1, 1).size();
  const Case cases[] = {
      {1, 24, 1, Marshal::Success, 0},
      {6, 1, 1, Marshal::Failure, whole - 4},
      {1, 25, 1, Marshal::Failure, whole - 12},
      {1, 1, 0xFFFFFFFFu, Marshal::Failure, 4},
  };
  for (const Case &c : cases) {
    RIL_AppStatus read{};
    size_t left = 0;
    EXPECT_EQ(decode(appWire(c.type, c.perso, c.pin1), read, &left), c.result) << c.type << " " << c.perso;
    EXPECT_EQ(left, c.left);
    Marshal().release(read);
  }
}

TEST(SimCodec, SimIo) {
  RIL_SIM_IO_v6 io{0xC0, 0x6F07, const_cast<char *>("3F007FFF"), 0, 0, 15, nullptr, nullptr,
                   const_cast<char *>("A0000000871002")};
  const std::string wire = encode(io);
  EXPECT_EQ(toHex(wire), toHex(Wire()
                                   .be32(0xC0)
                                   .be32(0x6F07)
                                   .text("3F007FFF")
                                   .be32(0)
                                   .be32(0)
                                   .be32(15)
                                   .nullText()
                                   .nullText()
                                   .text("A0000000871002")));

  RIL_SIM_IO_v6 read{};
  ASSERT_EQ(decode(wire, read), Marshal::Success);
  EXPECT_STREQ(read.aidPtr, "A0000000871002");
  EXPECT_EQ(read.pin2, nullptr);
  Marshal().release(read);

  // Cut inside the path: path, P1 and what follows stay as they were.
  RIL_SIM_IO_v6 cut{};
  cut.p1 = 42;
  EXPECT_EQ(decode(wire.substr(0, 8 + 4 + 3), cut), Marshal::NotEnoughBytes);
  EXPECT_EQ(cut.command, 0xC0);
  EXPECT_EQ(cut.path, nullptr);
  EXPECT_EQ(cut.p1, 42);

  RIL_SIM_IO_Response response{};
  ASSERT_EQ(decode(Wire().be32(0x90).be32(0).nullText(), response), Marshal::Success);
  EXPECT_EQ(response.sw1, 0x90);
  EXPECT_EQ(response.simResponse, nullptr);
  ASSERT_EQ(decode(Wire().be32(0x90).be32(0).text("0102"), response), Marshal::Success);
  EXPECT_STREQ(response.simResponse, "0102");
  Marshal().release(response);
  EXPECT_EQ(response.simResponse, nullptr);

  RIL_SimAuthentication auth{2, const_cast<char *>("challenge"), nullptr};
  RIL_SimAuthentication authRead{};
  ASSERT_EQ(decode(encode(auth), authRead), Marshal::Success);
  EXPECT_EQ(authRead.authContext, 2);
  EXPECT_STREQ(authRead.authData, "challenge");
  EXPECT_EQ(authRead.aid, nullptr);
  Marshal().release(authRead);
}

TEST(EnumerationCodecs, StandaloneValues) {
  RIL_CellInfoType type = RIL_CELL_INFO_TYPE_LTE;
  EXPECT_EQ(toHex(encode(type)), "00 00 00 03");
  EXPECT_EQ(decode(Wire().hex("00 00 00"), type), Marshal::NotEnoughBytes);
  EXPECT_EQ(type, RIL_CELL_INFO_TYPE_LTE);
  _RIL_CellConnectionStatus status;
  ASSERT_EQ(decode(Wire().be32(0x7FFFFFFF), status), Marshal::Success);  // no bound
  EXPECT_EQ(status, 0x7FFFFFFF);
}

}  // namespace
