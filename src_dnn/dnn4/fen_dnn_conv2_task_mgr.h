// Work split of convolution routines: output channels cut into groups of
// decreasing widths, each group's output rows cut into bands of about 65536
// multiply-adds; one task is one band of one group.
#pragma once

#include "fen_dnn_tensor.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Conv2TaskGroup {
  fen_dnn_Tensor *kernel;  // the group kernel (owned)
  int32_t k0;
  int32_t k1;
  int32_t rows;            // output rows per band (R)
  int32_t first_task;
  int32_t task_num;
} fen_dnn_Conv2TaskGroup;

typedef struct fen_dnn_Conv2TaskMgr {
  fen_dnn_Conv2TaskGroup *groups;
  int32_t group_num;
  int32_t task_num;
  int32_t hout;
  fen_dnn_Env *env;
} fen_dnn_Conv2TaskMgr;

// One task, fields in this order.
typedef struct fen_dnn_Conv2Task {
  fen_dnn_Tensor *kernel;
  int32_t group;
  int32_t k0;
  int32_t k1;
  int32_t w;
  int32_t r0;
  int32_t r1;
  int32_t chunk;           // input channels per step: bytes / (4 w)
} fen_dnn_Conv2Task;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Conv2TaskMgr(fen_dnn_Conv2TaskMgr *self, fen_dnn_Env *env);
// Releases the groups and their kernels; FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_Conv2TaskMgr_cleanup(fen_dnn_Conv2TaskMgr *self);
// (self, kernel, hout, wout, n, unit widths... (n of them, int32, widest
// first), type): builds the groups from channel 0: as many groups of each
// width as fit in what is left. Type 2: kernel of shape (kh, kw, K, C), the
// group kernel (kh, kw, C w) holds the spatially flipped weights of the
// group's channels. FEN_DNN_ERROR_UNSUPPORTED for another type,
// FEN_DNN_ERROR_PARAM for a bad kernel, size or unit list,
// FEN_DNN_ERROR_MALLOC (logged) when a group kernel cannot be made.
FEN_DNN_API fen_dnn_Result fen_dnn_Conv2TaskMgr_init(fen_dnn_Conv2TaskMgr *self, const fen_dnn_Tensor *kernel, int32_t hout,
                                                    int32_t wout, int32_t n, ...);
FEN_DNN_API int32_t fen_dnn_Conv2TaskMgr_getTaskNum(const fen_dnn_Conv2TaskMgr *self);
// Fills the record of task t (0 .. task count - 1); chunk = bytes / (4 w).
FEN_DNN_API fen_dnn_Result fen_dnn_Conv2TaskMgr_assignTask(const fen_dnn_Conv2TaskMgr *self, fen_dnn_Conv2Task *task, int32_t t,
                                                          int32_t bytes);

FEN_DNN_EXTERN_C_END
