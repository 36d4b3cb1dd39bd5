#pragma once

#include "services/context_api_service.h"
#include "services/threecx_service.h"

#include <chrono>
#include <memory>

// Makes the two links to the server for a configuration: the context API's
// client and the event link. The hub asks for new ones whenever the
// settings change; tests put their own factory in its place to see what is
// made, and with which settings.
class NetworkServiceFactory {
public:
    virtual ~NetworkServiceFactory() = default;

    virtual std::unique_ptr<ContextApiService> createContextApi(const QString& baseUrl,
                                                                const QString& apiKey) = 0;
    // Not yet connecting: the caller sets its callbacks first.
    virtual std::unique_ptr<ThreeCXService> createEventLink(const QString& wsUrl, const QString& extension,
                                                            const QString& apiKey) = 0;
};

// The real services, on the monotonic clock. Tests shorten the event link's
// second and the API's time-out.
class DefaultNetworkServiceFactory : public NetworkServiceFactory {
public:
    explicit DefaultNetworkServiceFactory(
        ThreeCXService::Timing linkTiming = {},
        std::chrono::milliseconds apiTimeout = ContextApiService::defaultTimeout);

    std::unique_ptr<ContextApiService> createContextApi(const QString& baseUrl,
                                                        const QString& apiKey) override;
    std::unique_ptr<ThreeCXService> createEventLink(const QString& wsUrl, const QString& extension,
                                                    const QString& apiKey) override;

private:
    ThreeCXService::Timing _linkTiming;
    std::chrono::milliseconds _apiTimeout;
};
