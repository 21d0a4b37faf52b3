// Start-up of the factory-test daemon and its DIAG command tables.
#pragma once

#include <diagpkt.h>

#include <stddef.h>
#include <stdint.h>

#include "kvox_diag_packet.h"

// Initialises the DIAG library. Logs (with the console mirror) before and
// after Diag_LSM_Init. Returns 0 when the library is ready, 1 otherwise.
int kvox_diag_init();

// True while the phone is in a factory or MMI-test state: the property
// "ro.boot.inproductionflag", else "dev.kvox.MMITest", is true.
bool kvox_factory_gate_open();

// Everything main does before it sleeps for ever: initialises DIAG and,
// when the gate is open, registers the command tables in their fixed order.
// Returns 1 (the exit status) when DIAG cannot be initialised, else 0,
// whether or not the tables were registered.
int kvox_factory_diagd_start();

// Logs through __android_log_print and, while the DIAG library's
// diag_disable_console is 0, writes the same text without its trailing
// newline to standard output.
void kvox_log_mirror(int priority, const char *tag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Builds a registration record of subsystem 250 over a static entry array.
template <size_t N>
constexpr diag_cmd_table kvox_cmd_table(const diag_cmd_entry (&entries)[N]) {
  static_assert(N > 0 && N <= 0xFFFF);
  return diag_cmd_table{1, 0x80, kvox::kFactorySubsysId, static_cast<uint16_t>(N), 0, entries};
}

// The registration record of a table with the single entry code -> handler.
template <uint16_t Code, diag_cmd_handler Handler>
struct kvox_single_table {
  static constexpr diag_cmd_entry entries[] = {{Code, Code, Handler}};
  static constexpr diag_cmd_table table = kvox_cmd_table(entries);
};

// Registration functions, each passing its one table to diagpkt_tbl_reg.
// main registers, in this order: ft_cmd (0, 1, 2, 17), backup (512, 768),
// shutdown (114), debug_on (115), audioloop (118), trace (119, 120),
// charging_on (121), battery_charging_on (123), emmc (124), rdata (125),
// suspend (113), lcd (116), skd (127), sim (126), sensors_check (122),
// smartpa (130).
void kvox_ft_cmd_register();
void kvox_backup_register();
void kvox_shutdown_register();
void kvox_debug_on_register();
void kvox_audioloop_cmd_register();
void kvox_trace_cmd_register();
void kvox_charging_on_register();
void kvox_battery_charging_on_register();
void kvox_emmc_cmd_register();
void kvox_rdata_cmd_register();
void kvox_suspend_register();
void kvox_lcd_register();
void kvox_skd_register();
void kvox_sim_cmd_register();
void kvox_sensors_check_register();
void kvox_smartpa_cmd_register();
