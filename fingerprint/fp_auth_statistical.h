// Authentication statistics: when "fp_config_record_statistical" is on, one
// text line per enrolment step, authentication, removal and cancelled
// enrolment is appended to "1.dat" in the debug directory; past 5000000
// bytes the file becomes "2.dat" (replacing the older one) and a new
// "1.dat" starts. Also the timestamp and directory helpers of the HAL.
//
// The record is filled step by step by the operation that runs on the
// worker thread and written at its end; every failure is logged and the
// record dropped.
#pragma once

#include <stdint.h>

inline constexpr char kFpStatisticsVersionKey[] = "BigdataVersion";
inline constexpr char kFpStatisticsVersion[] = "1.1.0";
inline constexpr long kFpStatisticsFileLimit = 5000000;

struct big_data_result_t {
  int64_t timestamp;         // the leading digits of the text, as atol reads them
  char timestamp_text[28];
  uint32_t fid;
  int32_t result;            // match result, or the enrolment result
  int32_t score;
  int32_t template_size;
  int32_t quality;
  char type;                 // 'A' authentication, 'E' enrolment, 'D' removal,
                             // 'C' cancelled enrolment, 'S' separator, 'V' version
                             // (either letter case)
  uint8_t msg_type;          // 0 unreported, 1 match, 2 unmatch, 3 error
  uint8_t retry_cnt;
  uint8_t cur_enroll_step;
  uint8_t total_enroll_steps;
  uint8_t finger_status;
  int32_t predict_result;
  int32_t int_exception_cnt;  // kept across resets
  char img_file_name[128];
};

// The process's record.
big_data_result_t *get_big_data_result();
// Clears every field but the interrupt-exception count; returns the record.
big_data_result_t *reset_global_big_data_result();
// Stamps the record with the current time (text and number).
void set_big_data_timestamp(big_data_result_t *record);
// Appends the record's line when statistics are on (see the file comment).
void log_statistical_result(big_data_result_t *record);
// Resets the record and writes a cancelled enrolment.
void log_cancel_enroll_statistical_info();
// Resets the record and writes the removal of fid.
void log_delete_fid_statistical_info(unsigned fid);
// Writes the record once as a separator line, leaving its type as it was.
void log_statistical_seperator_line(big_data_result_t *record);
// Writes the local time as "YYMMDD-hhmmss" into buf (len above 20) and
// returns buf. Without a usable buffer or clock: "700101-000000" (when buf
// holds it) and an error line.
char *get_current_timestamp(char *buf, int len);
// Makes the directory path (a device path) with every missing parent, mode
// 0770. 0 when it exists or was made; -22 for null; -errno of the mkdir
// that failed.
int recursive_create_path(const char *path);
