#include <android/log_test_hooks.h>
#include <device_paths.h>
#include <gtest/gtest.h>
#include <selinux/selinux_test_hooks.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "diagd_test_support.h"
#include "kvox_common_functions.h"

namespace {

using diagd_test::TempRoot;

bool logged(const std::string &tag, const std::string &text) {
  for (const auto &r : android_log_test::records())
    if (r.tag == tag && r.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(ExecuteCommand, ExitStatusSignalAndContext) {
  TempRoot root;
  root.installShell();
  selinux_test::reset();
  struct Case {
    const char *command;
    int expected;
  };
  const Case cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -1}, {"kill -TERM $$", -1}, {"true &", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(execute_command(c.command), c.expected) << c.command;

  selinux_test::reset();
  EXPECT_EQ(execute_command_context("exit 2", "u:r:factory:s0"), 2);
  const auto calls = selinux_test::calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "u:r:factory:s0");
  EXPECT_EQ(calls[1], std::nullopt);
  EXPECT_EQ(selinux_test::current(), std::nullopt);
}

TEST(ExecuteCommand, FailuresGiveMinusOneOrExecStatus) {
  TempRoot root;
  root.installShell();
  android_log_test::capture(true);

  // A context that cannot be set: nothing runs.
  selinux_test::reset();
  selinux_test::failCalls(1);
  const std::string marker = root.at("/ran");
  EXPECT_EQ(execute_command(("touch " + marker).c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(logged("kvox_common_functions", "Failed to setexeccon: "));

  // Restoring the default context fails after the command ran.
  selinux_test::reset();
  selinux_test::failCalls(1, 1);
  EXPECT_EQ(execute_command(("touch " + marker).c_str()), -1);
  EXPECT_TRUE(std::filesystem::exists(marker));

  // No shell under the root: the child cannot exec and exits with 1.
  std::filesystem::remove(root.at("/vendor/bin/sh"));
  EXPECT_EQ(execute_command("exit 0"), 1);
  android_log_test::capture(false);
}

TEST(ForkExecvContext, RunsProgramWithoutShell) {
  TempRoot root;
  root.installShell();
  selinux_test::reset();
  android_log_test::capture(true);
  const std::string sh = root.at("/vendor/bin/sh");
  const char *run[] = {sh.c_str(), "-c", "exit 4", nullptr};
  EXPECT_EQ(fork_execv_context(const_cast<char *const *>(run), "u:r:ctx:s0"), 4);
  EXPECT_TRUE(logged("kvox_nv_bk", "exit 4"));
  EXPECT_EQ(selinux_test::calls().size(), 2u);

  const std::string missing = root.at("/vendor/bin/absent");
  const char *absent[] = {missing.c_str(), nullptr};
  EXPECT_EQ(fork_execv_context(const_cast<char *const *>(absent), nullptr), 1);
  EXPECT_TRUE(logged("kvox_nv_bk", "Failed to exec"));

  selinux_test::failCalls(1);
  EXPECT_EQ(fork_execv_context(const_cast<char *const *>(run), nullptr), -1);
  EXPECT_TRUE(logged("kvox_nv_bk", "Failed to setexeccon"));
  EXPECT_EQ(fork_execv_context(nullptr, nullptr), -1);
  android_log_test::capture(false);
}

TEST(WriteFile, WritesLineIntoExistingFileOnly) {
  TempRoot root;
  const std::string missing = root.at("/sys/absent");
  EXPECT_EQ(write_file(missing.c_str(), "1"), -1);
  EXPECT_FALSE(std::filesystem::exists(missing));

  root.writeFile("/sys/switch", diagd_test::bytesOf("abcd"));
  const std::string target = root.at("/sys/switch");
  EXPECT_EQ(write_file(target.c_str(), "0"), 0);
  // No truncation: the rest of the old text stays behind the new line.
  EXPECT_EQ(root.readFile("/sys/switch"), diagd_test::bytesOf("0\ncd"));

  // A value that leaves no room for the newline and terminator.
  EXPECT_EQ(write_file(target.c_str(), std::string(255, 'v').c_str()), -1);
  EXPECT_EQ(write_file(target.c_str(), std::string(254, 'v').c_str()), 0);
}

TEST(MkdirParents, CreatesEachPrefixAndRefusesLongPaths) {
  TempRoot root;
  android_log_test::capture(true);
  const std::string deep = root.at("/data/a/b/c");
  EXPECT_EQ(mkdir_parents(deep.c_str()), 0);
  for (const char *d : {"/data", "/data/a", "/data/a/b", "/data/a/b/c"})
    EXPECT_TRUE(std::filesystem::is_directory(root.at(d))) << d;
  EXPECT_EQ(mkdir_parents(deep.c_str()), 0);
  EXPECT_EQ(mkdir_parents((root.at("/data//x///y/")).c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root.at("/data/x/y")));
  EXPECT_EQ(mkdir_parents(""), 0);
  EXPECT_EQ(mkdir_parents("///"), 0);

  EXPECT_EQ(mkdir_parents(std::string(1024, 'x').c_str()), 1);
  EXPECT_TRUE(logged("kvox_nv_bk", "Invalid path specified: too long"));
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::string(1024, 'x'), ec));

  root.writeFile("/data/file", {1});
  EXPECT_LT(mkdir_parents(root.at("/data/file/sub").c_str()), 0);
  EXPECT_TRUE(logged("kvox_nv_bk", "mkdir failed for "));
  android_log_test::capture(false);
}

}  // namespace
