// The life cycle shared by the records whose operations sit in slots that an
// implementation fills (fen_Lock, fen_Condition): `env` first, a `_destroy`
// slot that is NULL while there is nothing to destroy. Internal.
#pragma once

#include <string.h>

#include "fen_types.h"

namespace fen_concurrent {

// Back to constructed: every field but env cleared.
template <typename Record>
void clearImplementation(Record *r) {
  auto *env = r->env;
  memset(r, 0, sizeof(*r));
  r->env = env;
}

// Destroys the implementation when there is one; a failure is returned and
// the record kept, otherwise the record is back to constructed.
template <typename Record>
fen_Result resetImplementation(Record *r) {
  if (r->_destroy != nullptr) {
    fen_Result ret = r->_destroy(r);
    if (ret != FEN_OK) return ret;
  }
  clearImplementation(r);
  return FEN_OK;
}

// Destroys the implementation (a failure is returned and the record kept),
// then clears the whole record.
template <typename Record>
fen_Result destructRecord(Record *r) {
  if (r->_destroy != nullptr) {
    fen_Result ret = r->_destroy(r);
    if (ret != FEN_OK) return ret;
  }
  memset(r, 0, sizeof(*r));
  return FEN_OK;
}

}  // namespace fen_concurrent
