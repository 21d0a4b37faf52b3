// The GLES entry table and its binding stubs.
#include <EGL/egl.h>

#include <type_traits>

#include "fen_eprintf.h"
#include "gles/fen_gles.h"

namespace {

// A slot's first call: resolve the name, keep the address, forward. The
// store is one pointer-sized word; two threads binding at once store the
// same address.
template <typename Slot, typename Fn>
struct Stub;

template <typename Slot, typename R, typename... A>
struct Stub<Slot, R (*)(A...)> {
  static R call(A... args) {
    using Fn = R (*)(A...);
    Fn fn = reinterpret_cast<Fn>(fen_Gles_getProcAddress(Slot::kName));
    if (fn == nullptr) {
      fen_eprintf("%s: no GLES entry point\n", Slot::kName);
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    __atomic_store_n(&(fen_Gles_api->*Slot::kMember), fn, __ATOMIC_RELEASE);
    return fn(args...);
  }
};

#define FEN_GLES_FUNC(name, type)                          \
  struct Slot_##name {                                     \
    static constexpr const char *kName = #name;            \
    static constexpr type fen_GlesApi::*kMember = &fen_GlesApi::name; \
  };
#include "gles/fen_gles_api_list.h"
#undef FEN_GLES_FUNC

fen_GlesApi g_table = {
#define FEN_GLES_FUNC(name, type) &Stub<Slot_##name, type>::call,
#include "gles/fen_gles_api_list.h"
#undef FEN_GLES_FUNC
};

}  // namespace

extern "C" {

// In a section of its own: AddressSanitizer leaves such globals alone, so the
// sanitizer builds export no ODR indicator beside the table.
__attribute__((section(".data.rel.fen_gles_api"))) fen_GlesApi *fen_Gles_api = &g_table;

fen_GlesProc fen_Gles_getProcAddress(const char *name) {
  if (name == nullptr) return nullptr;
  return reinterpret_cast<fen_GlesProc>(eglGetProcAddress(name));
}

}  // extern "C"
