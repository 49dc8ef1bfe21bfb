// Process-wide execution switches.
#include "core/execution.h"

#include <omp.h>

Execution& execution() {
  static Execution e;
  return e;
}

// A negative thread count is treated like 0 and resolves to omp_get_num_procs().
int worker_threads() {
  const int t = execution().threads;
  return t > 0 ? t : omp_get_num_procs();
}
