/*
 * Keeps the state behind the settings page and turns a filled-in form into a new AppConfig.
 * openWith() stores the configuration, initial() maps it to a form with dropdown indexes, and
 * save() maps the edited form back through edited() and hands the record on by saveWanted; the
 * page stays open until closePage() is called. The three arrays of stored values link both
 * directions, so their order has to match the entry lists shown in the dropdowns. State changes
 * are announced by the single signal changed.
 */
#include "ui/settings_screen_model.h"

#include "theme/app_theme.h"

#include <iterator>

namespace {

// Index i here and entry i of themeEntries() stand for the same theme; moving or adding one alone
// would save a theme other than the one picked.
const QString themes[] = {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark"),
                          AppTheme::highContrastName};
constexpr int themeCount = int(std::size(themes));
// Seconds, in the order of durationEntries(): 60 is "1 minute" and 0 is "Never". The length 4 is
// written out again in durationIndex() and edited().
const qint64 durations[] = {15, 30, 60, 0};
const CallAlertMode modes[] = {CallAlertMode::notification, CallAlertMode::window, CallAlertMode::both};

} // namespace

SettingsScreenModel::SettingsScreenModel(SystemColorScheme& scheme, QObject* parent)
    : QObject(parent)
    , _scheme(scheme) {
    // pageTheme() asks the scheme anew on each call, so a system change only has to be passed on.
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

void SettingsScreenModel::setHotkey(const QString& key, const QString& note) {
    if (key != _hotkey || note != _hotkeyNote) {
        _hotkey = key;
        _hotkeyNote = note;
        Q_EMIT changed();
    }
}

void SettingsScreenModel::closePage() {
    _open = false;
    Q_EMIT changed();
}

QStringList SettingsScreenModel::themeEntries() {
    return {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark"),
            QStringLiteral("High contrast")};
}

QStringList SettingsScreenModel::durationEntries() {
    return {QStringLiteral("15 seconds"), QStringLiteral("30 seconds"), QStringLiteral("1 minute"),
            QStringLiteral("Never")};
}

QStringList SettingsScreenModel::alertModeEntries() {
    return {QStringLiteral("Notification only"), QStringLiteral("Open window"), QStringLiteral("Both")};
}

int SettingsScreenModel::themeIndex(const QString& theme) {
    for (int i = 0; i < themeCount; ++i) {
        if (themes[i] == theme) {
            return i;
        }
    }
    return -1;
}

// A stored 45 gives -1, no entry; edited() then leaves the duration out of its changes and 45 is
// saved back.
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

SettingsForm SettingsScreenModel::initial() const {
    return {
        .apiBaseUrl = _config.apiBaseUrl,
        .apiKey = _config.apiKey,
        .wsUrl = _config.threecxWsUrl,
        .extension = _config.myExtension,
        .themeIndex = themeIndex(_config.theme),
        .autoPopup = _config.autoPopup,
        .durationIndex = durationIndex(_config.popupDurationSeconds),
        .alertModeIndex = alertModeIndex(_config.callAlertMode),
    };
}

AppTheme SettingsScreenModel::pageTheme() const {
    // Whoever chose high contrast for the window needs it here as much.
    return AppTheme{.isDark = _scheme.isDark(),
                    .highContrast = _scheme.isHighContrast() || _config.theme == AppTheme::highContrastName,
                    .accentColor = AppTheme::settingsAccent};
}

AppConfig SettingsScreenModel::edited(const AppConfig& base, const SettingsForm& form) {
    AppConfigChanges changes{
        .threecxWsUrl = form.wsUrl.trimmed(),
        .myExtension = form.extension.trimmed(),
        .apiBaseUrl = form.apiBaseUrl.trimmed(),
        .apiKey = form.apiKey.trimmed(),
        .autoPopup = form.autoPopup,
    };
    if (form.themeIndex >= 0 && form.themeIndex < themeCount) {
        changes.theme = themes[form.themeIndex];
    }
    if (form.durationIndex >= 0 && form.durationIndex < 4) {
        changes.popupDurationSeconds = durations[form.durationIndex];
    }
    if (form.alertModeIndex >= 0 && form.alertModeIndex < 3) {
        changes.callAlertMode = modes[form.alertModeIndex];
    }
    return base.copyWith(changes);
}

CodeResult SettingsScreenModel::applyCode(const QString& code, const SettingsForm& form) {
    const ConfigCodeResult result =
        applyConfigCode(code, ConnectionFields{form.apiBaseUrl, form.apiKey, form.wsUrl, form.extension});
    // Starts from the whole form, so the dropdown and auto-popup choices survive; only the four
    // connection texts come from the result.
    SettingsForm filled = form;
    filled.apiBaseUrl = result.fields.apiBaseUrl;
    filled.apiKey = result.fields.apiKey;
    filled.wsUrl = result.fields.wsUrl;
    filled.extension = result.fields.extension;
    return {.form = filled, .error = result.error.value_or(QString()), .applied = result.applied};
}

void SettingsScreenModel::save(const SettingsForm& form) {
    const AppConfig config = edited(_config, form);
    // Cleared before saveWanted goes out: a directly connected handler may call showSaveError()
    // during the emit, and clearing afterwards would wipe the new message.
    if (!_saveError.isEmpty()) {
        _saveError.clear();
        Q_EMIT changed();
    }
    Q_EMIT saveWanted(config);
}

void SettingsScreenModel::close() {
    Q_EMIT closeWanted();
}
