// Address-sanitizer shadow of the DNN heap's arena.
//
// The arena is one block of the caller's memory, so the sanitizer alone sees
// every tensor, work buffer and routine object as one addressable area. In the
// sanitizer build the heap marks everything it has not handed out (block
// headers, free space, the rounding slack behind a payload) as unaddressable,
// so that a write past a tensor into its neighbour is reported where it
// happens. Without the sanitizer these are empty.
#pragma once

#include <stdint.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FEN_DNN_HEAP_SHADOW 1
#endif
#endif
#if !defined(FEN_DNN_HEAP_SHADOW) && defined(__SANITIZE_ADDRESS__)
#define FEN_DNN_HEAP_SHADOW 1
#endif

#ifdef FEN_DNN_HEAP_SHADOW
#include <sanitizer/asan_interface.h>
// Code that reads or writes the hidden bookkeeping words itself.
#define FEN_DNN_HEAP_UNCHECKED __attribute__((no_sanitize("address")))
#else
#define FEN_DNN_HEAP_UNCHECKED
#endif

// Marks n bytes from p as not handed out / handed out. n <= 0 does nothing.
inline void fen_dnn_heapHide(const void *p, int64_t n) {
#ifdef FEN_DNN_HEAP_SHADOW
  if (n > 0) __asan_poison_memory_region(p, (size_t)n);
#else
  (void)p;
  (void)n;
#endif
}

inline void fen_dnn_heapShow(const void *p, int64_t n) {
#ifdef FEN_DNN_HEAP_SHADOW
  if (n > 0) __asan_unpoison_memory_region(p, (size_t)n);
#else
  (void)p;
  (void)n;
#endif
}
