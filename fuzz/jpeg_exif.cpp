// Reads an arbitrary APP1 payload into the five IFDs (the first input byte
// picks where in the stream it lies and whether the rest follows an "Exif"
// TIFF header of either byte order or stands alone), then writes what was read in both byte
// orders and reads that back. Any result code is fine; a crash, an overrun,
// a thumbnail reported outside the payload or a block left in the arena is
// not.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fen_env.h"
#include "jpeg/fen_exif.h"
#include "jpeg/fen_stream_memory.h"

namespace {

struct Ifds {
  explicit Ifds(fen_Env *env) {
    for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) {
      fen_construct_Exif(&ifd[k], &env->heap);
      fen_Exif_init(&ifd[k], k, FEN_EXIF_IFD_CAPACITY);
      list[k] = &ifd[k];
    }
  }
  ~Ifds() {
    for (fen_Exif &i : ifd) fen_destruct_Exif(&i);
  }
  fen_Exif ifd[FEN_EXIF_IFD_COUNT];
  fen_Exif *list[FEN_EXIF_IFD_COUNT];
};

fen_Result readAt(fen_Env *env, Ifds *ifds, const uint8_t *data, size_t size, fen_Int32 at) {
  fen_IStreamMemory is;
  fen_construct_IStreamMemory(&is, env);
  fen_IStreamMemory_setMemory(&is, data, data + size);
  fen_IStreamMemory_seek(&is, at);
  fen_ExifThumbnailInfo thumb{};
  fen_Int32 big = 0;
  const fen_Int32 length = fen_Int32(size) - at;
  const fen_Result r = fen_Exif_read(ifds->list, &thumb, &big, &is.ops, length);
  if (thumb.kind != 0 && (thumb.position < at + 6 || int64_t{thumb.position} + thumb.length > int64_t(size))) abort();
  fen_destruct_IStreamMemory(&is);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65537) return 0;
  const fen_Int32 at = data[0] % 4;
  std::vector<uint8_t> input(size_t(at), 0xEE);
  if (data[0] & 4) {
    static const uint8_t kLittle[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    static const uint8_t kBig[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8};
    const uint8_t *head = data[0] & 8 ? kBig : kLittle;
    input.insert(input.end(), head, head + sizeof kLittle);
  }
  input.insert(input.end(), data + 1, data + size);
  static std::vector<unsigned char> arena(1 << 20);
  fen_Env env;
  if (fen_construct_Env(&env, arena.data(), fen_Uint32(arena.size())) != FEN_OK) abort();
  {
    Ifds ifds(&env);
    readAt(&env, &ifds, input.data(), input.size(), at);
    for (int be = 0; be < 2; ++be) {
      static std::vector<uint8_t> out(70000);
      fen_OStreamMemory os;
      fen_construct_OStreamMemory(&os, &env);
      fen_OStreamMemory_setMemory(&os, out.data(), out.data() + out.size());
      const fen_Result w = fen_ExifList_write(ifds.list, &os.ops, be);
      const fen_Int32 n = fen_OStreamMemory_tell(&os);
      fen_destruct_OStreamMemory(&os);
      if (w != FEN_OK) continue;
      // The length field covers what was written; the payload reads back.
      if (n < 4 || (fen_Int32(out[2]) << 8 | out[3]) + 2 != n) abort();
      Ifds again(&env);
      readAt(&env, &again, out.data(), size_t(n), 4);
    }
  }
  if (fen_destruct_Env(&env) != FEN_OK) abort();
  return 0;
}
