// What a failing disk, a damaged file or a crash does to the save folder: never anything lost.
#include <gtest/gtest.h>

namespace quibrel {
namespace {
}  // namespace
}  // namespace quibrel
