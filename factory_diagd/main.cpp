// kvox_factory_diagd: answers factory-test DIAG commands of subsystem 250.
#include <unistd.h>

#include "kvox_factory_diagd.h"

int main() {
  int status = kvox_factory_diagd_start();
  if (status != 0) return status;
  // Every handler runs on the DIAG library's thread.
  for (;;) sleep(0x7fffffff);
}
