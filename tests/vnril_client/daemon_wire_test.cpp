// Every response and indication the session decodes, answered by a daemon
// peer on a real socket that writes the protocol's bytes field by field
// (built here by hand, never by the marshalling library): each request's
// whole payload decodes into the callback's values, and payloads that
// cannot be decoded reach the callback as RIL_E_INVALID_RESPONSE.
#include <gtest/gtest.h>
#include <vnril_client/RilApiSession.h>

#include <functional>
#include <string>
#include <vector>

#include "session_fixture.h"

using namespace ril_test;

namespace {

// ---- Payloads in the daemon's layout ---------------------------------------

// Identities: MCC and MNC texts, the numbers, the two operator names (and
// the LTE identity's value after them).
std::string gsmIdentity(int32_t cid) {
  return Wire().text("310").text("26").be32(1).be32(uint32_t(cid)).be32(3).u8(4).text("Long").text("S");
}
std::string cdmaIdentity(int32_t basestation) {
  return Wire().be32(1).be32(2).be32(uint32_t(basestation)).be32(4).be32(5).text("Long").text("S");
}
std::string lteIdentity(int32_t ci) {
  return Wire().text("001").text("01").be32(uint32_t(ci)).be32(5).be32(6).be32(7).text("Long").text("S").be32(8);
}
std::string wcdmaIdentity(int32_t cid) {
  return Wire().text("234").text("15").be32(1).be32(uint32_t(cid)).be32(3).be32(4).text("Long").text("S");
}
std::string tdscdmaIdentity(int32_t cid) {
  return Wire().text("460").text("07").be32(1).be32(uint32_t(cid)).be32(3).text("Long").text("S");
}
std::string nrIdentity(uint64_t nci) {
  return Wire().text("310").text("410").be64(nci).be32(2).be32(3).be32(4).text("Long").text("S");
}

// A cell information record: the 24-byte header, then the identity and
// signal strength of its type.
std::string cellInfo(uint32_t type, const std::string &body) {
  return Wire().be32(type).be32(1).be32(2).be64(77).be32(1).raw(body);
}
std::string ints(std::initializer_list<uint32_t> values) {
  Wire w;
  for (uint32_t v : values) w.be32(v);
  return w;
}
const std::string kCellInfoRecords[] = {
    cellInfo(1, gsmIdentity(11) + ints({1, 2, 31})),
    cellInfo(2, cdmaIdentity(12) + ints({1, 2}) + ints({3, 4, 32})),
    cellInfo(3, lteIdentity(13) + ints({1, 2, 3, 4, 5, 33})),
    cellInfo(4, wcdmaIdentity(14) + Wire().u8(1).raw(ints({2, 3, 4, 34})).bytes()),
    cellInfo(5, tdscdmaIdentity(15) + ints({35})),
    cellInfo(6, nrIdentity(16) + ints({1, 2, 3, 4, 5, 36})),
    cellInfo(9, ""),  // a type without a body
};

// The identity and the last signal value of a decoded record.
std::string describe(const RIL_CellInfo_v12 &r) {
  const auto &c = r.CellInfo;
  switch (r.cellInfoType) {
    case RIL_CELL_INFO_TYPE_GSM: return "gsm " + std::to_string(c.gsm.cellIdentityGsm.cid) + "/" +
                                        std::to_string(c.gsm.signalStrengthGsm.timingAdvance);
    case RIL_CELL_INFO_TYPE_CDMA: return "cdma " + std::to_string(c.cdma.cellIdentityCdma.basestationId) + "/" +
                                         std::to_string(c.cdma.signalStrengthEvdo.signalNoiseRatio);
    case RIL_CELL_INFO_TYPE_LTE: return "lte " + std::to_string(c.lte.cellIdentityLte.ci) + "/" +
                                        std::to_string(c.lte.cellIdentityLte.extraValue) + "/" +
                                        std::to_string(c.lte.signalStrengthLte.timingAdvance);
    case RIL_CELL_INFO_TYPE_WCDMA: return "wcdma " + std::to_string(c.wcdma.cellIdentityWcdma.cid) + "/" +
                                          std::to_string(c.wcdma.signalStrengthWcdma.ecio);
    case RIL_CELL_INFO_TYPE_TD_SCDMA: return "tdscdma " + std::to_string(c.tdscdma.cellIdentityTdscdma.cid) + "/" +
                                             std::to_string(c.tdscdma.signalStrengthTdscdma.rscp);
    case RIL_CELL_INFO_TYPE_NR: return "nr " + std::to_string(c.nr.cellIdentityNr.nci) + "/" +
                                       std::to_string(c.nr.signalStrengthNr.csiSinr);
    default: return "type " + std::to_string(r.cellInfoType);
  }
}
const char kCellInfoDescribed[] = "gsm 11/31 cdma 12/32 lte 13/8/33 wcdma 14/34 tdscdma 15/35 nr 16/36 type 9";

// The version-16 identity of the registration responses: the type, then the
// GSM, CDMA, LTE or WCDMA identity; TD-SCDMA has none behind its type.
struct Identity {
  const char *name;
  std::string wire;
  const char *described;
};
const Identity kIdentities[] = {
    {"none", Wire().be32(0), "0"},
    {"gsm", Wire().be32(1).raw(gsmIdentity(21)), "1 21"},
    {"cdma", Wire().be32(2).raw(cdmaIdentity(22)), "2 22"},
    {"lte", Wire().be32(3).raw(lteIdentity(23)), "3 23/8"},
    {"wcdma", Wire().be32(4).raw(wcdmaIdentity(24)), "4 24"},
    {"tdscdma", Wire().be32(5), "5"},
};

std::string describe(const RIL_CellIdentity_v16 &id) {
  std::string s = std::to_string(id.cellInfoType);
  switch (id.cellInfoType) {
    case RIL_CELL_INFO_TYPE_GSM: return s + " " + std::to_string(id.cellIdentityGsm.cid);
    case RIL_CELL_INFO_TYPE_CDMA: return s + " " + std::to_string(id.cellIdentityCdma.basestationId);
    case RIL_CELL_INFO_TYPE_LTE:
      return s + " " + std::to_string(id.cellIdentityLte.ci) + "/" + std::to_string(id.cellIdentityLte.extraValue);
    case RIL_CELL_INFO_TYPE_WCDMA: return s + " " + std::to_string(id.cellIdentityWcdma.cid);
    default: return s;
  }
}

std::string appStatus(uint32_t type, const char *aid) {
  return Wire().be32(type).be32(5).be32(24).text(aid).text("label").be32(1).be32(2).be32(3);
}
std::string cardStatus(uint32_t count, uint32_t records) {
  Wire w;
  w.be32(1).be32(7).text("t1").nullText().be32(4).be32(0).be32(uint32_t(-1)).be32(1).be32(count).be32(count);
  for (uint32_t i = 0; i < records; ++i) w.raw(appStatus(i % 6, ("A" + std::to_string(i)).c_str()));
  return w.text("t3");
}

// ---- The requests -------------------------------------------------------------

// One request: how to issue it (its callback renders what it received) and
// the RIL number the daemon sees.
struct Request {
  int id;
  std::function<Status(RilApiSession &, Events &)> issue;
};

std::string text(const char *t) { return t ? t : "(null)"; }

const Request kCardStatus = {1, [](RilApiSession &s, Events &e) {
                               return s.simGetSimStatusReq([&e](RIL_Errno err, const RIL_CardStatus_v6 *c) {
                                 std::string out = std::to_string(err);
                                 if (c) {
                                   out += " " + std::to_string(c->cardValue) + " " + text(c->cardText1) + " " +
                                          text(c->cardText2) + " " + std::to_string(c->universalPinState) + " " +
                                          std::to_string(c->cdmaSubscriptionAppIndex) + " " +
                                          std::to_string(c->numApplications);
                                   for (int i = 0; i < c->numApplications && i < kRilCardMaxApps; ++i)
                                     out += " " + text(c->applications[i].aid) + ":" +
                                            std::to_string(c->applications[i].appType) + ":" +
                                            std::to_string(c->applications[i].pin2);
                                   out += " " + text(c->cardText3);
                                 } else {
                                   out += " (null)";
                                 }
                                 e.add(out);
                               });
                             }};
const Request kImsi = {11, [](RilApiSession &s, Events &e) {
                         return s.simGetImsiReq("A0", [&e](RIL_Errno err, const char *t) {
                           e.add(std::to_string(err) + " " + text(t));
                         });
                       }};
const Request kVoice = {20, [](RilApiSession &s, Events &e) {
                          return s.getVoiceRegStatus([&e](RIL_Errno err, RIL_VoiceRegistrationStateResponse v) {
                            e.add(std::to_string(err) + " " + std::to_string(v.regState) + " " +
                                  std::to_string(v.rat) + " " + std::to_string(v.reasonForDenial) + " " +
                                  describe(v.cellIdentity));
                          });
                        }};
const Request kData = {21, [](RilApiSession &s, Events &e) {
                         return s.getDataRegStatus([&e](RIL_Errno err, RIL_DataRegistrationStateResponse d) {
                           e.add(std::to_string(err) + " " + std::to_string(d.regState) + " " +
                                 std::to_string(d.maxDataCalls) + " " + describe(d.cellIdentity) + " vops " +
                                 std::to_string(d.lteVopsInfoValid) + std::to_string(d.lteVopsInfo.isVopsSupported) +
                                 std::to_string(d.lteVopsInfo.isEmcBearerSupported) + " nr " +
                                 std::to_string(d.nrIndicatorsValid) + std::to_string(d.nrIndicators.isEndcAvailable) +
                                 std::to_string(d.nrIndicators.isDcNrRestricted) +
                                 std::to_string(d.nrIndicators.isNrAvailable));
                         });
                       }};
const Request kOperator = {22, [](RilApiSession &s, Events &e) {
                             return s.operatorName([&e](RIL_Errno err, const char **n) {
                               e.add(std::to_string(err) + " " + text(n[0]) + " " + text(n[1]) + " " + text(n[2]));
                             });
                           }};
const Request kSimIo = {28, [](RilApiSession &s, Events &e) {
                          RIL_SIM_IO_v6 io{0xF2, 0x6F07, const_cast<char *>("3F00"), 0, 0, 0, nullptr, nullptr,
                                           nullptr};
                          return s.simIOReq(io, [&e](RIL_Errno err, const RIL_SIM_IO_Response *r) {
                            e.add(std::to_string(err) + " " +
                                  (r ? std::to_string(r->sw1) + " " + std::to_string(r->sw2) + " " +
                                           text(r->simResponse)
                                     : std::string("(null)")));
                          });
                        }};
const Request kRadioTech = {108, [](RilApiSession &s, Events &e) {
                              return s.VoiceRadioTech(
                                  [&e](RIL_Errno err, int t) { e.add(std::to_string(err) + " " + std::to_string(t)); });
                            }};
const Request kCellInfo = {109, [](RilApiSession &s, Events &e) {
                             return s.getCellInfo([&e](RIL_Errno err, const RIL_CellInfo_v12 *r, size_t n) {
                               std::string out = std::to_string(err) + " " + std::to_string(n);
                               for (size_t i = 0; i < n; ++i) out += " " + describe(r[i]);
                               e.add(out);
                             });
                           }};

struct Case {
  const char *name;
  const Request &request;
  std::string payload;
  std::string expected;
  int32_t error = 0;
};

std::vector<Case> cases() {
  std::string allCells = Wire().be64(7);
  for (const std::string &r : kCellInfoRecords) allCells += r;
  std::vector<Case> out = {
      {"card status", kCardStatus, cardStatus(2, 2), "0 7 t1 (null) 4 -1 2 A0:0:3 A1:1:3 t3"},
      {"card status, eight applications", kCardStatus, cardStatus(8, 8),
       "0 7 t1 (null) 4 -1 8 A0:0:3 A1:1:3 A2:2:3 A3:3:3 A4:4:3 A5:5:3 A6:0:3 A7:1:3 t3"},
      {"card status, nine applications", kCardStatus, cardStatus(9, 9), "66 (null)"},
      {"card status, cut in the last text", kCardStatus, cardStatus(1, 1).substr(0, cardStatus(1, 1).size() - 1),
       "66 (null)"},
      {"card status, refused", kCardStatus, "", "2 (null)", 2},
      {"imsi", kImsi, Wire().text("310260000000001"), "0 310260000000001"},
      {"imsi, null text", kImsi, Wire().nullText(), "0 "},
      {"imsi, text cut", kImsi, Wire().be32(10).raw("310"), "66 (null)"},
      {"imsi, refused", kImsi, "", "9 (null)", 9},
      {"operator", kOperator, Wire().text("Long Name").text("Short").text("31026"), "0 Long Name Short 31026"},
      {"operator, null short name", kOperator, Wire().text("Long Name").nullText().text("31026"),
       "0 Long Name (null) 31026"},
      {"operator, second text cut", kOperator, Wire().text("Long Name").be32(5).raw("Sh"),
       "66 (null) (null) (null)"},
      {"sim io", kSimIo, Wire().be32(0x90).be32(0).text("0102"), "0 144 0 0102"},
      {"sim io, null data", kSimIo, Wire().be32(0x6A).be32(0x82).nullText(), "0 106 130 (null)"},
      {"sim io, cut", kSimIo, Wire().be32(0x90), "66 (null)"},
      {"radio technology", kRadioTech, Wire().be32(14), "0 14"},
      {"radio technology, two bytes", kRadioTech, Wire().be16(14), "66 0"},
      {"radio technology, refused", kRadioTech, "", "4 0", 4},
      {"cell information, every type", kCellInfo, allCells, std::string("0 7 ") + kCellInfoDescribed},
      // Records are read field by field: a cut one keeps what it holds (here
      // the LTE header and network codes, the numbers stay zero).
      {"cell information, cut", kCellInfo, Wire().be64(1).raw(kCellInfoRecords[2].substr(0, 40)), "0 1 lte 0/0/0"},
      {"cell information, second record cut after its identity", kCellInfo,
       Wire().be64(2).raw(kCellInfoRecords[0]).raw(cellInfo(3, lteIdentity(13))), "0 2 gsm 11/31 lte 13/8/0"},
  };
  // The registration responses with every identity the daemon sends; in the
  // data response the presence flags and their records follow the identity.
  for (const Identity &id : kIdentities) {
    out.push_back({id.name, kVoice, Wire().be16(1).be16(14).raw(ints({0, 1, 0, 2, 3})).raw(id.wire),
                   std::string("0 1 14 3 ") + id.described});
    out.push_back({id.name, kData, Wire().be16(5).be16(20).be32(0).be32(16).raw(id.wire).u8(1).u8(1).u8(0).u8(1).u8(1).u8(0).u8(1),
                   std::string("0 5 16 ") + id.described + " vops 110 nr 1101"});
  }
  out.push_back({"data, no records behind the flags", kData,
                 Wire().be16(1).be16(3).be32(0).be32(2).raw(kIdentities[1].wire).u8(0).u8(0),
                 "0 1 2 1 21 vops 000 nr 0000"});
  // A cut identity is read field by field and delivered with the daemon's
  // error: what the record holds is set, the rest stays zero.
  const std::string voiceHead = Wire().be16(1).be16(14).raw(ints({0, 1, 0, 2, 3}));
  out.push_back({"voice, identity cut after its network code", kVoice, voiceHead + Wire().be32(1).text("310").bytes(),
                 "0 1 14 3 1 0"});
  out.push_back({"voice, identity cut after the cell id", kVoice,
                 voiceHead + Wire().be32(1).text("310").text("26").be32(1).be32(21).bytes(), "0 1 14 3 1 21"});
  out.push_back({"voice, type cut", kVoice, voiceHead + Wire().be16(3).bytes(), "0 1 14 3 0"});
  const std::string lte = Wire().be32(3).raw(lteIdentity(23));
  out.push_back({"data, identity cut in the operator names", kData,
                 Wire().be16(5).be16(20).be32(0).be32(16).raw(lte.substr(0, lte.size() - 6)).bytes(),
                 "0 5 16 3 23/0 vops 000 nr 0000"});
  return out;
}

class DaemonWire : public Session {};

TEST_P(DaemonWire, EveryResponseDecodesWhatTheDaemonSends) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(std::string(c.name) + " (request " + std::to_string(c.request.id) + ")");
    Events done;
    ASSERT_EQ(c.request.issue(*session, done), Status::SUCCESS);
    auto r = daemon.readRequest();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, c.request.id);
    ASSERT_TRUE(daemon.send(TestDaemon::response(r->token, c.error, c.payload)));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.all()[0], c.expected);
  }
}

// The indications, registered through request 227 (answered with no
// payload), then sent in the daemon's layout.
TEST_P(DaemonWire, EveryIndicationDecodesWhatTheDaemonSends) {
  Events network, tech, cells;
  ASSERT_EQ(session->registerVoiceNetworkStateIndicationHandler([&] { network.add("changed"); }), Status::SUCCESS);
  answer(227, Wire().be32(1002), 0, "");
  ASSERT_EQ(session->registerVoiceRadioTechIndicationHandler([&](int t) { tech.add(std::to_string(t)); }),
            Status::SUCCESS);
  answer(227, Wire().be32(1035), 0, "");
  ASSERT_EQ(session->registerCellInfoIndicationHandler([&](const RIL_CellInfo_v12 *r, size_t n) {
    std::string out = std::to_string(n);
    for (size_t i = 0; i < n; ++i) out += " " + describe(r[i]);
    cells.add(out);
  }),
            Status::SUCCESS);
  answer(227, Wire().be32(1036), 0, "");
  sync();

  std::string allCells = Wire().be64(7);
  for (const std::string &r : kCellInfoRecords) allCells += r;
  ASSERT_TRUE(daemon.send(TestDaemon::indication(1002) + TestDaemon::indication(1035, Wire().be32(20)) +
                          TestDaemon::indication(1036, allCells)));
  ASSERT_TRUE(network.waitFor(1));
  ASSERT_TRUE(tech.waitFor(1));
  ASSERT_TRUE(cells.waitFor(1));
  EXPECT_EQ(tech.all(), std::vector<std::string>{"20"});
  EXPECT_EQ(cells.all(), std::vector<std::string>{std::string("7 ") + kCellInfoDescribed});
}

INSTANTIATE_TEST_SUITE_P(Transports, DaemonWire,
                         ::testing::Values(TestDaemon::Transport::Unix, TestDaemon::Transport::Tcp),
                         [](const auto &info) { return info.param == TestDaemon::Transport::Unix ? "Unix" : "Tcp"; });

}  // namespace
