/*
 * Checks that TARSEL_TRY evaluates its operand once, then either yields the value or returns the
 * error from the enclosing function. Both helpers pass a prepared answer through boxed(), which
 * counts its calls, and set a flag just after the macro, so a test can tell an early return from a
 * normal one.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarsel {
namespace {

// A move-only value, so that yielding it must move it out.
Result<std::unique_ptr<std::string>> boxed(const Result<std::string>& answer, int& calls) {
    // Counted before the error check, so a failing answer also registers as one evaluation.
    ++calls;
    if (!answer) return std::unexpected(answer.error());
    return std::make_unique<std::string>(*answer);
}

// Unboxes through TARSEL_TRY; `reached` says whether the code after it ran.
Result<std::string> unbox(const Result<std::string>& answer, int& calls, bool& reached) {
    auto value = TARSEL_TRY(boxed(answer, calls));
    reached = true;
    return *value + "!";
}

// The macro as a bare statement: the boxed value is dropped, and only an error carries over into
// Result<void>.
Result<void> check(const Result<std::string>& answer, int& calls, bool& reached) {
    TARSEL_TRY(boxed(answer, calls));
    reached = true;
    return {};
}

TEST(Try, YieldsTheValueOnceAndGoesOn) {
    int calls = 0;
    bool reached = false;
    EXPECT_EQ(unbox(std::string("ok"), calls, reached), Result<std::string>("ok!"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reached);

    calls = 0;
    reached = false;
    EXPECT_TRUE(check(std::string("ok"), calls, reached));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reached);
}

TEST(Try, ReturnsTheErrorUnchangedAfterOneEvaluation) {
    const Error error{ErrorKind::resources_exhausted, "start hyprctl", 11, FailedStep::start};
    int calls = 0;
    bool reached = false;
    auto unboxed = unbox(std::unexpected(error), calls, reached);
    ASSERT_FALSE(unboxed);
    EXPECT_EQ(unboxed.error(), error);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(reached);

    // `reached` is not reset: it is still false unless unbox() ran past its macro.
    calls = 0;
    auto checked = check(std::unexpected(error), calls, reached);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), error);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace tarsel
