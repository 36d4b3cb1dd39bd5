/*
 * Converts the settings between JSON and AppConfig, fills in defaults and makes changed copies.
 * fromJson sends the colour and the alert mode through parsers of their own, and toJson writes
 * both back in a form those parsers accept. The two methods must agree on key names, or a saved
 * setting would return as its default.
 */
#include "models/app_config.h"

#include "models/hex_color.h"

using namespace json_fields;

QString toString(CallAlertMode mode) {
    switch (mode) {
    case CallAlertMode::window:
        return QStringLiteral("window");
    case CallAlertMode::both:
        return QStringLiteral("both");
    case CallAlertMode::notification:
        break;
    }
    // Reached for notification and for a value outside the enumerators. With no default label
    // above, a compiler can warn when a new mode is not handled.
    return QStringLiteral("notification");
}

AppConfig AppConfig::fromJson(const Json& json) {
    requireObject(json, "the configuration");
    return AppConfig{
        .threecxWsUrl = optionalString(json, "threecx_ws_url").value_or(QString()),
        .myExtension = optionalString(json, "my_extension").value_or(QString()),
        .apiBaseUrl = optionalString(json, "api_base_url").value_or(QString()),
        .apiKey = optionalString(json, "api_key").value_or(QString()),
        .accentColor = _parseColor(optionalString(json, "accent_color")),
        .theme = optionalString(json, "theme").value_or(QStringLiteral("system")),
        .autoPopup = optionalBool(json, "auto_popup").value_or(true),
        .popupDurationSeconds = optionalInt(json, "popup_duration_seconds").value_or(30),
        .startMinimized = optionalBool(json, "start_minimized").value_or(true),
        .launchAtLogin = optionalBool(json, "launch_at_login").value_or(true),
        .callAlertMode = _parseCallAlertMode(optionalString(json, "call_alert_mode")),
    };
}

Json AppConfig::toJson() const {
    // The mask drops the alpha byte and the padding keeps leading zeros: 0xFF00AAFF becomes
    // "#00AAFF", not "#AAFF".
    const QString colour =
        QStringLiteral("#%1").arg(accentColor & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
    return Json{
        {"threecx_ws_url", json_fields::toJson(threecxWsUrl)},
        {"my_extension", json_fields::toJson(myExtension)},
        {"api_base_url", json_fields::toJson(apiBaseUrl)},
        {"api_key", json_fields::toJson(apiKey)},
        {"accent_color", json_fields::toJson(colour)},
        {"theme", json_fields::toJson(theme)},
        {"auto_popup", autoPopup},
        {"popup_duration_seconds", popupDurationSeconds},
        {"start_minimized", startMinimized},
        {"launch_at_login", launchAtLogin},
        {"call_alert_mode", json_fields::toJson(toString(callAlertMode))},
    };
}

QString AppConfig::toJsonString() const {
    return QString::fromStdString(toJson().dump(2));
}

// Tests for presence, not form. fromJson leaves these four strings empty when their keys are
// missing, so such a configuration loads without an error and is told apart here.
bool AppConfig::isValid() const {
    return !threecxWsUrl.isEmpty() && !myExtension.isEmpty() && !apiBaseUrl.isEmpty() && !apiKey.isEmpty();
}

// Only an unset optional keeps the old value; one that holds an empty string or false replaces it.
// A new field needs its line here too, or copies would lose its value.
AppConfig AppConfig::copyWith(const AppConfigChanges& c) const {
    return AppConfig{
        .threecxWsUrl = c.threecxWsUrl.value_or(threecxWsUrl),
        .myExtension = c.myExtension.value_or(myExtension),
        .apiBaseUrl = c.apiBaseUrl.value_or(apiBaseUrl),
        .apiKey = c.apiKey.value_or(apiKey),
        .accentColor = c.accentColor.value_or(accentColor),
        .theme = c.theme.value_or(theme),
        .autoPopup = c.autoPopup.value_or(autoPopup),
        .popupDurationSeconds = c.popupDurationSeconds.value_or(popupDurationSeconds),
        .startMinimized = c.startMinimized.value_or(startMinimized),
        .launchAtLogin = c.launchAtLogin.value_or(launchAtLogin),
        .callAlertMode = c.callAlertMode.value_or(callAlertMode),
    };
}

QRgb AppConfig::_parseColor(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        return defaultAccentColor;
    }
    QString digits = *text;
    digits.remove(QLatin1Char('#'));
    // QRgb holds alpha in its top byte, so "#1A2B3C" becomes "FF1A2B3C", a fully opaque colour.
    digits.prepend(QStringLiteral("FF"));
    const std::optional<QRgb> value = foldHexDigits(digits);
    if (!value) {
        throw FormatError("Invalid accent_color, not hexadecimal: " + text->toStdString());
    }
    return *value;
}

// An absent optional equals no string, so it falls through to notification, as does unknown text
// or another letter case such as "Window". Unlike a bad colour, none of these throws.
CallAlertMode AppConfig::_parseCallAlertMode(const std::optional<QString>& text) {
    if (text == QStringLiteral("window")) {
        return CallAlertMode::window;
    }
    if (text == QStringLiteral("both")) {
        return CallAlertMode::both;
    }
    return CallAlertMode::notification;
}
