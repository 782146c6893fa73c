#include "publish/BrokerLink.h"

namespace publish {

// The Windows build has no MQTT client library: --publish is refused, not silently ignored.
struct BrokerLink::Impl
{
};

void BrokerLink::ensureBuiltIn()
{
    throw PublishError("this build of the labeller tester cannot publish: it was built without "
                       "MQTT (libmosquitto)");
}

BrokerLink::BrokerLink(const Setup &, OutQueue &, Report)
{
    ensureBuiltIn();
}

BrokerLink::~BrokerLink() = default;

} // namespace publish
