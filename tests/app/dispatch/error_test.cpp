/*
 * Checks how a core AppError becomes a CommandError and how that is serialized. from carries the
 * code, message, retryable flag and context over as they are. to_json writes one compact object
 * whose keys come in byte order, with non-ASCII text left raw.
 */
#include "app/dispatch/error.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::dispatch {
namespace {

using kithward_core::AppError;
using kithward_core::ErrorCode;
namespace json = kithward_core::json;

// The context key appears only for the error that has one, and it falls between code and message
// because the keys are ordered by their bytes. An empty message still gets its key.
TEST(CommandErrorJson, WritesTheFourKeysInByteOrder) {
    AppError with_context = AppError::validation("字段无效。");
    with_context.context.emplace("field", "name");
    AppError empty_message = AppError::conflict("");
    const kithward_test::NamedCase<AppError, std::string> cases[] = {
        {"no workspace", AppError::unavailable("Workspace 未连接。"),
         R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})"},
        {"context between code and message", with_context,
         R"({"code":"validation","context":{"field":"name"},"message":"字段无效。","retryable":false})"},
        {"empty message still written", empty_message,
         R"({"code":"conflict","message":"","retryable":false})"},
        {"internal not retryable", AppError::internal("工作区连接任务异常：x"),
         R"({"code":"internal","message":"工作区连接任务异常：x","retryable":false})"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(json::to_string(CommandError::from(c.input).to_json()), c.expected);
    });
}

TEST(CommandErrorFrom, CarriesEveryFieldUnchanged) {
    AppError error = AppError::with_code(ErrorCode::PermissionDenied, "拒绝。");
    error.retryable = true;  // taken as the core error says, not recomputed
    // b is inserted before a, yet the expected JSON lists a first, so the written context follows
    // key order rather than insertion order.
    error.context.emplace("b", 2);
    error.context.emplace("a", json::Array{1, "x"});
    CommandError converted = CommandError::from(error);
    EXPECT_EQ(converted.code, ErrorCode::PermissionDenied);
    EXPECT_EQ(converted.message, "拒绝。");
    EXPECT_TRUE(converted.retryable);
    EXPECT_EQ(converted.context, error.context);
    EXPECT_EQ(
        json::to_string(converted.to_json()),
        R"({"code":"permission_denied","context":{"a":[1,"x"],"b":2},"message":"拒绝。","retryable":true})");
}

}  // namespace
}  // namespace kithward_lib::dispatch
