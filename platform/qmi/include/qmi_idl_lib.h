// QMI interface description objects (stand-in): what a client library
// knows about one modem service and its messages.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QMI_IDL_REQUEST = 0, QMI_IDL_RESPONSE = 1, QMI_IDL_INDICATION = 2, QMI_IDL_NUM_MSG_TYPES = 3 };

// One message of a service and the largest size of its encoded form.
typedef struct qmi_idl_message_table_entry {
  uint16_t msg_id;
  uint16_t max_encoded_len;
} qmi_idl_message_table_entry;

typedef struct qmi_idl_service_object {
  uint32_t library_version;
  uint32_t idl_version;        // major
  uint32_t idl_minor_version;
  uint32_t service_id;
  uint32_t max_msg_len;
  uint16_t n_msgs[QMI_IDL_NUM_MSG_TYPES];  // requests, responses, indications
  const qmi_idl_message_table_entry *msg_table[QMI_IDL_NUM_MSG_TYPES];
} qmi_idl_service_object;

typedef const qmi_idl_service_object *qmi_idl_service_object_type;

#ifdef __cplusplus
}
#endif
