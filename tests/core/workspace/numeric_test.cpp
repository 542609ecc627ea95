/*
 * Checks the workspace numeric rules through their four entry points: validate_json_value returns
 * no message or a message, validate_json_value_for_decode turns that same message into a corrupt
 * AppError, validate_yaml_value judges YAML nodes, and validate_document_for_encode reports a
 * validation AppError. Integers inside ±(2^53 − 1) pass. Integers that fit in 64 bits but fall
 * outside that range get kRange, and integers beyond 64 bits get kOverflow. Numbers written with a
 * point or an exponent are floats, and they pass only when they are finite as binary64.
 */
#include "core/workspace/numeric.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"

namespace kithward_core::workspace {
namespace {

// Each expected message is one of these prefixes followed by the offending number's text, or by
// the field name for a document's revision.
const std::string kRange =
    "Workspace Format 1 整数必须位于 [-9007199254740991, 9007199254740991]：";
const std::string kOverflow = "Workspace Format 1 整数超出安全整数范围：";
const std::string kFloat = "Workspace Format 1 浮点数必须是有限 IEEE-754 binary64 值：";

// Builds a JSON number from its literal text, so the rules see exactly the digits under test and
// no parsed double.
json::Value num(std::string text) {
    return json::Value(json::Number::from_text(std::move(text)));
}

TEST(NumericRules, JudgeJsonNumbersByTheirText) {
    struct Case {
        std::string text;
        std::optional<std::string> message;
    };
    // "18446744073709551615" is the largest 64-bit unsigned value and gets kRange.
    // "-9223372036854775809" is one below the smallest signed value and gets kOverflow.
    // "9007199254740993.0" has a point, so it is judged as a float and passes even though it is
    // above the safe-integer range. "1e-400" underflows to zero and passes, while "1e400" is
    // infinite and fails.
    const std::vector<Case> cases = {
        {"9007199254740991", std::nullopt},
        {"-9007199254740991", std::nullopt},
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"9007199254740992", kRange + "9007199254740992"},
        {"-9007199254740992", kRange + "-9007199254740992"},
        {"9223372036854775807", kRange + "9223372036854775807"},
        {"18446744073709551615", kRange + "18446744073709551615"},
        {"18446744073709551616", kOverflow + "18446744073709551616"},
        {"-9223372036854775809", kOverflow + "-9223372036854775809"},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"1E2", std::nullopt},
        {"0.1", std::nullopt},
        {"1.50", std::nullopt},
        {"9007199254740993.0", std::nullopt},
        {"0.1000000000000000055511151231257827", std::nullopt},
        {"1e-400", std::nullopt},
        {"1e400", kFloat + "1e400"},
        {"-1e400", kFloat + "-1e400"},
        {"1.5E+400", kFloat + "1.5E+400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(validate_json_value(num(c.text)), c.message);
        // The decode variant must accept exactly what the plain validator accepts.
        auto decoded = validate_json_value_for_decode(num(c.text));
        EXPECT_EQ(decoded.has_value(), !c.message.has_value());
        if (!decoded) {
            // A rejected number while decoding is reported as corrupt and not retryable, with the
            // validator's message and no added context.
            EXPECT_EQ(decoded.error(), AppError::corrupt(*c.message));
            EXPECT_FALSE(decoded.error().retryable);
            EXPECT_TRUE(decoded.error().context.empty());
        }
    }
}

// Each container is walked in a fixed order, and only the first failing number is reported.
TEST(NumericRules, FirstOffenderInWalkOrderWins) {
    json::Object object;
    // The object is walked by key: "a" passes, "b" fails, and "c" is never reached, so the range
    // message wins over the later float failure.
    object.emplace("b", num("9007199254740992"));
    object.emplace("a", num("1"));
    object.emplace("c", num("1e400"));
    object.emplace("digits", json::Value("99999999999999999999999"));  // strings are never judged
    EXPECT_EQ(validate_json_value(json::Value(object)), kRange + "9007199254740992");

    // In an array, the earlier element is reported.
    json::Array array{json::Value(true), num("-9007199254740992"), num("9007199254740992")};
    EXPECT_EQ(validate_json_value(json::Value(array)), kRange + "-9007199254740992");

    json::Object nested;
    nested.emplace("outer",
                   json::Value(json::Array{json::Value(json::Object{{"x", num("1e999")}})}));
    EXPECT_EQ(validate_json_value(json::Value(nested)), kFloat + "1e999");

    // The record's "a" comes before "z" in byte order, even though it was added second.
    json::Record record;
    record.add("z", num("1")).add("a", num("18446744073709551616"));
    EXPECT_EQ(validate_json_value(json::Value(record)), kOverflow + "18446744073709551616");

    // Insertion-ordered objects are judged as they will be written: keys in byte order,
    // and only the last value of a repeated key.
    json::Record unsorted;
    // In byte order "a" comes first, so the float failure is reported instead of the range failure
    // on "b".
    unsorted.add("b", num("9007199254740992")).add("a", num("1e400"));
    EXPECT_EQ(validate_json_value(json::Value(unsorted)), kFloat + "1e400");
    json::Record repeated;
    // The bad first "x" is replaced by the later valid one, so nothing is reported.
    repeated.add("x", num("9007199254740992")).add("x", num("1"));
    EXPECT_EQ(validate_json_value(json::Value(repeated)), std::nullopt);
    repeated.add("x", num("-9007199254740992"));
    EXPECT_EQ(validate_json_value(json::Value(repeated)), kRange + "-9007199254740992");

    // A long digit string is text, not a number.
    EXPECT_EQ(validate_json_value(json::Value("12345678901234567890123")), std::nullopt);
}

TEST(NumericRules, JudgeYamlValues) {
    using yaml::Node;
    // A tag does not hide its value, a key is judged before its value, and a YAML string that
    // looks like a number is skipped. Non-finite floats are shown in the message as Number(...).
    const std::vector<kithward_test::NamedCase<Node, std::optional<std::string>>> cases = {
        {"safe max", Node::integer(std::uint64_t{9007199254740991}), std::nullopt},
        {"safe min", Node::integer(std::int64_t{-9007199254740991}), std::nullopt},
        {"above", Node::integer(std::uint64_t{9007199254740992}), kRange + "9007199254740992"},
        {"below", Node::integer(std::int64_t{-9007199254740992}), kRange + "-9007199254740992"},
        {"u64 max", Node::integer(UINT64_MAX), kRange + "18446744073709551615"},
        {"beyond 64 bits", Node::big_integer("12345678901234567890123"),
         kOverflow + "12345678901234567890123"},
        {"beyond 64 bits as a key",
         Node::mapping({{Node::big_integer("-9223372036854775809"), Node::string("ok")}}),
         kOverflow + "-9223372036854775809"},
        {"finite float", Node::floating(1e300), std::nullopt},
        {"inf", Node::floating(HUGE_VAL), kFloat + "Number(.inf)"},
        {"-inf", Node::floating(-HUGE_VAL), kFloat + "Number(-.inf)"},
        {"nan", Node::floating(std::nan("")), kFloat + "Number(.nan)"},
        {"tagged", Node::tagged("!x", Node::floating(HUGE_VAL)), kFloat + "Number(.inf)"},
        {"integer key",
         Node::mapping({{Node::integer(std::uint64_t{9007199254740992}), Node::string("ok")}}),
         kRange + "9007199254740992"},
        {"key before value",
         Node::mapping(
             {{Node::integer(std::int64_t{-9007199254740992}), Node::floating(HUGE_VAL)}}),
         kRange + "-9007199254740992"},
        {"sequence order",
         Node::sequence(
             {Node::string("1e400"), Node::floating(-HUGE_VAL), Node::floating(HUGE_VAL)}),
         kFloat + "Number(-.inf)"},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(validate_yaml_value(c.input), c.expected); });
}

TEST(NumericRules, DocumentForEncode) {
    EntityDocument doc;
    doc.envelope.revision = 9007199254740991;
    doc.fields.emplace("a", num("1.5"));
    EXPECT_TRUE(validate_document_for_encode(doc).has_value());

    // Both the revision and field "b" are now out of range. The revision is reported first and
    // named by its field name.
    doc.envelope.revision = 9007199254740992;
    doc.fields.emplace("b", num("9007199254740992"));
    auto revision = validate_document_for_encode(doc);
    ASSERT_FALSE(revision.has_value());
    EXPECT_EQ(revision.error(), AppError::validation(kRange + "revision"));

    // With the revision back in range, the field's number is reported, as a validation error
    // rather than a corrupt one.
    doc.envelope.revision = 1;
    auto field = validate_document_for_encode(doc);
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error(), AppError::validation(kRange + "9007199254740992"));

    EXPECT_EQ(safe_integer_range_message("x"), kRange + "x");
}

}  // namespace
}  // namespace kithward_core::workspace
