// The EGL-image entry points as the platform exports them.
//
// Android's EGL makes images from native buffers (EGL_NATIVE_BUFFER_ANDROID)
// and exports eglCreateImageKHR, eglDestroyImageKHR and the two OES image
// target functions as symbols. Mesa does neither: here those symbols are
// defined, a stand-in native buffer becomes an image of its GL texture, and
// everything else is forwarded to the driver's functions looked up with
// eglGetProcAddress.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <mutex>
#include <set>

#include "gl_world.h"
#include "graphic_buffer_internal.h"

namespace {

template <typename Fn>
Fn driver(const char *name) {
  return reinterpret_cast<Fn>(eglGetProcAddress(name));
}

std::mutex g_images_lock;
std::set<EGLImageKHR> g_images;  // images made from stand-in buffers

}  // namespace

extern "C" {

__attribute__((visibility("default"))) EGLImageKHR eglCreateImageKHR(EGLDisplay dpy, EGLContext ctx, EGLenum target,
                                                                     EGLClientBuffer buffer,
                                                                     const EGLint *attrib_list) {
  static const auto create = driver<PFNEGLCREATEIMAGEKHRPROC>("eglCreateImageKHR");
  GLuint texture = 0;
  if (target == EGL_NATIVE_BUFFER_ANDROID && ctx == EGL_NO_CONTEXT &&
      dpy == graphic_buffer_standin::display() && graphic_buffer_standin::textureOf(buffer, &texture)) {
    const EGLint attribs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
    EGLImageKHR image = create(dpy, graphic_buffer_standin::context(), EGL_GL_TEXTURE_2D_KHR,
                               reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture)), attribs);
    if (image != EGL_NO_IMAGE_KHR) {
      std::lock_guard<std::mutex> guard(g_images_lock);
      g_images.insert(image);
      graphic_buffer_standin::countImageCreated();
    }
    return image;
  }
  // Anything else, a foreign native buffer included, is the driver's to
  // accept or refuse (its refusal sets the EGL error).
  return create(dpy, ctx, target, buffer, attrib_list);
}

__attribute__((visibility("default"))) EGLBoolean eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image) {
  static const auto destroy = driver<PFNEGLDESTROYIMAGEKHRPROC>("eglDestroyImageKHR");
  EGLBoolean ok = destroy(dpy, image);
  if (ok) {
    std::lock_guard<std::mutex> guard(g_images_lock);
    if (g_images.erase(image) != 0) graphic_buffer_standin::countImageDestroyed();
  }
  return ok;
}

__attribute__((visibility("default"))) void glEGLImageTargetTexture2DOES(GLenum target, GLeglImageOES image) {
  static const auto fn = driver<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>("glEGLImageTargetTexture2DOES");
  fn(target, image);
}

__attribute__((visibility("default"))) void glEGLImageTargetRenderbufferStorageOES(GLenum target,
                                                                                  GLeglImageOES image) {
  static const auto fn = driver<PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC>(
      "glEGLImageTargetRenderbufferStorageOES");
  fn(target, image);
}

}  // extern "C"
