// Route path faults of the host ("host route-fail"), handed to the route layer: the module's own
// path calls on the host's route then return the injected result.
#include <audio_route/audio_route_sim.h>

#include "host_impl.h"

namespace sim {

void Host::SetRouteFail(const std::string& path, int ret, int count) {
    if (impl_->route == nullptr) return;
    audio_route_sim::FailPath(impl_->route, path, ret, count);
}

}  // namespace sim
