#include "services/config_service.h"

#include "common/atomic_file.h"
#include "common/json_file.h"
#include "common/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

ConfigService::ConfigService(CredentialStore& credentials, QString directory)
    : _credentials(credentials)
    , _directory(std::move(directory)) {}

QString ConfigService::_file() {
    if (_path) {
        return *_path;
    }
    const QString dir = _directoryOrDefault(_directory);
    if (!makePrivateDirectory(dir)) {
        throw ConfigSaveError("No application data directory available: " + dir.toStdString());
    }
    _path = dir + QStringLiteral("/config.json");
    return *_path;
}

QString ConfigService::_directoryOrDefault(const QString& directory) {
    return directory.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               : directory;
}

bool ConfigService::launchAtLogin(const QString& directory) {
    try {
        const QString path = _directoryOrDefault(directory) + QStringLiteral("/config.json");
        return !QFile::exists(path) ||
               AppConfig::fromJson(readJsonFile(path, maxFileSize, true)).launchAtLogin;
    } catch (const std::exception&) {
        return true;
    }
}

QCoro::Task<QString> ConfigService::_storedKey() {
    try {
        QString key = (co_await _credentials.read()).value_or(QString());
        _keyUnreadable = false;
        co_return key;
    } catch (const CredentialStoreError& e) {
        _keyUnreadable = true;
        // The rest of the file is still good: losing it here would let the
        // next save overwrite the user's settings with defaults.
        TLOG(lcConfig) << "API key not read from the credential store: " << e.what();
        co_return QString();
    }
}

namespace {

// Reads and decodes the file; throws on anything unusable.
AppConfig readConfigFile(const QString& path) {
    return AppConfig::fromJson(readJsonFile(path, ConfigService::maxFileSize, true));
}

} // namespace

std::optional<AppConfig> ConfigService::loadFile() {
    AppConfig config;
    try {
        const QString path = _file();
        TLOG(lcConfig) << "Looking for config at: " << path;
        // Read once at start, before anything of ours writes the file: what
        // is there was left by a program killed while it saved.
        if (const QStringList removed = removeStaleTemporaries(path); !removed.isEmpty()) {
            TLOG(lcConfig) << "Removed what an interrupted save of the config left: "
                           << removed.join(QStringLiteral(", "));
        }
        if (QFile::exists(path)) {
            TLOG(lcConfig) << "Config file found!";
            config = readConfigFile(path);
        } else {
            TLOG(lcConfig) << "Config file NOT found at this path";
        }
    } catch (const std::exception& e) {
        TLOG(lcConfig) << "Error loading config: " << e.what();
        return std::nullopt;
    }
    if (!config.apiKey.isEmpty()) {
        logging::setSecret(config.apiKey);
    }
    return config;
}

QCoro::Task<QString> ConfigService::loadKey() {
    // Unknown until the store answers: a save meanwhile keeps the stored key.
    _keyUnreadable = true;
    const QString key = co_await _storedKey();
    logging::setSecret(key);
    co_return key;
}

QCoro::Task<AppConfig> ConfigService::load() {
    std::optional<AppConfig> config = loadFile();
    if (!config) {
        co_return AppConfig{};
    }
    if (config->apiKey.isEmpty()) {
        config->apiKey = co_await loadKey();
    }
    co_return *config;
}

QCoro::Task<> ConfigService::save(AppConfig config) {
    const QString path = _file();
    makePrivateDirectory(QFileInfo(path).absolutePath());
    logging::setSecret(config.apiKey);
    try {
        if (config.apiKey.isEmpty() && _keyUnreadable) {
            // An empty field here means "not known", not "cleared": the key
            // the store could not give us stays in it.
            TLOG(lcConfig) << "API key left in the credential store (it could not be read)";
        } else if (config.apiKey.isEmpty()) {
            co_await _credentials.remove();
        } else {
            co_await _credentials.write(config.apiKey);
            _keyUnreadable = false;
        }
    } catch (const CredentialStoreError& e) {
        throw ConfigSaveError(std::string("API key not stored: ") + e.what());
    }

    config.apiKey.clear();
    try {
        writeFileAtomically(path, config.toJsonString().toUtf8());
    } catch (const FileWriteError& e) {
        throw ConfigSaveError(e.what());
    }
}
