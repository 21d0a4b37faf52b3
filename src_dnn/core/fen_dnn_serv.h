// fen_dnn_Serv: a small request service. A fixed set of worker threads
// takes queued requests, runs the service function on each request's data
// and parks the result until the requester collects it. A service function
// may return 1 to be called again, so long work can be suspended, resumed
// or cancelled between steps.
//
// Clients talk to the service through a connection: the service's mutex,
// held from fen_dnn_Serv_connect to fen_dnn_Serv_disconnect, during which
// the fen_dnn_ServCnct_* calls are made. Requests are tagged with the
// thread that made them, so several clients can share one service and
// collect only their own results; a connection's calls must come from the
// thread that connected.
//
// States: 0 not initialised, 1 idle, 2 running, 3 suspending, 4 suspended,
// 5 finishing. 1 -(start)-> 2 <-(suspend/resume)-> 3 -> 4; 2, 3, 4
// -(finish)-> 5 -(everything collected)-> 1 -(cleanup)-> 0.
#pragma once

#include "fen_dnn_thread.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Serv fen_dnn_Serv;
typedef struct fen_dnn_ServWorker fen_dnn_ServWorker;

#define FEN_DNN_SERV_STATE_NONE 0
#define FEN_DNN_SERV_STATE_IDLE 1
#define FEN_DNN_SERV_STATE_RUNNING 2
#define FEN_DNN_SERV_STATE_SUSPENDING 3
#define FEN_DNN_SERV_STATE_SUSPENDED 4
#define FEN_DNN_SERV_STATE_FINISHING 5

// Selection flags of hasTask and cancelTask.
#define FEN_DNN_SERV_TASK_PENDING 1
#define FEN_DNN_SERV_TASK_RUNNING 2
#define FEN_DNN_SERV_TASK_DONE 4

// Request states and the status of a cancelled request.
#define FEN_DNN_SERV_TASK_STATE_PENDING 1
#define FEN_DNN_SERV_TASK_STATE_DONE 4
#define FEN_DNN_SERV_STATUS_CANCELLED 2

// 1: call again with the same data.
typedef uint32_t (*fen_dnn_ServFn)(fen_dnn_ServWorker *worker, void *data);
// 1 selects the request with that data.
typedef fen_dnn_Bool (*fen_dnn_ServTaskFilterFn)(void *argument, void *data);

typedef struct fen_dnn_ServTask {
  int32_t state;                       // 1 pending, 4 done
  int32_t status;                      // the function's final result, or 2 when cancelled
  int64_t requester;                   // thread id of the client that requested it
  void *data;
} fen_dnn_ServTask;

typedef struct fen_dnn_ServCnct {
  int32_t changed;                     // 1: disconnect must wake the workers
  fen_dnn_Serv *serv;
} fen_dnn_ServCnct;

struct fen_dnn_ServWorker {
  fen_dnn_Thread thread;
  fen_dnn_ServTask *current;           // the request being run, or NULL
  int32_t cancel;                      // 1: stop calling the function at its next 1
  int32_t index;
  fen_dnn_Serv *serv;
  fen_dnn_Env *env;
  void *done_node;                     // list node kept for current's done entry
};

struct fen_dnn_Serv {
  fen_dnn_ServFn func;                 // set by the owner before start
  void *owner;                         // free for the owner
  int32_t mode;                        // 1: workers pinned to the last CPU
  int32_t state;
  fen_dnn_ServWorker *workers;
  int32_t worker_num;
  fen_dnn_Mutex mutex;                 // the connection; guards everything below
  fen_dnn_Cond work_cond;              // workers wait for requests or state changes
  fen_dnn_Cond result_cond;            // clients wait for results
  fen_dnn_ServCnct cnct;
  fen_dnn_Factory task_pool;           // fen_dnn_ServTask records
  fen_dnn_ListFactory list_pool;       // nodes of both lists
  fen_dnn_List pending;                // oldest first
  fen_dnn_List done;                   // finished or cancelled, waiting to be collected
  int32_t has_requests;                // 1 while any request record is in use
  fen_dnn_Env *env;
};

// Service. start, finish, suspend and resume take the mutex themselves and
// first initialise a service in state 0 with one worker.

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Serv(fen_dnn_Serv *self, fen_dnn_Env *env);
// Cleans up, then creates worker_num workers, the mutex, the conditions,
// the request pool and the lists (pools preallocated with prealloc
// entries); state 1. FEN_DNN_ERROR_MALLOC when the workers cannot be made;
// a mutex or condition error. Nothing is kept on failure (state 0).
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_init(fen_dnn_Serv *self, int32_t worker_num, int32_t prealloc);
// Cancels everything, collects every result, joins the workers and
// releases everything; state 0.
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_cleanup(fen_dnn_Serv *self);
// 0; FEN_DNN_ERROR_STATE when the mode would change in a state other than 0 or 1.
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_setMode(fen_dnn_Serv *self, int32_t mode);
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_start(fen_dnn_Serv *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_finish(fen_dnn_Serv *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_suspend(fen_dnn_Serv *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_resume(fen_dnn_Serv *self);
// Takes the mutex and returns the connection (changed cleared).
FEN_DNN_API fen_dnn_ServCnct *fen_dnn_Serv_connect(fen_dnn_Serv *self);
// Wakes the workers when the connection changed something, then releases the mutex.
FEN_DNN_API fen_dnn_Result fen_dnn_Serv_disconnect(fen_dnn_Serv *self);

// Connection calls (mutex held).

// In state 1 starts every worker (state 2); otherwise 0 and nothing. A
// thread that cannot be started makes the service finish (state 5): the
// started workers end, the next collection joins them, and the start error
// is returned.
FEN_DNN_API fen_dnn_Result fen_dnn_ServCnct_start(fen_dnn_ServCnct *self);
// Queues data; 0, FEN_DNN_ERROR_STATE unless running, FEN_DNN_ERROR_MALLOC
// (nothing queued).
FEN_DNN_API fen_dnn_Result fen_dnn_ServCnct_request(fen_dnn_ServCnct *self, void *data);
FEN_DNN_API fen_dnn_Bool fen_dnn_ServCnct_canRequest(fen_dnn_ServCnct *self);
// Collects the first done request (the calling thread's own with mine):
// its status (0 when none) and its data in *data (NULL when none). With
// wait, waits while a selected request runs, or is pending in state 2.
// In state 3 with no selected request running the state becomes 4; in
// state 5 with nothing left the service completes its finish (OR-ed in).
FEN_DNN_API uint32_t fen_dnn_ServCnct_resultTask(fen_dnn_ServCnct *self, void **data, fen_dnn_Bool wait,
                                                fen_dnn_Bool mine);
// 1 when a request selected by flags, filter (NULL: any) and mine exists.
FEN_DNN_API fen_dnn_Bool fen_dnn_ServCnct_hasTask(fen_dnn_ServCnct *self, int32_t flags, fen_dnn_ServTaskFilterFn filter,
                                                 void *argument, fen_dnn_Bool mine);
// Running selected requests are flagged for cancellation; pending ones move
// to the done list with status 2; done ones get status 2. 0, or
// FEN_DNN_ERROR_MALLOC when a pending request cannot be moved (it stays).
FEN_DNN_API fen_dnn_Result fen_dnn_ServCnct_cancelTask(fen_dnn_ServCnct *self, int32_t flags,
                                                      fen_dnn_ServTaskFilterFn filter, void *argument,
                                                      fen_dnn_Bool mine);
FEN_DNN_API fen_dnn_Result fen_dnn_ServCnct_suspend(fen_dnn_ServCnct *self);
FEN_DNN_API fen_dnn_Result fen_dnn_ServCnct_resume(fen_dnn_ServCnct *self);
// In states 2 to 4: cancels everything (results stay collectable) and goes
// to state 5; otherwise nothing. 0 or the MALLOC of a request move.
FEN_DNN_API fen_dnn_Result fen_dnn_ServCnct_finish(fen_dnn_ServCnct *self);
// Joins the workers of a finished service and returns it to state 1;
// FEN_DNN_ERROR_STATE unless in state 5 with nothing running, pending or
// uncollected.
FEN_DNN_API fen_dnn_Result fen_dnn_ServCnct_completeToFinish(fen_dnn_ServCnct *self);

FEN_DNN_API fen_dnn_Bool fen_dnn_ServTaskFilter_isAny(void *argument, void *data);
FEN_DNN_API fen_dnn_Bool fen_dnn_ServTaskFilter_isSame(void *argument, void *data);

// Workers.

FEN_DNN_API fen_dnn_Result fen_dnn_construct_ServWorker(fen_dnn_ServWorker *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_ServWorker_init(fen_dnn_ServWorker *self);
FEN_DNN_API fen_dnn_Result fen_dnn_ServWorker_cleanup(fen_dnn_ServWorker *self);
FEN_DNN_API fen_dnn_ServWorker *fen_dnn_ServWorker_getBase(fen_dnn_ServWorker *self);
// The thread function of a worker; 0.
FEN_DNN_API fen_dnn_Result fen_dnn_ServWorker_entry(fen_dnn_ServWorker *self);

FEN_DNN_EXTERN_C_END
