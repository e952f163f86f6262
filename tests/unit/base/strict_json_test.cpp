/*
 * Tests the strict_json readers through read_sample. It parses text into a Document and fills a
 * Sample from a table of Field entries, each naming a key, whether it must appear and the reader
 * for its value. read_object_fields accepts only an object. read_record also accepts an array read
 * by position in table order. Cases cover accepted and rejected texts, exact error messages, deep
 * nesting, the u8 reader, and what a Document remembers about repeated keys.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/json_texts.hpp"

namespace zivq::strict_json {
namespace {

using namespace std::string_literals;

// A record with every kind of field the readers serve.
struct Sample {
    std::string name;
    std::uint64_t count = 0;
    // Stays nullopt when the key is absent or holds null.
    std::optional<std::string> note = std::nullopt;
    bool flag = false;
    std::uint64_t inner = 0;  // "inner": {"v": N} or [N]
    // Defaulted equality lets EXPECT_EQ compare whole records.
    bool operator==(const Sample&) const = default;
};

// Picks which reader handles the root: ObjectOnly uses read_object_fields, ObjectOrArray uses
// read_record.
enum class Shape { ObjectOnly, ObjectOrArray };

Result<Sample> read_sample(std::string_view text, Shape shape) {
    // A parse failure is returned with its error text unchanged.
    auto document = parse(text);
    if (!document) return fail(document.error());
    // The field tables bind references into sample, so sample must be declared before them and
    // stay alive until the read ends.
    Sample sample;
    // The inner record has one required key, v, written straight into sample.inner.
    const Field inner_fields[] = {field("v", Presence::Required, sample.inner, read_u64)};
    // Table order is also the positional order for arrays: name, count, note, flag, inner. So
    // ["a",5,"n",false,[9]] fills every field. inner goes through read_record, so it accepts both
    // {"v":7} and [7].
    const Field fields[] = {
        field("name", Presence::Required, sample.name, read_string),
        field("count", Presence::Required, sample.count, read_u64),
        field("note", Presence::Optional, sample.note, read_string_or_null),
        field("flag", Presence::Optional, sample.flag, read_bool),
        Field{"inner", Presence::Optional,
              [&](const Json& value) { return read_record(*document, value, "struct Inner", inner_fields); }},
    };
    auto read = shape == Shape::ObjectOnly ? read_object_fields(*document, document->root(), "struct Sample", fields)
                                           : read_record(*document, document->root(), "struct Sample", fields);
    if (!read) return fail(read.error());
    // sample is returned only after every field reader has succeeded.
    return sample;
}

struct GoodCase {
    std::string text;
    Sample expected;
};

TEST(StrictJsonRecord, ReadsAcceptedTexts) {
    const GoodCase cases[] = {
        {R"({"name":"a","count":5})", {.name = "a", .count = 5}},
        {" \t\r\n{\"count\":0,\"name\":\"\"} \n\r\t", {.name = "", .count = 0}},
        {R"({"name":"a","count":18446744073709551615})", {.name = "a", .count = UINT64_MAX}},
        {R"({"name":"a","count":1,"note":null})", {.name = "a", .count = 1}},
        {R"({"name":"a","count":1,"note":"n","flag":true})", {.name = "a", .count = 1, .note = "n", .flag = true}},
        {R"({"n\u0061me":"q\"\\\n\u00e9\/","count":1})", {.name = "q\"\\\n\xC3\xA9/", .count = 1}},
        // Unknown keys are skipped whatever they hold, repeated ones and repeats inside them included.
        {R"({"x":{"y":1,"y":[null,{"z":-1.5e3}]},"x":2,"name":"a","count":3,"Name":null})", {.name = "a", .count = 3}},
        {R"({"name":"a","count":1,"inner":{"v":7,"w":null}})", {.name = "a", .count = 1, .inner = 7}},
        {R"({"name":"a","count":1,"inner":[7]})", {.name = "a", .count = 1, .inner = 7}},
        {"{\"name\":\"\\u0000\",\"count\":1}", {.name = "\0"s, .count = 1}},
        // Every number the grammar allows may stand in a skipped value, also
        // one too large or too small for a double.
        {R"({"x":1e999,"name":"a","count":1,"y":-1e999})", {.name = "a", .count = 1}},
        {R"({"x":[1E+400,-0.5e-999,123456789012345678901234567890,-99999999999999999999],"name":"a","count":1})",
         {.name = "a", .count = 1}},
        {R"({"name":"\ud83d\ude00","count":1,"x":"\u00E9\b\f\r\t"})", {.name = "\xF0\x9F\x98\x80", .count = 1}},
    };
    for (const auto& [text, expected] : cases) {
        auto sample = read_sample(text, Shape::ObjectOnly);
        ASSERT_TRUE(sample.ok()) << text << ": " << sample.error();
        EXPECT_EQ(*sample, expected) << text;
    }
}

TEST(StrictJsonRecord, ReadsPositionalRecordsWhereAllowed) {
    const GoodCase cases[] = {
        {R"(["a",5])", {.name = "a", .count = 5}},
        {R"(["a",5,null,true])", {.name = "a", .count = 5, .flag = true}},
        {R"(["a",5,"n",false,[9]])", {.name = "a", .count = 5, .note = "n", .inner = 9}},
    };
    for (const auto& [text, expected] : cases) {
        auto sample = read_sample(text, Shape::ObjectOrArray);
        ASSERT_TRUE(sample.ok()) << text << ": " << sample.error();
        EXPECT_EQ(*sample, expected) << text;
        EXPECT_FALSE(read_sample(text, Shape::ObjectOnly).ok()) << text;
    }
}

TEST(StrictJsonRecord, RejectsEveryViolation) {
    // Among the rules shown here: a byte-order mark, form feed or no-break space is not
    // whitespace, and nothing may follow the value. Keys are case- and space-sensitive. A repeated
    // known key fails even though repeated unknown keys are skipped. count must be a plain
    // non-negative integer, so -0, 1.0 and 1e2 fail. An empty, two-element or null inner fails.
    // Arrays of one or six elements fail.
    const std::string bad[] = {
        // Not exactly one JSON value with JSON whitespace around it.
        "",
        " \n ",
        "\xEF\xBB\xBF{\"name\":\"a\",\"count\":1}",
        "{\"name\":\"a\",\"count\":1} x",
        "{\"name\":\"a\",\"count\":1}\0garbage"s,
        "{\"name\":\"a\",\"count\":1}{}",
        "\f{\"name\":\"a\",\"count\":1}",
        "\xC2\xA0{\"name\":\"a\",\"count\":1}",
        "/*c*/{\"name\":\"a\",\"count\":1}",
        "{\"name\":\"a\",\"count\":1,}",
        "{'name':'a','count':1}",
        // Skipped values must still be valid JSON.
        R"({"name":"a","count":1,"x":1.})",
        R"({"name":"a","count":1,"x":.5})",
        R"({"name":"a","count":1,"x":-})",
        R"({"name":"a","count":1,"x":1e})",
        R"({"name":"a","count":1,"x":1e+})",
        R"({"name":"a","count":1,"x":00})",
        R"({"name":"a","count":1,"x":-01})",
        R"({"name":"a","count":1,"x":1.5.2})",
        R"({"name":"a","count":1,"x":NaN})",
        R"({"name":"a","count":1,"x":Infinity})",
        R"({"name":"a","count":1,"x":0x10})",
        R"({"name":"a","count":1,"x":tru})",
        R"({"name":"a","count":1,"x":True})",
        R"({"name":"a","count":1,"x":[1,]})",
        R"({"name":"a","count":1,"x":[,1]})",
        R"({"name":"a","count":1,"x":[1 2]})",
        R"({"name":"a","count":1,"x":{"a" 1}})",
        R"({"name":"a","count":1,"x":{1:2}})",
        R"({"name":"a","count":1,"x":{"a":1 "b":2}})",
        R"({"name":"a","count":1,"x":[[]})",
        R"({"name":"a","count":1,"x":"\q"})",
        R"({"name":"a","count":1,"x":"\u12"})",
        R"({"name":"a","count":1,"x":"\udc00"})",
        R"({"name":"a","count":1,"x":"\ud800\u0041"})",
        "{\"name\":\"a\",\"count\":1,\"x\":\"a\tb\"}",
        R"({"name":"a","count":1,"x":"a)",
        // Strings that are not valid JSON text.
        "{\"name\":\"\xFF\",\"count\":1}",
        "{\"name\":\"\xC0\xAF\",\"count\":1}",
        "{\"name\":\"\\ud800\",\"count\":1}",
        "{\"name\":\"a\x01\",\"count\":1}",
        // Missing, repeated and null fields.
        R"({"count":1})",
        R"({"name":"a"})",
        R"({"Name":"a","count":1})",
        R"({"name ":"a","count":1})",
        R"({"name":"a","name":"a","count":1})",
        R"({"name":"a","count":1,"count":1})",
        R"({"name":"a","count":1,"flag":true,"flag":true})",
        R"({"name":null,"count":1})",
        R"({"name":"a","count":null})",
        R"({"name":"a","count":1,"flag":null})",
        // Wrong kinds and number forms.
        R"({"name":1,"count":1})",
        R"({"name":"a","count":-1})",
        R"({"name":"a","count":-0})",
        R"({"name":"a","count":1.0})",
        R"({"name":"a","count":1e2})",
        R"({"name":"a","count":1E0})",
        R"({"name":"a","count":18446744073709551616})",
        R"({"name":"a","count":01})",
        R"({"name":"a","count":+1})",
        R"({"name":"a","count":"5"})",
        R"({"name":"a","count":true})",
        R"({"name":"a","count":1,"flag":1})",
        R"({"name":"a","count":1,"flag":"true"})",
        R"({"name":"a","count":1,"note":5})",
        R"({"name":"a","count":1,"note":{}})",
        // Nested records follow the same rules.
        R"({"name":"a","count":1,"inner":{"v":1,"v":1}})",
        R"({"name":"a","count":1,"inner":{}})",
        R"({"name":"a","count":1,"inner":[]})",
        R"({"name":"a","count":1,"inner":[1,2]})",
        R"({"name":"a","count":1,"inner":null})",
        // Not a record at all.
        "null",
        "\"a\"",
        "5",
        // Positional forms: too short, too long.
        R"(["a"])",
        R"(["a",1,null,false,[1],6])",
    };
    for (const auto& text : bad) {
        auto sample = read_sample(text, Shape::ObjectOrArray);
        ASSERT_FALSE(sample.ok()) << "accepted: " << text;
        // Every failure carries a non-empty message.
        EXPECT_FALSE(sample.error().empty()) << text;
    }
}

TEST(StrictJsonRecord, ErrorTextsNameTheFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Messages name the field or the value's kind and, for integers, the value itself. A number
    // beyond double range, such as 1e999, is reported as an infinite float, with its sign kept.
    const Case cases[] = {
        {R"({"count":1})", "missing field `name`"},
        {R"({"name":"a","name":"b","count":1})", "duplicate field `name`"},
        {R"({"name":null,"count":1})", "invalid type: null, expected a string"},
        {R"({"name":"a","count":"5"})", "invalid type: string \"5\", expected u64"},
        {R"({"name":"a","count":-1})", "invalid type: integer `-1`, expected u64"},
        {R"({"name":"a","count":1,"flag":1})", "invalid type: integer `1`, expected a boolean"},
        {"[]", "invalid type: sequence, expected struct Sample"},
        {R"({"name":"a","count":1e999})", "invalid type: floating point `inf`, expected u64"},
        {R"({"name":"a","count":-1e999})", "invalid type: floating point `-inf`, expected u64"},
    };
    for (const auto& [text, error] : cases) {
        auto sample = read_sample(text, Shape::ObjectOnly);
        ASSERT_FALSE(sample.ok()) << text;
        EXPECT_EQ(sample.error(), error) << text;
    }
}

TEST(StrictJsonRecord, SkipsDeeplyNestedUnknownValues) {
    // No depth limit: nesting is read without recursion.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    auto sample = read_sample(R"({"x":)" + deep + R"(,"name":"a","count":1})", Shape::ObjectOnly);
    ASSERT_TRUE(sample.ok()) << sample.error();
    EXPECT_EQ(sample->count, 1u);
}

TEST(StrictJsonNumbers, ByteReaderTakesOnlyZeroTo255) {
    // Only unsigned values from 0 to 255 are accepted. For 256 the message quotes the value;
    // negative and floating values also fail.
    EXPECT_EQ(*read_u8(Json(0u)), 0);
    EXPECT_EQ(*read_u8(Json(255u)), 255);
    EXPECT_EQ(read_u8(Json(256u)).error(), "invalid value: integer `256`, expected u8");
    EXPECT_FALSE(read_u8(Json(-1)).ok());
    EXPECT_FALSE(read_u8(Json(1.0)).ok());
}

// How many arrays lead down from `value` through first elements.
std::size_t array_levels(const Json& value) {
    // Counts arrays along first elements, and an empty array counts as a level. For [[7]]: at
    // [[7]] levels becomes 1, at [7] levels becomes 2, and 7 is not an array, so the result is 2.
    // For [[]]: the outer array gives 1, then the empty inner array returns 1+1=2.
    std::size_t levels = 0;
    for (const Json* at = &value; at->is_array(); at = &at->front(), ++levels) {
        if (at->empty()) return levels + 1;
    }
    return levels;
}

TEST(StrictJsonDocument, KeepsNestingUpToTheLimitAndChecksDeeperNestingWithoutKeepingIt) {
    // Kept whole up to the limit.
    auto kept = parse(std::string(kMaxDepth, '[') + "7" + std::string(kMaxDepth, ']'));
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(array_levels(kept->root()), kMaxDepth);
    const Json* innermost = &kept->root();
    while (innermost->is_array()) innermost = &innermost->front();
    EXPECT_EQ(*innermost, 7);

    // Deeper, one discarded value stands for the first container below the
    // limit and everything inside it: a value no reader takes, and one that
    // can be copied and compared.
    const std::string deep = testing::nested_arrays(1'000'000);
    auto document = parse(deep);
    ASSERT_TRUE(document.ok()) << document.error();
    // The walk still stops at kMaxDepth, so whatever stands below the limit is not an array in the
    // tree.
    EXPECT_EQ(array_levels(document->root()), kMaxDepth);
    const Json copy = document->root();
    EXPECT_EQ(array_levels(copy), kMaxDepth);
    EXPECT_FALSE(copy == document->root());  // what was not kept compares unequal to everything

    // What is not kept is still read: it must be valid JSON.
    for (const std::string& broken : {deep.substr(1), deep + "]", std::string(deep).insert(600'000, "1"),
                                      std::string(deep).insert(600'000, "{\"a\" 1},")}) {
        EXPECT_FALSE(parse(broken).ok());
    }
    // A repeated key inside the unkept part does not fail the parse, because parse records repeats
    // and leaves rejecting them to the readers.
    EXPECT_TRUE(parse(std::string(deep).insert(600'000, "{\"a\":1,\"a\":[]},")).ok());
}

TEST(StrictJsonDocument, RemembersRepeatedKeysPerObject) {
    // Repeats are tracked per object. The root repeats "a", the first "a" object repeats "k", and
    // "b" repeats nothing.
    auto document = parse(R"({"a":{"k":1,"k":2},"b":{"k":1},"a":{"k":3}})");
    ASSERT_TRUE(document.ok()) << document.error();
    const Json& root = document->root();
    EXPECT_TRUE(document->key_repeated(root, "a"));
    EXPECT_FALSE(document->key_repeated(root, "b"));
    EXPECT_TRUE(document->key_repeated(root["a"], "k"));
    EXPECT_EQ(root["a"]["k"], 1);  // the first value stays
    EXPECT_FALSE(document->has_repeated_keys(root["b"]));
    // Moving the document keeps what it knows about its objects.
    Document moved = std::move(document).value();
    EXPECT_TRUE(moved.key_repeated(moved.root()["a"], "k"));
}

}  // namespace
}  // namespace zivq::strict_json
