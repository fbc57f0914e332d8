#pragma once
// The demo's two services on 127.0.0.1: the live-score API and the basketball results site,
// both answering from the generated days as they stand on the demo clock at each request.

#include <memory>
#include <string>

#include "demo/demo_day.h"
#include "fakes/fake_live_score.h"

namespace tp::demo {

class DemoServices {
public:
    /// `port` 0: free ports; else the live-score API on `port`, the site on `port` + 1.
    /// Throws when a port cannot be bound.
    explicit DemoServices(DemoClock clock, int port = 0);
    ~DemoServices();
    DemoServices(const DemoServices&) = delete;
    DemoServices& operator=(const DemoServices&) = delete;

    std::string football_url() const { return football_.base_url(); }
    std::string basketball_url() const { return basketball_.base_url(); }
    const DemoClock& clock() const { return clock_; }

private:
    struct Days;
    DemoClock clock_;
    std::shared_ptr<Days> days_;
    test::FakeLiveScore football_;
    test::FakeLiveScore basketball_;
};

}  // namespace tp::demo
