// Cell kernels of RGB888 and BGR888: the three bytes of a pixel are three
// independent channels drawn with the standard semiplanar luma scheme (the
// formats share the kernels).
#include "renderer2/fen_renderer2_bilinear.h"

namespace fen_renderer2 {
namespace {

struct Rgb888 : NoChroma {
  using Luma = LumaLayout<3, 3, 0>;
  static constexpr bool kWrapLanes = false, kSignTest = true, kTrims = true;
  static constexpr int kReadBytes = 48;  // 16 pixels of three bytes
};

}  // namespace
}  // namespace fen_renderer2

using fen_renderer2::Set;
using Rgb888Format = fen_renderer2::Rgb888;

FEN_RENDERER2_DEFINE_SET_(Rgb888, Rgb888Format, Set::Standard)
