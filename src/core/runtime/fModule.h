// Reference-counted module start and stop: the first start builds a module's
// singletons, the last stop tears them down, so any module may start another
// again without harm. The starting byte is set around the call.
#pragma once
#include <cstdint>

struct fModuleCounter {
  int32_t count = 0;
  uint8_t starting = 0;
};

template <typename StartFn>
void ModuleStart(fModuleCounter& module, StartFn start) {
  module.starting = 1;
  if (++module.count == 1) start();
  module.starting = 0;
}

template <typename StopFn>
void ModuleStop(fModuleCounter& module, StopFn stop) {
  if (module.count > 0 && --module.count == 0) stop();
}
