// Test hooks of the property stand-in: seed and inspect the store.
// A program run as a process by a test starts with the "key=value" lines of
// the file named by the FEN_PROPERTY_FILE environment variable.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace properties_test {

// Empties the store.
void reset();
// Sets a property as the system would (no length checks).
void seed(const std::string &key, const std::string &value);
// The stored value, if any.
std::optional<std::string> value(const std::string &key);
// Every stored property.
std::map<std::string, std::string> all();

}  // namespace properties_test
