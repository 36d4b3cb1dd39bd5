/*
 * Converts between JSON values and the typed members of records. The keyed readers fetch their
 * value through member or required, so null counts as missing throughout; apart from memberText
 * they then check its JSON type and throw FormatError naming the key. The text and address readers
 * put a length limit on top of the plain string readers, and boundedJson applies the same limits
 * to a whole tree. No state is kept between calls.
 */
#include "models/json_fields.h"

#include "common/text_cut.h"

#include <limits>

namespace json_fields {
namespace {

// Never returns, so the converters can read the value right after their check without an else
// branch.
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw FormatError(std::string("Expected ") + expected + " for key \"" + key + "\"");
}

// The member, or nullptr when it is missing or null.
const Json* member(const Json& object, const char* key) {
    // On a value that is not an object, find gives end(), so it reads as having no members.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into `object`, without a copy: valid only while that object lives and is not changed.
    return &*it;
}

const Json& required(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        throw FormatError(std::string("Missing required key \"") + key + "\"");
    }
    return *value;
}

QString asString(const Json& value, const char* key) {
    if (!value.is_string()) {
        wrongType(key, "a string");
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

qint64 asInt(const Json& value, const char* key) {
    // Unsigned numbers come first because is_number_integer is true for them as well, and
    // get<qint64> does not check the range: 9223372036854775808 would turn negative instead of
    // being refused.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            wrongType(key, "a 64-bit integer");
        }
        return static_cast<qint64>(n);
    }
    if (!value.is_number_integer()) {
        wrongType(key, "an integer");
    }
    return value.get<qint64>();
}

double asReal(const Json& value, const char* key) {
    if (!value.is_number()) {
        wrongType(key, "a number");
    }
    // Integers are accepted too, but beyond 2^53 they may be rounded to the nearest double.
    return value.get<double>();
}

DateTime asDate(const Json& value, const char* key) {
    return DateTime::parse(asString(value, key));
}

} // namespace

Json parse(std::string_view text) {
    // A linear pre-scan of the nesting is much cheaper than a callback on
    // every parser event.
    int depth = 0;
    // Brackets inside a string are text and must not count towards the nesting.
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Depth 128 still passes; the 129th open bracket throws before the parser has built
            // anything.
            if (++depth > maxDepth) {
                throw FormatError("JSON nested too deeply");
            }
        } else if (c == ']' || c == '}') {
            // Brackets are not matched by kind here. A stray or mismatched one is left to the
            // parser below, which refuses the text.
            --depth;
        }
    }
    return Json::parse(text.begin(), text.end());
}

QString boundedText(QString text) {
    if (text.size() <= maxTextLength) {
        return text;
    }
    return text_cut::cut(text, maxTextLength, u"\u2026");
}

namespace {

// UTF-8 never takes fewer bytes than QString takes UTF-16 units, so 500 bytes or fewer cannot be
// over the limit. 300 letters "é" are 600 bytes: they are decoded, measured as 300 and kept whole.
std::string boundedString(const std::string& text) {
    // Only a text that may be too long is decoded to be measured.
    if (text.size() <= static_cast<size_t>(maxTextLength)) {
        return text;
    }
    return boundedText(QString::fromStdString(text)).toStdString();
}

} // namespace

// Builds a bounded copy by recursion, one level of stack for each level of nesting; the input is
// left as it is.
Json boundedJson(const Json& value, bool isUrl) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!isUrl) {
            return boundedString(text);
        }
        // Counted in characters, as the screens count them: only a text
        // that may be too long is decoded.
        return text.size() <= static_cast<size_t>(maxUrlLength) ||
                       QString::fromStdString(text).size() <= maxUrlLength
                   ? value
                   : Json(nullptr);
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) {
            // isUrl is not handed down, so strings in an array under "url" are cut as ordinary
            // text.
            out.push_back(boundedJson(element));
        }
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [name, element] : value.items()) {
            // The name is compared before it is cut. Names that become equal once cut share one
            // entry, and the last value wins.
            out[boundedString(name)] = boundedJson(element, name == "url");
        }
        return out;
    }
    return value;
}

std::optional<QString> memberText(const Json& object, const char* key, qsizetype limit) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    // A string is taken directly because dump would add quotes and escapes to it.
    const QString text = value->is_string() ? QString::fromStdString(value->get_ref<const std::string&>())
                                            : QString::fromStdString(value->dump());
    return text_cut::cut(text, limit, u"\u2026");
}

void requireObject(const Json& value, const char* what) {
    if (!value.is_object()) {
        throw FormatError(std::string("Expected a JSON object for ") + what);
    }
}

// required runs first, so a missing or null key is reported as missing and not as a wrong type.
QString requiredString(const Json& object, const char* key) {
    return asString(required(object, key), key);
}

std::optional<QString> optionalString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? std::optional(asString(*value, key)) : std::nullopt;
}

QString requiredText(const Json& object, const char* key) {
    return boundedText(requiredString(object, key));
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    std::optional<QString> text = optionalString(object, key);
    if (text) {
        text = boundedText(std::move(*text));
    }
    return text;
}

std::optional<QString> optionalUrl(const Json& object, const char* key) {
    std::optional<QString> url = optionalString(object, key);
    // 4096 UTF-16 units are kept and 4097 make the address absent; the length alone never raises
    // an error, though a value that is not a string does.
    if (url && url->size() > maxUrlLength) {
        url.reset();
    }
    return url;
}

qint64 requiredInt(const Json& object, const char* key) {
    return asInt(required(object, key), key);
}

// Optional covers only a missing or null member: a present value of the wrong type or out of range
// still throws.
std::optional<qint64> optionalInt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? std::optional(asInt(*value, key)) : std::nullopt;
}

double requiredReal(const Json& object, const char* key) {
    return asReal(required(object, key), key);
}

std::optional<double> optionalReal(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? std::optional(asReal(*value, key)) : std::nullopt;
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    // There is no conversion: 0, 1 and "true" are all refused.
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

DateTime requiredDate(const Json& object, const char* key) {
    return asDate(required(object, key), key);
}

std::optional<DateTime> optionalDate(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? std::optional(asDate(*value, key)) : std::nullopt;
}

// One element that is not an object, null included, fails the whole list instead of being skipped.
std::vector<Json> optionalObjectList(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return {};
    }
    if (!value->is_array()) {
        wrongType(key, "an array");
    }
    std::vector<Json> list;
    list.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_object()) {
            wrongType(key, "an array of objects");
        }
        // A copy, so the list stays valid after `object` is gone.
        list.push_back(element);
    }
    return list;
}

// toStdString gives UTF-8, the encoding the JSON library expects in its strings.
Json toJson(const QString& text) {
    return text.toStdString();
}

Json toJson(const std::optional<QString>& text) {
    return text ? toJson(*text) : Json(nullptr);
}

Json toJson(const std::optional<qint64>& number) {
    return number ? Json(*number) : Json(nullptr);
}

Json toJson(const std::optional<double>& number) {
    return number ? Json(*number) : Json(nullptr);
}

// Written as text, since JSON has no date type.
Json toJson(const std::optional<DateTime>& date) {
    return date ? toJson(date->toIsoString()) : Json(nullptr);
}

} // namespace json_fields
