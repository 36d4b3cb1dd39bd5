#include "services/network_service_factory.h"

DefaultNetworkServiceFactory::DefaultNetworkServiceFactory(ThreeCXService::Timing linkTiming,
                                                           std::chrono::milliseconds apiTimeout)
    : _linkTiming(linkTiming)
    , _apiTimeout(apiTimeout) {}

std::unique_ptr<ContextApiService> DefaultNetworkServiceFactory::createContextApi(const QString& baseUrl,
                                                                                  const QString& apiKey) {
    return std::make_unique<ContextApiService>(baseUrl, apiKey, _apiTimeout, &std::chrono::steady_clock::now);
}

std::unique_ptr<ThreeCXService> DefaultNetworkServiceFactory::createEventLink(const QString& wsUrl,
                                                                              const QString& extension,
                                                                              const QString& apiKey) {
    return std::make_unique<ThreeCXService>(wsUrl, extension, apiKey, _linkTiming);
}
