/*
 * Checks how a command's arguments are read by key into typed values, and the exact text a caller
 * gets when that fails. A CommandArgs is built from the command's name, the JSON arguments and a
 * flag that is true for a bytes payload; required and optional then return a Result for one key.
 * They differ on absence, which required reports and optional turns into nullopt, while both
 * refuse a value of the wrong type. The found value is worded in these texts the way describe_json
 * words it.
 */
#include "host/core/args.h"

#include <gtest/gtest.h>

namespace fenmar::host::core {
namespace {

using nlohmann::json;

template <class T>
std::string error_of(const Result<T>& result) {
  // A success becomes a text of its own, so an unexpected value shows up as a plain mismatch and
  // error() is not called on a result that has none.
  return result ? std::string("(no error)") : result.error().message;
}

TEST(CommandArgs, RejectionTexts) {
  // The inner {"a", 2} becomes an array, since nlohmann::json makes an object only when each
  // element is itself a pair starting with a string.
  CommandArgs args("download", json{{"rid", "7"}, {"count", -1}, {"big", 4294967296}, {"flag", 1},
                                    {"name", nullptr}, {"list", {"a", 2}}, {"ratio", "x"}},
                   false);
  EXPECT_EQ(error_of(args.required<uint32_t>("missing")), "command download missing required key missing");
  EXPECT_EQ(error_of(args.required<uint32_t>("rid")),
            "invalid args `rid` for command `download`: invalid type: string \"7\", expected u32");
  // A wrong kind of JSON value is an "invalid type", a number outside the range an "invalid
  // value". The key "big" holds 2^32, one more than a u32 can take.
  EXPECT_EQ(error_of(args.required<uint32_t>("count")),
            "invalid args `count` for command `download`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of(args.required<uint32_t>("big")),
            "invalid args `big` for command `download`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of(args.required<bool>("flag")),
            "invalid args `flag` for command `download`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(error_of(args.required<std::string>("name")),
            "invalid args `name` for command `download`: invalid type: null, expected a string");
  // The text names the argument's key but describes the element that failed, here the 2.
  EXPECT_EQ(error_of(args.required<std::vector<std::string>>("list")),
            "invalid args `list` for command `download`: invalid type: integer `2`, expected a string");
  EXPECT_EQ(error_of(args.required<double>("ratio")),
            "invalid args `ratio` for command `download`: invalid type: string \"x\", expected f64");
  EXPECT_EQ(error_of(args.required<int32_t>("big")),
            "invalid args `big` for command `download`: invalid value: integer `4294967296`, expected i32");
}

TEST(CommandArgs, BytesPayloadsHaveNoNamedArguments) {
  CommandArgs args("check", json(), true);
  EXPECT_EQ(error_of(args.required<uint32_t>("rid")),
            "command check expected a value for key rid but the IPC call used a bytes payload");
  // Even an optional argument fails here, whereas with JSON arguments a missing key gives nullopt.
  EXPECT_EQ(error_of(args.optional<uint32_t>("timeout")),
            "command check expected a value for key timeout but the IPC call used a bytes payload");
}

TEST(CommandArgs, ValuesAndAbsence) {
  CommandArgs args("c", json{{"n", 5}, {"f", 2.5}, {"s", "x"}, {"b", true}, {"null", nullptr}, {"neg", -3}}, false);
  EXPECT_EQ(args.required<uint32_t>("n").value(), 5u);
  // An integer is accepted where a double is wanted.
  EXPECT_EQ(args.required<double>("n").value(), 5.0);
  EXPECT_EQ(args.required<double>("f").value(), 2.5);
  EXPECT_EQ(args.required<std::string>("s").value(), "x");
  EXPECT_TRUE(args.required<bool>("b").value());
  EXPECT_EQ(args.required<int32_t>("neg").value(), -3);
  // Null is a value when json itself is asked for, but counts as absent for an optional.
  EXPECT_EQ(args.required<json>("null").value(), json());
  EXPECT_EQ(args.optional<uint32_t>("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional<uint32_t>("null").value(), std::nullopt);
  EXPECT_EQ(args.optional<uint32_t>("n").value(), 5u);
  EXPECT_EQ(error_of(args.optional<uint32_t>("s")),
            "invalid args `s` for command `c`: invalid type: string \"x\", expected u32");
  // Arguments that are not a record have no keys.
  EXPECT_EQ(error_of(CommandArgs("c", json::array({1}), false).required<uint32_t>("n")),
            "command c missing required key n");
  EXPECT_EQ(CommandArgs("c", json(), false).optional<uint32_t>("n").value(), std::nullopt);
}

TEST(CommandArgs, DescribesEveryKindOfValue) {
  EXPECT_EQ(describe_json(json()), "null");
  EXPECT_EQ(describe_json(json(false)), "boolean `false`");
  EXPECT_EQ(describe_json(json(-2)), "integer `-2`");
  EXPECT_EQ(describe_json(json(2u)), "integer `2`");
  EXPECT_EQ(describe_json(json(0.5)), "floating point `0.5`");
  EXPECT_EQ(describe_json(json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(describe_json(json::array()), "sequence");
  EXPECT_EQ(describe_json(json::object()), "map");
}

}  // namespace
}  // namespace fenmar::host::core
