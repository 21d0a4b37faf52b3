// The one unit that turns a build's configuration header into the constants
// that shared modules read at run time.
#include <time.h>

#include "fen_build.h"
#include "fen_build_config.h"

extern "C" {
const fen_Int32 fen_build_checkReports = FEN_BUILD_CHECK_REPORTS;
const fen_Int32 fen_build_waitClock = FEN_BUILD_WAIT_CLOCK;
const char fen_build_name[] = FEN_BUILD_NAME;
}
