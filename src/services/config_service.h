#pragma once

#include "models/app_config.h"
#include "platform/credential_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

// config.json could not be written.
class ConfigSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Owns config.json in the per-user application-data directory. The API key
// never stays in the file: it lives in the credential store.
class ConfigService {
public:
    // Files bigger than this are not a configuration we wrote.
    static constexpr qint64 maxFileSize = qint64(1024) * 1024;

    // `directory` overrides the application-data directory (tests).
    explicit ConfigService(CredentialStore& credentials, QString directory = {});

    // Never fails: a missing or unusable file gives the default record.
    QCoro::Task<AppConfig> load();
    // The two halves of load(): the file at once (nothing when it is
    // unusable), then the key from the credential store, which may take its
    // time.
    std::optional<AppConfig> loadFile();
    QCoro::Task<QString> loadKey();
    // The credential store could not be read at the last attempt (or has
    // not answered yet): an empty key then means "unknown", and a save
    // leaves the stored key alone.
    bool keyUnreadable() const { return _keyUnreadable; }
    // Stores the key, then replaces the file atomically with `api_key`
    // empty. Throws ConfigSaveError; the previous file then stays whole.
    QCoro::Task<> save(AppConfig config);

    // launch_at_login as the file says, read without a word in the log and
    // without creating anything: true (the default) when the file is
    // missing or unusable, so that the program starts and reports it.
    static bool launchAtLogin(const QString& directory = {});

private:
    // Path of config.json; creates the directory. Throws ConfigSaveError
    // when there is no usable directory.
    QString _file();
    static QString _directoryOrDefault(const QString& directory);

    QCoro::Task<QString> _storedKey();

    CredentialStore& _credentials;
    QString _directory;
    std::optional<QString> _path;
    bool _keyUnreadable = false;
};
