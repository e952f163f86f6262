/*
 * Turns JSON text into a Document and reads typed record fields out of its values. TextReader
 * walks the bytes once, keeping its own stack of open brackets, and reports each value, key and
 * container boundary to DocumentBuilder. DocumentBuilder places each value in the Document's tree,
 * records repeated keys per object and stops keeping containers past kMaxDepth. parse joins the
 * two and returns the Document only when the whole text was read. The read_* functions and
 * read_record then check each value's type and range against what a record declares, building
 * their error texts from describe.
 */
#include "base/strict_json.hpp"

#include <clocale>
#include <cstdlib>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/hex_digit.hpp"
#include "base/utf8.hpp"

namespace zivq::strict_json {

// Builds the document from the reader's events. A repeated key keeps its
// first value in the object; later values are read into the document's
// discarded list, so every object's address stays unique while it lives.
// A container nested deeper than kMaxDepth levels is kept as one discarded
// value, and the events inside it are dropped.
class DocumentBuilder {
public:
    explicit DocumentBuilder(Document& document) : document_(document) {}

    // Every scalar event goes through add, so it lands in the root, in the innermost open array or
    // in the slot named by the last key, or nowhere while inside a discarded container.
    void null() { add(nullptr); }
    void boolean(bool value) { add(value); }
    void number_integer(std::int64_t value) { add(value); }
    void number_unsigned(std::uint64_t value) { add(value); }
    void number_float(double value) { add(value); }
    void string(std::string value) { add(std::move(value)); }

    void start_object() { open(Json::value_t::object); }
    // TextReader calls key only while the innermost container is an object, so open_.back() is
    // that object whenever nothing is being dropped.
    void key(std::string key) {
        if (dropped_levels_ > 0) return;
        auto& object = open_.back()->get_ref<Json::object_t&>();
        // try_emplace leaves an existing member untouched, so for {"a":1,"a":2} the object keeps 1
        // and the second "a" comes back with inserted false.
        auto [member, inserted] = object.try_emplace(std::move(key));
        if (inserted) {
            member_ = &member->second;
        } else {
            // The set is keyed by the address of the object's own storage, the same address
            // key_repeated looks up later.
            document_.repeated_[&object].insert(member->first);
            // deque::emplace_back leaves earlier elements in place, so pointers already taken into
            // discarded_ stay valid while the later value is built here.
            member_ = &document_.discarded_.emplace_back();
        }
    }
    void start_array() { open(Json::value_t::array); }
    // Inside a discarded container only the count goes down; open_ shrinks only for containers
    // that open pushed, which keeps the two in step.
    void end_container() {
        if (dropped_levels_ > 0) {
            --dropped_levels_;
        } else {
            open_.pop_back();
        }
    }

private:
    // Places a new value where the text puts it and returns its address.
    template <class Value>
    Json* add(Value&& value) {
        // Inside a discarded container nothing is stored and nullptr comes back; open never pushes
        // that result because it checks dropped_levels_ first.
        if (dropped_levels_ > 0) return nullptr;
        if (open_.empty()) {
            document_.root_ = Json(std::forward<Value>(value));
            return &document_.root_;
        }
        Json* container = open_.back();
        // An array grows only after its previous element has been closed and popped from open_, so
        // moving elements here never moves a container that open_ still points to.
        if (container->is_array()) {
            auto& array = container->get_ref<Json::array_t&>();
            array.emplace_back(std::forward<Value>(value));
            return &array.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    void open(Json::value_t kind) {
        // With 512 containers open, the 513th nesting level becomes one discarded value, and
        // dropped_levels_ then counts it and everything opened inside it until they close.
        if (dropped_levels_ > 0 || open_.size() == kMaxDepth) {
            add(Json::value_t::discarded);
            ++dropped_levels_;
        } else {
            open_.push_back(add(kind));
        }
    }

    Document& document_;
    std::vector<Json*> open_;        // the containers being filled, innermost last
    Json* member_ = nullptr;         // where the value of the last key goes
    std::size_t dropped_levels_ = 0;  // containers open inside a discarded one, itself included
};

namespace {

// Encodes one code point as one to four bytes; U+00E9 takes the second branch and becomes 0xC3
// 0xA9. Callers pass only results of escaped_code_point, which are at most U+10FFFF and never a
// surrogate.
void append_utf8(std::string& text, char32_t code_point) {
    if (code_point < 0x80) {
        text.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// A JSON number as text in the "C" locale's form, whatever the program's locale.
double decimal_to_double(std::string_view number) {
    // The locale is made once and reused by every call, so strtod_l reads '.' as the decimal point
    // whatever setlocale chose.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // A number too large for a double is still valid JSON: it reads as an
    // infinity of its sign (one too small as zero).
    return strtod_l(std::string(number).c_str(), nullptr, c_locale);
}

// Reads JSON text (RFC 8259) into a builder, without recursion, so nesting
// has no limit but memory. Every number that the grammar allows is read.
class TextReader {
public:
    TextReader(std::string_view text, DocumentBuilder& out) : text_(text), out_(out) {}

    // Alternates between reading a value and reading what follows it in the innermost container.
    // Tracing [1,{"a":2}]: '[' is pushed, 1 is read, ',' asks for a value, '{' is pushed and its
    // key with ':' read, 2 is read, then '}' and ']' pop, and the loop ends with an empty stack at
    // the end of the text.
    Status read() {
        std::vector<char> open;  // '{' or '[' of each open container, innermost last
        bool value_next = true;
        skip_white_space();
        for (;;) {
            if (value_next) {
                const std::size_t depth = open.size();
                // Empty containers such as [] are opened and closed inside value_or_opening, so
                // the stack grows only for one that holds something.
                if (auto read = value_or_opening(open); !read) return read;
                if (open.size() > depth) continue;  // its first value comes next
            }
            skip_white_space();
            // An empty stack means the top-level value is complete; only white space may follow
            // it.
            if (open.empty()) break;
            const char closing = open.back() == '{' ? '}' : ']';
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                skip_white_space();
                if (open.back() == '{') {
                    // In an object a comma must be followed by the next key and its colon before
                    // the value.
                    if (auto read = member_key(); !read) return read;
                }
                value_next = true;
            } else if (at_ < text_.size() && text_[at_] == closing) {
                ++at_;
                out_.end_container();
                open.pop_back();
                // After a closing bracket the enclosing container's ',' or closer comes next, not
                // a value.
                value_next = false;
            } else {
                return error(open.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
            }
        }
        // For example "01" reads the number 0 and stops at "1", which ends up here.
        if (at_ != text_.size()) return error("text after the JSON value");
        return success();
    }

private:
    // A whole value, or the opening of a container (then its first key).
    Status value_or_opening(std::vector<char>& open) {
        if (at_ >= text_.size()) return error("expected a value");
        const char first = text_[at_];
        if (first == '{' || first == '[') {
            ++at_;
            first == '{' ? out_.start_object() : out_.start_array();
            skip_white_space();
            // Checked after the white space, so "[ ]" and "{ }" close on the spot without a key
            // being demanded.
            if (at_ < text_.size() && text_[at_] == (first == '{' ? '}' : ']')) {
                ++at_;
                out_.end_container();
                return success();
            }
            open.push_back(first);
            // An object's first key is read now, so the next turn of read's loop reads that
            // member's value.
            return first == '{' ? member_key() : success();
        }
        if (first == '"') {
            auto text = string();
            if (!text) return fail(text.error());
            out_.string(std::move(text).value());
            return success();
        }
        if (first == '-' || (first >= '0' && first <= '9')) return number();
        // take matches by prefix, so "trueish" takes "true" and leaves "ish" to fail as unexpected
        // text in read.
        if (take("true")) {
            out_.boolean(true);
        } else if (take("false")) {
            out_.boolean(false);
        } else if (take("null")) {
            out_.null();
        } else {
            return error("expected a value");
        }
        return success();
    }

    bool take(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // A key, the colon after it and the white space around that.
    Status member_key() {
        // Keys must be strings; bare words and numbers as keys stop here.
        if (at_ >= text_.size() || text_[at_] != '"') return error("expected a key");
        auto key = string();
        if (!key) return fail(key.error());
        out_.key(std::move(key).value());
        skip_white_space();
        if (at_ >= text_.size() || text_[at_] != ':') return error("expected ':'");
        ++at_;
        skip_white_space();
        return success();
    }

    // Copies raw bytes from 0x80 up unchanged and checks them as UTF-8 once at the end; raw bytes
    // below 0x20 are rejected as JSON requires.
    Result<std::string> string() {
        ++at_;  // the opening quote
        std::string value;
        for (;;) {
            if (at_ >= text_.size()) return error("unterminated string");
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') break;
            if (c < 0x20) return error("control character in a string");
            if (c != '\\') {
                value.push_back(static_cast<char>(c));
                continue;
            }
            if (at_ >= text_.size()) return error("unterminated string");
            const char escaped = text_[at_++];
            switch (escaped) {
                case '"': value.push_back('"'); break;
                case '\\': value.push_back('\\'); break;
                case '/': value.push_back('/'); break;
                case 'b': value.push_back('\b'); break;
                case 'f': value.push_back('\f'); break;
                case 'n': value.push_back('\n'); break;
                case 'r': value.push_back('\r'); break;
                case 't': value.push_back('\t'); break;
                case 'u': {
                    auto code_point = escaped_code_point();
                    if (!code_point) return fail(code_point.error());
                    append_utf8(value, *code_point);
                    break;
                }
                // Any other escaped byte, such as \x or \', is not JSON.
                default: return error("invalid escape in a string");
            }
        }
        // Escapes give whole UTF-8 sequences, so checking the result checks the raw bytes.
        if (!is_valid_utf8(value)) return error("string is not valid UTF-8");
        return value;
    }

    // The code point of a \u escape (its "\u" read), a surrogate pair in two escapes.
    Result<char32_t> escaped_code_point() {
        auto unit = hex_unit();
        if (!unit) return unit;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return error("lone low surrogate in a string");
        // Anything outside the high-surrogate range 0xD800 to 0xDBFF is a code point by itself.
        if (*unit < 0xD800 || *unit > 0xDBFF) return unit;
        if (text_.substr(at_, 2) != "\\u") return error("high surrogate without its low half in a string");
        at_ += 2;
        auto low = hex_unit();
        if (!low) return low;
        if (*low < 0xDC00 || *low > 0xDFFF) return error("high surrogate without its low half in a string");
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }

    // Reads exactly four hex digits, most significant first; at_ ends just past them, or at the
    // first bad byte, which the error text then reports.
    Result<char32_t> hex_unit() {
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const int digit = at_ < text_.size() ? hex_digit_value(text_[at_]) : -1;
            if (digit < 0) return error("invalid \\u escape in a string");
            unit = unit * 16 + static_cast<char32_t>(digit);
        }
        return unit;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; a whole number as an
    // integer where it fits one, every other number as a double.
    Status number() {
        const std::size_t start = at_;
        // value_or_opening has checked that a byte exists at at_ and that it is '-' or a digit.
        const bool negative = text_[at_] == '-';
        if (negative) ++at_;
        // A leading 0 takes no more digits: in "0123" only "0" belongs to the number and the rest
        // is left for the caller to reject.
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (digits() == 0) {
            return error("invalid number");
        }
        bool whole = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (digits() == 0) return error("invalid number");
            whole = false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (digits() == 0) return error("invalid number");
            whole = false;
        }
        const std::string_view number = text_.substr(start, at_ - start);
        const char* const end = number.data() + number.size();
        // from_chars fails on overflow instead of wrapping, so 18446744073709551616 (2^64) or
        // -9223372036854775809 falls through to be read as a double.
        if (whole && negative) {
            std::int64_t value = 0;
            if (std::from_chars(number.data(), end, value).ec == std::errc()) {
                out_.number_integer(value);
                return success();
            }
        } else if (whole) {
            std::uint64_t value = 0;
            if (std::from_chars(number.data(), end, value).ec == std::errc()) {
                out_.number_unsigned(value);
                return success();
            }
        }
        // Also reached by any number with a fraction or exponent, so 1.0 and 1e2 are floats and
        // fail read_u64.
        out_.number_float(decimal_to_double(number));
        return success();
    }

    std::size_t digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ - start;
    }

    // Only the four JSON white-space bytes are skipped; a byte-order mark or NUL stays in place
    // and fails the next check.
    void skip_white_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // at_ is where reading stopped, which after a string or escape error can lie past the byte
    // that started the trouble.
    Error error(std::string_view what) const {
        return fail("invalid JSON at byte " + std::to_string(at_) + ": " + std::string(what));
    }

    std::string_view text_;
    std::size_t at_ = 0;
    DocumentBuilder& out_;
};

}  // namespace

// Searches by the address of the object's storage, so it answers only for objects of this
// document; std::less<> lets a string_view key be looked up without building a string.
bool Document::key_repeated(const Json& object, std::string_view key) const {
    if (!object.is_object()) return false;
    auto found = repeated_.find(object.get_ptr<const Json::object_t*>());
    return found != repeated_.end() && found->second.count(key) != 0;
}

// An object appears in repeated_ only when at least one of its keys was repeated.
bool Document::has_repeated_keys(const Json& object) const {
    return object.is_object() && repeated_.count(object.get_ptr<const Json::object_t*>()) != 0;
}

// On a read error the half-built document is dropped and only the error text is returned.
Result<Document> parse(std::string_view text) {
    Document document;
    DocumentBuilder builder(document);
    if (auto read = TextReader(text, builder).read(); !read) return fail(read.error());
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
            // dump() would write the infinity of a number too large for a double as null.
            if (std::isinf(value.get<double>())) {
                return value.get<double>() > 0 ? "floating point `inf`" : "floating point `-inf`";
            }
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            // dump quotes and escapes the string, so a newline in it shows as \n.
            return "string " + value.dump();
        case Json::value_t::object:
            return "map";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::discarded:
            return "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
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
    // The reader stores every nonnegative whole number as unsigned, so -1 fails here as integer
    // `-1` and 1.0 as a floating point.
    if (!value.is_number_unsigned()) return invalid_type(value, "u64");
    return value.get<std::uint64_t>();
}

Result<std::uint8_t> read_u8(const Json& value) {
    if (!value.is_number_unsigned()) return invalid_type(value, "u8");
    auto number = value.get<std::uint64_t>();
    // 256 passes the type check and fails here with: invalid value: integer `256`, expected u8.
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
    // null gives an empty optional, which the field lambda stores, so null clears the target while
    // an absent key leaves it alone.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return invalid_type(value, "a string or null");
    return std::optional<std::string>(value.get<std::string>());
}

// Works through the declared fields in order; undeclared keys are never looked at. Fields read
// before a later error keep what they wrote.
Status read_object_fields(const Document& document, const Json& value, std::string_view record,
                          std::span<const Field> fields) {
    if (!value.is_object()) return invalid_type(value, record);
    for (const Field& field : fields) {
        // The repeat check comes before the presence check, so a repeated field fails even when it
        // is optional.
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
    // Anything but an array is passed on, where every non-object fails as an invalid type.
    if (!value.is_array()) return read_object_fields(document, value, record, fields);
    const auto& elements = value.get_ref<const Json::array_t&>();
    if (elements.size() > fields.size()) {
        return fail("invalid length " + std::to_string(elements.size()) + ", expected " + std::string(record) +
                    " with at most " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (index >= elements.size()) {
            // With fields Required, Required, Optional and the array [x], index 1 is past the end
            // and required, so this gives: invalid length 1, expected ... with at least 2
            // elements.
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
