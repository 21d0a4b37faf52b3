// EFS and NV backup: code 512 copies the modem's calibration items out of
// its file system (EFS) over QMI into a directory tree, packs the tree into
// a tar archive and writes the archive raw onto the "tunning" partition;
// code 768 tells whether that partition holds anything.
#pragma once

#include <qmi_client.h>

#include <stddef.h>
#include <stdint.h>

// Message 0x10 of service 0x2FF: read one EFS item.
struct kvox_efs_read_req_msg_v01 {
  char efs_path[1025];  // zero-terminated
};
struct kvox_efs_read_resp_msg_v01 {
  uint32_t data_len;
  uint8_t status;  // 0: the item was read
  uint8_t data[4099];
};

constexpr unsigned kKvoxEfsReadMsgId = 0x10;

// The service object of the item service, for (1, 1, 6) only; else null.
qmi_idl_service_object_type kvox_get_service_object_internal_v01(int32_t idl_major, int32_t idl_minor,
                                                                  int32_t library_version);

// Result codes of efs_backup besides 0 and the notifier release's result.
constexpr int kEfsBackupNoServiceObject = -1;
constexpr int kEfsBackupServiceAbsent = -2;  // not listed within the wait
constexpr int kEfsBackupNoClient = -3;       // notifier or client could not be opened
constexpr int kEfsBackupIncomplete = 1;      // an item, the tree, the archive or the copy failed

// How long efs_backup waits for the modem service to be listed.
constexpr int kEfsServiceWaitMs = 5000;

// Backs the items up below temp_dir (device path; null: "/data/efs_item_files"),
// packs them into tarball (device path; null: "/data/nv_efs.tar") with its
// list of stored items (tarball + ".txt"), and with copy 1 writes the
// archive onto the "tunning" partition. The item list comes from
// "/sdcard/efs_list.txt" when it opens (lines that begin with "/"), else
// from the built-in NV, RF NV and EFS file lists. Returns the release
// result of the QMI notifier (0) when everything succeeded, else one of the
// codes above. Changes the process's current directory while it runs.
int efs_backup(const char *temp_dir, const char *tarball, int copy);

// Reads item (an absolute EFS path without ".." components, not beginning
// with "/-") and stores it as directory (a path of this process) + item.
// 0 on success and when the modem reports the item unreadable (no file is
// made); 1 on a refused path, a QMI error, an item longer than 4099 bytes
// or a file error.
int efs_bk_create(qmi_client_type client, const char *directory, const char *item);

// Writes archive (a path of this process) onto the "tunning" partition.
// 0; -1 the partition cannot be opened; -2 the discard failed; -3 the
// archive cannot be opened or read or is empty; -4 a write or the flush
// failed; -5 the archive is larger than the partition. The partition is
// not touched before the archive has been opened and checked.
int override_tunning(const char *archive);

// Code 512: response 5 bytes, the request's first bytes (at most five),
// byte 4 = 1 when efs_backup succeeded, else 0.
void *backup_execute_func(const void *req_pkt, uint16_t pkt_len);
// Code 768: response 5 bytes as code 512, byte 4 = 1 when the partition's
// first 512 bytes are neither all 0x00 nor all 0xFF.
void *tunning_backup_check_func(const void *req_pkt, uint16_t pkt_len);

void kvox_backup_register();
