// Test hooks of the binder stand-in: scripted services.
#pragma once

#include <binder/IBinder.h>

#include <stdint.h>

#include <functional>
#include <string>

namespace binder_test {

// Serves one transaction: reads data (from its start), fills reply and
// returns the transaction's outcome (NO_ERROR, or a failure such as
// DEAD_OBJECT that the caller's transact returns).
using Handler = std::function<android::status_t(uint32_t code, const android::Parcel &data, android::Parcel *reply)>;

// Registers (or replaces) the service name. The first hidden_lookups
// look-ups after this call do not find it.
void addService(const std::string &name, Handler handler, int hidden_lookups = 0);
void removeService(const std::string &name);
// Look-ups of name since reset (found or not).
int lookups(const std::string &name);
// No services, no look-ups counted.
void reset();

}  // namespace binder_test
