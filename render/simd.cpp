// Which level of the engine's kernels runs (render.h): the processor's
// best, lowered by STRIVANE_SIMD. Only a build that compiled the x86-64
// kernels (kernels.h) offers more than the plain level.
#include <array>
#include <cstdlib>
#include <optional>

#include "render/kernels.h"
#include "render/render.h"

namespace strivane {
namespace {

constexpr std::array<std::string_view, 4> kLevelNames = {"scalar", "sse2", "avx2", "avx512"};

bool processorHas(const char* feature) {
#if defined(STRIVANE_X86_KERNELS)
  // __builtin_cpu_supports takes only a literal: each feature by name.
  const std::string_view name(feature);
  if (name == "ssse3") return __builtin_cpu_supports("ssse3");
  if (name == "avx2") return __builtin_cpu_supports("avx2");
  if (name == "avx512") return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
  static_cast<void>(feature);
  return false;
}

SimdLevel findProcessorLevel() {
#if defined(STRIVANE_X86_KERNELS)
  if (processorHas("avx512")) return SimdLevel::Avx512;
  if (processorHas("avx2")) return SimdLevel::Avx2;
  return SimdLevel::Sse2;  // every x86-64 processor has it
#else
  return SimdLevel::Scalar;
#endif
}

SimdLevel findLevelInUse() {
  const SimdLevel processor = processorSimdLevel();
  const char* asked = std::getenv("STRIVANE_SIMD");
  if (asked == nullptr) return processor;
  const std::optional<SimdLevel> level = simdLevelNamed(asked);
  if (!level) return processor;
  return std::min(*level, processor);
}

}  // namespace

SimdLevel processorSimdLevel() {
  static const SimdLevel level = findProcessorLevel();
  return level;
}

SimdLevel simdLevel() {
  static const SimdLevel level = findLevelInUse();
  return level;
}

std::string_view simdLevelName(SimdLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }

std::optional<SimdLevel> simdLevelNamed(std::string_view name) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (kLevelNames[i] == name) return static_cast<SimdLevel>(i);
  }
  return std::nullopt;
}

bool detail::processorHasSsse3() {
  static const bool has = processorHas("ssse3");
  return has;
}
}  // namespace strivane
