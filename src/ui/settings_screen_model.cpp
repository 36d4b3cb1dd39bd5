#include "ui/settings_screen_model.h"

#include "theme/app_theme.h"
#include "ui/presenters.h"

namespace {

const QString themes[] = {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};
const qint64 durations[] = {15, 30, 60, 0};
const CallAlertMode modes[] = {CallAlertMode::notification, CallAlertMode::window, CallAlertMode::both};

} // namespace

SettingsScreenModel::SettingsScreenModel(SystemColorScheme& scheme, QObject* parent)
    : QObject(parent)
    , _scheme(scheme) {
    connect(&_scheme, &SystemColorScheme::changed, this, &SettingsScreenModel::changed);
}

void SettingsScreenModel::openWith(const AppConfig& config, const QString& keyNote) {
    _config = config;
    _open = true;
    _saveError.clear();
    _keyNote = keyNote;
    Q_EMIT changed();
}

void SettingsScreenModel::showSaveError(const QString& reason) {
    _saveError = QStringLiteral("Settings not saved: ") + reason;
    Q_EMIT changed();
}

void SettingsScreenModel::closePage() {
    _open = false;
    Q_EMIT changed();
}

QStringList SettingsScreenModel::themeEntries() {
    return {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
}

QStringList SettingsScreenModel::durationEntries() {
    return {QStringLiteral("15 seconds"), QStringLiteral("30 seconds"), QStringLiteral("1 minute"),
            QStringLiteral("Never")};
}

QStringList SettingsScreenModel::alertModeEntries() {
    return {QStringLiteral("Notification only"), QStringLiteral("Open window"), QStringLiteral("Both")};
}

int SettingsScreenModel::themeIndex(const QString& theme) {
    for (int i = 0; i < 3; ++i) {
        if (themes[i] == theme) {
            return i;
        }
    }
    return -1;
}

int SettingsScreenModel::durationIndex(qint64 seconds) {
    for (int i = 0; i < 4; ++i) {
        if (durations[i] == seconds) {
            return i;
        }
    }
    return -1;
}

int SettingsScreenModel::alertModeIndex(CallAlertMode mode) {
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == mode) {
            return i;
        }
    }
    return -1;
}

QVariantMap SettingsScreenModel::initial() const {
    return {
        {QStringLiteral("apiBaseUrl"), _config.apiBaseUrl},
        {QStringLiteral("apiKey"), _config.apiKey},
        {QStringLiteral("wsUrl"), _config.threecxWsUrl},
        {QStringLiteral("extension"), _config.myExtension},
        {QStringLiteral("themeIndex"), themeIndex(_config.theme)},
        {QStringLiteral("autoPopup"), _config.autoPopup},
        {QStringLiteral("durationIndex"), durationIndex(_config.popupDurationSeconds)},
        {QStringLiteral("alertModeIndex"), alertModeIndex(_config.callAlertMode)},
    };
}

QVariantMap SettingsScreenModel::theme() const {
    // The page follows the system alone, with its own accent.
    return presenters::themeColours(
        AppTheme{.isDark = _scheme.isDark(), .accentColor = AppTheme::settingsAccent});
}

AppConfig SettingsScreenModel::edited(const AppConfig& base, const ConnectionFields& fields, int themeIndex,
                                      bool autoPopup, int durationIndex, int alertModeIndex) {
    AppConfigChanges changes{
        .threecxWsUrl = fields.wsUrl.trimmed(),
        .myExtension = fields.extension.trimmed(),
        .apiBaseUrl = fields.apiBaseUrl.trimmed(),
        .apiKey = fields.apiKey.trimmed(),
        .autoPopup = autoPopup,
    };
    if (themeIndex >= 0 && themeIndex < 3) {
        changes.theme = themes[themeIndex];
    }
    if (durationIndex >= 0 && durationIndex < 4) {
        changes.popupDurationSeconds = durations[durationIndex];
    }
    if (alertModeIndex >= 0 && alertModeIndex < 3) {
        changes.callAlertMode = modes[alertModeIndex];
    }
    return base.copyWith(changes);
}

QVariantMap SettingsScreenModel::applyCode(const QString& code, const QString& apiBaseUrl,
                                           const QString& apiKey, const QString& wsUrl,
                                           const QString& extension) const {
    const ConfigCodeResult result =
        applyConfigCode(code, ConnectionFields{apiBaseUrl, apiKey, wsUrl, extension});
    return {
        {QStringLiteral("apiBaseUrl"), result.fields.apiBaseUrl},
        {QStringLiteral("apiKey"), result.fields.apiKey},
        {QStringLiteral("wsUrl"), result.fields.wsUrl},
        {QStringLiteral("extension"), result.fields.extension},
        {QStringLiteral("error"), result.error.value_or(QString())},
        {QStringLiteral("applied"), result.applied},
    };
}

void SettingsScreenModel::save(const QString& apiBaseUrl, const QString& apiKey, const QString& wsUrl,
                               const QString& extension, int themeIndex, bool autoPopup, int durationIndex,
                               int alertModeIndex) {
    const AppConfig config = edited(_config, ConnectionFields{apiBaseUrl, apiKey, wsUrl, extension},
                                    themeIndex, autoPopup, durationIndex, alertModeIndex);
    if (!_saveError.isEmpty()) {
        _saveError.clear();
        Q_EMIT changed();
    }
    if (onSave) {
        onSave(config);
    }
}

void SettingsScreenModel::close() {
    if (onClose) {
        onClose();
    }
}
