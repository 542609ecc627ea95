/*
 * Checks the AppError factory functions and the text form of ErrorCode. Each named factory must
 * set its code and retry flag, copy the message unchanged and leave the context empty. with_code
 * must mark WorkspaceUnavailable as the sole retryable code. error_code_text and to_json must give
 * one snake_case text per code, in declaration order.
 */
#include "core/error.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kithward_core {
namespace {

TEST(AppErrorConstructors, SetCodeAndRetryableAndLeaveContextEmpty) {
    struct Case {
        std::string name;
        AppError error;
        ErrorCode code;
        bool retryable;
    };
    // Each case passes an empty message, so the check on message below proves only that nothing is
    // added to it; the non-ASCII text after the loop covers a message with content.
    const std::vector<Case> cases = {
        {"validation", AppError::validation(""), ErrorCode::Validation, false},
        {"corrupt", AppError::corrupt(""), ErrorCode::CorruptData, false},
        {"conflict", AppError::conflict(""), ErrorCode::Conflict, false},
        {"unavailable", AppError::unavailable(""), ErrorCode::WorkspaceUnavailable, true},
        {"unsupported", AppError::unsupported(""), ErrorCode::Unsupported, false},
        {"internal", AppError::internal(""), ErrorCode::Internal, false},
    };
    for (const Case& c : cases) {
        // Names the failing factory in the output, since all six cases run inside one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message, "");
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.retryable, c.retryable);
        EXPECT_TRUE(c.error.context.empty());
    }

    // The message is copied as given, full-width punctuation included.
    const std::string text = "无法写入：磁盘已满。";
    EXPECT_EQ(AppError::corrupt(text).message, text);
}

TEST(AppErrorConstructors, OnlyWorkspaceUnavailableIsRetryable) {
    // Walks every code from 0 through Internal, which relies on the enum values being contiguous
    // and Internal being the last; a code declared after Internal would not be visited here.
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
        "validation",  "not_found",    "conflict",    "workspace_unavailable",
        "permission_denied", "corrupt_data", "unsupported", "internal",
    };
    // Stops the test if the list and the enum differ in length, so the loop below cannot cast an
    // index past the last code. With Internal at index 7 the list must hold 8 texts.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(ErrorCode::Internal) + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(error_code_text(code), texts[i]);
        EXPECT_EQ(to_json(code), json::Value(texts[i]));
    }
    // Pins the enum to one byte.
    EXPECT_EQ(sizeof(ErrorCode), 1u);
    // "workspace_unavailable" is 9 + 1 + 11 = 21 characters; this catches a text that was cut or
    // padded.
    EXPECT_EQ(error_code_text(ErrorCode::WorkspaceUnavailable).size(), 21u);
    EXPECT_EQ(json::to_string(to_json(AppError::corrupt("").code)), "\"corrupt_data\"");
    EXPECT_EQ(json::to_string(to_json(AppError::conflict("").code)), "\"conflict\"");
    EXPECT_EQ(json::to_string(to_json(AppError::validation("").code)), "\"validation\"");
}

}  // namespace
}  // namespace kithward_core
