#pragma once

#include "platform/credential_store.h"

#include <chrono>

// CredentialStore through QtKeychain, which speaks to the Secret Service on
// Linux and to the Credential Manager on Windows.
class KeychainCredentialStore : public CredentialStore {
public:
    // A locked store may ask the user for a password; past this a pending
    // operation counts as failed.
    static constexpr std::chrono::seconds defaultTimeout{60};

    KeychainCredentialStore(QString service, QString key, std::chrono::milliseconds timeout = defaultTimeout);

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(QString secret) override;
    QCoro::Task<> remove() override;

private:
    QString _service;
    QString _key;
    std::chrono::milliseconds _timeout;
};
