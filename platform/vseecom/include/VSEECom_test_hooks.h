// Test hooks of the secure-environment stand-in.
//
// The stand-in simulates three trusted applications: "fpvault64", the
// fingerprint application, and "keymaster" and "keymaster64", two builds of
// the keymaster. An application can be started from a directory when a file
// of its name lies in that directory (a device path, so a test places the
// file below its device root).
//
// The fingerprint application keeps its world across sessions, as a real
// one keeps its secure storage: the groups with their fingers, the enrolment
// under way, the challenge, the authenticator id, the auth-token key it was
// given, the sensor image and the finger lying on the sensor. It answers the
// numbered commands of the fingerprint HAL in their byte layouts (the first
// word of every answer repeats the command id); tests script single answers,
// inspect every command received and look at the world.
//
// The keymaster hands out its auth-token key (32 random bytes made by reset)
// to command 517 for the fingerprint authenticator.
#pragma once

#include <errno.h>
#include <hardware/hw_auth_token.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vseecom_test {

// Forgets scripts, failures and records, gives the fingerprint application
// a fresh world with the defaults below and the keymaster a new random key.
// Open sessions stay valid.
void reset();

// --- Sessions ---------------------------------------------------------------

struct StartCall {
  std::string path;
  std::string name;
  uint32_t size;
  int result;
};
// Every VSEECom_start_app since reset, oldest first.
std::vector<StartCall> startCalls();
// Sessions open now.
int openSessions();
// Every start of the named application fails with error (0: starts work again).
void failStart(const std::string &name, int error);
// Every VSEECom_get_app_info fails with error (0: works again).
void failAppInfo(int error);
// What VSEECom_get_app_info reports (64-bit unless set otherwise).
void set64Bit(bool is_64bit);
// The next count sends to the named application fail with error without
// reaching it.
void failSends(const std::string &name, int count, int error = -EIO);
// The next send of a command with this id to the fingerprint application
// waits, before the command is carried out, until releaseHeldCommand (or
// reset, or at most 30 s); other sends and the hooks go on meanwhile.
void holdNextCommand(uint32_t id);
// Waits until a command is held: false when none is within timeout_ms.
bool waitForHeldCommand(int timeout_ms = 20000);
// Lets the held command go on (and withdraws a hold not used yet).
void releaseHeldCommand();

// --- Fingerprint application: commands --------------------------------------

struct Command {
  uint32_t length;             // the length word of the command area
  uint32_t sn;                 // the sequence number word
  std::vector<uint8_t> bytes;  // the command bytes
  uint32_t id() const { return word(0); }
  // The 32-bit word at offset (0 beyond the end).
  uint32_t word(size_t offset) const;
  uint64_t word64(size_t offset) const;
};
// Every command the fingerprint application received since the last clear.
std::vector<Command> commands();
void clearCommands();

// An answer that replaces the application's own for one command; the
// command itself is then not carried out.
struct Answer {
  int32_t code = 0;
  // The answer payload; without one, the command id alone (4 bytes).
  std::optional<std::vector<uint8_t>> payload;
  // Written as the payload length instead of the payload's size.
  std::optional<uint32_t> payload_length;
  uint32_t log_lines = 0;
  std::string log;
  // Written as the log byte count instead of the log's size.
  std::optional<uint32_t> log_length;
};
// The next command with this id gets the answer (answers queue per id).
void scriptAnswer(uint32_t id, const Answer &answer);
// The same with only a code and a payload (the id alone when not given).
void scriptAnswer(uint32_t id, int32_t code, std::optional<std::vector<uint8_t>> payload = std::nullopt);
// A payload of 32-bit words (the first usually the command id).
std::vector<uint8_t> words(std::initializer_list<uint32_t> values);
// Drops every scripted answer not used yet; returns how many there were.
int dropScripts();

// --- Fingerprint application: its world --------------------------------------

struct TeeInfo {
  uint32_t revision;
  uint32_t hardware_id;
  uint32_t sensor_id;
  uint32_t tee_storage, sec_pay, hw_auth;
  std::string algo_name, algo_version, commit_id;
  uint32_t cac_mode;
  int32_t enroll_cnt;
  int32_t cal_done;
};
// Defaults: revision 23, the upright sensor's hardware id, sensor id
// 0x2A01, all three features on, the HAL's own build commit id, CAC mode 1,
// enrolment count 8, calibration done.
TeeInfo teeInfo();
void setTeeInfo(const TeeInfo &info);

// The finger lying on the sensor, by a number of the test's choice (0: no
// finger; the default).
void setFingerOnSensor(int finger);
// The sensor's interrupt line. A finger wait (command 6) arms the sensor:
// modes 1 and 2 wait for a finger, mode 0 for an empty sensor. The sensor
// raises the line (calls raise) once when the armed wait is fulfilled, at
// the command or when the finger changes; the next command 6 re-arms it.
// raise runs with the stand-in's lock held and must not call these hooks.
// reset leaves the sensor without a line.
void setInterruptLine(std::function<void()> raise);
// Samples an enrolment needs (default 8).
void setEnrollSamples(int samples);
// The sensor image (default 160 x 160 at 8 bits, a fixed pattern); pixels
// holds width x height samples of bits / 8 bytes.
void setImage(int width, int height, int bits, const std::vector<uint8_t> &pixels);
std::vector<uint8_t> image();
// The answer to the self test (property 3; default 0, passed).
void setSelfTestResult(int32_t result);

// The finger ids of the active group, in enrolment order, and the number
// of the finger behind each.
std::vector<std::pair<uint32_t, int>> enrolledFingers();
uint32_t activeGroup();
std::string groupDirectory();
uint64_t challenge();
uint64_t authenticatorId();
uint64_t operationId();
// The key the application was given with command 35 (empty: none).
std::vector<uint8_t> authTokenKey();
// Every property set with command 18, as (tag, value).
std::vector<std::pair<int32_t, int32_t>> properties();
// The 72 bytes of the last feature configuration (command 39).
std::vector<uint8_t> featureConfig();
// The bytes of the last complete upload (command 44) and its type.
std::vector<uint8_t> uploadedBlock();
int32_t uploadedBlockType();
// The secure user id the application puts into its tokens.
uint64_t userId();

// --- Keymaster -----------------------------------------------------------------

std::vector<uint8_t> keymasterKey();
// How the keymaster answers from now on (until reset): status, and the key
// offset and length words (the key's real place when not given).
struct KeymasterAnswer {
  uint32_t status = 0;
  std::optional<uint32_t> offset;
  std::optional<uint32_t> length;
};
void scriptKeymaster(const KeymasterAnswer &answer);
// The 64-byte requests the keymaster received.
std::vector<std::vector<uint8_t>> keymasterRequests();
// Whether a keymaster session's shared buffer still held the key when it
// was shut down (since reset).
bool keyLeftInKeymasterBuffer();

// --- Tokens --------------------------------------------------------------------

std::vector<uint8_t> hmacSha256(const std::vector<uint8_t> &key, const uint8_t *data, size_t len);
// A token as the gatekeeper makes it: version 0, the challenge, the user id,
// authenticator id 0, the given type, now as timestamp, signed with the
// keymaster's key.
hw_auth_token_t makeAuthToken(uint64_t challenge, uint32_t authenticator_type = HW_AUTH_PASSWORD);
// True when the token's HMAC is right for the keymaster's key.
bool tokenSigned(const hw_auth_token_t &token);

}  // namespace vseecom_test
