#include <gtest/gtest.h>

#include <device_paths.h>
#include <device_paths_test_hooks.h>

TEST(DevicePaths, RootMovesAbsolutePathsOnly) {
  device_paths_test::setRoot("");
  EXPECT_EQ(device_paths::resolve("/dev/block/bootdevice"), "/dev/block/bootdevice");
  device_paths_test::setRoot("/tmp/t1");
  EXPECT_EQ(device_paths::resolve("/sys/class/x"), "/tmp/t1/sys/class/x");
  EXPECT_EQ(device_paths::resolve("relative/file"), "relative/file");
  device_paths_test::setRoot("");
}
