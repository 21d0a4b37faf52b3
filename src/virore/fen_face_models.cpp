// Accessors of the embedded networks and recipes (see fen_face_models.h).
#include "fen_face_models.h"

#include "fen_face_models.inc"

#define FEN_FACE_MODEL_FAMILY(family, bytes, heap)                                   \
  fen_Int32 family##_getModelSize(void) { return (fen_Int32)sizeof(bytes); }         \
  const void *family##_getModelPtr(void) { return bytes; }                           \
  fen_Int32 family##_getHeapSize(void) { return (heap); }                            \
  fen_Int32 family##_getKeepAspectRatio(void) { return 1; }
#define FEN_FACE_MODEL_RECIPE(family, variant, bytes)                                \
  fen_Int32 family##_getRecipeSize_##variant(void) { return (fen_Int32)sizeof(bytes); } \
  const void *family##_getRecipePtr_##variant(void) { return bytes; }
#define FEN_FACE_MODEL_NO_RECIPE(family, variant)                                    \
  fen_Int32 family##_getRecipeSize_##variant(void) { return 0; }                     \
  const void *family##_getRecipePtr_##variant(void) { return 0; }

#define FEN_MIB (1 << 20)

FEN_FACE_MODEL_FAMILY(fen_DefocusFaceDnnModelV5_cpu_fast, kSegmentation256, 40 * FEN_MIB)
FEN_FACE_MODEL_FAMILY(fen_DefocusFaceDnnModelV5_cpu_hq, kSegmentation256, 50 * FEN_MIB)
FEN_FACE_MODEL_FAMILY(fen_DefocusFaceDnnModelV5_zqx_fast, kSegmentation272, 80 * FEN_MIB)
FEN_FACE_MODEL_FAMILY(fen_DefocusFaceDnnModelV5_zqx_hq, kSegmentation640, 120 * FEN_MIB)
FEN_FACE_MODEL_FAMILY(fen_DetectionModelV5_cpu_hq, kDetection256, 80 * FEN_MIB)

fen_Int32 fen_DefocusFaceDnnModelV5_cpu_fast_getModelType(void) { return 0; }
fen_Int32 fen_DefocusFaceDnnModelV5_cpu_hq_getModelType(void) { return 0; }
fen_Int32 fen_DefocusFaceDnnModelV5_zqx_fast_getModelType(void) { return 0; }
fen_Int32 fen_DefocusFaceDnnModelV5_zqx_hq_getModelType(void) { return 0; }
fen_Int32 fen_DefocusFaceDnnModelV5_zqx_fast_getImageSize(void) { return 272; }
fen_Int32 fen_DefocusFaceDnnModelV5_zqx_hq_getImageSize(void) { return 640; }

FEN_FACE_MODEL_RECIPE(fen_DefocusFaceDnnModelV5_cpu_fast, arm_cpu, kRecipeArmCpu)
FEN_FACE_MODEL_RECIPE(fen_DefocusFaceDnnModelV5_cpu_fast, intel_cpu, kRecipeIntelCpu)
FEN_FACE_MODEL_RECIPE(fen_DefocusFaceDnnModelV5_cpu_hq, arm_cpu, kRecipeArmCpu)
FEN_FACE_MODEL_RECIPE(fen_DefocusFaceDnnModelV5_cpu_hq, intel_cpu, kRecipeIntelCpu)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_fast, arm_cpu)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_fast, arm_cpu_qint8)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_fast, intel_cpu)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_fast, intel_cpu_qint8)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_hq, arm_cpu)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_hq, arm_cpu_qint8)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_hq, intel_cpu)
FEN_FACE_MODEL_NO_RECIPE(fen_DefocusFaceDnnModelV5_zqx_hq, intel_cpu_qint8)
FEN_FACE_MODEL_RECIPE(fen_DetectionModelV5_cpu_hq, arm_cpu, kRecipeArmCpu)
FEN_FACE_MODEL_RECIPE(fen_DetectionModelV5_cpu_hq, intel_cpu, kRecipeIntelCpu)
