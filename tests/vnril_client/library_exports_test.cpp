// What the two shared libraries export: the marshalling library its
// structure codecs, the client library the session and nothing of its
// transport.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "elf_symbols.h"

namespace {

bool exportsSymbolWith(const fen_test::ElfExports &lib, const std::string &part) {
  return std::any_of(lib.defined.begin(), lib.defined.end(),
                     [&](const std::string &s) { return s.find(part) != std::string::npos; });
}

TEST(RilLibraries, Exports) {
  const auto marshal = fen_test::readElfExports(fen_test::libraryDir() + "libvnrilHalMarshal.so");
  ASSERT_TRUE(marshal.ok);
  for (const char *type : {"RIL_CellInfo_v12", "RIL_VoiceRegistrationStateResponse", "RIL_DataRegistrationStateResponse",
                           "RIL_CardStatus_v6", "RIL_SIM_IO_v6", "RIL_SIM_IO_Response", "RIL_CellIdentity_v16",
                           "RIL_SignalStrength_v10", "RIL_SignalStrengthReportingCriteria"})
    EXPECT_TRUE(exportsSymbolWith(marshal, std::string("7Marshal4readI") + std::to_string(strlen(type)) + type)) << type;
  EXPECT_TRUE(exportsSymbolWith(marshal, "7Marshal7releaseI17RIL_CardStatus_v6"));
  EXPECT_TRUE(exportsSymbolWith(marshal, "7Marshal4readILm512EEENS_6ResultERAT__c"));

  const auto client = fen_test::readElfExports(fen_test::libraryDir() + "libvnril_hal_client.so");
  ASSERT_TRUE(client.ok);
  for (const char *method : {"10initialize", "12deinitialize", "11getCellInfo", "8simIOReq", "18simGetSimStatusReq",
                             "33registerCellInfoIndicationHandler"})
    EXPECT_TRUE(exportsSymbolWith(client, std::string("13RilApiSession") + method)) << method;
  // (The standard library's thread state for the transport's threads is
  // emitted with default visibility; the transport's own members are not.)
  EXPECT_FALSE(exportsSymbolWith(client, "_ZN14RequestManager"));
  // The codecs come from the marshalling library, not from a copy.
  EXPECT_FALSE(exportsSymbolWith(client, "7Marshal4readI16RIL_CellInfo_v12"));
}

}  // namespace
