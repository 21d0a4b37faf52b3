// Engine state of the face correction interface and the helpers its three
// sources share (interface, initialisation, frame processing).
#pragma once

#include "concurrent/fen_pel.h"
#include "core/fen_env.h"
#include "fen_dnn_dnn_net.h"
#include "fen_rectiline_face_distortion.h"
#include "fen_virore.h"
#include "rectiline/fennic_rectiline.h"
#include "fennic_rectiline_face.h"
#include "image_proc/fen_image_proc.h"
#include "image_proc2/fen_image_proc2.h"

FEN_EXTERN_C_BEGIN

#define FEN_RECTILINE_FACE_STATE_WORD 0xDEADBEEFu
// XOR-ed with the handle variable's address into the check word.
#define FEN_RECTILINE_FACE_CHECK_MASK 0x5A3C96E1u
#define FEN_RECTILINE_FACE_SEGMENTATION 0
#define FEN_RECTILINE_FACE_DETECTION 1

// One network and its DNN environment carved from the arena.
typedef struct fen_RectilineFaceNetwork {
  void *block;              // arena block holding the DNN environment
  fen_dnn_Env *env;
  fen_dnn_Dnn *dnn;
  fen_Int32 input_width;    // W of the first input's N x H x W x C
  fen_Int32 output_width;   // W of the first output's tensor
  fen_Int32 keep_aspect;
  fen_Int32 model_type;     // stored, not read
} fen_RectilineFaceNetwork;

typedef struct fen_RectilineFaceState {
  fen_Uint32 state_word;    // FEN_RECTILINE_FACE_STATE_WORD while initialised
  fen_Env env;              // arena: the work buffer behind the state
  fen_Int32 format, width, height;
  fen_Image input;          // the frame of the last setImage (borrowed planes)
  fen_Pel pel;
  fen_ImageProc improc;
  fen_ImageProc2 improc2;
  fen_VIRore engine;
  fennic_FaceRect extended[FENNIC_RECTILINE_FACE_MAX_FACES];  // grown faces of the last process
  fennic_FaceRect faces[FENNIC_RECTILINE_FACE_MAX_FACES];
  fen_Int32 face_count;
  fen_RectilineFaceRadialModel radial;
  fen_Float32 dfov;
  fen_Float32 dfov_adjust;
  fen_Int32 face_weight;
  fen_Float32 extend[4];
  double strength;
  fen_Float32 zoom;
  fen_Int32 initialised;    // bit 0
  fen_Int32 rotation;       // 0..3
  fen_Int32 external_faces;
  fen_Int32 accelerator;
  fen_RectilineFaceNetwork nets[2];
  fennic_Rectiline nested;  // the lens-only correction
  void *nested_block;
  fen_Int32 nested_started; // 1 once the nested correction started
  fen_Uint32 check_word;
} fen_RectilineFaceState;

// Result of the full handle check: FEN_ERROR_PARAM, FEN_ERROR_STATE or FEN_OK.
fen_Result fen_RectilineFace_checkFull(fennic_RectilineFace *handle);

// Wraps a caller's frame into target in format (see the interface).
// FEN_ERROR_PARAM for NULL, a format id above 86, negative sizes, missing
// planes or short pitches; else fen_Image_initWithPitch's result.
fen_Result fen_RectilineFace_wrapImage(fen_Image *target, const fennic_ImageBufferEx *image, fen_Int32 format);

// Releases what the state holds (as finalize does), then the Env. FEN_OK,
// or FEN_ERROR_SYSCALL when the Env reports blocks still in use (the state
// is then left as it is). On FEN_OK the state is zero-filled.
fen_Result fen_RectilineFace_release(fen_RectilineFaceState *s);

// The nested lens correction's parameters for the frame.
void fen_RectilineFace_nestedParams(fennic_RectilineParams *out, const fennic_RectilineFaceParams *params);

FEN_EXTERN_C_END
