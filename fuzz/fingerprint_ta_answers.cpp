// Feeds random answers of the fingerprint trusted application to the HAL:
// the answer frame (response code, payload and log lengths, log text,
// payload) is scripted into the simulated application, goes through the
// transport and the command processor's copy, and is read by one parser or
// by one TA proxy operation that parses it. Besides the sanitizers' checks:
// data handed out lies inside the answer copy, and no parser writes past
// the room its caller gave.
#include <VSEECom_test_hooks.h>
#include <device_nodes_test_hooks.h>
#include <device_paths_test_hooks.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fpTa_commandprocessor.h"
#include "fp_fuzz.h"
#include "fpTa_entryproxy.h"
#include "fp_tee_vsee.h"
#include "jni_util.h"

namespace {

std::string g_root;
fpTaEntryProxy *g_proxy = nullptr;

void tearDown() {
  delete g_proxy;
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

void setUp() {
  g_root = fpFuzzDeviceTree("/tmp/fp-ta-fuzz.XXXXXX");
  device_nodes_test::simulate(true);
  vseecom_test::reset();
  g_proxy = new fpTaEntryProxy(nullptr);
  if (g_proxy->get_init_status() != 1 || g_proxy->open_hal() == 0) abort();
  atexit(tearDown);
}

struct Input : FpFuzzInput {
  uint8_t byte() { return static_cast<uint8_t>(word() & 0xFF); }
};

// Scripts the answer frame for the next command with this id; the answer's
// first word is the id unless the input says otherwise.
void scriptFrame(uint32_t id, Input &in) {
  const uint8_t flags = in.byte();
  vseecom_test::Answer a;
  a.code = (flags & 1) != 0 ? static_cast<int32_t>(in.word()) : 0;
  if ((flags & 2) != 0) a.payload_length = in.word();
  if ((flags & 4) != 0) {
    a.log_lines = 1;
    a.log = std::string(reinterpret_cast<const char *>(in.p), in.n < 64 ? in.n : 64);
    if ((flags & 8) != 0) a.log_length = in.word();
  }
  std::vector<uint8_t> payload = in.take(in.n);
  if ((flags & 16) == 0) {
    payload.insert(payload.begin(), 4, 0);
    memcpy(payload.data(), &id, 4);
  }
  a.payload = payload;
  vseecom_test::scriptAnswer(id, a);
}

void check(bool ok) {
  if (!ok) abort();
}

// One parser after its command: the answer is scripted from the input.
void parse(fpTaCmdProcessor &p, Input &in) {
  static const uint32_t kIds[] = {5, 14, 17, 12, 7, 23, 30, 21, 16, 15, 10, 3, 29, 40};
  const uint32_t id = kIds[in.byte() % (sizeof kIds / sizeof kIds[0])];
  scriptFrame(id, in);
  p.send_cmd_no_payload(static_cast<int>(id));
  const int len = p.rsp_length();
  uint8_t *data = nullptr;
  uint64_t n = 0;
  uint32_t u = 0;
  int a = 0, b = 0, c = 0;
  switch (id) {
    case 5:
      if (p.process_get_byte_array_rsp(&data, &n, &u) == 0) check(n <= static_cast<uint64_t>(len) - 12);
      break;
    case 40:
      if (p.process_retrive_bmp_rsp(&data, &n) == 0) check(n <= static_cast<uint64_t>(len) - 8);
      break;
    case 14: {
      int fids[8];
      for (int &f : fids) f = 0x5EA1;
      const int capacity = 1 + (len & 3);
      if (p.processGetEnrolledFidsRsp(fids, capacity, &a) == 0) check(a >= 0 && a <= capacity);
      for (int i = capacity; i < 8; ++i) check(fids[i] == 0x5EA1);
      break;
    }
    case 17: {
      int ids[4];
      int count = 3;
      if (p.processGetTemplateIdsRsp(&count, ids) == 0) check(count >= 0 && count <= 3);
      break;
    }
    case 12: {
      fp_lib_identify_data_t d;
      hw_auth_token_t token;
      p.processAuthenticateRsp(&d, &a, nullptr, &token);
      break;
    }
    case 7:
      p.processCheckFingerPresentRsp(static_cast<present_mode_t>(len % 4));
      break;
    case 23:
      p.processGetVersionRsp();
      break;
    case 30: {
      uint32_t r, h, s;
      p.process_get_tee_info_rsp(&r, &h, &s, &a, &b, &c);
      break;
    }
    case 21:
      if (p.processGetImgFormatRsp(&a, &b) == 0) check(a > 0 && b > 0);
      break;
    case 16:
      p.processGetImageQualityRsp(&a, &b, &c);
      break;
    case 15:
      p.processGetRelCoordsRsp(&a, &b, &c);
      break;
    case 10: {
      fp_lib_enroll_data_t d;
      p.processEnrollImgRsp(&d);
      break;
    }
    case 3:
      p.processPreEnrollRsp(&n);
      break;
    case 29:
      p.processReadRegRsp(&a);
      break;
  }
}

// One proxy operation whose commands all answer from the input.
void operate(fpTaEntryProxy &proxy, Input &in) {
  int fids[20], n = 0, w = 0, h = 0;
  uint8_t *out = nullptr;
  uint32_t out_len = 0;
  size_t len = 0;
  const struct {
    std::vector<uint32_t> ids;
    std::function<void()> op;
  } kOps[] = {
      {{14}, [&] { proxy.get_enrolled_fids(fids, 1 + (in.n & 15), &n); }},
      {{17}, [&] {
         if (proxy.get_subtemplates_id(&out, &out_len) == 0) {
           int32_t count;
           memcpy(&count, out, 4);
           check(out_len == (static_cast<uint32_t>(count) + 1) * 4);
           free(out);
         }
       }},
      {{21, 36, 36, 36}, [&] {
         if (proxy.split_transfer_bmp(&out, &len, 0) == 0) fp_free(out);
       }},
      {{32, 5, 38}, [&] { proxy.enrol_store_template(0, &n); }},
      {{4, 5, 38}, [&] { proxy.delete_fid(0, 7); }},
      {{44, 44}, [&] {
         std::vector<uint8_t> block(300000, 1);
         proxy.send_block_upack_to_ta(block.data(), block.size(), 1);
       }},
      {{45}, [&] {
         fp_ree_fs_operation ops;
         proxy.get_ree_fs_ops(&ops);
       }},
      {{18}, [&] { proxy.hal_configuration(static_cast<int>(in.n), 0); }},
      {{33}, [&] { proxy.get_tplt_size(&n); }},
      {{21}, [&] { proxy.get_image_size(&w, &h); }},
  };
  const auto &op = kOps[in.byte() % (sizeof kOps / sizeof kOps[0])];
  // Each command of the operation gets its own share of the input.
  const size_t share = in.n / op.ids.size();
  for (uint32_t id : op.ids) {
    Input part{{in.p, share}};
    scriptFrame(id, part);
    in.p += share;
    in.n -= share;
  }
  op.op();
  vseecom_test::dropScripts();
  vseecom_test::clearCommands();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  static fpTaCmdProcessor processor;
  Input in{{data, size}};
  if ((in.byte() & 1) == 0)
    parse(processor, in);
  else
    operate(*g_proxy, in);
  vseecom_test::dropScripts();
  vseecom_test::clearCommands();
  return 0;
}
