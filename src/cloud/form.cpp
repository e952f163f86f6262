/*
 * Encodes and decodes application/x-www-form-urlencoded text. Encoding keeps letters, digits and
 * "*-._", turns space into "+" and writes every other byte as "%XX". Decoding undoes that, then
 * passes the bytes through decode_utf8_lossy, so invalid UTF-8 in a received value comes out as
 * U+FFFD. query_value compares decoded names, so an encoded name such as "co%64e" matches "code".
 */
#include "cloud/form.hpp"

#include "base/hex_digit.hpp"

namespace zivq::cloud {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool stays_unencoded(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

// Example: for E2 82 41, the lead E2 needs two continuation bytes. 82 is accepted and 41 breaks
// the run, so E2 82 become one U+FFFD and 41 is then copied as "A".
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t needed = 0;
        // These bound the next byte. Only the first continuation byte is narrowed by the lead;
        // each accepted byte resets the range to 80..BF.
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead <= 0x7F) {
            needed = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0) lower = 0xA0;  // no overlong forms
            if (lead == 0xED) upper = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower = 0x90;  // no overlong forms
            if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        } else {
            // A lone continuation byte, C0, C1 or F5 and above starts no sequence and is replaced
            // on its own.
            text += kReplacement;
            ++i;
            continue;
        }
        // The longest valid start of a sequence becomes one U+FFFD; the byte
        // that broke it is read again as the start of the next one.
        std::size_t length = 1;
        // Input that ends inside a sequence also stops this loop, so a truncated tail becomes a
        // single U+FFFD.
        while (length <= needed && i + length < bytes.size()) {
            auto next = static_cast<unsigned char>(bytes[i + length]);
            if (next < lower || next > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++length;
        }
        if (length == needed + 1) {
            text.append(bytes.substr(i, length));
        } else {
            text += kReplacement;
        }
        // Advancing by `length` rather than needed + 1 leaves the breaking byte for the next
        // round. `length` is at least 1, so the loop always moves on.
        i += length;
    }
    return text;
}

void append_percent_encoded(std::string& text, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    text.push_back('%');
    // The high nibble gives the first digit and the low nibble the second: byte 0x2F gives "%2F".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
}

std::string form_encode_component(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
        if (stays_unencoded(c)) {
            encoded.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            encoded.push_back('+');
        } else {
            append_percent_encoded(encoded, c);
        }
    }
    return encoded;
}

std::string form_encode(const FormFields& fields) {
    std::string encoded;
    for (const auto& [name, value] : fields) {
        if (!encoded.empty()) encoded.push_back('&');
        encoded += form_encode_component(name);
        encoded.push_back('=');
        encoded += form_encode_component(value);
    }
    return encoded;
}

std::string form_decode_component(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            bytes.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    // Escapes can form any bytes, so UTF-8 is checked only once all of them are joined.
    return decode_utf8_lossy(bytes);
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pieces from "&&" or a trailing "&" are passed over.
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (form_decode_component(piece.substr(0, eq)) != name) continue;
        // A name without "=" matches with an empty value. The first match returns, so later pairs
        // with the same name are never looked at.
        if (eq == std::string_view::npos) return std::string();
        return form_decode_component(piece.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace zivq::cloud
