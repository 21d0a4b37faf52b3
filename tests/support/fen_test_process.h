// A program of the build run as a process, for tests of command-line
// programs: under the emulator in the cross build (the words of
// FEN_TEST_EMULATOR, which the test's CMakeLists.txt defines from
// CMAKE_CROSSCOMPILING_EMULATOR), its standard output and error to files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "fen_test_waits.h"

extern char **environ;

namespace fen_test {

// Runs emulator's words, then program and args; stdout and stderr go to the
// files out and err (made or emptied). The exit status, 128 + the signal
// that ended it, or -1 when it could not be started.
inline int runProgram(const char *emulator, const std::string &program, const std::vector<std::string> &args,
                      const std::string &out, const std::string &err) {
  std::vector<std::string> words;
  std::istringstream split(emulator);
  for (std::string word; split >> word;) words.push_back(word);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || retryOnSignal([&] { return waitpid(pid, &status, 0); }) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace fen_test
