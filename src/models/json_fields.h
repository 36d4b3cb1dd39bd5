#pragma once

#include "models/date_time.h"
#include "models/format_error.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// Ordered, so that records are written with their keys in a fixed order.
using Json = nlohmann::ordered_json;

// Readers and writers for the members of a JSON object, shared by the
// records. A required member must be present, non-null and of the stated
// type; an optional one may be missing or null. Anything else raises
// FormatError naming the key.
namespace json_fields {

// Nesting deeper than this is refused when parsing: no message we read is
// anywhere near it, and deep documents cost stack when copied.
constexpr int maxDepth = 128;

// Parses UTF-8 JSON text. Throws nlohmann's parse errors or FormatError.
Json parse(std::string_view text);

// Text from outside (an event, a server's answer, the history file) is cut
// to this many characters, with "…" in place of the rest: no person's name,
// company, address or call summary needs more, and a hostile server must not
// push megabytes into the screens, the notifications, the log or the files.
constexpr qsizetype maxTextLength = 500;

// An address (a customer's or an order's page) is not cut, since a cut one
// opens another page: a longer one is dropped. The screens open none longer.
constexpr qsizetype maxUrlLength = 4096;

// The text, or its first maxTextLength characters and "…".
QString boundedText(QString text);
// The value with every string in it bounded as the records read it: an
// address (`isUrl`, or the value of a member named "url") longer than
// maxUrlLength becomes null, any other text and every member name is cut.
Json boundedJson(const Json& value, bool isUrl = false);

// Any present, non-null value in text form: a string as it is, anything else
// as JSON text (the integer 201 gives "201"); bounded to `limit`.
std::optional<QString> memberText(const Json& object, const char* key, qsizetype limit = maxTextLength);

void requireObject(const Json& value, const char* what);

// Strings as they are, for our own settings (an API key may be long).
QString requiredString(const Json& object, const char* key);
std::optional<QString> optionalString(const Json& object, const char* key);
// Strings from outside, bounded: what a record of a caller holds.
QString requiredText(const Json& object, const char* key);
std::optional<QString> optionalText(const Json& object, const char* key);
// An address from outside: absent when longer than maxUrlLength.
std::optional<QString> optionalUrl(const Json& object, const char* key);

// Integers must be JSON integers (2.0 is refused) within 64-bit signed range.
qint64 requiredInt(const Json& object, const char* key);
std::optional<qint64> optionalInt(const Json& object, const char* key);

// Reals accept any JSON number.
double requiredReal(const Json& object, const char* key);
std::optional<double> optionalReal(const Json& object, const char* key);

std::optional<bool> optionalBool(const Json& object, const char* key);

DateTime requiredDate(const Json& object, const char* key);
std::optional<DateTime> optionalDate(const Json& object, const char* key);

// An array of objects; missing or null gives an empty list.
std::vector<Json> optionalObjectList(const Json& object, const char* key);

template <typename Record> std::vector<Record> optionalRecordList(const Json& object, const char* key) {
    std::vector<Record> records;
    for (const Json& element : optionalObjectList(object, key)) {
        records.push_back(Record::fromJson(element));
    }
    return records;
}

// Writers: absent values become null.
Json toJson(const QString& text);
Json toJson(const std::optional<QString>& text);
Json toJson(const std::optional<qint64>& number);
Json toJson(const std::optional<double>& number);
Json toJson(const std::optional<DateTime>& date);

template <typename Record> Json toJsonArray(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const Record& record : records) {
        array.push_back(record.toJson());
    }
    return array;
}

} // namespace json_fields
