/*
 * Tests AppError and ErrorCode. It checks that each named factory sets the code and retryable
 * flag, and that code texts follow declaration order, both as plain text and as JSON. It also
 * covers how from_errno formats the system message, how errno_code maps error numbers, and how
 * KW_TRY passes values on or returns early from three kinds of function: a value step, a void
 * step, and one whose error type differs.
 */
#include "core/error/error.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"

namespace kithward_core {
namespace {

TEST(AppErrorConstructors, SetCodeAndRetryableAndLeaveContextEmpty) {
    struct Case {
        std::string name;
        AppError error;
        ErrorCode code;
        bool retryable;
    };
    const std::vector<Case> cases = {
        {"validation", AppError::validation(""), ErrorCode::Validation, false},
        {"corrupt", AppError::corrupt(""), ErrorCode::CorruptData, false},
        {"conflict", AppError::conflict(""), ErrorCode::Conflict, false},
        {"unavailable", AppError::unavailable(""), ErrorCode::WorkspaceUnavailable, true},
        {"unsupported", AppError::unsupported(""), ErrorCode::Unsupported, false},
        {"internal", AppError::internal(""), ErrorCode::Internal, false},
    };
    // Each factory leaves context empty and sets retryable only from the code.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(c.error.message, "");
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.retryable, c.retryable);
        EXPECT_TRUE(c.error.context.empty());
    });

    // The message is copied as given, full-width punctuation included.
    const std::string text = "无法写入：磁盘已满。";
    EXPECT_EQ(AppError::corrupt(text).message, text);
}

TEST(AppErrorConstructors, OnlyWorkspaceUnavailableIsRetryable) {
    for (int i = 0; i <= static_cast<int>(ErrorCode::Internal); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        SCOPED_TRACE(error_code_text(code));
        const AppError error = AppError::with_code(code, "x");
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.retryable, code == ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(error.context.empty());
        EXPECT_EQ(error.message, "x");
    }
}

TEST(ErrorCodeJson, TextsFollowTheDeclarationOrder) {
    const std::vector<std::string> texts = {
        "validation",        "not_found",    "conflict",    "workspace_unavailable",
        "permission_denied", "corrupt_data", "unsupported", "internal",
    };
    // Fails if a code is added without a matching text, which would otherwise leave it untested.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(ErrorCode::Internal) + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(error_code_text(code), texts[i]);
        EXPECT_EQ(to_json(code), json::Value(texts[i]));
    }
    // ErrorCode has a one-byte underlying type.
    EXPECT_EQ(sizeof(ErrorCode), 1u);
    // 21 is the length of "workspace_unavailable".
    EXPECT_EQ(error_code_text(ErrorCode::WorkspaceUnavailable).size(), 21u);
    EXPECT_EQ(json::to_string(to_json(AppError::corrupt("").code)), "\"corrupt_data\"");
    EXPECT_EQ(json::to_string(to_json(AppError::conflict("").code)), "\"conflict\"");
    EXPECT_EQ(json::to_string(to_json(AppError::validation("").code)), "\"validation\"");
}

TEST(AppErrorFromErrno, QuotesTheSystemTextAfterThePrefixWithTheLayersCode) {
    const AppError workspace = AppError::from_errno("无法创建临时文件：", ENOENT);
    // The message is the prefix, then the system text, then " (os error N)"; the wording comes
    // from the platform's C library.
    EXPECT_EQ(workspace.message, "无法创建临时文件：No such file or directory (os error 2)");
    // The two-argument form gives WorkspaceUnavailable here, even though errno_code maps ENOENT to
    // NotFound.
    EXPECT_EQ(workspace.code, ErrorCode::WorkspaceUnavailable);
    EXPECT_TRUE(workspace.retryable);

    const AppError own = AppError::from_errno(
        "无法写入清单：", std::error_code(EACCES, std::system_category()), ErrorCode::Internal);
    EXPECT_EQ(own.message, "无法写入清单：Permission denied (os error 13)");
    EXPECT_EQ(own.code, ErrorCode::Internal);
    EXPECT_FALSE(own.retryable);
}

TEST(ErrnoCode, NamesMissingRefusedAndUnreachable) {
    const kithward_test::NamedCase<int, ErrorCode> cases[] = {
        {"missing", ENOENT, ErrorCode::NotFound},
        {"parent not a folder", ENOTDIR, ErrorCode::NotFound},
        {"no access", EACCES, ErrorCode::PermissionDenied},
        {"not permitted", EPERM, ErrorCode::PermissionDenied},
        {"read-only file system", EROFS, ErrorCode::PermissionDenied},
        {"input/output error", EIO, ErrorCode::WorkspaceUnavailable},
        {"disk full", ENOSPC, ErrorCode::WorkspaceUnavailable},
        {"unknown", 0, ErrorCode::WorkspaceUnavailable},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(errno_code(c.input), c.expected); });
}

// The three shapes KW_TRY meets: a value passed on, a void step, and a failure converted
// to the caller's own error type.
Result<int> parse_positive(int n) {
    // Zero is rejected along with negative numbers.
    if (n <= 0)
        return std::unexpected(AppError::validation("not positive"));
    return n;
}

Result<void> check_even(int n) {
    if (n % 2 != 0)
        return std::unexpected(AppError::conflict("odd"));
    return {};
}

Result<int> doubled_even(int n, int& reached) {
    // KW_TRY yields the value on success and otherwise returns the error from doubled_even, so
    // reached records how many steps ran.
    int value = KW_TRY(parse_positive(n));
    reached = 1;
    // A void result is used as a plain statement, and its error still returns early.
    KW_TRY(check_even(value));
    reached = 2;
    return value * 2;
}

struct Wrapped {
    AppError inner;
    // The error type offers a static from taking an AppError, and the failure reaches the caller
    // as inner.
    static Wrapped from(AppError error) { return Wrapped{std::move(error)}; }
};

std::expected<std::string, Wrapped> described(int n) {
    int value = KW_TRY(parse_positive(n));
    return std::to_string(value);
}

std::expected<int, int> errno_step(std::expected<int, int> in) {
    // The error type here is int, and the failure passes through unchanged, so EIO stays EIO.
    return KW_TRY(in) + 1;
}

Result<std::unique_ptr<int>> boxed(int n) {
    if (n < 0)
        return std::unexpected(AppError::internal("negative"));
    return std::make_unique<int>(n);
}

Result<int> unboxed(int n) {
    // Move-only values are moved out.
    std::unique_ptr<int> box = KW_TRY(boxed(n));
    return *box;
}

TEST(KwTry, PassesValuesOnAndReturnsTheFirstFailure) {
    int reached = 0;
    // 4 passes both checks and doubles to 8, and reached is 2.
    EXPECT_EQ(doubled_even(4, reached), 8);
    EXPECT_EQ(reached, 2);

    reached = 0;
    // 3 is positive but odd, so it returns after the first step, with reached at 1.
    auto odd = doubled_even(3, reached);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), AppError::conflict("odd"));
    EXPECT_EQ(reached, 1);

    reached = 0;
    // -1 fails the first step, so the later steps never run and reached stays 0.
    auto negative = doubled_even(-1, reached);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), AppError::validation("not positive"));
    EXPECT_EQ(reached, 0);

    EXPECT_EQ(described(7), "7");
    auto wrapped = described(0);
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().inner, AppError::validation("not positive"));

    EXPECT_EQ(errno_step(1), 2);
    auto failed_step = errno_step(std::unexpected(EIO));
    ASSERT_FALSE(failed_step);
    EXPECT_EQ(failed_step.error(), EIO);

    EXPECT_EQ(unboxed(5), 5);
    // The error from boxed is passed on without change.
    EXPECT_EQ(unboxed(-5).error(), AppError::internal("negative"));
}

}  // namespace
}  // namespace kithward_core
