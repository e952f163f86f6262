#include "base/strict_json.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace zivq::strict_json {

// Builds the document from nlohmann's SAX events. A repeated key keeps its
// first value in the object; later values are parsed into the document's
// discarded list, so every object's address stays unique while it lives.
class DocumentBuilder {
public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DocumentBuilder(Document& document) : document_(document) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t&) { return false; }  // not produced by JSON text

    bool start_object(std::size_t) {
        open_.push_back(add(Json::value_t::object));
        return true;
    }
    bool key(string_t& key) {
        auto& object = open_.back()->get_ref<Json::object_t&>();
        auto [member, inserted] = object.try_emplace(key);
        if (inserted) {
            member_ = &member->second;
        } else {
            auto& repeated = document_.repeated_[&object];
            if (std::find(repeated.begin(), repeated.end(), key) == repeated.end()) repeated.push_back(key);
            member_ = &document_.discarded_.emplace_back();
        }
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(add(Json::value_t::array));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Places a new value where the text puts it and returns its address.
    template <class Value>
    Json* add(Value&& value) {
        if (open_.empty()) {
            document_.root_ = Json(std::forward<Value>(value));
            return &document_.root_;
        }
        Json* container = open_.back();
        if (container->is_array()) {
            auto& array = container->get_ref<Json::array_t&>();
            array.emplace_back(std::forward<Value>(value));
            return &array.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    Document& document_;
    std::vector<Json*> open_;  // the containers being filled, innermost last
    Json* member_ = nullptr;   // where the value of the last key goes
    std::string error_;
};

bool Document::key_repeated(const Json& object, std::string_view key) const {
    if (!object.is_object()) return false;
    auto found = repeated_.find(object.get_ptr<const Json::object_t*>());
    if (found == repeated_.end()) return false;
    return std::find(found->second.begin(), found->second.end(), key) != found->second.end();
}

bool Document::has_repeated_keys(const Json& object) const {
    return object.is_object() && repeated_.count(object.get_ptr<const Json::object_t*>()) != 0;
}

Result<Document> parse(std::string_view text) {
    // nlohmann skips a byte-order mark and stops at a NUL byte as if the text
    // ended there; neither is allowed here.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark before the JSON value");
    if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the JSON text");
    Document document;
    DocumentBuilder builder(document);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true,
                             false)) {
            return fail(builder.error());
        }
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return document;
}

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::object:
            return "map";
        case Json::value_t::array:
            return "sequence";
        default:
            return "value";
    }
}

namespace {

Error invalid_type(const Json& value, std::string_view expected) {
    return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

}  // namespace

Result<std::uint64_t> read_u64(const Json& value) {
    if (!value.is_number_unsigned()) return invalid_type(value, "u64");
    return value.get<std::uint64_t>();
}

Result<std::uint8_t> read_u8(const Json& value) {
    if (!value.is_number_unsigned()) return invalid_type(value, "u8");
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint8_t>::max()) {
        return fail("invalid value: integer `" + std::to_string(number) + "`, expected u8");
    }
    return static_cast<std::uint8_t>(number);
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_string_or_null(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return invalid_type(value, "a string or null");
    return std::optional<std::string>(value.get<std::string>());
}

Status read_object_fields(const Document& document, const Json& value, std::string_view record,
                          std::span<const Field> fields) {
    if (!value.is_object()) return invalid_type(value, record);
    for (const Field& field : fields) {
        if (document.key_repeated(value, field.key)) return fail("duplicate field `" + std::string(field.key) + "`");
        auto member = value.find(field.key);
        if (member == value.end()) {
            if (field.presence == Presence::Required) return fail("missing field `" + std::string(field.key) + "`");
            continue;
        }
        if (auto read = field.read(*member); !read) return read;
    }
    return success();
}

Status read_record(const Document& document, const Json& value, std::string_view record,
                   std::span<const Field> fields) {
    if (!value.is_array()) return read_object_fields(document, value, record, fields);
    const auto& elements = value.get_ref<const Json::array_t&>();
    if (elements.size() > fields.size()) {
        return fail("invalid length " + std::to_string(elements.size()) + ", expected " + std::string(record) +
                    " with at most " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (index >= elements.size()) {
            if (fields[index].presence == Presence::Required) {
                return fail("invalid length " + std::to_string(elements.size()) + ", expected " +
                            std::string(record) + " with at least " + std::to_string(index + 1) + " elements");
            }
            continue;
        }
        if (auto read = fields[index].read(elements[index]); !read) return read;
    }
    return success();
}

}  // namespace zivq::strict_json
