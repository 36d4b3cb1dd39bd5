#include "platform/keychain_credential_store.h"

#include "common/signal_wait.h"

#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
template <typename Job> using JobPtr = std::unique_ptr<Job, DeleteLater>;

[[noreturn]] void fail(const char* what, const QString& reason) {
    throw CredentialStoreError(std::string(what) + ": " + reason.toStdString());
}

// Runs a job to its end. It is started from the event loop so that the wait
// below is connected before any result can arrive. After a time-out the job
// is left to delete itself whenever it ends.
template <typename Job>
QCoro::Task<JobPtr<Job>> run(Job* job, std::chrono::milliseconds timeout, const char* what) {
    JobPtr<Job> owned(job);
    job->setAutoDelete(false);
    QTimer::singleShot(0, job, [job] { job->start(); });
    const bool done =
        co_await waitForSignal(static_cast<QKeychain::Job*>(job), &QKeychain::Job::finished, timeout);
    if (!done) {
        owned.release()->setAutoDelete(true);
        fail(what, QStringLiteral("no answer"));
    }
    co_return owned;
}

// QtKeychain names a Windows credential by the key alone and drops the
// service, so a common key ("api_key") of any other program would share our
// entry. There the entry's name carries the service too; the Secret Service
// keeps both apart itself, and stored Linux entries keep their names.
QString entryKey(const QString& service, QString key) {
#ifdef Q_OS_WIN
    return service + QLatin1Char('/') + key;
#else
    Q_UNUSED(service);
    return key;
#endif
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, QString key,
                                                 std::chrono::milliseconds timeout)
    : _service(std::move(service))
    , _key(entryKey(_service, std::move(key)))
    , _timeout(timeout) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(_key);
    const auto done = co_await run(job, _timeout, "Reading the credential store");
    if (done->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (done->error() != QKeychain::NoError) {
        fail("Reading the credential store", done->errorString());
    }
    co_return done->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString secret) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(_key);
    job->setTextData(secret);
    const auto done = co_await run(job, _timeout, "Writing the credential store");
    if (done->error() != QKeychain::NoError) {
        fail("Writing the credential store", done->errorString());
    }
}

QCoro::Task<> KeychainCredentialStore::remove() {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(_key);
    const auto done = co_await run(job, _timeout, "Removing from the credential store");
    if (done->error() != QKeychain::NoError && done->error() != QKeychain::EntryNotFound) {
        fail("Removing from the credential store", done->errorString());
    }
}

std::unique_ptr<CredentialStore> createCredentialStore() {
    return std::make_unique<KeychainCredentialStore>(QStringLiteral("Tolvane Pindrel"),
                                                     QStringLiteral("api_key"));
}
