#pragma once

#include "models/json_fields.h"

#include <QColor>
#include <QString>
#include <optional>

// How an incoming call is announced.
enum class CallAlertMode { window, notification, both };

QString toString(CallAlertMode mode);

// The fields a screen may change through AppConfig::copyWith; an empty
// optional keeps the current value.
struct AppConfigChanges {
    std::optional<QString> threecxWsUrl;
    std::optional<QString> myExtension;
    std::optional<QString> apiBaseUrl;
    std::optional<QString> apiKey;
    std::optional<QRgb> accentColor;
    std::optional<QString> theme;
    std::optional<bool> autoPopup;
    std::optional<qint64> popupDurationSeconds;
    std::optional<bool> startMinimized;
    std::optional<bool> launchAtLogin;
    std::optional<CallAlertMode> callAlertMode;
};

// The whole configuration. Build one with designated initialisers
// (AppConfig{.myExtension = "201"}); every field left out takes its default.
struct AppConfig {
    static constexpr QRgb defaultAccentColor = 0xFF00D9FF;

    QString threecxWsUrl;
    QString myExtension;
    QString apiBaseUrl;
    QString apiKey;
    QRgb accentColor = defaultAccentColor;
    QString theme = QStringLiteral("system");
    bool autoPopup = true;
    qint64 popupDurationSeconds = 30;
    bool startMinimized = true;
    bool launchAtLogin = true; // read by a start from the login autostart entry
    CallAlertMode callAlertMode = CallAlertMode::notification;

    // Throws FormatError on a value of the wrong JSON type or a colour that
    // is not hexadecimal.
    static AppConfig fromJson(const Json& json);
    Json toJson() const;
    // Two-space indent, keys in field order, no final newline.
    QString toJsonString() const;

    // All four connection texts non-empty (blanks count).
    bool isValid() const;

    AppConfig copyWith(const AppConfigChanges& changes) const;

    bool operator==(const AppConfig&) const = default;

private:
    // Absent or empty gives the default; otherwise every "#" is dropped and
    // "FF" put in front, so RRGGBB is opaque and AARRGGBB keeps its alpha.
    static QRgb _parseColor(const std::optional<QString>& text);
    // Exactly "window", "notification" or "both"; anything else is
    // notification.
    static CallAlertMode _parseCallAlertMode(const std::optional<QString>& text);
};
