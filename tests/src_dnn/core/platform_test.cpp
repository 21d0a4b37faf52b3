// Platform callback tables, locks, threads, CPU sets and system services:
// AES against FIPS-197, a host table replacing the default, the recursive
// spin lock and mutex, conditions with time-outs, thread start and join,
// file information and directory listings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <cutils/properties_test_hooks.h>

#include "dnn_test_env.h"
#include "fen_dnn_crypto_stream.h"
#include "fen_dnn_env_internal.h"
#include "fen_dnn_platform.h"
#include "fen_dnn_thread.h"

namespace {

std::vector<uint8_t> hex(const char *text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) out.push_back((uint8_t)std::stoul(std::string(text + i, 2), nullptr, 16));
  return out;
}

std::string text(const fen_dnn_String &s) { return fen_dnn_String_getText(&s); }

// A scratch folder below the test's temporary directory.
std::string scratchDir(const char *name) {
  const char *base = getenv("TMPDIR");
  std::string dir = std::string(base && base[0] ? base : "/tmp") + "/dnn_platform_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

TEST(DnnPlatform, AesMatchesFips197AppendixC) {
  struct Case {
    int32_t code;
    const char *key;
    const char *cipher;
  } cases[] = {
      {0, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {1, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {2, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  DnnTestEnv t;
  fen_dnn_Aes aes;
  fen_dnn_construct_Aes(&aes, t.get());
  const std::vector<uint8_t> plain = hex("00112233445566778899aabbccddeeff");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(fen_dnn_Aes_setKey(&aes, hex(c.key).data(), c.code), FEN_DNN_OK);
    // Three blocks and a tail of 8 that stays untouched.
    std::vector<uint8_t> in, out(56, 0xEE);
    for (int b = 0; b < 3; ++b) in.insert(in.end(), plain.begin(), plain.end());
    in.resize(56, 0x11);
    ASSERT_EQ(aes.cb->encrypt[c.code](aes.obj, out.data(), in.data(), 56), FEN_DNN_OK);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16 * b, out.begin() + 16 * b + 16), hex(c.cipher));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 48, out.end()), std::vector<uint8_t>(8, 0xEE));
    // In place, back again.
    ASSERT_EQ(aes.cb->decrypt[c.code](aes.obj, out.data(), out.data(), 48), FEN_DNN_OK);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), plain);
  }
  EXPECT_EQ(fen_dnn_Aes_cleanup(&aes), FEN_DNN_OK);
}

// A host table registered before first use replaces the default.
int g_fake_creates = 0;
void *fakeCreate(fen_dnn_Env *env) {
  ++g_fake_creates;
  return fen_dnn_create_AesP(env);
}

TEST(DnnPlatform, HostTableReplacesTheDefault) {
  DnnTestEnv t;
  fen_dnn_CB_Aes *own = (fen_dnn_CB_Aes *)fen_dnn_Env_allocAndInsert(t.get(), "CB_Aes", sizeof(fen_dnn_CB_Aes), 1);
  ASSERT_NE(own, nullptr);
  own->create = fakeCreate;
  own->destroy = fen_dnn_destroy_AesP;
  own->setKey = fen_dnn_AesP_setKey;
  for (int i = 0; i < 3; ++i) own->encrypt[i] = fen_dnn_AesP_encrypt256;
  g_fake_creates = 0;
  fen_dnn_Aes aes;
  fen_dnn_construct_Aes(&aes, t.get());
  ASSERT_EQ(fen_dnn_Aes_init(&aes), FEN_DNN_OK);
  EXPECT_EQ(aes.cb, own);
  EXPECT_EQ(g_fake_creates, 1);
  EXPECT_EQ(fen_dnn_Aes_cleanup(&aes), FEN_DNN_OK);
  // The environment's own tables were installed by its construction.
  EXPECT_EQ(fen_dnn_Env_find(t.get(), "CB_Thread"), t.get()->thread_table);
  EXPECT_NE(fen_dnn_Env_find(t.get(), "CB_Mutex"), nullptr);
  EXPECT_NE(fen_dnn_Env_find(t.get(), "CB_Syscall"), nullptr);
  EXPECT_GE(t.get()->cpu_num, 1);
}

TEST(DnnPlatform, AffinityTextForms) {
  struct Case {
    const char *text;
    std::vector<int> cpus;
    int32_t bit_count;
    const char *back;
  } cases[] = {
      {"0x30", {4, 5}, 6, "0x30"},
      {"0X3", {0, 1}, 2, "0x3"},
      {"0b101", {0, 2}, 3, "0x5"},
      {"12", {2, 3}, 4, "0xc"},
      {"0x0", {}, 0, "0x0"},
      {"", {}, 0, "0x0"},
      {nullptr, {}, 0, "0x0"},
      {"0xg1", {0}, 1, "0x1"},
      {"256", {8}, 9, "0x100"},
      {"0x8000000000000000000000000000000000000000000000000000000000000000", {255}, 256, nullptr},
  };
  DnnTestEnv t;
  fen_dnn_String s;
  fen_dnn_construct_String(&s, t.get());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    fen_dnn_AffinityMask m;
    EXPECT_EQ(fen_dnn_AffinityMask_fromText(&m, c.text), FEN_DNN_OK);
    std::vector<int> cpus;
    for (int i = 0; i < 256; ++i) {
      if (m.bits[i / 8] & (1 << (i % 8))) cpus.push_back(i);
    }
    EXPECT_EQ(cpus, c.cpus);
    EXPECT_EQ(m.bit_count, c.bit_count);
    if (c.back) {
      fen_dnn_String_erase(&s, 0, fen_dnn_String_getLength(&s));
      EXPECT_EQ(fen_dnn_AffinityMask_appendToString(&m, &s), FEN_DNN_OK);
      EXPECT_EQ(text(s), c.back);
    }
  }
  // A large decimal: 2^64 + 1 sets CPUs 0 and 64.
  fen_dnn_AffinityMask m;
  fen_dnn_AffinityMask_fromText(&m, "18446744073709551617");
  EXPECT_EQ(m.bits[0], 1);
  EXPECT_EQ(m.bits[8], 1);
  EXPECT_EQ(m.bit_count, 65);
  EXPECT_EQ(fen_dnn_AffinityMask_setEnabled(&m, 255, 1), FEN_DNN_OK);
  EXPECT_EQ(m.bit_count, 256);
  EXPECT_EQ(fen_dnn_AffinityMask_setEnabled(&m, 256, 1), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_AffinityMask_setEnabled(&m, 255, 0), FEN_DNN_OK);
  EXPECT_EQ(m.bit_count, 65);
  fen_dnn_String_cleanup(&s);
}

TEST(DnnPlatform, SpinlockAndMutexAreRecursiveAndExclusive) {
  DnnTestEnv t;
  fen_dnn_Spinlock spin;
  fen_dnn_construct_Spinlock(&spin, t.get());
  fen_dnn_Mutex mutex;
  fen_dnn_construct_Mutex(&mutex, t.get());
  for (int i = 0; i < 3; ++i) {
    fen_dnn_Spinlock_lock(&spin);
    ASSERT_EQ(fen_dnn_Mutex_lock(&mutex), FEN_DNN_OK);
  }
  std::atomic<int> stage{0};
  std::thread other([&] {
    EXPECT_EQ(fen_dnn_Mutex_tryLock(&mutex), FEN_DNN_ERROR_STATE);
    stage = 1;
    fen_dnn_Spinlock_lock(&spin);
    EXPECT_GE(stage.load(), 2);  // only after the third unlock
    fen_dnn_Spinlock_unlock(&spin);
    EXPECT_EQ(fen_dnn_Mutex_lock(&mutex), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Mutex_unlock(&mutex), FEN_DNN_OK);
  });
  while (stage.load() < 1) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) {
    if (i == 2) stage = 2;
    fen_dnn_Spinlock_unlock(&spin);
    fen_dnn_Mutex_unlock(&mutex);
  }
  other.join();
  EXPECT_EQ(fen_dnn_Mutex_cleanup(&mutex), FEN_DNN_OK);
}

TEST(DnnPlatform, ConditionWaitReleasesARecursiveMutexCompletely) {
  DnnTestEnv t;
  fen_dnn_Mutex mutex;
  fen_dnn_Cond cond;
  fen_dnn_construct_Mutex(&mutex, t.get());
  fen_dnn_construct_Cond(&cond, t.get());
  fen_dnn_Mutex_lock(&mutex);
  // Nobody signals: a zero wait times out.
  EXPECT_EQ(fen_dnn_Cond_timedwait(&cond, &mutex, 0), 1u);
  fen_dnn_Mutex_lock(&mutex);
  bool woken = false;
  std::thread other([&] {
    fen_dnn_Mutex_lock(&mutex);  // possible only while the owner waits
    woken = true;
    fen_dnn_Cond_signal(&cond);
    fen_dnn_Mutex_unlock(&mutex);
  });
  while (!woken) EXPECT_EQ(fen_dnn_Cond_timedwait(&cond, &mutex, 5000000) & FEN_DNN_ERROR, 0u);
  EXPECT_EQ(mutex.count, 2);
  fen_dnn_Mutex_unlock(&mutex);
  fen_dnn_Mutex_unlock(&mutex);
  other.join();
  EXPECT_EQ(fen_dnn_Mutex_tryLock(&mutex), FEN_DNN_OK);
  fen_dnn_Mutex_unlock(&mutex);
  fen_dnn_Cond_cleanup(&cond);
  fen_dnn_Mutex_cleanup(&mutex);
}

void *addOne(void *p) {
  int *v = (int *)p;
  *v += 1;
  return v;
}

TEST(DnnPlatform, ThreadsStartJoinAndBind) {
  DnnTestEnv t;
  fen_dnn_Thread thread;
  fen_dnn_construct_Thread(&thread, t.get());
  EXPECT_EQ(fen_dnn_Thread_join(&thread, nullptr), FEN_DNN_OK);  // not started
  int value = 0;
  ASSERT_EQ(fen_dnn_Thread_start(&thread, addOne, &value), FEN_DNN_OK);
  // The kernel id is there as soon as start returns.
  fen_dnn_AffinityMask mask;
  EXPECT_EQ(thread.cb->getAffinityMask(thread.obj, &mask), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Thread_start(&thread, addOne, &value), FEN_DNN_OK);  // joins the first run
  void *exit_value = nullptr;
  EXPECT_EQ(fen_dnn_Thread_join(&thread, &exit_value), FEN_DNN_OK);
  EXPECT_EQ(exit_value, &value);
  EXPECT_EQ(value, 2);
  // A thread object without a started thread cannot be bound.
  EXPECT_EQ(thread.cb->setAffinityMask(thread.obj, &mask), FEN_DNN_ERROR_STATE);
  // The calling thread keeps its own set.
  fen_dnn_AffinityMask mine;
  EXPECT_EQ(thread.cb->getAffinityMask(nullptr, &mine), FEN_DNN_OK);
  EXPECT_GT(mine.bit_count, 0);
  EXPECT_EQ(thread.cb->setAffinityMask(nullptr, &mine), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Thread_cleanup(&thread), FEN_DNN_OK);
}

TEST(DnnPlatform, SystemServices) {
  DnnTestEnv t;
  fen_dnn_Syscall *sys = t.get()->syscall;
  ASSERT_NE(sys, nullptr);
  setenv("FEN_DNN_TEST_VARIABLE", "first", 1);
  const char *v = fen_dnn_Syscall_getEnviron(sys, "FEN_DNN_TEST_VARIABLE");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "first");
  // Asked once: a later change is not seen.
  setenv("FEN_DNN_TEST_VARIABLE", "second", 1);
  EXPECT_STREQ(fen_dnn_Syscall_getEnviron(sys, "FEN_DNN_TEST_VARIABLE"), "first");
  unsetenv("FEN_DNN_TEST_UNSET");
  EXPECT_EQ(fen_dnn_Syscall_getEnviron(sys, "FEN_DNN_TEST_UNSET"), nullptr);
  // The home directory comes from HOME and is created owner-only.
  std::string home = scratchDir("home") + "/h";
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(std::string(fen_dnn_Syscall_initInfo(sys, 1, sys->cb->getHome)), home);
  struct stat st;
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  rmdir(home.c_str());
  rmdir(home.substr(0, home.size() - 2).c_str());
  fen_dnn_String wd;
  fen_dnn_construct_String(&wd, t.get());
  EXPECT_EQ(fen_dnn_Syscall_getWorkDir(sys, &wd), FEN_DNN_OK);
  char cwd[4096];
  EXPECT_EQ(text(wd), std::string(getcwd(cwd, sizeof(cwd))));
  fen_dnn_String_cleanup(&wd);
  fen_dnn_LocalTime lt;
  EXPECT_EQ(sys->cb->toLocalTime(nullptr, &lt, 1000000000), FEN_DNN_OK);
  EXPECT_EQ(sys->cb->fromLocalTime(nullptr, &lt), 1000000000);
  int64_t usec = sys->cb->getUsec(nullptr);
  EXPECT_NEAR((double)usec / 1e6, (double)sys->cb->getUnixTime(nullptr), 2.0);
}

TEST(DnnPlatform, FileInformationAndListing) {
  DnnTestEnv t;
  fen_dnn_CB_Syscall *sys = (fen_dnn_CB_Syscall *)t.get()->syscall->cb;
  std::string dir = scratchDir("info");
  std::string file = dir + "/f", link_dir = dir + "/ld", dangling = dir + "/dl", empty = dir + "/e";
  FILE *f = fopen(file.c_str(), "wb");
  fwrite("0123456789", 1, 10, f);
  fclose(f);
  mkdir(empty.c_str(), 0700);
  ASSERT_EQ(symlink(empty.c_str(), link_dir.c_str()), 0);
  ASSERT_EQ(symlink((dir + "/missing").c_str(), dangling.c_str()), 0);
  struct Case {
    std::string path;
    uint32_t type;
  } cases[] = {{file, 1}, {empty, 2}, {link_dir, 6}, {dangling, 4}, {dir + "/missing", 0}};
  for (const Case &c : cases) {
    fen_dnn_FileInfo info;
    memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(sys->getFileInfo(nullptr, &info, c.path.c_str()), FEN_DNN_OK);
    EXPECT_EQ(info.type, c.type) << c.path;
    if (c.type == 0) EXPECT_EQ(info.modified_time, 0);
  }
  fen_dnn_FileInfo info;
  sys->getFileInfo(nullptr, &info, file.c_str());
  EXPECT_EQ(info.size, 10u);
  EXPECT_EQ(sys->setFileModifiedTime(nullptr, file.c_str(), 1234567), FEN_DNN_OK);
  sys->getFileInfo(nullptr, &info, file.c_str());
  EXPECT_EQ(info.modified_time, 1234567);
  EXPECT_EQ(info.accessed_time, 1234567);

  fen_dnn_CB_Dir *cb = (fen_dnn_CB_Dir *)fen_dnn_Env_installAndGetCB(t.get(), "CB_Dir", fen_dnn_installCB_Dir);
  void *d = cb->create(t.get());
  fen_dnn_String name;
  fen_dnn_construct_String(&name, t.get());
  ASSERT_EQ(cb->open(d, empty.c_str()), FEN_DNN_OK);
  EXPECT_EQ(cb->read(d, &name), 0u);
  EXPECT_EQ(cb->close(d), FEN_DNN_OK);
  EXPECT_EQ(cb->open(d, (dir + "/missing").c_str()), FEN_DNN_ERROR_IO);
  cb->destroy(t.get(), d);
  fen_dnn_String_cleanup(&name);

  fen_dnn_CB_IStreamFile *in =
      (fen_dnn_CB_IStreamFile *)fen_dnn_Env_installAndGetCB(t.get(), "CB_IStreamFile", fen_dnn_installCB_IStreamFile);
  void *fo = in->create(t.get());
  char buffer[16];
  ASSERT_EQ(in->open(fo, file.c_str()), FEN_DNN_OK);
  EXPECT_EQ(in->read(fo, buffer, 20, 4), 0);
  EXPECT_EQ(in->read(fo, buffer, 8, 4), 2);
  EXPECT_EQ(in->close(fo), FEN_DNN_OK);
  EXPECT_EQ(in->read(fo, buffer, 0, 4), 0);
  EXPECT_EQ(in->close(fo), FEN_DNN_OK);
  in->destroy(t.get(), fo);

  fen_dnn_CB_Dll *dll = (fen_dnn_CB_Dll *)fen_dnn_Env_installAndGetCB(t.get(), "CB_Dll", fen_dnn_installCB_Dll);
  void *lib = dll->create(t.get());
  EXPECT_STREQ(dll->getExt(), ".so");
  EXPECT_EQ(dll->open(lib, (dir + "/nothing.so").c_str()), FEN_DNN_ERROR_IO);
  EXPECT_TRUE(t.logged("nothing.so"));
  EXPECT_EQ(dll->find(lib, "anything"), nullptr);
  EXPECT_EQ(dll->destroy(t.get(), lib), FEN_DNN_OK);

  for (const std::string &p : {file, link_dir, dangling, empty, dir}) remove(p.c_str());
}

TEST(DnnPlatform, DeviceIdentityFromProperties) {
  DnnTestEnv t;
  fen_dnn_CB_Platform *cb =
      (fen_dnn_CB_Platform *)fen_dnn_Env_installAndGetCB(t.get(), "CB_Platform", fen_dnn_installCB_Platform);
  ASSERT_NE(cb, nullptr);
  void *p = cb->create(t.get());
  properties_test::reset();
  properties_test::seed("ro.product.manufacturer", "Fennic");
  properties_test::seed("ro.build.version.release", "14");
  properties_test::seed("ro.boot.serialno", "0123456789");
  fen_dnn_String s;
  fen_dnn_construct_String(&s, t.get());
  EXPECT_EQ(cb->getManufacturer(p, &s), FEN_DNN_OK);
  EXPECT_EQ(text(s), "Fennic");
  EXPECT_EQ(cb->getOsVersion(p, &s), FEN_DNN_OK);
  EXPECT_EQ(text(s), "Android 14");
  EXPECT_EQ(cb->getModel(p, &s), FEN_DNN_ERROR_PARAM);
  uint8_t serial[16];
  EXPECT_EQ(cb->getSerialNo(p, serial), FEN_DNN_OK);
  EXPECT_EQ(std::string((char *)serial, 16), std::string(6, '\0') + "0123456789");
  properties_test::seed("ro.serialno", "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(cb->getSerialNo(p, serial), FEN_DNN_OK);
  EXPECT_EQ(std::string((char *)serial, 16), "ABCDEFGHIJKLMNOP");
  properties_test::reset();
  fen_dnn_String_cleanup(&s);
  cb->destroy(t.get(), p);
}

}  // namespace
