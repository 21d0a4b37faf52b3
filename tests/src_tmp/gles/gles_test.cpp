// The EGL/GLES helper on the host's Mesa driver: context life cycle, the
// save / make-current / restore bracket around a host context, the entry
// table and the shader and program builders.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <android/log_test_hooks.h>

#include "gl_host.h"
#include "gles/fen_gles.h"

namespace {

class GlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fen_construct_Env(&env_, arena_.data(), (fen_Uint32)arena_.size()), FEN_OK);
    ASSERT_TRUE(host_.open());
    ASSERT_EQ(fen_construct_Gles(&gles_, &env_), FEN_OK);
    android_log_test::capture(true);
  }
  void TearDown() override {
    android_log_test::capture(false);
    EXPECT_EQ(fen_destruct_Gles(&gles_), FEN_OK);
    host_.close();
    EXPECT_EQ(fen_destruct_Env(&env_), FEN_OK);  // nothing left in the arena
  }
  // Log text since the last clear, all lines joined.
  static std::string logText() {
    std::string text;
    for (const auto &r : android_log_test::records()) text += r.text + "\n";
    return text;
  }
  // Programs that exist among the first names (the driver hands them out in order).
  static int countPrograms() {
    int n = 0;
    for (GLuint name = 1; name < 256; ++name) n += fen_Gles_api->glIsProgram(name) ? 1 : 0;
    return n;
  }

  std::vector<unsigned char> arena_ = std::vector<unsigned char>(1 << 16);
  fen_Env env_;
  fen_Gles gles_;
  GlHost host_;
};

TEST_F(GlesTest, InitPbufferSizesAndFailuresKeepTheHostBinding) {
  struct Case {
    fen_Int32 width, height;
    fen_Result result;
    bool surface;
    const char *diagnostic;
  };
  const Case cases[] = {
      {64, 16, FEN_OK, true, nullptr},
      {0, 0, FEN_OK, false, nullptr},
      {7, 0, FEN_OK, false, nullptr},
      {-1, 16, FEN_ERROR_PARAM, false, "`0 <= width' is false"},
      {16, -1, FEN_ERROR_PARAM, false, "`0 <= height' is false"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    android_log_test::clear();
    // Initialising an initialised helper recycles it first.
    EXPECT_EQ(fen_Gles_initPbuffer(&gles_, c.width, c.height, EGL_NO_CONTEXT), c.result);
    EXPECT_TRUE(host_.isCurrent());
    if (c.diagnostic != nullptr) {
      EXPECT_NE(logText().find(c.diagnostic), std::string::npos) << logText();
      EXPECT_EQ(gles_.priv, nullptr);
      EXPECT_EQ(fen_Gles_getContext(&gles_), EGL_NO_CONTEXT);
      continue;
    }
    ASSERT_NE(fen_Gles_getContext(&gles_), EGL_NO_CONTEXT);
    EXPECT_EQ(fen_Gles_saveCurrent(&gles_), FEN_OK);
    EXPECT_EQ(fen_Gles_makeCurrent(&gles_), FEN_OK);
    EXPECT_EQ(eglGetCurrentContext(), fen_Gles_getContext(&gles_));
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW) != EGL_NO_SURFACE, c.surface);
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ) != EGL_NO_SURFACE, c.surface);
    EXPECT_EQ(fen_Gles_restoreCurrent(&gles_), FEN_OK);
    EXPECT_TRUE(host_.isCurrent());
  }
  EXPECT_EQ(fen_Gles_initPbuffer(nullptr, 1, 1, EGL_NO_CONTEXT), FEN_ERROR_PARAM);

  // EGL refuses the context: the EGL error is reported, what was made is
  // released, and the host binding stays.
  gles_.client_version = 9;
  android_log_test::clear();
  EXPECT_EQ(fen_Gles_initPbuffer(&gles_, 64, 16, EGL_NO_CONTEXT), FEN_ERROR);
  EXPECT_NE(logText().find("failed (EGL ERROR 0x"), std::string::npos) << logText();
  EXPECT_NE(logText().find("initPbuffer(self, width, height, share_context)"), std::string::npos) << logText();
  EXPECT_EQ(gles_.priv, nullptr);
  EXPECT_TRUE(host_.isCurrent());
  gles_.client_version = 3;
}

TEST_F(GlesTest, BracketRestoresWhatWasCurrent) {
  ASSERT_EQ(fen_Gles_initPbuffer(&gles_, 64, 16, fen_Gles_getCurrentContext()), FEN_OK);
  // Without a save, restore does nothing.
  EXPECT_EQ(fen_Gles_restoreCurrent(&gles_), FEN_OK);
  EXPECT_TRUE(host_.isCurrent());

  // A thread with nothing current keeps nothing current.
  std::thread bare([this] {
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(fen_Gles_saveCurrent(&gles_), FEN_OK);
    EXPECT_EQ(fen_Gles_makeCurrent(&gles_), FEN_OK);
    EXPECT_EQ(eglGetCurrentContext(), fen_Gles_getContext(&gles_));
    EXPECT_EQ(fen_Gles_restoreCurrent(&gles_), FEN_OK);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
  });
  bare.join();

  // Objects are shared with the context that was current at init.
  GLuint texture = 0;
  ASSERT_EQ(fen_Gles_saveCurrent(&gles_), FEN_OK);
  ASSERT_EQ(fen_Gles_makeCurrent(&gles_), FEN_OK);
  fen_Gles_api->glGenTextures(1, &texture);
  fen_Gles_api->glBindTexture(GL_TEXTURE_2D, texture);
  fen_Gles_api->glBindTexture(GL_TEXTURE_2D, 0);
  ASSERT_EQ(fen_Gles_restoreCurrent(&gles_), FEN_OK);
  EXPECT_TRUE(fen_Gles_api->glIsTexture(texture));
  fen_Gles_api->glDeleteTextures(1, &texture);

  // Recycle closes an open bracket first, and leaves the shared display usable.
  ASSERT_EQ(fen_Gles_saveCurrent(&gles_), FEN_OK);
  ASSERT_EQ(fen_Gles_makeCurrent(&gles_), FEN_OK);
  EXPECT_EQ(fen_Gles_recycle(&gles_), FEN_OK);
  EXPECT_TRUE(host_.isCurrent());
  EXPECT_EQ(gles_.priv, nullptr);
  EXPECT_EQ(fen_Gles_recycle(&gles_), FEN_OK);
  eglMakeCurrent(host_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  EXPECT_TRUE(host_.makeCurrent());

  // Recycle of a helper left current without a bracket releases it.
  ASSERT_EQ(fen_Gles_initPbuffer(&gles_, 0, 0, EGL_NO_CONTEXT), FEN_OK);
  ASSERT_EQ(fen_Gles_makeCurrent(&gles_), FEN_OK);
  EXPECT_EQ(fen_Gles_recycle(&gles_), FEN_OK);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_TRUE(host_.makeCurrent());
}

TEST_F(GlesTest, MissingStateAndArena) {
  EXPECT_EQ(fen_Gles_saveCurrent(&gles_), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Gles_makeCurrent(&gles_), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Gles_restoreCurrent(&gles_), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Gles_saveCurrent(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Gles_makeCurrent(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Gles_restoreCurrent(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Gles_recycle(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Gles_getContext(nullptr), EGL_NO_CONTEXT);
  EXPECT_EQ(fen_Gles_recycle(&gles_), FEN_OK);

  gles_.client_version = 2;
  EXPECT_EQ(fen_Gles_resetParams(&gles_), FEN_OK);
  EXPECT_EQ(gles_.client_version, 3);

  // An arena without room for the tags around the private part.
  std::vector<unsigned char> small(fen_Gles_getBufferSize());
  fen_Env tight;
  ASSERT_EQ(fen_construct_Env(&tight, small.data(), (fen_Uint32)small.size()), FEN_OK);
  fen_Gles g;
  fen_construct_Gles(&g, &tight);
  EXPECT_EQ(fen_Gles_initPbuffer(&g, 1, 1, EGL_NO_CONTEXT), FEN_ERROR_MALLOC);
  EXPECT_TRUE(host_.isCurrent());
  // Exactly the suggested size is enough.
  std::vector<unsigned char> exact(fen_Gles_getBufferSize() + FEN_HEAP2_RANGE_OVERHEAD);
  ASSERT_EQ(fen_construct_Env(&tight, exact.data(), (fen_Uint32)exact.size()), FEN_OK);
  fen_construct_Gles(&g, &tight);
  EXPECT_EQ(fen_Gles_initPbuffer(&g, 1, 1, EGL_NO_CONTEXT), FEN_OK);
  EXPECT_EQ(fen_destruct_Gles(&g), FEN_OK);
  EXPECT_EQ(g.env, nullptr);
  EXPECT_EQ(fen_destruct_Env(&tight), FEN_OK);
}

TEST_F(GlesTest, EntryTableBindsEachSlotOnFirstCall) {
  EXPECT_EQ(sizeof(fen_GlesApi), 358 * sizeof(void *));
  // A function nothing else in this program calls: its slot still holds the stub.
  auto proc = reinterpret_cast<PFNGLSAMPLEMASKIPROC>(eglGetProcAddress("glSampleMaski"));
  ASSERT_NE(proc, nullptr);
  EXPECT_NE(fen_Gles_api->glSampleMaski, proc);
  fen_Gles_api->glSampleMaski(0, ~0u);
  EXPECT_EQ(fen_Gles_api->glSampleMaski, proc);
  EXPECT_EQ(fen_Gles_glCheckErrors(), FEN_OK);
  // A stub forwards results as well as arguments.
  EXPECT_NE(fen_Gles_api->glGetString(GL_VERSION), nullptr);
  EXPECT_EQ(fen_Gles_getProcAddress(nullptr), nullptr);
}

TEST_F(GlesTest, ErrorDrainReportsEachError) {
  fen_Gles_api->glBindBuffer(0x1234, 0);  // GL_INVALID_ENUM
  fen_Gles_api->glBindTexture(GL_TEXTURE_2D, 0);
  fen_Gles_api->glLineWidth(-1.0f);  // GL_INVALID_VALUE
  android_log_test::clear();
  EXPECT_EQ(fen_Gles_glCheckErrors(), FEN_ERROR);
  EXPECT_NE(logText().find("OpenGL ERROR: 0x0500"), std::string::npos) << logText();
  EXPECT_EQ(fen_Gles_glCheckErrors(), FEN_OK);
}

const char kVertex[] =
    "#version 300 es\n"
    "layout(location = 0) in vec2 a_Position;\n"
    "void main() { gl_Position = vec4(a_Position, 0.0, 1.0); }\n";
const char kFragment[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "out vec4 o_Color;\n"
    "void main() { o_Color = vec4(1.0); }\n";
const char kBrokenFragment[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "out vec4 o_Color;\n"
    "void main() { o_Color = undefined_name; }\n";
const char kCompute[] =
    "#version 310 es\n"
    "layout(local_size_x = 1) in;\n"
    "void main() {}\n";

TEST_F(GlesTest, ProgramBuildersAndTheirLogs) {
  // Split texts are concatenated in order.
  const char *vert[] = {"#version 300 es\n", kVertex + sizeof("#version 300 es\n") - 1, nullptr};
  const char *frag[] = {kFragment, nullptr};
  const char *broken[] = {kBrokenFragment, nullptr};
  const char *compute[] = {kCompute, nullptr};

  GLuint program = fen_Gles_glBuildProgram(vert, frag, &env_);
  ASSERT_NE(program, 0u);
  GLint status = 0, attached = 0;
  fen_Gles_api->glGetProgramiv(program, GL_LINK_STATUS, &status);
  fen_Gles_api->glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(status, GL_TRUE);
  EXPECT_EQ(attached, 2);
  fen_Gles_api->glDeleteProgram(program);

  program = fen_Gles_glCreateShaderProgram(GL_COMPUTE_SHADER, compute, &env_);
  EXPECT_NE(program, 0u);
  fen_Gles_api->glDeleteProgram(program);

  // A fragment stage that does not compile: line, type, driver log, nothing attached.
  program = fen_Gles_api->glCreateProgram();
  android_log_test::clear();
  EXPECT_EQ(fen_Gles_glAttachShader(program, GL_FRAGMENT_SHADER, broken, &env_), FEN_ERROR);
  std::string log = logText();
  EXPECT_NE(log.find("OpenGL ERROR compilation failed. (type = 0x8B30)"), std::string::npos) << log;
  EXPECT_NE(log.find("undefined_name"), std::string::npos) << log;
  fen_Gles_api->glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 0);

  // A vertex stage alone does not link.
  ASSERT_EQ(fen_Gles_glAttachShader(program, GL_VERTEX_SHADER, vert, &env_), FEN_OK);
  android_log_test::clear();
  EXPECT_EQ(fen_Gles_glLinkProgram(program, &env_), FEN_ERROR);
  EXPECT_NE(logText().find("OpenGL ERROR linkage failed."), std::string::npos) << logText();
  fen_Gles_api->glDeleteProgram(program);

  // A failed build leaves no program behind.
  int before = countPrograms();
  EXPECT_EQ(fen_Gles_glBuildProgram(vert, broken, &env_), 0u);
  EXPECT_EQ(countPrograms(), before);
  EXPECT_EQ(fen_Gles_glCheckErrors(), FEN_OK);

  EXPECT_EQ(fen_Gles_glAttachShader(0, GL_VERTEX_SHADER, nullptr, &env_), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Gles_glLinkProgram(0, nullptr), FEN_ERROR_PARAM);
  EXPECT_TRUE(host_.isCurrent());
}

}  // namespace
