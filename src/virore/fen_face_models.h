// The networks and recipes embedded in the face library, enciphered "dnn"
// and "recipe" box files. Sizes are byte counts; a family's recipe that
// does not exist answers size 0 and NULL.
//
// The segmentation families take a 1 x S x S x 3 float RGB input and
// answer the same tensor, read as background (channel 0, red) and face
// (channel 1, green) scores; S is 256 for cpu_fast and cpu_hq, 272 for
// zqx_fast and 640 for zqx_hq. The detection family takes a 256 x 256 RGB
// image and answers the same tensor, read as six-float records. These are
// the project's stand-ins for trained networks: they meet the shapes the
// corrector requires, not its accuracy.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

#define FEN_FACE_MODEL_FAMILY_DECL(family)                  \
  FEN_API fen_Int32 family##_getModelSize(void);            \
  FEN_API const void *family##_getModelPtr(void);           \
  FEN_API fen_Int32 family##_getHeapSize(void);             \
  FEN_API fen_Int32 family##_getKeepAspectRatio(void);
#define FEN_FACE_MODEL_RECIPE_DECL(family, variant)         \
  FEN_API fen_Int32 family##_getRecipeSize_##variant(void); \
  FEN_API const void *family##_getRecipePtr_##variant(void);

FEN_FACE_MODEL_FAMILY_DECL(fen_DefocusFaceDnnModelV5_cpu_fast)
FEN_FACE_MODEL_FAMILY_DECL(fen_DefocusFaceDnnModelV5_cpu_hq)
FEN_FACE_MODEL_FAMILY_DECL(fen_DefocusFaceDnnModelV5_zqx_fast)
FEN_FACE_MODEL_FAMILY_DECL(fen_DefocusFaceDnnModelV5_zqx_hq)
FEN_FACE_MODEL_FAMILY_DECL(fen_DetectionModelV5_cpu_hq)

// Model types (segmentation families only) and image sizes (zqx only).
FEN_API fen_Int32 fen_DefocusFaceDnnModelV5_cpu_fast_getModelType(void);
FEN_API fen_Int32 fen_DefocusFaceDnnModelV5_cpu_hq_getModelType(void);
FEN_API fen_Int32 fen_DefocusFaceDnnModelV5_zqx_fast_getModelType(void);
FEN_API fen_Int32 fen_DefocusFaceDnnModelV5_zqx_hq_getModelType(void);
FEN_API fen_Int32 fen_DefocusFaceDnnModelV5_zqx_fast_getImageSize(void);
FEN_API fen_Int32 fen_DefocusFaceDnnModelV5_zqx_hq_getImageSize(void);

FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_cpu_fast, arm_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_cpu_fast, intel_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_cpu_hq, arm_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_cpu_hq, intel_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_fast, arm_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_fast, arm_cpu_qint8)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_fast, intel_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_fast, intel_cpu_qint8)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_hq, arm_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_hq, arm_cpu_qint8)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_hq, intel_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DefocusFaceDnnModelV5_zqx_hq, intel_cpu_qint8)
FEN_FACE_MODEL_RECIPE_DECL(fen_DetectionModelV5_cpu_hq, arm_cpu)
FEN_FACE_MODEL_RECIPE_DECL(fen_DetectionModelV5_cpu_hq, intel_cpu)

FEN_EXTERN_C_END
