#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

// The store cannot be reached or refused the operation.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's own credential store (Secret Service on Linux, Credential
// Manager on Windows), holding the program's one secret: the API key.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored secret, or nothing when none is stored.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<> write(QString secret) = 0;
    // Removing an entry that is not there succeeds.
    virtual QCoro::Task<> remove() = 0;
};

// The platform's store, under the program's own entry.
std::unique_ptr<CredentialStore> createCredentialStore();
