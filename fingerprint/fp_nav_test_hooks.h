// Test hooks of the navigation gestures.
#pragma once

#include <stdint.h>

namespace fp_nav_test {

// The clock of the recogniser (null: the wall clock).
void setClock(uint64_t (*now_ms)());
// A fresh recogniser: state, far-touch guard and pending click cleared,
// the click timer disarmed.
void reset();

}  // namespace fp_nav_test
