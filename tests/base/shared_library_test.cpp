// The one loader of libraries bound at first use: every function or none,
// looked up across all the libraries of a set.
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

extern "C" int fixture_answer(void);  // only its type: the fixture is never linked

namespace ombrix {
namespace {

struct MathTable {
  decltype(&::cos) cos = nullptr;
  decltype(&::hypot) hypot = nullptr;
};

struct MixedTable {
  decltype(&::cos) cos = nullptr;
  decltype(&::fixture_answer) fixture_answer = nullptr;
};

TEST(SharedLibrary, BindsEveryFunctionAcrossTheLibrariesOfASet) {
  // The program keeps its tables for good; the test gives this one back.
  const std::unique_ptr<const MathTable> math(
      BindLibraries<MathTable>({"libm.so.6"}, [](LibrarySet& set, MathTable& table) {
        set.Bind(table.cos, "cos");
        set.Bind(table.hypot, "hypot");
      }));
  ASSERT_NE(math, nullptr);
  EXPECT_DOUBLE_EQ(math->cos(0.0), 1.0);
  EXPECT_DOUBLE_EQ(math->hypot(3.0, 4.0), 5.0);

  // A name is found in whichever library of the set has it.
  MixedTable mixed;
  ASSERT_TRUE(BindLibrariesInto(mixed, {"libm.so.6", FIXTURE_ENGINE_PATH},
                                [](LibrarySet& set, MixedTable& table) {
                                  set.Bind(table.cos, "cos");
                                  set.Bind(table.fixture_answer, "fixture_answer");
                                }));
  EXPECT_EQ(mixed.fixture_answer(), 42);
  EXPECT_DOUBLE_EQ(mixed.cos(0.0), 1.0);
}

// A half-bound table is never handed out, and a table being bound into is
// left as it was.
TEST(SharedLibrary, AMissingLibraryOrFunctionBindsNothing) {
  struct Case {
    const char* what;
    const char* library;
    const char* function;
  };
  const Case cases[] = {
      {"a function the library lacks", "libm.so.6", "ombrix_no_such_function"},
      {"a library that is not there", "libombrix-no-such-library.so.1", "cos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* function = c.function;
    const auto bind = [function](LibrarySet& set, MathTable& table) {
      set.Bind(table.cos, "cos");
      set.Bind(table.hypot, function);
    };
    EXPECT_EQ(BindLibraries<MathTable>({c.library}, bind), nullptr);

    MathTable kept;
    const auto sentinel = kept.cos = &::sin;
    EXPECT_FALSE(BindLibrariesInto(kept, {c.library}, bind));
    EXPECT_EQ(kept.cos, sentinel);
    EXPECT_EQ(kept.hypot, nullptr);
  }
  // One missing library of several is enough to bind nothing.
  MixedTable mixed;
  EXPECT_FALSE(
      BindLibrariesInto(mixed, {"libm.so.6", "libombrix-no-such-library.so.1"},
                        [](LibrarySet& set, MixedTable& table) { set.Bind(table.cos, "cos"); }));
  EXPECT_EQ(mixed.cos, nullptr);
}

}  // namespace
}  // namespace ombrix
