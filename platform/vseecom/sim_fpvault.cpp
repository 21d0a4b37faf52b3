// The simulated fingerprint application "fpvault64".
//
// Framing of the shared buffer as the HAL's transport uses it: the command
// area holds the command length at 0, the sequence number at 4 and the
// command from 16; the answer area receives the response code at 0, the
// payload length at 4, the log line count at 64, the log byte count at 72,
// the log text from 80 and the payload from 0x4080.
#include <VSEECom_test_hooks.h>
#include <endian.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <map>

#include "fp_config.h"
#include "sim_apps.h"

namespace vseecom_sim {

namespace {

constexpr uint32_t kCmdPayload = 16;
constexpr uint32_t kRspLogLines = 64;
constexpr uint32_t kRspLogBytes = 72;
constexpr uint32_t kRspLogText = 80;
constexpr uint32_t kRspLogMax = 16432;
constexpr uint32_t kRspPayload = 0x4080;

constexpr int32_t kFail = -1;
constexpr size_t kMaxFingers = 5;
constexpr uint32_t kChunk = 256000;
constexpr size_t kFsOpsSize = 660;
constexpr uint64_t kUserId = 0x5EC0DE0012345678ull;

struct Finger {
  uint32_t fid;
  int finger;
  uint32_t gid;
  int samples;
};

struct World {
  vseecom_test::TeeInfo tee;
  std::vector<uint8_t> key;
  uint32_t gid = 0;
  std::string group_dir;
  std::vector<Finger> fingers;
  int on_sensor = 0;
  int enroll_total = 8;
  int enroll_done = 0;
  int enroll_finger = 0;
  bool enrolling = false;
  bool authorized = false;
  uint64_t challenge = 0;
  uint64_t operation_id = 0;
  uint64_t authenticator_id = 0;
  uint64_t random = 0;
  bool update_pending = false;
  int width = 160, height = 160, bits = 8;
  std::vector<uint8_t> pixels;
  size_t chunk_pos = 0;
  std::vector<uint8_t> upload, uploaded;
  int32_t upload_type = 0, uploaded_type = 0;
  int32_t self_test = 0;
  std::vector<std::pair<int32_t, int32_t>> properties;
  std::vector<uint8_t> feature_config;
  std::vector<vseecom_test::Command> commands;
  std::map<uint32_t, std::deque<vseecom_test::Answer>> scripts;

  uint64_t next() {
    // splitmix64: deterministic after every reset.
    uint64_t z = (random += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::vector<Finger *> group() {
    std::vector<Finger *> g;
    for (Finger &f : fingers)
      if (f.gid == gid) g.push_back(&f);
    return g;
  }
  size_t imageBytes() const { return static_cast<size_t>(width) * height * (bits > 8 ? 2 : 1); }
};

World &world() {
  static World w;
  return w;
}

void defaultWorld(World &w) {
  w = World{};
  w.tee = {23, kFpChipHwIdUpright, 0x2A01, 1, 1, 1, "tactra-match", "A1.0.3", kFpBuildCommitId, 1, 8, 1};
  w.random = 0x5EED;
  w.authenticator_id = w.next();
  w.pixels.resize(w.imageBytes());
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) w.pixels[static_cast<size_t>(y) * w.width + x] = static_cast<uint8_t>(x * 7 + y * 13);
}

// The command as received.
struct Cmd {
  const uint8_t *p;
  uint32_t len;
  uint32_t word(uint32_t off) const { return off + 4 <= len ? get32(p + off) : 0; }
  uint64_t word64(uint32_t off) const { return word(off) | static_cast<uint64_t>(word(off + 4)) << 32; }
};

// The answer payload under construction.
struct Out {
  std::vector<uint8_t> bytes;
  void word(uint32_t v) {
    bytes.resize(bytes.size() + 4);
    put32(bytes.data() + bytes.size() - 4, v);
  }
  void word64(uint64_t v) {
    word(static_cast<uint32_t>(v));
    word(static_cast<uint32_t>(v >> 32));
  }
  void raw(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void text(const std::string &s, size_t field) {
    std::vector<uint8_t> f(field, 0);
    memcpy(f.data(), s.data(), std::min(s.size(), field - 1));
    raw(f.data(), field);
  }
};

using Handler = int32_t (*)(World &, const Cmd &, Out &);

int32_t ok(World &, const Cmd &, Out &) { return 0; }

int32_t setActiveGroup(World &w, const Cmd &c, Out &) {
  w.gid = c.word(4);
  char dir[129] = {};
  if (c.len >= 136) memcpy(dir, c.p + 8, 128);
  w.group_dir = dir;
  return 0;
}

int32_t preEnroll(World &w, const Cmd &, Out &o) {
  w.challenge = w.next() | 1;
  o.word(0);
  o.word64(w.challenge);
  return 0;
}

int32_t deleteFid(World &w, const Cmd &c, Out &) {
  const uint32_t gid = c.word(4), fid = c.word(8);
  const size_t before = w.fingers.size();
  std::erase_if(w.fingers, [&](const Finger &f) { return f.gid == gid && (fid == 0 || f.fid == fid); });
  return fid == 0 || w.fingers.size() != before ? 0 : kFail;
}

std::vector<uint8_t> database(World &w) {
  Out db;
  for (Finger *f : w.group()) {
    db.word(f->fid);
    db.word(static_cast<uint32_t>(f->finger));
    db.word(f->gid);
    db.word(static_cast<uint32_t>(f->samples));
  }
  return db.bytes;
}

int32_t storeDb(World &w, const Cmd &, Out &o) {
  const std::vector<uint8_t> db = database(w);
  o.word(0);
  o.word(static_cast<uint32_t>(db.size()));
  o.raw(db.data(), db.size());
  return 0;
}

int32_t checkFingerPresent(World &w, const Cmd &, Out &o) {
  o.word(w.on_sensor != 0 ? 20 : 0);
  return 0;
}

int32_t startEnroll(World &w, const Cmd &, Out &) {
  if (!w.authorized || w.group().size() >= kMaxFingers) return kFail;
  w.enrolling = true;
  w.enroll_done = 0;
  w.enroll_finger = 0;
  return 0;
}

int32_t enrollImg(World &w, const Cmd &, Out &o) {
  if (!w.enrolling) return kFail;
  int32_t result = 0;
  const auto group = w.group();
  if (w.on_sensor == 0)
    result = 2;  // nothing usable on the sensor
  else if (std::any_of(group.begin(), group.end(), [&](const Finger *f) { return f->finger == w.on_sensor; }))
    result = 3;  // this finger is enrolled already
  else if (w.enroll_done < w.enroll_total)
    w.enroll_finger = w.on_sensor, ++w.enroll_done;
  o.word(0);
  o.word(static_cast<uint32_t>(w.enroll_done * 100 / w.enroll_total));
  o.word(60);
  o.word(static_cast<uint32_t>(result));
  o.word(static_cast<uint32_t>(w.enroll_done));
  o.word(static_cast<uint32_t>(w.enroll_total));
  o.word(0);
  o.word(0);
  return 0;
}

int32_t endEnrol(World &w, const Cmd &, Out &o) {
  if (!w.enrolling || w.enroll_done < w.enroll_total) return kFail;
  uint32_t fid = 0;
  while (fid == 0) fid = static_cast<uint32_t>(w.next());
  w.fingers.push_back({fid, w.enroll_finger, w.gid, w.enroll_total});
  w.enrolling = false;
  w.authorized = false;
  w.authenticator_id = w.next();
  o.word(fid);
  return 0;
}

int32_t beginAuth(World &w, const Cmd &c, Out &) {
  w.operation_id = c.word64(8);
  return 0;
}

hw_auth_token_t signedToken(const std::vector<uint8_t> &key, uint64_t challenge, uint64_t user_id,
                            uint64_t authenticator_id, uint32_t type) {
  hw_auth_token_t t = {};
  t.version = HW_AUTH_TOKEN_VERSION;
  t.challenge = challenge;
  t.user_id = user_id;
  t.authenticator_id = authenticator_id;
  t.authenticator_type = htobe32(type);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  t.timestamp = htobe64(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  hmacSha256(key.data(), key.size(), reinterpret_cast<const uint8_t *>(&t), offsetof(hw_auth_token_t, hmac), t.hmac);
  return t;
}

bool signedWith(const std::vector<uint8_t> &key, const hw_auth_token_t &t) {
  uint8_t mac[32];
  hmacSha256(key.data(), key.size(), reinterpret_cast<const uint8_t *>(&t), offsetof(hw_auth_token_t, hmac), mac);
  return !key.empty() && memcmp(mac, t.hmac, sizeof mac) == 0;
}

int32_t authenticate(World &w, const Cmd &, Out &o) {
  const auto group = w.group();
  const auto it = std::find_if(group.begin(), group.end(), [&](const Finger *f) { return f->finger == w.on_sensor; });
  const bool match = w.on_sensor != 0 && it != group.end();
  const int32_t result = match ? 1 : w.on_sensor == 0 ? -2 : -1;
  w.update_pending = match;
  o.word(static_cast<uint32_t>(result));
  o.word(match ? 87 : 12);                                               // score
  o.word(match ? static_cast<uint32_t>(it - group.begin()) : 0xFFFFFFFF);  // index
  o.word(match ? 1 : 0);                                                 // passed through
  o.word(match ? 92 : 40);                                               // coverage
  o.word(71);                                                            // quality
  o.word(match ? (*it)->fid : 0);
  if (!match) {
    o.word(0);
    return 0;
  }
  const hw_auth_token_t t = signedToken(w.key, w.operation_id, kUserId, w.authenticator_id, HW_AUTH_FINGERPRINT);
  o.word(sizeof t);
  o.raw(&t, sizeof t);
  return 0;
}

int32_t enrolledFids(World &w, const Cmd &, Out &o) {
  const auto group = w.group();
  for (size_t i = 0; i < kMaxFingers; ++i) o.word(i < group.size() ? group[i]->fid : 0);
  o.word(static_cast<uint32_t>(group.size()));
  return 0;
}

int32_t relCoords(World &w, const Cmd &, Out &o) {
  o.word(w.on_sensor != 0 ? 0 : 1);  // finger status: 1 lifted
  o.word(0);
  o.word(0);
  return 0;
}

int32_t imageQuality(World &w, const Cmd &, Out &o) {
  o.word(w.on_sensor != 0 ? 140 : 0);  // area
  o.word(71);                          // quality
  o.word(1);                           // condition
  return 0;
}

int32_t subTemplates(World &w, const Cmd &, Out &o) {
  Out ids;
  uint32_t n = 0;
  for (Finger *f : w.group())
    for (int s = 0; s < f->samples; ++s, ++n) ids.word((f->fid & 0xFFFF) << 8 | static_cast<uint32_t>(s));
  o.word(n);
  o.raw(ids.bytes.data(), ids.bytes.size());
  return 0;
}

int32_t setProperty(World &w, const Cmd &c, Out &o) {
  const int32_t tag = static_cast<int32_t>(c.word(4)), value = static_cast<int32_t>(c.word(8));
  w.properties.emplace_back(tag, value);
  int32_t answer = 0;
  if (tag == 10) answer = w.bits;
  if (tag == 3) answer = w.self_test;
  o.word(static_cast<uint32_t>(answer));
  return 0;
}

int32_t imgFormat(World &w, const Cmd &, Out &o) {
  o.word(static_cast<uint32_t>(w.width));
  o.word(static_cast<uint32_t>(w.height));
  return 0;
}

int32_t version(World &, const Cmd &, Out &o) {
  o.text("TA:V3.1.4", 32);
  o.text("DR:V1.2.0", 32);
  return 0;
}

int32_t authorizeEnrol(World &w, const Cmd &c, Out &) {
  hw_auth_token_t t;
  if (c.word(4) != sizeof t || c.len < 8 + sizeof t) return kFail;
  memcpy(&t, c.p + 8, sizeof t);
  w.authorized = w.challenge != 0 && t.challenge == w.challenge && signedWith(w.key, t);
  return w.authorized ? 0 : kFail;
}

int32_t authenticatorId(World &w, const Cmd &, Out &o) {
  o.word(0);
  o.word64(w.authenticator_id);
  return 0;
}

int32_t readReg(World &w, const Cmd &c, Out &o) {
  o.word(c.word(4) == 0x18 ? (w.on_sensor != 0 ? 1 : 0) : 1);
  return 0;
}

int32_t teeInfo(World &w, const Cmd &, Out &o) {
  const vseecom_test::TeeInfo &t = w.tee;
  for (uint32_t v : {t.revision, t.hardware_id, t.sensor_id, t.tee_storage, t.sec_pay, t.hw_auth}) o.word(v);
  o.text(t.algo_name, 64);
  o.text(t.algo_version, 64);
  o.text(t.commit_id, 72);
  o.word(t.cac_mode);
  o.word(static_cast<uint32_t>(t.enroll_cnt));
  o.word(static_cast<uint32_t>(t.cal_done));
  return 0;
}

int32_t tpltSize(World &w, const Cmd &, Out &o) {
  o.word(static_cast<uint32_t>(database(w).size()));
  return 0;
}

int32_t setAuthTokenKey(World &w, const Cmd &c, Out &o) {
  const uint32_t n = c.word(8);
  if (c.word(4) != 0 || n == 0 || n > c.len - 12) return kFail;
  w.key.assign(c.p + 12, c.p + 12 + n);
  o.word(0);
  return 0;
}

int32_t imgChunk(World &w, const Cmd &, Out &o) {
  if (w.chunk_pos >= w.pixels.size()) w.chunk_pos = 0;
  const size_t n = std::min<size_t>(kChunk, w.pixels.size() - w.chunk_pos);
  const size_t remaining = w.pixels.size() - w.chunk_pos - n;
  o.word(static_cast<uint32_t>(remaining));
  o.word(static_cast<uint32_t>(n));
  o.raw(w.pixels.data() + w.chunk_pos, n);
  w.chunk_pos += n;
  return 0;
}

int32_t updateTemplate(World &w, const Cmd &, Out &o) {
  o.word(w.update_pending ? 1 : 0);
  w.update_pending = false;
  return 0;
}

int32_t fidCount(World &w, const Cmd &, Out &o) {
  o.word(static_cast<uint32_t>(w.group().size()));
  return 0;
}

int32_t featureConfig(World &w, const Cmd &c, Out &) {
  w.feature_config.assign(c.p, c.p + c.len);
  return 0;
}

int32_t retrieveImg(World &w, const Cmd &, Out &o) {
  o.word(static_cast<uint32_t>(w.pixels.size()));
  o.raw(w.pixels.data(), w.pixels.size());
  return 0;
}

int32_t sendBlock(World &w, const Cmd &c, Out &o) {
  const uint32_t whole = c.word(8), n = c.word(12);
  if (n > c.len - 16 || w.upload.size() + n > whole) return kFail;
  w.upload_type = static_cast<int32_t>(c.word(4));
  w.upload.insert(w.upload.end(), c.p + 16, c.p + 16 + n);
  o.word(static_cast<uint32_t>(whole - w.upload.size()));
  if (w.upload.size() == whole) {
    w.uploaded.swap(w.upload);
    w.uploaded_type = w.upload_type;
    w.upload.clear();
  }
  return 0;
}

int32_t reeFsOps(World &, const Cmd &, Out &o) {
  o.word(kFsOpsSize);
  for (size_t i = 0; i < kFsOpsSize; ++i) o.bytes.push_back(static_cast<uint8_t>(i));
  return 0;
}

const std::map<uint32_t, Handler> &handlers() {
  static const std::map<uint32_t, Handler> kTable = {
      {0, ok},                {1, ok},               {2, setActiveGroup},  {3, preEnroll},     {4, deleteFid},
      {5, storeDb},           {6, ok},               {7, checkFingerPresent}, {8, ok},         {9, startEnroll},
      {10, enrollImg},        {11, beginAuth},       {12, authenticate},   {13, ok},            {14, enrolledFids},
      {15, relCoords},        {16, imageQuality},    {17, subTemplates},   {18, setProperty},   {21, imgFormat},
      {22, ok},               {23, version},         {24, authorizeEnrol}, {25, authenticatorId}, {26, ok},
      {29, readReg},          {30, teeInfo},         {31, ok},             {32, endEnrol},      {33, tpltSize},
      {34, ok},               {35, setAuthTokenKey}, {36, imgChunk},       {37, updateTemplate}, {38, fidCount},
      {39, featureConfig},    {40, retrieveImg},     {42, ok},             {44, sendBlock},     {45, reeFsOps},
  };
  return kTable;
}

class FpVault : public App {
 public:
  void run(const uint8_t *cmd, uint32_t cmd_len, uint8_t *rsp, uint32_t rsp_len) override {
    World &w = world();
    if (cmd_len < kCmdPayload || rsp_len < kRspPayload) return;
    const uint32_t len = std::min(get32(cmd), cmd_len - kCmdPayload);
    const Cmd c{cmd + kCmdPayload, len};
    w.commands.push_back({get32(cmd), get32(cmd + 4), std::vector<uint8_t>(c.p, c.p + len)});
    vseecom_test::Answer a;
    auto script = w.scripts.find(c.word(0));
    if (script != w.scripts.end() && !script->second.empty()) {
      a = script->second.front();
      script->second.pop_front();
      if (!a.payload) a.payload = vseecom_test::words({c.word(0)});
    } else {
      Out o;
      o.word(c.word(0));
      auto h = handlers().find(c.word(0));
      a.code = h == handlers().end() ? kFail : h->second(w, c, o);
      a.payload = std::move(o.bytes);
    }
    memset(rsp, 0, kRspPayload);
    const size_t payload = std::min<size_t>(a.payload->size(), rsp_len - kRspPayload);
    const size_t log = std::min<size_t>(a.log.size(), kRspLogMax);
    put32(rsp, static_cast<uint32_t>(a.code));
    put32(rsp + 4, a.payload_length.value_or(static_cast<uint32_t>(payload)));
    put32(rsp + kRspLogLines, a.log_lines);
    put32(rsp + kRspLogBytes, a.log_length.value_or(static_cast<uint32_t>(log)));
    if (log != 0) memcpy(rsp + kRspLogText, a.log.data(), log);
    if (payload != 0) memcpy(rsp + kRspPayload, a.payload->data(), payload);
  }
};

}  // namespace

std::unique_ptr<App> makeFpVault() { return std::make_unique<FpVault>(); }

void resetFpVault() { defaultWorld(world()); }

}  // namespace vseecom_sim

namespace vseecom_test {

using vseecom_sim::world;

namespace {

std::lock_guard<std::mutex> locked() { return std::lock_guard<std::mutex>(vseecom_sim::simMutex()); }

}  // namespace

uint32_t Command::word(size_t offset) const { return offset + 4 <= bytes.size() ? vseecom_sim::get32(&bytes[offset]) : 0; }

uint64_t Command::word64(size_t offset) const { return word(offset) | static_cast<uint64_t>(word(offset + 4)) << 32; }

std::vector<Command> commands() {
  auto lock = locked();
  return world().commands;
}

void clearCommands() {
  auto lock = locked();
  world().commands.clear();
}

void scriptAnswer(uint32_t id, const Answer &answer) {
  auto lock = locked();
  world().scripts[id].push_back(answer);
}

void scriptAnswer(uint32_t id, int32_t code, std::optional<std::vector<uint8_t>> payload) {
  Answer a;
  a.code = code;
  a.payload = std::move(payload);
  scriptAnswer(id, a);
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out(values.size() * 4);
  size_t i = 0;
  for (uint32_t v : values) vseecom_sim::put32(&out[4 * i++], v);
  return out;
}

int dropScripts() {
  auto lock = locked();
  int n = 0;
  for (auto &s : world().scripts) n += static_cast<int>(s.second.size());
  world().scripts.clear();
  return n;
}

TeeInfo teeInfo() {
  auto lock = locked();
  return world().tee;
}

void setTeeInfo(const TeeInfo &info) {
  auto lock = locked();
  world().tee = info;
}

void setFingerOnSensor(int finger) {
  auto lock = locked();
  world().on_sensor = finger;
}

void setEnrollSamples(int samples) {
  auto lock = locked();
  world().enroll_total = samples;
}

void setImage(int width, int height, int bits, const std::vector<uint8_t> &pixels) {
  auto lock = locked();
  auto &w = world();
  w.width = width;
  w.height = height;
  w.bits = bits;
  w.pixels = pixels;
  w.chunk_pos = 0;
}

std::vector<uint8_t> image() {
  auto lock = locked();
  return world().pixels;
}

void setSelfTestResult(int32_t result) {
  auto lock = locked();
  world().self_test = result;
}

std::vector<std::pair<uint32_t, int>> enrolledFingers() {
  auto lock = locked();
  std::vector<std::pair<uint32_t, int>> out;
  for (const auto *f : world().group()) out.emplace_back(f->fid, f->finger);
  return out;
}

uint32_t activeGroup() {
  auto lock = locked();
  return world().gid;
}

std::string groupDirectory() {
  auto lock = locked();
  return world().group_dir;
}

uint64_t challenge() {
  auto lock = locked();
  return world().challenge;
}

uint64_t authenticatorId() {
  auto lock = locked();
  return world().authenticator_id;
}

uint64_t operationId() {
  auto lock = locked();
  return world().operation_id;
}

std::vector<uint8_t> authTokenKey() {
  auto lock = locked();
  return world().key;
}

std::vector<std::pair<int32_t, int32_t>> properties() {
  auto lock = locked();
  return world().properties;
}

std::vector<uint8_t> featureConfig() {
  auto lock = locked();
  return world().feature_config;
}

std::vector<uint8_t> uploadedBlock() {
  auto lock = locked();
  return world().uploaded;
}

int32_t uploadedBlockType() {
  auto lock = locked();
  return world().uploaded_type;
}

uint64_t userId() { return vseecom_sim::kUserId; }

hw_auth_token_t makeAuthToken(uint64_t challenge, uint32_t authenticator_type) {
  auto lock = locked();
  return vseecom_sim::signedToken(vseecom_sim::keymasterKeyLocked(), challenge, vseecom_sim::kUserId, 0,
                                  authenticator_type);
}

bool tokenSigned(const hw_auth_token_t &token) {
  auto lock = locked();
  return vseecom_sim::signedWith(vseecom_sim::keymasterKeyLocked(), token);
}

}  // namespace vseecom_test
