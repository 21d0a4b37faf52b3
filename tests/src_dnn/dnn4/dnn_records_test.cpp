// Quantisation ranges, profiles and binary libraries: each table written to
// its record file and read back (plain, enciphered, under a password), the
// stored bytes compared with files built box by box from the documented
// layout, and wrong-password, foreign, damaged, truncated and malformed
// files refused with FEN_DNN_ERROR_IO, the table left as it was.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "box_variants.h"
#include "fen_dnn_box.h"
#include "fen_dnn_dnn_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects what write puts into a byte-array stream.
Bytes capture(fen_dnn_Env *env, const std::function<fen_dnn_Result(fen_dnn_OStream *)> &write,
              fen_dnn_Result want = FEN_DNN_OK) {
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, env);
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, env);
  fen_dnn_OStreamByteArray_open(&out, &a);
  EXPECT_EQ(write(&out.base), want);
  fen_dnn_OStreamByteArray_close(&out);
  Bytes bytes(a.data, a.data + a.length);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&a);
  return bytes;
}

// Hands bytes to read as a byte-array stream.
fen_dnn_Result feed(fen_dnn_Env *env, Bytes bytes, const std::function<fen_dnn_Result(fen_dnn_IStream *)> &read) {
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, env);
  fen_dnn_ByteArray_borrow(&a, bytes.data(), (int64_t)bytes.size());
  fen_dnn_IStreamByteArray in;
  fen_dnn_construct_IStreamByteArray(&in, env);
  fen_dnn_IStreamByteArray_open(&in, &a);
  fen_dnn_Result r = read(&in.base);
  fen_dnn_IStreamByteArray_cleanup(&in);
  fen_dnn_ByteArray_cleanup(&a);
  return r;
}

int32_t length(const char *password) { return password ? (int32_t)strlen(password) : 0; }

// Little-endian fields, packed by hand as the format document lays them out.
struct Pack {
  Bytes b;
  Pack &le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back((uint8_t)(v >> (8 * i)));
    return *this;
  }
  Pack &text(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

void leaf(fen_dnn_BoxWriter *w, const char *tag, const Pack &p) {
  EXPECT_EQ(fen_dnn_BoxWriter_leaf(w, tag, p.b.data(), (int64_t)p.b.size()), FEN_DNN_OK);
}

// A plain file of root with the payload boxes payload writes.
using Payload = std::function<void(fen_dnn_BoxWriter *)>;
Bytes handFile(fen_dnn_Env *env, const char *root, const Payload &payload) {
  fen_dnn_BoxWriter w;
  fen_dnn_construct_BoxWriter(&w, env);
  EXPECT_EQ(fen_dnn_BoxWriter_begin(&w, root, 0), FEN_DNN_OK);
  payload(&w);
  Bytes file =
      capture(env, [&](fen_dnn_OStream *out) { return fen_dnn_BoxWriter_finish(&w, out, nullptr, 0, nullptr); });
  fen_dnn_BoxWriter_cleanup(&w);
  return file;
}

std::string bits(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  return std::to_string(u);
}

// One table under test behind one interface, so that every test walks the
// three formats from one list. dump() spells the records out in order.
struct Table {
  virtual ~Table() = default;
  virtual fen_dnn_Result read(fen_dnn_IStream *in, const char *password) = 0;
  virtual fen_dnn_Result write(fen_dnn_OStream *out, bool secret, const char *password) const = 0;
  // 0: the sample; 1: other, stale contents; 2: the one record of single().
  virtual void fill(int variant) = 0;
  virtual std::string dump() const = 0;
};

template <typename Set, typename Record>
struct Api {
  fen_dnn_Result (*construct)(Set *, fen_dnn_Env *);
  fen_dnn_Result (*cleanup)(Set *);
  fen_dnn_Result (*read)(Set *, fen_dnn_IStream *, const char *, int32_t);
  fen_dnn_Result (*write)(const Set *, fen_dnn_OStream *, fen_dnn_Bool, const char *, int32_t);
  void (*fill)(Set *, int);
  std::string (*spell)(const Record &);
};

template <typename Set, typename Record>
class TableOf : public Table {
 public:
  TableOf(const Api<Set, Record> &api, fen_dnn_Env *env) : api_(api) {
    EXPECT_EQ(api_.construct(&set_, env), FEN_DNN_OK);
  }
  ~TableOf() override { EXPECT_EQ(api_.cleanup(&set_), FEN_DNN_OK); }
  fen_dnn_Result read(fen_dnn_IStream *in, const char *password) override {
    return api_.read(&set_, in, password, length(password));
  }
  fen_dnn_Result write(fen_dnn_OStream *out, bool secret, const char *password) const override {
    return api_.write(&set_, out, secret, password, length(password));
  }
  void fill(int variant) override { api_.fill(&set_, variant); }
  std::string dump() const override {
    std::string s;
    for (int32_t i = 0; i < set_.records.length; ++i) s += api_.spell(*(const Record *)set_.records.items[i]) + "\n";
    return s;
  }
  Set set_;

 private:
  Api<Set, Record> api_;
};

Bytes code(int seed, size_t n) {
  Bytes b(n);
  uint32_t x = 2463534242u + (uint32_t)seed;
  for (auto &c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = (uint8_t)x;
  }
  return b;
}

const Api<fen_dnn_DnnRanges, fen_dnn_DnnRange> kRangesApi = {
    fen_dnn_construct_DnnRanges, fen_dnn_DnnRanges_cleanup, fen_dnn_DnnRanges_read, fen_dnn_DnnRanges_write,
    [](fen_dnn_DnnRanges *s, int v) {
      if (v == 2) {
        EXPECT_EQ(fen_dnn_DnnRanges_add(s, "net.conv1", 3, -1.0f, 1.0f), FEN_DNN_OK);
        return;
      }
      EXPECT_EQ(fen_dnn_DnnRanges_add(s, "net.conv1", 0, -1.5f - (float)v, 2.25f), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnRanges_add(s, "net.conv1", 1, -0.0f, 6.0f), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnRanges_add(s, v ? "stale" : "main.block3.relu_\xc3\xa4", 0, -3.4e38f, 1e-30f), FEN_DNN_OK);
      if (!v) EXPECT_EQ(fen_dnn_DnnRanges_add(s, "", -1, 0.0f, 0.0f), FEN_DNN_OK);
    },
    [](const fen_dnn_DnnRange &r) {
      return std::string(r.layer) + "/" + std::to_string(r.output) + " " + bits(r.minv) + " " + bits(r.maxv);
    },
};

const Api<fen_dnn_DnnProfile, fen_dnn_DnnProfileRecord> kProfileApi = {
    fen_dnn_construct_DnnProfile, fen_dnn_DnnProfile_cleanup, fen_dnn_DnnProfile_read, fen_dnn_DnnProfile_write,
    [](fen_dnn_DnnProfile *s, int v) {
      if (v == 2) {
        EXPECT_EQ(fen_dnn_DnnProfile_add(s, 5, 7, "net.conv1", "r"), FEN_DNN_OK);
        return;
      }
      EXPECT_EQ(fen_dnn_DnnProfile_add(s, 123456789012 + v, 9876543210, "net.conv1", "conv2 cpu float32"), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnProfile_add(s, -1, 0, v ? "stale" : "net.conv1", ""), FEN_DNN_OK);
      if (!v) EXPECT_EQ(fen_dnn_DnnProfile_add(s, 1, INT64_MAX, "", "y"), FEN_DNN_OK);
    },
    [](const fen_dnn_DnnProfileRecord &r) {
      return std::to_string(r.nanoseconds) + " " + std::to_string(r.ops) + " " + r.layer + " | " + r.routine;
    },
};

const Api<fen_dnn_DnnBinLibs, fen_dnn_DnnBinLib> kBinLibsApi = {
    fen_dnn_construct_DnnBinLibs, fen_dnn_DnnBinLibs_cleanup, fen_dnn_DnnBinLibs_read, fen_dnn_DnnBinLibs_write,
    [](fen_dnn_DnnBinLibs *s, int v) {
      const uint8_t two[] = {1, 2};
      if (v == 2) {
        EXPECT_EQ(fen_dnn_DnnBinLibs_add(s, "conv1_kernels", "aarch64", two, 2), FEN_DNN_OK);
        return;
      }
      Bytes big = code(v, 3000);
      EXPECT_EQ(fen_dnn_DnnBinLibs_add(s, "conv1_kernels", "aarch64", big.data(), (int64_t)big.size()), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnBinLibs_add(s, "conv1_kernels", v ? "stale" : "x86_64", two, 1), FEN_DNN_OK);
      if (!v) EXPECT_EQ(fen_dnn_DnnBinLibs_add(s, "empty", "aarch64", nullptr, 0), FEN_DNN_OK);
    },
    [](const fen_dnn_DnnBinLib &l) {
      return std::string(l.name) + "/" + l.arch + " " + std::to_string(l.code_size) + ":" +
             std::string((const char *)l.code, (size_t)l.code_size);
    },
};

struct Subject {
  const char *root;
  std::function<std::unique_ptr<Table>(fen_dnn_Env *)> make;
  Payload single;  // the record of fill(2), packed by hand
};

const Subject kSubjects[] = {
    {"ranges", [](fen_dnn_Env *e) { return std::unique_ptr<Table>(new TableOf(kRangesApi, e)); },
     [](fen_dnn_BoxWriter *w) {
       leaf(w, "range", Pack().le(3, 4).le(0xBF800000u, 4).le(0x3F800000u, 4).text("net.conv1"));
     }},
    {"profile", [](fen_dnn_Env *e) { return std::unique_ptr<Table>(new TableOf(kProfileApi, e)); },
     [](fen_dnn_BoxWriter *w) { leaf(w, "record", Pack().le(5, 8).le(7, 8).le(9, 4).text("net.conv1").text("r")); }},
    {"binlib", [](fen_dnn_Env *e) { return std::unique_ptr<Table>(new TableOf(kBinLibsApi, e)); },
     [](fen_dnn_BoxWriter *w) {
       fen_dnn_BoxWriter_open(w, "library");
       fen_dnn_BoxWriter_text(w, "name", "conv1_kernels");
       fen_dnn_BoxWriter_text(w, "arch", "aarch64");
       leaf(w, "code", Pack().le(0x0201, 2));
       fen_dnn_BoxWriter_close(w);
     }},
};


Bytes written(fen_dnn_Env *env, const Table &t, bool secret, const char *password) {
  return capture(env, [&](fen_dnn_OStream *out) { return t.write(out, secret, password); });
}

// A table of subject's format holding fill(variant).
std::unique_ptr<Table> filled(fen_dnn_Env *env, const Subject &subject, int variant) {
  std::unique_ptr<Table> t = subject.make(env);
  t->fill(variant);
  return t;
}

fen_dnn_Result readInto(fen_dnn_Env *env, Table &t, const Bytes &file, const char *password) {
  return feed(env, file, [&](fen_dnn_IStream *in) { return t.read(in, password); });
}

// Calls check with every format's sample table, written in every variant.
using SampleCheck = std::function<void(const Subject &, const BoxVariant &, const Table &, const Bytes &)>;
void forEachSampleFile(fen_dnn_Env *env, const SampleCheck &check) {
  for (const Subject &s : kSubjects) {
    for (const BoxVariant &v : kBoxVariants) {
      SCOPED_TRACE(std::string(s.root) + ", " + v.label);
      auto source = filled(env, s, 0);
      check(s, v, *source, written(env, *source, v.secret, v.password));
    }
  }
}

TEST(DnnRecords, EveryFormatRoundTripsPlainSecretAndUnderAPassword) {
  DnnTestEnv t;
  forEachSampleFile(t.get(), [&](const Subject &s, const BoxVariant &v, const Table &source, const Bytes &file) {
    // The read replaces what the table held.
    auto target = filled(t.get(), s, 1);
    ASSERT_EQ(readInto(t.get(), *target, file, v.password), FEN_DNN_OK);
    EXPECT_EQ(target->dump(), source.dump());
    // Nothing of an enciphered payload shows; every secret file has its own nonce.
    EXPECT_EQ(std::string(file.begin(), file.end()).find("conv1") == std::string::npos, v.secret);
    if (v.secret) EXPECT_NE(written(t.get(), source, v.secret, v.password), file);
    // An empty table makes a file that empties a table.
    Bytes empty = written(t.get(), *s.make(t.get()), v.secret, v.password);
    ASSERT_EQ(readInto(t.get(), *target, empty, v.password), FEN_DNN_OK);
    EXPECT_EQ(target->dump(), "");
  });
}

TEST(DnnRecords, StoredBytesFollowTheDocumentedLayout) {
  DnnTestEnv t;
  for (const Subject &s : kSubjects) {
    SCOPED_TRACE(s.root);
    EXPECT_EQ(written(t.get(), *filled(t.get(), s, 2), false, nullptr), handFile(t.get(), s.root, s.single));
  }
}

TEST(DnnRecords, WrongOrMissingPasswordsAndForeignFilesLeaveTheTableUnchanged) {
  DnnTestEnv t;
  for (size_t i = 0; i < std::size(kSubjects); ++i) {
    const Subject &s = kSubjects[i];
    SCOPED_TRACE(s.root);
    auto source = filled(t.get(), s, 0);
    Bytes locked = written(t.get(), *source, true, "pw");
    auto other = filled(t.get(), kSubjects[(i + 1) % std::size(kSubjects)], 0);
    auto target = filled(t.get(), s, 1);
    std::string before = target->dump();
    const struct {
      const char *label;
      Bytes file;
      const char *password;
    } cases[] = {
        {"wrong password", locked, "pW"},
        {"missing password", locked, nullptr},
        {"empty password", locked, ""},
        {"a file of another format", written(t.get(), *other, false, nullptr), nullptr},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(readInto(t.get(), *target, c.file, c.password), FEN_DNN_ERROR_IO);
      EXPECT_EQ(target->dump(), before);
    }
  }
}

TEST(DnnRecords, DamagedAndTruncatedFilesAreRefused) {
  DnnTestEnv t;
  forEachSampleFile(t.get(), [&](const Subject &s, const BoxVariant &v, const Table &, const Bytes &file) {
    auto target = filled(t.get(), s, 1);
    std::string before = target->dump();
    size_t n = file.size();
    // Headers, the first record, the middle, the checksum (not its box's
    // reserved word, which is ignored by design).
    for (size_t at : {size_t{0}, size_t{9}, size_t{30}, size_t{60}, n / 3, n / 2, n - 40, n - 8, n - 1}) {
      Bytes bad = file;
      bad[at] ^= (uint8_t)(1u << (at % 8));
      EXPECT_EQ(readInto(t.get(), *target, bad, v.password), FEN_DNN_ERROR_IO) << "flip at " << at;
      Bytes cut(file.begin(), file.begin() + (long)at);
      EXPECT_EQ(readInto(t.get(), *target, cut, v.password), FEN_DNN_ERROR_IO) << "cut at " << at;
    }
    EXPECT_EQ(target->dump(), before);
  });
}

TEST(DnnRecords, MalformedRecordsAreRefusedAndUnknownBoxesSkipped) {
  DnnTestEnv t;
  const Pack numbers = Pack().le(3, 4).le(0xBF800000u, 4).le(0x3F800000u, 4);
  const Pack times = Pack().le(5, 8).le(7, 8);
  auto library = [](std::function<void(fen_dnn_BoxWriter *)> inside) {
    return [inside](fen_dnn_BoxWriter *w) {
      fen_dnn_BoxWriter_open(w, "library");
      inside(w);
      fen_dnn_BoxWriter_close(w);
    };
  };
  auto nameAndArch = [](fen_dnn_BoxWriter *w) {
    fen_dnn_BoxWriter_text(w, "name", "conv1_kernels");
    fen_dnn_BoxWriter_text(w, "arch", "aarch64");
  };
  auto unknown = [](fen_dnn_BoxWriter *w) {
    fen_dnn_BoxWriter_text(w, "future", "x");
    fen_dnn_BoxWriter_open(w, "later");
    fen_dnn_BoxWriter_text(w, "range", "inside another box");
    fen_dnn_BoxWriter_close(w);
  };
  struct Case {
    const char *label;
    int subject;  // index in kSubjects
    Payload payload;
    fen_dnn_Result want;  // FEN_DNN_OK: the table then holds the record of fill(2)
  };
  const Case cases[] = {
      {"range shorter than its numbers", 0, [](fen_dnn_BoxWriter *w) { leaf(w, "range", Pack().le(3, 4).le(0, 7)); },
       FEN_DNN_ERROR_IO},
      {"range name with a zero byte", 0,
       [&](fen_dnn_BoxWriter *w) { leaf(w, "range", Pack(numbers).text(std::string("net\0x", 5))); },
       FEN_DNN_ERROR_IO},
      {"range as a container", 0,
       [](fen_dnn_BoxWriter *w) {
         fen_dnn_BoxWriter_open(w, "range");
         fen_dnn_BoxWriter_text(w, "name", "net.conv1");
         fen_dnn_BoxWriter_close(w);
       },
       FEN_DNN_ERROR_IO},
      {"record shorter than its numbers", 1,
       [](fen_dnn_BoxWriter *w) { leaf(w, "record", Pack().le(5, 8).le(7, 8).le(0, 3)); }, FEN_DNN_ERROR_IO},
      {"record name running past the leaf", 1,
       [&](fen_dnn_BoxWriter *w) { leaf(w, "record", Pack(times).le(11, 4).text("net.conv1r")); }, FEN_DNN_ERROR_IO},
      {"record name of absurd length", 1,
       [&](fen_dnn_BoxWriter *w) { leaf(w, "record", Pack(times).le(0xFFFFFFFFu, 4).text("net.conv1r")); },
       FEN_DNN_ERROR_IO},
      {"record routine with a zero byte", 1,
       [&](fen_dnn_BoxWriter *w) { leaf(w, "record", Pack(times).le(9, 4).text(std::string("net.conv1r\0", 11))); },
       FEN_DNN_ERROR_IO},
      {"library without arch", 2,
       library([](fen_dnn_BoxWriter *w) {
         fen_dnn_BoxWriter_text(w, "name", "conv1_kernels");
         fen_dnn_BoxWriter_leaf(w, "code", "\1\2", 2);
       }),
       FEN_DNN_ERROR_IO},
      {"library with two names", 2,
       library([&](fen_dnn_BoxWriter *w) {
         nameAndArch(w);
         fen_dnn_BoxWriter_text(w, "name", "again");
         fen_dnn_BoxWriter_leaf(w, "code", "\1\2", 2);
       }),
       FEN_DNN_ERROR_IO},
      {"library code as a container", 2,
       library([&](fen_dnn_BoxWriter *w) {
         nameAndArch(w);
         fen_dnn_BoxWriter_open(w, "code");
         fen_dnn_BoxWriter_close(w);
       }),
       FEN_DNN_ERROR_IO},
      {"unknown boxes around a range", 0, [&](fen_dnn_BoxWriter *w) {
         unknown(w);
         kSubjects[0].single(w);
         unknown(w);
       },
       FEN_DNN_OK},
      {"unknown boxes around a profile record", 1, [&](fen_dnn_BoxWriter *w) {
         unknown(w);
         kSubjects[1].single(w);
       },
       FEN_DNN_OK},
      {"unknown boxes inside a library, fields in another order", 2,
       library([&](fen_dnn_BoxWriter *w) {
         fen_dnn_BoxWriter_leaf(w, "code", "\1\2", 2);
         unknown(w);
         nameAndArch(w);
       }),
       FEN_DNN_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const Subject &s = kSubjects[c.subject];
    auto target = filled(t.get(), s, 1);
    auto expected = filled(t.get(), s, c.want == FEN_DNN_OK ? 2 : 1);
    EXPECT_EQ(readInto(t.get(), *target, handFile(t.get(), s.root, c.payload), nullptr), c.want);
    EXPECT_EQ(target->dump(), expected->dump());
  }
}

TEST(DnnRecords, FindMisuseAndAnExhaustedHeap) {
  DnnTestEnv t;
  TableOf ranges(kRangesApi, t.get());
  ranges.fill(0);
  const fen_dnn_DnnRange *r = fen_dnn_DnnRanges_find(&ranges.set_, "net.conv1", 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->maxv, 6.0f);
  EXPECT_EQ(fen_dnn_DnnRanges_find(&ranges.set_, "net.conv1", 2), nullptr);
  EXPECT_EQ(fen_dnn_DnnRanges_find(&ranges.set_, "net.conv", 1), nullptr);
  EXPECT_EQ(fen_dnn_DnnRanges_find(&ranges.set_, nullptr, 1), nullptr);
  TableOf libs(kBinLibsApi, t.get());
  libs.fill(0);
  const fen_dnn_DnnBinLib *l = fen_dnn_DnnBinLibs_find(&libs.set_, "conv1_kernels", "x86_64");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->code_size, 1);
  EXPECT_EQ(fen_dnn_DnnBinLibs_find(&libs.set_, "conv1_kernels", "arm"), nullptr);
  TableOf profile(kProfileApi, t.get());

  Bytes file = written(t.get(), ranges, false, nullptr);
  auto readWith = [&](fen_dnn_DnnRanges *set, bool stream, const char *password, int32_t n) {
    return feed(t.get(), file,
                [&](fen_dnn_IStream *in) { return fen_dnn_DnnRanges_read(set, stream ? in : nullptr, password, n); });
  };
  auto writeWith = [&](fen_dnn_DnnRanges *set, bool stream, fen_dnn_Bool secret, const char *password, int32_t n) {
    fen_dnn_Result r = FEN_DNN_OK;
    Bytes out = capture(
        t.get(),
        [&](fen_dnn_OStream *o) { return r = fen_dnn_DnnRanges_write(set, stream ? o : nullptr, secret, password, n); },
        FEN_DNN_ERROR_PARAM);
    EXPECT_TRUE(out.empty());
    return r;
  };
  const struct {
    const char *label;
    fen_dnn_Result got;
  } misuse[] = {
      {"add without a layer", fen_dnn_DnnRanges_add(&ranges.set_, nullptr, 0, 0, 0)},
      {"add to no table", fen_dnn_DnnRanges_add(nullptr, "x", 0, 0, 0)},
      {"profile without a routine", fen_dnn_DnnProfile_add(&profile.set_, 0, 0, "x", nullptr)},
      {"library of negative size", fen_dnn_DnnBinLibs_add(&libs.set_, "x", "y", "z", -1)},
      {"library without its code", fen_dnn_DnnBinLibs_add(&libs.set_, "x", "y", nullptr, 4)},
      {"read into no table", readWith(nullptr, true, nullptr, 0)},
      {"read from no stream", readWith(&ranges.set_, false, nullptr, 0)},
      {"negative password length", readWith(&ranges.set_, true, "pw", -1)},
      {"password length without password", readWith(&ranges.set_, true, nullptr, 2)},
      {"write no table", writeWith(nullptr, true, 0, nullptr, 0)},
      {"write to no stream", writeWith(&ranges.set_, false, 0, nullptr, 0)},
      {"password on a plain file", writeWith(&ranges.set_, true, 0, "pw", 2)},
  };
  for (const auto &m : misuse) EXPECT_EQ(m.got, FEN_DNN_ERROR_PARAM) << m.label;
  EXPECT_EQ(ranges.dump().find("x/"), std::string::npos);
  EXPECT_EQ(libs.dump().find("x/y"), std::string::npos);
  EXPECT_EQ(profile.dump(), "");

  // A library larger than a small heap: add and read fail cleanly, the
  // tables keep what they held, and nothing stays allocated.
  Bytes big = code(9, 300000);
  DnnTestEnv large(4 << 20);
  TableOf source(kBinLibsApi, large.get());
  ASSERT_EQ(fen_dnn_DnnBinLibs_add(&source.set_, "big", "aarch64", big.data(), (int64_t)big.size()), FEN_DNN_OK);
  Bytes bigFile = written(large.get(), source, true, nullptr);
  DnnTestEnv small(256 * 1024);
  TableOf target(kBinLibsApi, small.get());
  target.fill(1);
  std::string before = target.dump();
  EXPECT_EQ(fen_dnn_DnnBinLibs_add(&target.set_, "big", "aarch64", big.data(), (int64_t)big.size()),
            FEN_DNN_ERROR_MALLOC);
  EXPECT_EQ(readInto(small.get(), target, bigFile, nullptr), FEN_DNN_ERROR_MALLOC);
  EXPECT_EQ(target.dump(), before);
}

}  // namespace
