#pragma once

#include <QString>
#include <optional>

// The connection fields of the settings page that a config code fills.
struct ConnectionFields {
    QString apiBaseUrl;
    QString apiKey;
    QString wsUrl;
    QString extension;
    bool operator==(const ConnectionFields&) const = default;
};

struct ConfigCodeResult {
    ConnectionFields fields;      // unchanged unless applied
    std::optional<QString> error; // the message shown under the field
    bool applied = false;         // "Config applied successfully!"
};

// Decodes a config code from the Tolvane dashboard: Base64 (either alphabet,
// padding required) of the UTF-8 JSON object {"url", "key", "ext"}.
ConfigCodeResult applyConfigCode(const QString& code, const ConnectionFields& current);

// "wss" for a URL text beginning with "https", else "ws"; the host; a port
// part only for a port that is not the scheme's default; "/ws/calls".
// Nothing for a URL that cannot be parsed.
std::optional<QString> webSocketUrlFor(const QString& serverUrl);
