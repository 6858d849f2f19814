// Math group: random numbers from the engine's shared random state and the maths functions.
//
// No catalogue row gives the scaling of the functions' arguments and results; the convention is
// the table below and nothing else: integer arguments read as plain numbers, angles in whole
// degrees, every result times 1000, rounded half away from zero and saturated to i32 (NaN gives
// 0). A different convention changes only this table.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/syscalls/service_groups.h"

namespace quibrel {
namespace {

using R = Result<SyscallControl>;

enum class Input : std::uint8_t {
  Degrees,   // a0 is an angle in whole degrees, reduced modulo 360 as an integer first
  Plain,     // a0 as it is
  Positive,  // a0 as it is; a0 <= 0 gives 0 without a call
};
enum class Output : std::uint8_t {
  Plain,
  Degrees,  // the function's radians turned into degrees
};

struct MathFunction {
  std::string_view name;
  double (*fn)(double a0, double a1);
  Input input;
  Output output;
};

constexpr double kResultScale = 1000.0;

constexpr MathFunction kFunctions[] = {
    {"math_sin", [](double x, double) { return std::sin(x); }, Input::Degrees, Output::Plain},
    {"math_cos", [](double x, double) { return std::cos(x); }, Input::Degrees, Output::Plain},
    {"math_tan", [](double x, double) { return std::tan(x); }, Input::Degrees, Output::Plain},
    {"math_atan", [](double x, double) { return std::atan(x); }, Input::Plain, Output::Degrees},
    {"math_log", [](double x, double) { return std::log(x); }, Input::Positive, Output::Plain},
    {"math_log10", [](double x, double) { return std::log10(x); }, Input::Positive, Output::Plain},
    {"math_pow", [](double x, double y) { return std::pow(x, y); }, Input::Plain, Output::Plain},
};

R math_call(const MathFunction& f, const VmContext& vm) {
  const std::int32_t a0 = vm.arg(0);
  double x = a0;
  switch (f.input) {
    case Input::Degrees: x = static_cast<double>(a0 % 360) * (std::numbers::pi / 180.0); break;
    case Input::Positive:
      if (a0 <= 0) return SyscallControl::return_value(0);
      break;
    case Input::Plain: break;
  }
  double r = f.fn(x, static_cast<double>(vm.arg(1)));
  if (f.output == Output::Degrees) r *= 180.0 / std::numbers::pi;
  return SyscallControl::return_value(round_sat<std::int32_t>(r * kResultScale));
}

// One draw whatever the argument, so that the number of draws never depends on it.
R math_rand(QuibrelEngine& e, VmContext& vm) {
  const std::uint32_t d = e.next_random();
  const std::int32_t n = vm.arg(0);
  return SyscallControl::return_value(n > 0 ? static_cast<std::int32_t>(d % static_cast<std::uint32_t>(n)) : 0);
}

}  // namespace

void add_math_handlers(std::map<std::string_view, CoreHandler>& names) {
  names.emplace("math_rand", math_rand);
  for (const MathFunction& f : kFunctions) {
    names.emplace(f.name, [&f](QuibrelEngine&, VmContext& vm) { return math_call(f, vm); });
  }
}

}  // namespace quibrel
