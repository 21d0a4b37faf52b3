// fen_dnn_install_DnnNeon: the NEON routine records, registered in one
// fixed order after the portable ones (the selection scan runs from the
// last registered back, so the order decides which routine a plain "cpu"
// request meets first). A row whose routine is not part of this build has
// no record and registers nothing.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_neon_install"
#include "fen_dnn_dnn_qint8_neon.h"
#include "fen_dnn_dnn_routines_neon.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"
#include "fen_dnn_dnn_routines_neon_winograd.h"
#include "fen_dnn_dnn_routines_neon_qint8_eltwise.h"

namespace {

struct NeonRow {
  const char *type;
  const char *desc;
  const fen_dnn_DnnRoutineCB *cb;      // NULL: not built
};

const NeonRow kNeonRoutines[] = {
    {"add", "cpu:chf,chl/neon", &fen_dnn_DnnRoutineCB_AddCpuNeon},
    {"ave_pool2", "cpu/neon", &fen_dnn_DnnRoutineCB_AvePool2CpuNeon},
    {"cast", "cpu:chf,chl/neon", &fen_dnn_DnnRoutineCB_CastCpuNeon},
    {"conv2", "cpu/m1x1l_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon},
    {"conv2", "cpu/m1x1l2_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon},
    {"conv2", "cpu/owc32_neon", &fen_dnn_DnnRoutineCB_Conv2CpuOwc32Neon},
    {"conv2", "cpu/owowc32_neon", &fen_dnn_DnnRoutineCB_Conv2CpuOwowc32Neon},
    {"conv2", "cpu/wg3x3_nxn2_neon", &fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxn2Neon},
    {"conv2", "cpu/wg3x3_nxn_neon", &fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxnNeon},
    {"conv2", "cpu/woc32_neon", &fen_dnn_DnnRoutineCB_Conv2CpuWoc32Neon},
    {"conv2t", "cpu/neon", &fen_dnn_DnnRoutineCB_Conv2tCpuNeon},
    {"dense", "cpu/neon", &fen_dnn_DnnRoutineCB_DenseCpuNeon},
    {"depthwise_conv2", "cpu/owc32_neon", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon},
    {"lrn", "cpu/neon", &fen_dnn_DnnRoutineCB_LRNCpuNeon},
    {"madd", "cpu/neon", &fen_dnn_DnnRoutineCB_MaddCpuNeon},
    {"max_pool2", "cpu/neon", &fen_dnn_DnnRoutineCB_MaxPool2CpuNeon},
    {"mul", "cpu/neon", &fen_dnn_DnnRoutineCB_MulCpuNeon},
    {"pow", "cpu/1input_neon", &fen_dnn_DnnRoutineCB_Pow1InputCpuNeon},
    {"pow", "cpu/2inputs_neon", &fen_dnn_DnnRoutineCB_Pow2InputsCpuNeon},
    {"relu", "cpu:chf,chl/neon", &fen_dnn_DnnRoutineCB_ReluCpuNeon},
    {"sigmoid", "cpu:chf,chl/neon", &fen_dnn_DnnRoutineCB_SigmoidCpuNeon},
    {"tanh", "cpu/neon", &fen_dnn_DnnRoutineCB_TanhCpuNeon},
    {"wg2conv", "cpu/neon", &fen_dnn_DnnRoutineCB_Wg2convCpuNeon},
    {"wg2dec", "cpu/neon", &fen_dnn_DnnRoutineCB_Wg2decCpuNeon},
    {"wg2enc", "cpu/neon", &fen_dnn_DnnRoutineCB_Wg2encCpuNeon},
    // The 8-bit records, built with the quantised NEON routines.
    {"concat", "cpu:qint8/neon", &fen_dnn_DnnRoutineCB_ConcatCpuQint8Neon},
    {"add", "cpu:qint8/neon", &fen_dnn_DnnRoutineCB_AddCpuQint8Neon2},
    {"add", "cpu:qint8/neon_st", &fen_dnn_DnnRoutineCB_AddCpuQint8NeonST},
    {"conv2", "cpu:qint8:pc_sym,pc_asym,/woc32h_neon", &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon},
    {"conv2", "cpu:qint8:pt_sym,pt_asym/woc32h_neon", &fen_dnn_DnnRoutineCB_Conv2CpuQint8PTWoc32hNeon},
    {"conv2", "cpu:qint8:pc_sym,pc_asym,/m1x1ex_neon", &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCM1x1exNeon},
    {"depthwise_conv2", "cpu:qint8:pc_asym,/owc32_neon", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32Neon},
    {"depthwise_conv2", "cpu:qint8:pc_asym,/owc32_neon_st", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32NeonST},
    {"depthwise_conv2", "cpu:qint8:pt_asym/owc32_neon", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTOwc32Neon},
    {"madd", "cpu:qint8/neon", &fen_dnn_DnnRoutineCB_MaddCpuQint8Neon},
    {"max_pool2", "cpu:qint8/neon", &fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Neon},
};

}  // namespace

fen_dnn_Result fen_dnn_install_DnnNeon(fen_dnn_Env *env) {
  // A failed registration is logged by the registry and stops nothing.
  for (const NeonRow &row : kNeonRoutines) {
    if (row.cb) fen_dnn_Dnn_static_installRoutineCB(env, row.type, row.desc, row.cb);
  }
  return FEN_DNN_OK;
}
