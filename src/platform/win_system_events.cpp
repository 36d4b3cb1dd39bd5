#include "platform/system_events.h"

namespace {

// Windows tells of sleep through window messages and of networks through
// COM; neither is listened to yet: the link's own watchdog and back-off
// find a dead connection there.
class QuietSystemEvents : public SystemEvents {
public:
    bool isWatching() const override { return false; }
};

} // namespace

std::unique_ptr<SystemEvents> createSystemEvents() {
    return std::make_unique<QuietSystemEvents>();
}
