// Test hooks of the SELinux stand-in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace selinux_test {

// Clears the call record and lets every call succeed.
void reset();
// After `after` more successful calls, the next count calls fail with
// EACCES (count 0: none fail).
void failCalls(int count, int after = 0);
// The argument of every call since reset (nullopt for NULL), oldest first.
std::vector<std::optional<std::string>> calls();
// The calling thread's current exec context (nullopt: default).
std::optional<std::string> current();

}  // namespace selinux_test
