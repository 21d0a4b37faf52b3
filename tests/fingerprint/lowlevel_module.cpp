// A low-level fingerprint module for the loader's tests: only its record.
#include <hardware/hardware.h>

extern "C" {

__attribute__((visibility("default"))) hw_module_t HMI = {
    .tag = HARDWARE_MODULE_TAG,
    .module_api_version = HARDWARE_MAKE_API_VERSION(1, 0),
    .hal_api_version = HARDWARE_HAL_API_VERSION,
    .id = "fp_test_module",
    .name = "test low-level module",
    .author = "tests",
    .methods = nullptr,
    .dso = nullptr,
    .reserved = {},
};

}  // extern "C"
