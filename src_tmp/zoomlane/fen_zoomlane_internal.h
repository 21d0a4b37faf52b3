// Helpers shared by the engine's sources.
#pragma once

#include "core/fen_wrap.h"
#include "zoomlane/fen_zoomlane.h"

namespace fen_zoomlane {

// Waits for the alignment tasks of the last round (none queued: FEN_OK).
fen_Result waitForTasks(fen_Zoomlane *self);
// The first-sample check of the sensor and frame calls: hands every lens's
// detector lens 0's gyroscope offset once all offsets are set.
fen_Result checkFirstSample(fen_Zoomlane *self);
// The zoom by s about the image centre.
void zoomAbout(fen_Mvec8Real *m, double s, fen_Int32 width, fen_Int32 height);
bool isFrameImage(const fen_Zoomlane *self, const fen_Image *img);
// Whether the planes of nd images written at once share no byte with each
// other nor with a plane of the ns images read meanwhile (UINT8 and the
// semiplanar 4:2:0 formats; planes of other formats and empty images are
// not compared).
bool writesApart(fen_Image *const *dst, int nd, const fen_Image *const *src, int ns);
// Length of a lens's angle-of-view segment after its distortion correction.
fen_Result segmentLength(fen_Zoomlane_Lens *lens, double *p_len);

// Where a grid's cells take their sources in an input of w x h. kWhole:
// every cell has its four corners inside [0, w] x [0, h], so the renderer
// with its boundary check clear draws them all. kNone: no cell can be drawn
// at all, neither so nor trimmed, which needs a corner inside
// [0, w - 2] x [0, h - 2] and all four within 2^24 px (a point that is not
// finite counts as one far outside). kPartly: anything between.
enum class Coverage { kWhole, kPartly, kNone };
Coverage coverageOf(const fen_Renderer2_Grid &g, fen_Int32 w, fen_Int32 h);

// Whether drawPartlyCovered serves an output of this format: UINT8 and the
// semiplanar 4:2:0 formats.
bool drawsPartly(fen_Int32 format);

// The partly covered cells of grid, after the plain render into an output
// cleared to black: the renderer draws them once more with its boundary
// check set, which trims them to [0, w - 2] x [0, h - 2], and then every
// pixel of theirs still black whose source lies inside [0, w - 1] x
// [0, h - 1] takes the bilinear sample of luma there and its 2 x 2 block
// the chroma pair nearest the block's centre. Cells touching a point 2^24
// px or more away (or not finite) stay black. The renderer's flag is set
// and restored: no other thread may draw with r meanwhile. Cells wholly
// inside are not touched. FEN_ERROR_UNSUPPORTED (nothing drawn) for another
// output format; the render checks; the codes of the pool ORed.
fen_Result drawPartlyCovered(fen_Renderer2 *r, fen_Image *out, const fen_Image *src, const fen_Renderer2_Params *grid);

// Draws src through grid (of coverage c) into out so that every output
// byte is written: unless c is kWhole, out is first cleared by `black`
// (FEN_ERROR_UNSUPPORTED before that for a format drawPartlyCovered does
// not serve), then the renderer draws every cell wholly inside the source
// (its boundary check clear, the bytes it always gave), and
// drawPartlyCovered the others. kNone only clears. The codes of the clear,
// the renders and the pool are ORed.
fen_Result renderCovered(fen_Renderer2 *r, fen_Image *out, const fen_Image *src, const fen_Renderer2_Params *grid,
                         Coverage c, fen_Result (*black)(fen_Image *));

}  // namespace fen_zoomlane
