#pragma once

#include "models/app_config.h"
#include "platform/color_scheme.h"
#include "theme/app_theme.h"
#include "ui/config_code.h"
#include "ui/screen_views.h"

#include <QObject>
#include <QStringList>
#include <QtQmlIntegration>

// The settings page: the configuration it opened with, its dropdowns, the
// config-code import and the record "Save" makes. The page's edits live in
// its fields until then.
class SettingsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the program")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(SettingsForm initial READ initial NOTIFY changed)
    // Why the last "Save" did not store the settings; empty otherwise.
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
    // Said under the API key field while the stored key cannot be read.
    Q_PROPERTY(QString keyNote READ keyNote NOTIFY changed)
    // The global key that shows and hides the window, as the desktop gave
    // it, and what is said under it when it does not work everywhere.
    Q_PROPERTY(QString hotkey READ hotkey NOTIFY changed)
    Q_PROPERTY(QString hotkeyNote READ hotkeyNote NOTIFY changed)
    Q_PROPERTY(QStringList themeEntries READ themeEntries CONSTANT)
    Q_PROPERTY(QStringList durationEntries READ durationEntries CONSTANT)
    Q_PROPERTY(QStringList alertModeEntries READ alertModeEntries CONSTANT)

public:
    explicit SettingsScreenModel(SystemColorScheme& scheme, QObject* parent = nullptr);

    void openWith(const AppConfig& config, const QString& keyNote = {});
    void closePage();
    // The page stays open and says why the settings were not saved.
    void showSaveError(const QString& reason);
    QString saveError() const { return _saveError; }
    QString keyNote() const { return _keyNote; }
    static inline const QString unreadableKeyNote =
        QStringLiteral("The API key could not be read from your keyring. The stored key is kept unless you "
                       "enter a new one here.");
    bool isOpen() const { return _open; }
    void setHotkey(const QString& key, const QString& note);
    QString hotkey() const { return _hotkey; }
    QString hotkeyNote() const { return _hotkeyNote; }

    SettingsForm initial() const;
    // The page follows the system's light or dark setting, in its own accent;
    // high contrast when the system asks for it or the opened settings have
    // it.
    AppTheme pageTheme() const;
    static QStringList themeEntries();
    static QStringList durationEntries();
    static QStringList alertModeEntries();

    // Index of a stored value among the entries, or -1 when it is not one of
    // them (it is then saved back unchanged).
    static int themeIndex(const QString& theme);
    static int durationIndex(qint64 seconds);
    static int alertModeIndex(CallAlertMode mode);

    // The record "Save" hands on: the four texts trimmed, the choices made
    // (-1 keeps the stored value), everything else carried over.
    static AppConfig edited(const AppConfig& base, const SettingsForm& form);

    // The form with a config code's fields filled in, and what to say.
    Q_INVOKABLE static CodeResult applyCode(const QString& code, const SettingsForm& form);
    Q_INVOKABLE void save(const SettingsForm& form);
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();
    // For the shell: store the record (and close the page when that
    // worked), or leave without saving.
    void saveWanted(const AppConfig& config);
    void closeWanted();

private:
    SystemColorScheme& _scheme;
    AppConfig _config;
    bool _open = false;
    QString _saveError;
    QString _keyNote;
    QString _hotkey;
    QString _hotkeyNote;
};
