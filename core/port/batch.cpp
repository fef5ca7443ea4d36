// Gathering the selected ports of a batch.
#include "port/batch.h"

#include "driver/core.h"

namespace poe {

int32_t gather_entries(poe_portmask_t ports, const int32_t *values, const BatchRule &rule,
                       int &count)
{
    // Counts up as ports pass, so after a failure it holds only the ports accepted before the
    // failing one; run_batch uses it only when the result is 0.
    count = 0;
    return for_each_port_in_range(ports, g_maxPoePort, kPortRangeLine, POE_GATE_DETAIL,
                                  [&](uint32_t p) {
                                      const int32_t code = rule.code_of(values[p]);
                                      if (!rule.accepts(code)) {
                                          log_value_out_of_range(p, code);
                                          return POE_MAPPER_ERR_FAILED;
                                      }
                                      // Logged before the increment, so entries number from 0:
                                      // selected ports 3 and 7 appear as entries 0 and 1.
                                      rule.log_entry(count, p, code);
                                      ++count;
                                      return POE_MAPPER_OK;
                                  });
}

bool group_code(const int32_t *values, const BatchRule &rule, uint32_t port, int32_t &code)
{
    // Written even when refused; run_batch still stores it, but its intact flag then keeps the
    // worker from running.
    code = rule.code_of(values[port]);
    if (!rule.accepts(code)) {
        log_value_out_of_range(port, code);
        return false;
    }
    return true;
}

} // namespace poe
