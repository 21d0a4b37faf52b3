// Transport to the fingerprint trusted application (TA) "fpvault64" in the
// secure execution environment, and the fetch of the auth-token key from the
// keymaster TA. The only unit that calls the environment's client library.
//
// Shared buffer of the fingerprint session (kFpTaSharedBufferSize bytes),
// all integers 32-bit little-endian:
// - command area at 0 (kFpTaCmdAreaSize bytes): payload length at 0,
//   sequence number at 4, the command bytes from 16 (at most
//   kFpTaMaxCmdLen);
// - answer area at kFpTaCmdAreaSize (kFpTaRspAreaSize bytes): response code
//   at 0 (0 success), payload length at 4, log line count at 64, log byte
//   count at 72, the TA's log text from 80 (at most kFpTaMaxLogLen bytes),
//   the payload from kFpTaRspPayloadOffset.
//
// Keymaster exchange (its own short session, 1024-byte buffer): request at
// 0, 64 bytes, of which only the command 517 and the authenticator type 2
// are written; answer at 64 (960 bytes): status, offset of the key from the
// answer's start, key length, the key.
//
// No lock: callers send one command at a time (the daemon lock and the
// worker, see fpTa_commandprocessor.h).
#pragma once

#include <stdint.h>

inline constexpr char kFpTaName[] = "fpvault64";
inline constexpr uint32_t kFpTaSharedBufferSize = 0xA0000;
inline constexpr uint32_t kFpTaCmdAreaSize = 0x40040;
inline constexpr uint32_t kFpTaRspAreaSize = 0x44080;
inline constexpr uint32_t kFpTaMaxCmdLen = 0x40000;
inline constexpr uint32_t kFpTaRspPayloadOffset = 0x4080;
inline constexpr uint32_t kFpTaMaxRspLen = kFpTaRspAreaSize - kFpTaRspPayloadOffset;
inline constexpr uint32_t kFpTaMaxLogLen = 16432;

struct VSEECom_handle;

// The fingerprint session (null while the TA is not loaded).
extern VSEECom_handle *vsee_sessionHandle;
// Sequence number of the command being sent; the command processor
// advances it before every command.
extern uint32_t g_cmd_sn;

// Sends the len command bytes at cmd with g_cmd_sn, relays the TA's log
// lines and hands the answer payload (in place, valid until the next send)
// to rsp_cb(payload, length, ctx) when rsp_cb is given, also when the TA's
// response code is not 0. The command bytes are cleared from the shared
// buffer after the call. Returns the TA's response code, or without calling
// rsp_cb: -22 no session (or a null cmd); -14 len above kFpTaMaxCmdLen
// (negative included: nothing is sent), the secure call failed, or the
// answer's payload length lies outside the answer area.
int32_t tlcFunc(unsigned char *cmd, int len, int (*rsp_cb)(char *data, int len, void *ctx), void *ctx);

// Starts the fingerprint TA from the first of "/vendor/firmware",
// "/vendor/firmware_mnt/image", "/firmware/image" and "/etc/firmware" that
// holds it. 0; otherwise the last start's error, or the information query's
// error (the session then stays open).
int taOpen();
// Shuts the fingerprint session down (when there is one); the handle is
// null afterwards in every case.
void taClose();

// Fetches the auth-token key from the keymaster TA ("keymaster", else
// "keymaster64", from "/system/etc/firmware") into a new buffer for the
// caller, to be given back with fp_vsee_km_release_encapsulated_key. 0 with
// *key and *key_len set; otherwise both are null and 0 and the result is
// the client library's error (start or send), -14 for a non-zero keymaster
// status or a key offset or length outside the answer (or an empty key),
// -12 without memory, -22 for null arguments. The keymaster's buffer is
// cleared before its session ends; the key is never logged.
int fp_vsee_km_get_encapsulated_key(uint8_t **key, uint32_t *key_len);
// Clears and frees a key buffer (nothing for null).
void fp_vsee_km_release_encapsulated_key(uint8_t *key);
