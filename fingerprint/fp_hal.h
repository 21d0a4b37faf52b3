// The fingerprint HAL module: the module record "HMI" the platform's loader
// finds, the device record and its operations, the start and stop of the
// daemon instance that serves the device, message delivery, the signal
// handlers and the plain entry points factory tools call.
//
// Every device operation is a thin forwarder to the daemon (which
// serialises them); without an instance they log "daemon_hal_instance is
// not initilized" and return -19 (fp_enumerate: -2).
#pragma once

#include <hardware/fingerprint.h>
#include <stdint.h>

#include "fp_export.h"

class fpDameonImpl;

// The daemon that serves the device (null when there is none).
extern fpDameonImpl *daemon_hal_instance;

extern "C" {
FP_EXPORT extern hw_module_t HMI;

// 0 and -1 when fp_openHal gave 0.
FP_EXPORT int factory_init();
FP_EXPORT int factory_exit();
FP_EXPORT int fp_set_extension_status(int status);
FP_EXPORT int fp_service_control(int tag, int value);
FP_EXPORT int fp_getEnrolledFids(int *fids, int capacity, int *count);
FP_EXPORT int finger_detect_async(void (*cb)(int));
FP_EXPORT int finger_detect();
FP_EXPORT int capture_image_test_sync(int value);
FP_EXPORT int deadpixel_test();
FP_EXPORT int interrupt_test();
FP_EXPORT int spi_test();
FP_EXPORT int get_hw_id();
FP_EXPORT int check_hw_id();
FP_EXPORT int push_gain_shift_pixctl(int gain, int shift, int pixctl, char *buf, int buf_size);
// Makes id (kept by pointer for the process's life) the module's id: 0.
FP_EXPORT int rename_hal_module_id(const char *id);
}

// Ends the daemon (if any) and starts a new one: 0. -16 and no daemon when
// calls still use an ended one after 5 s (the TA session is one per
// process).
int fp_init();
int64_t fp_openHal();
int fp_closeHal();
