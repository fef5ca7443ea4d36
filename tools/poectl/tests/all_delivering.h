// A simulated 48-port switch with a class 1 device drawing 3 W on every
// port and every port enabled: the poller's busiest steady state.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "poe/poe_ops.h"
#include "scenario.h"
#include "session.h"
#include "sim/sdk_stub.h"
#include "sim_backend.h"

namespace poectl::test {

struct AllDelivering {
    AllDelivering()
        : scn(parse_scenario("port 0-47 device class=1 draw=3000\n", "t", std::nullopt)),
          backend(options(scn)), s([this]() -> Backend & { return backend; }, o, out, out)
    {
    }
    static SimOptions options(const Scenario &scn)
    {
        SimOptions so;
        so.attach = [&scn](poe::sim::Controller &c) { place_scenario(scn, c); };
        return so;
    }
    // Every port enabled; false (and a test failure) when the request fails.
    bool enable_all()
    {
        poe_ioctl_req_t enable{};
        enable.args[0] = enable.args[2] = 0xFFFFFFFFu;
        enable.args[1] = enable.args[3] = 0xFFFFu;
        const bool ok = s.request(POE_NR_PORT_ENABLE_SET, enable).ok();
        EXPECT_TRUE(ok) << "enabling every port";
        return ok;
    }

    Scenario scn;
    SimBackend backend;
    Options o;
    std::ostringstream out;
    Session s;
};

} // namespace poectl::test
