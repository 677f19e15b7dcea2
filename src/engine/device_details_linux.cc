// The platform names of a Linux build: the same words a build's target
// triple uses, so that a shortcut can tell the machines apart.
#include "engine/builtin_actions.h"

namespace quarvel {

PlatformNames build_platform_names() {
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
  constexpr std::string_view arch = "x86";
#elif defined(__arm__)
  constexpr std::string_view arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr std::string_view arch = "riscv64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return PlatformNames{"linux", arch, "unix"};
}

}  // namespace quarvel
