// QMI client library (stand-in): finding a modem service, opening a client
// on it and sending it messages.
#pragma once

#include <qmi_idl_lib.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int qmi_client_error_type;

#define QMI_NO_ERR 0
#define QMI_INTERNAL_ERR (-1)
#define QMI_SERVICE_ERR (-2)
#define QMI_TIMEOUT_ERR (-3)
#define QMI_CLIENT_PARAM_ERR (-5)

typedef struct qmi_client_struct *qmi_client_type;

// Where a listed service instance is reached.
typedef struct qmi_service_info {
  uint32_t service_id;
  uint32_t instance_id;
} qmi_service_info;

// The caller's wait object: a notifier's signal and the outcome of the last
// wait on it. Filled by qmi_client_notifier_init.
typedef struct qmi_client_os_params {
  uint64_t seen_changes;
  int timed_out;
} qmi_client_os_params;

typedef void (*qmi_client_ind_cb)(qmi_client_type client, unsigned int msg_id, void *ind_buf, unsigned int ind_buf_len,
                                  void *ind_cb_data);

// A notifier for service: its signal (in os_params) is raised whenever the
// list of services changes. QMI_CLIENT_PARAM_ERR for null arguments.
qmi_client_error_type qmi_client_notifier_init(qmi_idl_service_object_type service, qmi_client_os_params *os_params,
                                               qmi_client_type *notifier);

// Copies up to *num_entries listed instances of service into list (null:
// none), sets *num_entries to the count copied and *num_services (may be
// null) to the count listed. QMI_SERVICE_ERR (counts 0) when none is listed.
qmi_client_error_type qmi_client_get_service_list(qmi_idl_service_object_type service, qmi_service_info *list,
                                                  unsigned int *num_entries, unsigned int *num_services);

// Opens a client on the listed instance info. QMI_SERVICE_ERR when that
// instance is not listed.
qmi_client_error_type qmi_client_init(qmi_service_info *info, qmi_idl_service_object_type service,
                                      qmi_client_ind_cb ind_cb, void *ind_cb_data, qmi_client_os_params *os_params,
                                      qmi_client_type *client);

// Sends request msg_id (the request structure of req_len bytes) and waits
// for its response structure (resp_len bytes). timeout_msecs 0: no
// time-out. QMI_CLIENT_PARAM_ERR for a notifier, an unknown message or
// structures that do not fit the message; QMI_SERVICE_ERR when the service
// is gone.
qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type client, unsigned int msg_id, void *req,
                                               unsigned int req_len, void *resp, unsigned int resp_len,
                                               unsigned int timeout_msecs);

// Releases a client or notifier. QMI_CLIENT_PARAM_ERR for an unknown handle.
qmi_client_error_type qmi_client_release(qmi_client_type client);

// Waits until the notifier behind os_params is signalled (a change since
// the last wait or the notifier's creation) or timeout_ms passes (0: no
// time-out). The outcome is kept for qmi_cci_os_signal_timed_out.
void qmi_cci_os_signal_wait(qmi_client_os_params *os_params, unsigned int timeout_ms);
int qmi_cci_os_signal_timed_out(const qmi_client_os_params *os_params);

#ifdef __cplusplus
}
#endif
