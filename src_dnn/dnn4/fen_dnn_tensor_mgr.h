// fen_dnn_TensorMgr: owner of reference-counted tensors; fen_dnn_Tensors:
// the set of tensors built from one weight under one layout text.
#pragma once

#include "fen_dnn_array.h"
#include "fen_dnn_tensor.h"

FEN_DNN_EXTERN_C_BEGIN

struct fen_dnn_TensorMgr {
  fen_dnn_Array tensors;               // every live tensor of the manager
  fen_dnn_Env *env;
};

FEN_DNN_API fen_dnn_Result fen_dnn_construct_TensorMgr(fen_dnn_TensorMgr *self, fen_dnn_Env *env);
// Destroys every tensor still held, whatever its references.
FEN_DNN_API fen_dnn_Result fen_dnn_TensorMgr_cleanup(fen_dnn_TensorMgr *self);
FEN_DNN_API fen_dnn_TensorMgr *fen_dnn_create_TensorMgr(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_TensorMgr(fen_dnn_Env *env, fen_dnn_TensorMgr *self);
// A new empty tensor with one reference, named (copied) or unnamed; NULL
// without memory.
FEN_DNN_API fen_dnn_Tensor *fen_dnn_TensorMgr_createTensor(fen_dnn_TensorMgr *self, const char *name);
// One more reference; FEN_DNN_ERROR_PARAM for a tensor of another manager.
FEN_DNN_API fen_dnn_Result fen_dnn_TensorMgr_retainTensor(fen_dnn_TensorMgr *self, fen_dnn_Tensor *tensor);
// Drops one reference and destroys the tensor at zero; NULL is ignored;
// FEN_DNN_ERROR_PARAM for a tensor of another manager.
FEN_DNN_API fen_dnn_Result fen_dnn_TensorMgr_destroyTensor(fen_dnn_TensorMgr *self, fen_dnn_Tensor *tensor);
FEN_DNN_API int32_t fen_dnn_TensorMgr_getCount(const fen_dnn_TensorMgr *self);

typedef struct fen_dnn_Tensors {
  fen_dnn_Tensor *base;                // the weight the set was built from (not owned)
  fen_dnn_String layout;               // layout text; empty for a plain copy
  fen_dnn_Array tensors;               // fen_dnn_Tensor*, each holding one reference
  int32_t storable;                    // 1 from construction: a writer may store the set for the weight
  int32_t kept;                        // 1: stands in for the weight's data (read from a file); kept when unparsed
  int32_t refs;
  fen_dnn_TensorMgr *mgr;              // the tensors' manager
  fen_dnn_Env *env;
} fen_dnn_Tensors;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Tensors(fen_dnn_Tensors *self, fen_dnn_Env *env);
// Releases every tensor and sets base, layout and manager (layout NULL:
// empty). FEN_DNN_ERROR_PARAM without a manager.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensors_init(fen_dnn_Tensors *self, fen_dnn_TensorMgr *mgr, fen_dnn_Tensor *base,
                                               const char *layout);
FEN_DNN_API fen_dnn_Result fen_dnn_Tensors_cleanup(fen_dnn_Tensors *self);
FEN_DNN_API int32_t fen_dnn_Tensors_getCount(const fen_dnn_Tensors *self);
FEN_DNN_API fen_dnn_Tensor *fen_dnn_Tensors_get(const fen_dnn_Tensors *self, int32_t index);
// A new empty tensor appended, or NULL.
FEN_DNN_API fen_dnn_Tensor *fen_dnn_Tensors_add(fen_dnn_Tensors *self);
// The set then holds one tensor sharing tensor's dtype, shape, buffers,
// quantisation and lazy IO.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensors_copyTensor(fen_dnn_Tensors *self, const fen_dnn_Tensor *tensor);
// Replaces the set's tensors by casts of src's tensors to dtype (src may be
// the set itself); on failure the set is unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensors_cast(fen_dnn_Tensors *self, int32_t dtype, const fen_dnn_Tensors *src);
// Removes and releases tensor index; FEN_DNN_ERROR_PARAM out of range.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensors_erase(fen_dnn_Tensors *self, int32_t index);

FEN_DNN_EXTERN_C_END
