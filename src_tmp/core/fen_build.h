// Run-time view of the build settings, for modules compiled once and shared
// by every build. Each build defines these in its own configuration unit.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Non-zero where failed checks report themselves through fen_eprintf
// (the stabiliser build); the other builds take the same exits silently.
extern const fen_Int32 fen_build_checkReports;

// Clock id on which timed waits compute their absolute deadline.
extern const fen_Int32 fen_build_waitClock;

// Name of the build ("rectiline", "mstab6", "zoomlane", "jio", "virore").
extern const char fen_build_name[];

FEN_EXTERN_C_END
