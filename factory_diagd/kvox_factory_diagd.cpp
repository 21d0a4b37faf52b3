// Daemon start-up: DIAG initialisation, the factory gate and the
// registration of the command tables.
#include "kvox_factory_diagd.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <diag_lsm.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr const char *kTag = "Diag_Lib";

using RegisterFn = void (*)();

// Registration order of the command tables.
constexpr RegisterFn kRegistrations[] = {
    kvox_ft_cmd_register,
    kvox_backup_register,
    kvox_shutdown_register,
    kvox_debug_on_register,
    kvox_audioloop_cmd_register,
    kvox_trace_cmd_register,
    kvox_charging_on_register,
    kvox_battery_charging_on_register,
    kvox_emmc_cmd_register,
    kvox_rdata_cmd_register,
    kvox_suspend_register,
    kvox_lcd_register,
    kvox_skd_register,
    kvox_sim_cmd_register,
    kvox_sensors_check_register,
    kvox_smartpa_cmd_register,
};

}  // namespace

void kvox_log_mirror(int priority, const char *tag, const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  __android_log_print(priority, tag, "%s", text);
  if (diag_disable_console != 0) return;
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
  puts(text);
  fflush(stdout);
}

int kvox_diag_init() {
  kvox_log_mirror(ANDROID_LOG_ERROR, kTag, "calling LSM init\n");
  if (!Diag_LSM_Init(nullptr)) {
    kvox_log_mirror(ANDROID_LOG_ERROR, kTag, "main(): Diag_LSM_Init() failed.\n");
    return 1;
  }
  kvox_log_mirror(ANDROID_LOG_ERROR, kTag, "main(): Diag_LSM_Init succeeded.\n");
  return 0;
}

bool kvox_factory_gate_open() {
  return property_get_bool("ro.boot.inproductionflag", 0) != 0 || property_get_bool("dev.kvox.MMITest", 0) != 0;
}

int kvox_factory_diagd_start() {
  if (kvox_diag_init() != 0) {
    kvox_log_mirror(ANDROID_LOG_ERROR, kTag, "kvox_diag_init() failed.\n");
    return 1;
  }
  kvox_log_mirror(ANDROID_LOG_ERROR, kTag, "kvox_diag_init succeeded.\n");
  // Outside the factory and MMI-test states the daemon stays up but
  // answers no factory command.
  if (!kvox_factory_gate_open()) return 0;
  for (RegisterFn reg : kRegistrations) reg();
  return 0;
}
