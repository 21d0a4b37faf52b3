// Binder service manager (stand-in).
#pragma once

#include <binder/IBinder.h>

namespace android {

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // The service registered under name, or null. Looks once; callers that
  // wait for a service retry themselves.
  virtual sp<IBinder> getService(const String16 &name) const = 0;
};

// The process's service manager; never null.
sp<IServiceManager> defaultServiceManager();

}  // namespace android
