// End-to-end example: loads the imaging libraries as a camera host would and
// reports what they offer. Usage: fennic_example [output folder]
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

struct Heap2View {
  uint32_t lock;
  void *beg, *end, *next, *prev;
  uint32_t used_size, max_used_size;
};

int reportArena(void *lib, const char *prefix) {
  std::string p(prefix);
  using Construct = uint32_t (*)(void *, void *, uint32_t);
  using Malloc = void *(*)(void *, uint32_t);
  using Free = uint32_t (*)(void *, void *);
  using Size = uint32_t (*)(void *);
  auto construct = reinterpret_cast<Construct>(dlsym(lib, (p + "construct_Heap2").c_str()));
  auto mallocFn = reinterpret_cast<Malloc>(dlsym(lib, (p + "Heap2_malloc").c_str()));
  auto freeFn = reinterpret_cast<Free>(dlsym(lib, (p + "Heap2_free").c_str()));
  auto freeSize = reinterpret_cast<Size>(dlsym(lib, (p + "Heap2_getFreeSize").c_str()));
  auto maxUsed = reinterpret_cast<Size>(dlsym(lib, (p + "Heap2_getMaxUsedSize").c_str()));
  if (!construct || !mallocFn || !freeFn || !freeSize || !maxUsed) {
    printf("  %sHeap2 functions missing\n", prefix);
    return 1;
  }
  alignas(16) static unsigned char work[1 << 16];
  alignas(16) unsigned char heap[64];
  construct(heap, work, sizeof work);
  printf("  work buffer %zu bytes: largest allocation %u\n", sizeof work, freeSize(heap));
  std::vector<void *> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(mallocFn(heap, 1000));
  for (void *b : blocks) freeFn(heap, b);
  printf("  ten 1000-byte blocks: high-water mark %u bytes\n", maxUsed(heap));
  return 0;
}

// The sizes a host asks before it allocates frame buffers, through the
// library's exported size queries (absent in libraries that export none).
int reportImageSizes(void *lib) {
  using Size = int32_t (*)(int32_t, int32_t, const char *);
  auto size = reinterpret_cast<Size>(dlsym(lib, "fennic_getImageSize"));
  auto sizeUV = reinterpret_cast<Size>(dlsym(lib, "fennic_getImageSizeUV"));
  auto pitchedUV = reinterpret_cast<Size>(dlsym(lib, "fennic_getImageSizeUVWithPitch"));
  if (size == nullptr) {
    printf("  exports no image-size queries\n");
    return 0;
  }
  if (sizeUV == nullptr) {
    printf("  fennic_getImageSizeUV missing\n");
    return 1;
  }
  const struct {
    int32_t w, h;
    const char *format;
  } frames[] = {{1920, 1080, "YUV420_SEMIPLANAR"}, {1921, 1081, "NV21"}, {640, 480, "RGB888"},
                {4000, 3000, "YUV422_YUYV"},       {64, 64, "YUV16B420_SEMIPLANAR"}};
  for (const auto &f : frames) {
    const int32_t bytes = size(f.w, f.h, f.format);
    if (bytes == 0)
      printf("  %s: not a format of this library\n", f.format);
    else
      printf("  %dx%d %s: %d bytes (UV plane %d)\n", f.w, f.h, f.format, bytes, sizeUV(f.w, f.h, f.format));
  }
  if (pitchedUV != nullptr)
    printf("  UV plane of 1080 rows at pitch 2048: %d bytes\n", pitchedUV(2048, 1080, "YUV420_SEMIPLANAR"));
  else
    printf("  exports no pitched size queries\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  struct Lib {
    const char *file, *prefix;
  } libs[] = {{"libfennic_rectiline.so", "fen_"},
              {"libfennic_movie_stabilizer6.so", "fen_mstab6_"},
              {"libfennic_zoomlane.so", "fen_"},
              {"libfennic_virore.so", "fen_"}};
  int failures = 0;
  for (const Lib &l : libs) {
    std::string path = std::string(FEN_LIBRARY_DIR) + "/" + l.file;
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    printf("%s\n", l.file);
    if (h == nullptr) {
      printf("  cannot load: %s\n", dlerror());
      ++failures;
      continue;
    }
    failures += reportArena(h, l.prefix);
    failures += reportImageSizes(h);
    dlclose(h);
  }
  (void)argc;
  (void)argv;
  return failures == 0 ? 0 : 1;
}
