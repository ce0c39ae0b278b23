// Route path faults of the host ("host route-fail"): kept by path, handed to the route layer.
#include "host_impl.h"

namespace sim {

void Host::SetRouteFail(const std::string& path, int ret, int count) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->route_faults[path].Set(ret, count);
}

}  // namespace sim
