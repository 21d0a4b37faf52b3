// fen_dnn_Tensor: the n-dimensional array of the DNN engine, its
// quantisation and its lazily loaded data.
//
// A tensor has a dtype (fen_dnn_DType, low byte = element bytes), a rank of
// 0 to 8, extents outermost first (extents beyond the rank are 0), row-major
// byte strides and an element count and byte size. Its data lives in
// reference-counted buffers: buffer 0 is the CPU buffer, whose address is
// cached in `data`; fen_dnn_Tensor_copy shares buffers, fen_dnn_Tensor_deepcopy
// does not.
//
// Quantised dtypes (qint8, quint8, qint32, quint32) carry quantisation
// entries {scale, offset, zero point}: real = scale x q + offset. A per-tensor
// mode has one entry; a per-channel mode one entry per index of the
// quantisation axis. The formulas are in docs/dnn-core.md.
//
// Result codes follow fen_dnn_types.h; failed checks are logged as
// "'%s' causes '%s'.\n". On failure an operation leaves its destination's
// shape and data unchanged unless its row says otherwise.
#pragma once

#include "fen_dnn_env.h"
#include "fen_dnn_string.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

#define FEN_DNN_TENSOR_RANK_MAX 8
// Buffer slots of a tensor: slot 0 is the CPU buffer, the others belong to
// devices with memory of their own.
#define FEN_DNN_TENSOR_BUF_MAX 4
// Byte alignment of the data a tensor allocates.
#define FEN_DNN_TENSOR_ALIGNMENT 64
// Zero point of an entry whose zero point has not been computed yet.
#define FEN_DNN_QUANT_ZERO_POINT_UNSET ((int32_t)0x80000000)

// Quantisation mode bits. Valid modes have one of PER_TENSOR / PER_CHANNEL
// and one of SYMMETRIC / ASYMMETRIC; the flags may be added.
typedef enum fen_dnn_QMode {
  FEN_DNN_QMODE_NONE = 0,
  FEN_DNN_QMODE_PER_TENSOR = 0x1,
  FEN_DNN_QMODE_PER_CHANNEL = 0x2,
  FEN_DNN_QMODE_SYMMETRIC = 0x4,
  FEN_DNN_QMODE_ASYMMETRIC = 0x8,
  FEN_DNN_QMODE_DITHER = 0x10,
  FEN_DNN_QMODE_PAIRWISE = 0x20,
  FEN_DNN_QMODE_GE_MINUS127 = 0x40,
  FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC = 0x5,
  FEN_DNN_QMODE_PER_CHANNEL_SYMMETRIC = 0x6,
  FEN_DNN_QMODE_PER_TENSOR_ASYMMETRIC = 0x9,
  FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC = 0xA,
} fen_dnn_QMode;

FEN_DNN_API fen_dnn_Bool fen_dnn_QMode_isValid(int32_t qmode);
FEN_DNN_API fen_dnn_Bool fen_dnn_QMode_isPerTensor(int32_t qmode);
FEN_DNN_API fen_dnn_Bool fen_dnn_QMode_isPerChannel(int32_t qmode);
FEN_DNN_API fen_dnn_Bool fen_dnn_QMode_isSymmetric(int32_t qmode);

// 1 for qint8, quint8, qint32 and quint32.
FEN_DNN_API fen_dnn_Bool fen_dnn_DType_isQuantised(int32_t dtype);
// Element bytes (the low byte of the value).
FEN_DNN_API int32_t fen_dnn_DType_getSize(int32_t dtype);

typedef struct fen_dnn_Quant {
  float scale;
  float offset;
  int32_t zero_point;                  // FEN_DNN_QUANT_ZERO_POINT_UNSET until computed
} fen_dnn_Quant;

// round(-offset / scale) in single precision, halves away from zero,
// saturated to the int32 range (0 for a zero scale); stored in the entry
// with one 32-bit write (tasks may compute it concurrently) and returned.
FEN_DNN_API int32_t fen_dnn_Quant_calcZeroPoint(fen_dnn_Quant *self);
// Scale and offset that map [min(minv, 0), max(maxv, 0)] (widened by the
// pairwise range under PAIRWISE) onto the codes of dtype under qmode; the
// zero point is left unset. FEN_DNN_ERROR_PARAM for a dtype other than
// qint8, quint8 and qint32, for quint8 with a symmetric mode, for an invalid
// mode or a range that is not finite (the entry is unchanged).
FEN_DNN_API fen_dnn_Result fen_dnn_Quant_make(fen_dnn_Quant *self, int32_t dtype, int32_t qmode, float minv,
                                             float maxv, float pairwise_minv, float pairwise_maxv);

// A device of the engine. The CPU device has no memory of its own; the
// graph subsystem adds the devices and their operations.
typedef struct fen_dnn_Device {
  const char *name;
  int32_t index;
  int32_t own_memory;                  // 1: tensors need a buffer of their own on it
} fen_dnn_Device;
typedef struct fen_dnn_Tensor fen_dnn_Tensor;
typedef struct fen_dnn_TensorMgr fen_dnn_TensorMgr;

// A tensor's memory on one device. Shared by the tensors that copy it.
typedef struct fen_dnn_DeviceBuf {
  const fen_dnn_Device *device;        // NULL: CPU memory
  void *data;
  int64_t size;                        // bytes
  int32_t refs;
  int32_t owned;                       // 1: data from the Env heap, freed with the last reference
  int32_t loaded;                      // 0 while lazily stored data waits to be loaded
  uint32_t lock;                       // serialises the lazy load
  fen_dnn_Env *env;
} fen_dnn_DeviceBuf;

// Lazy data: load(user, tensor, data, size) fills the CPU buffer the first
// time the data is needed.
typedef fen_dnn_Result (*fen_dnn_TensorLoadFn)(void *user, const fen_dnn_Tensor *tensor, void *data,
                                              int64_t size);
typedef struct fen_dnn_TensorIO {
  fen_dnn_TensorLoadFn load;           // NULL: the data is in memory
  void *user;
} fen_dnn_TensorIO;

struct fen_dnn_Tensor {
  int32_t dtype;
  int32_t rank;
  int32_t shape[FEN_DNN_TENSOR_RANK_MAX];
  int64_t strides[FEN_DNN_TENSOR_RANK_MAX];  // bytes; 0 beyond the rank
  int64_t num;                         // elements
  int64_t size;                        // bytes
  void *data;                          // CPU data of bufs[0]; NULL without one
  fen_dnn_DeviceBuf *bufs[FEN_DNN_TENSOR_BUF_MAX];
  // Value range: a known bound promises every element lies on its side.
  int32_t has_minv;
  int32_t has_maxv;
  float minv;
  float maxv;
  float pairwise_minv;                 // range of the sums of element pairs (docs/dnn-core.md)
  float pairwise_maxv;
  // Quantisation.
  fen_dnn_Quant *quants;               // quant_num entries; entry 0 is the per-tensor one
  float *quant_coefs;                  // one scale per entry, made by makeQuantCoefs
  int32_t quant_num;
  int32_t qmode;
  int32_t quant_axis;                  // per-channel axis; -1 per tensor
  fen_dnn_TensorIO io;
  int32_t is_shape_fixed;              // 1: reshape refuses
  int32_t placed;                      // 1: its CPU buffer was given by shareData (a planner's block)
  int32_t refs;                        // references held through the manager
  char *name;                          // NULL or owned text
  fen_dnn_TensorMgr *mgr;              // owner; NULL for a tensor outside a manager
  fen_dnn_Env *env;
};

// Life cycle. construct gives dtype none, rank 0 and no data.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_Tensor(fen_dnn_Tensor *self, fen_dnn_Env *env);
// Releases buffers and entries; the tensor is as constructed except for
// its name, manager and references, which destroy ends.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_cleanup(fen_dnn_Tensor *self);
FEN_DNN_API fen_dnn_Tensor *fen_dnn_create_Tensor(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_Tensor(fen_dnn_Env *env, fen_dnn_Tensor *self);

// Sets dtype and shape and computes strides, count and size. A quantised
// dtype gets one default entry (per tensor, asymmetric) unless it already
// has a valid mode whose entry count fits the new shape; other dtypes drop
// their entries. A CPU buffer smaller than the new size is released.
// FEN_DNN_ERROR_PARAM for an invalid dtype, a rank outside 0..8, an extent
// <= 0 ("i_shape[i] <= 0") or a size beyond 2^62 bytes (tensor unchanged).
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_init(fen_dnn_Tensor *self, int32_t dtype, int32_t rank,
                                              const int32_t *shape);
// init, then a CPU buffer of at least the size that this tensor alone
// holds (new buffers are zero-filled), or, for a placed tensor (its buffer
// given by shareData: a blob in a planner's block), the buffer it shares
// when that is large enough, so that operations writing a blob write the
// block. FEN_DNN_ERROR_MALLOC without memory.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_format(fen_dnn_Tensor *self, int32_t dtype, int32_t rank,
                                                const int32_t *shape);
// New shape with the same element count: FEN_DNN_ERROR_PARAM ("num !=
// fen_dnn_Tensor_getNum(self)") when the counts differ or the shape is
// invalid, FEN_DNN_ERROR_STATE when the shape is fixed; FEN_DNN_OK otherwise.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_reshape(fen_dnn_Tensor *self, int32_t rank, const int32_t *shape);
// dst shares src's dtype, shape, buffers, range, quantisation and lazy IO.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_copy(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
// dst keeps its dtype, shape, range and quantisation and shares src's
// buffers, and is placed: formatting it keeps the shared buffer while it
// is large enough (the planner places blobs so). FEN_DNN_ERROR_PARAM when
// src has no loaded CPU buffer of at least dst's byte size (dst unchanged
// then).
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_shareData(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
// Lets go of the tensor's buffers (and lazy data); dtype, shape, range and
// quantisation stay. FEN_DNN_ERROR_PARAM for NULL.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_dropData(fen_dnn_Tensor *self);
// dst gets src's dtype, shape, range and quantisation and its own copy of
// the CPU data (loaded first when stored lazily).
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_deepcopy(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);

FEN_DNN_API void *fen_dnn_Tensor_get(const fen_dnn_Tensor *self);
FEN_DNN_API int64_t fen_dnn_Tensor_getNum(const fen_dnn_Tensor *self);
FEN_DNN_API int32_t fen_dnn_Tensor_getRank(const fen_dnn_Tensor *self);
FEN_DNN_API fen_dnn_Bool fen_dnn_Tensor_isShapeOf(const fen_dnn_Tensor *self, int32_t rank, const int32_t *shape);
// 1 when both range bounds are known.
FEN_DNN_API fen_dnn_Bool fen_dnn_Tensor_isFinite(const fen_dnn_Tensor *self);
// The buffer on device (the CPU buffer for NULL or a device without memory
// of its own), or NULL.
FEN_DNN_API fen_dnn_DeviceBuf *fen_dnn_Tensor_findDeviceBuf(const fen_dnn_Tensor *self, const fen_dnn_Device *device);
// Address of the first element of the line-th run along axis (lines in
// row-major order of the other axes); NULL without data or out of range.
FEN_DNN_API void *fen_dnn_Tensor_getPole(const fen_dnn_Tensor *self, int32_t axis, int32_t line);

// Lazy data: setLazy allocates the CPU buffer (as format does for the
// current shape) and marks it unloaded; loadLazy runs the loader once per
// buffer, also when several threads ask at once. A no-op when loaded.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_setLazy(fen_dnn_Tensor *self, fen_dnn_TensorLoadFn load, void *user);
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_loadLazy(fen_dnn_Tensor *self);

// Broadcasting (shapes aligned at their last extents).
FEN_DNN_API fen_dnn_Bool fen_dnn_Tensor_canBroadcast(const fen_dnn_Tensor *self, int32_t rank, const int32_t *shape);
FEN_DNN_API fen_dnn_Bool fen_dnn_Tensor_areBroadcastable(const fen_dnn_Tensor *const *tensors, int32_t count,
                                                         int32_t *out_rank, int32_t *out_shape);
// FEN_DNN_ERROR_PARAM ("fen_dnn_Tensor_broadcast(): cannot broadcast.\n")
// when src cannot be broadcast to (rank, shape); dst == src works.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_broadcast(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t rank,
                                                   const int32_t *shape);
// Output slice i along axis = src slice order[i]; FEN_DNN_ERROR_PARAM
// ("fen_dnn_Tensor_permute(): an invalid index order array.\n") when order
// is not a permutation or the axis is outside the rank; dst == src works.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_permute(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t axis,
                                                 const int32_t *order);
// dst = src[..., begin:end, ...] along axis; FEN_DNN_ERROR_PARAM for an
// axis or range outside src; dst must not be src.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_slice(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t axis,
                                               int32_t begin, int32_t end);
// dst extent k = src extent axes[k]; quantisation follows, a per-channel
// axis moved with the permutation. FEN_DNN_ERROR_PARAM when src has no CPU
// data ("NULL == fen_dnn_Tensor_get(i_src)"), axes is not a permutation of
// the rank or the element size is not 1, 2, 4 or 8; dst == src works.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_transpose(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src,
                                                   const int32_t *axes);

// Quantisation of a tensor.

// Gives a quantised tensor one entry (per tensor) or one per index of axis
// (per channel, axis normalised against the rank), each {1, 0, unset}, and
// drops the coefficient array; FEN_DNN_OK at once when mode, axis and count
// already match. FEN_DNN_ERROR_STATE for a dtype that is not quantised,
// FEN_DNN_ERROR_PARAM for an invalid mode or axis, FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_initQuant(fen_dnn_Tensor *self, int32_t qmode, int32_t axis);
// The coefficient array (one scale per entry), allocated once and refilled.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_makeQuantCoefs(fen_dnn_Tensor *self);
// Copies the range block: both bound flags, the bounds and the pairwise
// range. FEN_DNN_ERROR_PARAM for NULL.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_copyRange(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
// Copies the range block and, when src has entries and dst is quantised,
// src's mode, axis and entries.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_copyQuant(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
// When one operand has one entry, dst entry i = {that scale x the other's
// scale i, 0, unset}; dst's count must equal the other's ("self->quant_num
// != i_src2->quant_num", FEN_DNN_ERROR_PARAM). Two multi-entry operands
// multiply entry by entry.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_mulQuant(fen_dnn_Tensor *self, const fen_dnn_Tensor *i_src1,
                                                  const fen_dnn_Tensor *i_src2);
// Range of a float32 or quantised tensor over the whole tensor (axis -1)
// or over index `index` of axis, and with PAIRWISE the range of pair sums.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_calcMinvMaxvForQuant(const fen_dnn_Tensor *self, float *minv, float *maxv,
                                                              float *pairwise_minv, float *pairwise_maxv,
                                                              int32_t qmode, int32_t axis, int32_t index);
// Entries of self (quantised, its mode and axis set) from the range of src
// (float32 or quantised, the same shape).
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_calcQuant(fen_dnn_Tensor *self, const fen_dnn_Tensor *src);
// Entry 0 from the recorded range; FEN_DNN_ERROR_STATE unless the mode is
// per tensor and both bounds are known.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_calcQuantFromMinvMaxv(fen_dnn_Tensor *self);

// Casts. The destination is formatted to the source's shape. A quantised
// destination already of the target dtype keeps its mode and entries; one
// of another dtype gets per-tensor asymmetric entries measured from src.

// float32 to float16, float16 to float32, float32 to a quantised dtype, a
// quantised dtype to float32, qint32 to qint8, integer dtypes to float32 and
// float32 to uint8, int32 and int64 (rounded half away, saturated), or the
// same dtype (a copy). FEN_DNN_ERROR_UNSUPPORTED for other pairs.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_cast(fen_dnn_Tensor *dst, int32_t dtype, const fen_dnn_Tensor *src);
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_castFloat32ToFloat16(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_castFloat16ToFloat32(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
// q = round((x - offset) / scale) halves away, saturated to the codes of
// dst's dtype and mode, by dst's entries; a dst not yet of src's shape is
// formatted and gets its entries measured from src (calcQuant) first.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_castFloat32ToQuant(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_castQuantToFloat32(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);
// Requantises with both tensors' entries.
FEN_DNN_API fen_dnn_Result fen_dnn_Tensor_castQint32ToQint8(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src);

// float16 conversions.

// n float32 values to binary16 bit patterns: whole groups of four with the
// processor's conversion (round to nearest, ties to even, overflow to
// infinity); the last n mod 4 values round halves away from zero and give
// a signed zero below 2^-24. Returns 0.
FEN_DNN_API int32_t fen_dnn_float32to16(uint16_t *dst, const float *src, int64_t n);
// n binary16 bit patterns to float32, exactly. Returns 0.
FEN_DNN_API int32_t fen_dnn_float16to32(float *dst, const uint16_t *src, int64_t n);

FEN_DNN_EXTERN_C_END
