// The simulator back end.
#include "sim_backend.h"

#include "driver/globals.h"
#include "names.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "sim/sdk_stub.h"

namespace poectl {
namespace {

// The user-space log keeps the level marker of tagged lines: "\x01" "0".
constexpr std::string_view kTaggedMarker = "\x01"
                                           "0";

// Turns raw log records into messages, in the same order and one for one. Only a marker at the
// very start of a record tags it, and the marker is cut off: its two characters followed by "link
// up" give a tagged message "link up".
std::vector<kmsg::Message> messages_of(const std::vector<std::string> &records)
{
    std::vector<kmsg::Message> out;
    out.reserve(records.size());
    for (const std::string &rec : records) {
        kmsg::Message m;
        if (rec.rfind(kTaggedMarker, 0) == 0) {
            m.tagged = true;
            m.text = rec.substr(kTaggedMarker.size());
        } else {
            m.text = rec;
        }
        out.push_back(std::move(m));
    }
    return out;
}

constexpr size_t kRecordLimit = 4096;

} // namespace

SimBackend::SimBackend(const SimOptions &options) : product_(options.product)
{
    // The driver and the simulator are reached through free functions, so their state is shared by
    // the whole process. It is reset before attach places the scenario and before the driver
    // loads.
    poe::reset_globals();
    poe::host::reset();
    poe::sim::reset_all();
    // poectl --sim monitor runs for simulated hours: the simulator keeps
    // the latest exchanges only (a few hundred kilobytes), which is more
    // than any one command's or poll's.
    poe::sim::controller().set_record_limit(kRecordLimit);
    if (options.attach) {
        options.attach(poe::sim::controller());
    }
    const int rc = custom_poe_mapper_module_init();
    // Throwing from the constructor means the destructor does not run, so module exit is paired
    // only with a load that succeeded.
    if (rc != 0) {
        throw BackendError("the simulated driver did not load: " + std::to_string(rc));
    }
    if (!options.bring_up) {
        return;
    }
    // Product 19 reaches its MCU over the UART, every other one over I2C.
    const uint32_t comm_mode = product_ == 19 ? 0 : 1;
    struct Step {
        uint32_t nr;
        const char *what;
        uint32_t args[3];
    };
    // The order matches commands 1, 2 and 3. A failed step is noted and the later ones still run,
    // so one bring-up can leave several problems.
    const Step steps[] = {
        {POE_NR_REGISTER, "registration", {0, 0, 0}},
        {POE_NR_SMI_INIT, "link bring-up", {product_, comm_mode, kSimDeviceId}},
        {POE_NR_INIT, "initialisation", {product_, 0, 0}},
    };
    for (const Step &step : steps) {
        poe_ioctl_req_t block{};
        for (int i = 0; i < 3; ++i) {
            block.args[i] = step.args[i];
        }
        const Response r = request(step.nr, block, false);
        // The handler's own return code comes first; the block's result is looked at only when
        // that code is 0.
        if (r.handler != 0) {
            problems_.push_back(std::string("simulated ") + step.what + ": " +
                                handler_text(r.handler));
        } else if (r.block.result != 0) {
            problems_.push_back(std::string("simulated ") + step.what + ": " +
                                status_text(r.block.result));
        }
    }
    poe::host::clear_log();
}

SimBackend::~SimBackend()
{
    custom_poe_mapper_module_exit();
}

Response SimBackend::issue(uint32_t nr, const poe_ioctl_req_t &block, bool read_log)
{
    return request(nr, block, read_log);
}

// The driver answers in place in r.block, a copy, so the caller's block keeps what was sent.
// Clearing the log before the call limits r.log to this request's records.
Response SimBackend::request(uint32_t nr, const poe_ioctl_req_t &block, bool read_log)
{
    Response r;
    r.block = block;
    poe::host::clear_log();
    // The simulated device is always open for reading and writing.
    r.handler = poe_ioctl(nullptr, POE_IOCTL_CMD(nr), reinterpret_cast<unsigned long>(&r.block), 1);
    if (read_log) {
        r.log = messages_of(poe::host::log_records());
    }
    poe::host::clear_log();
    return r;
}

uint64_t SimBackend::now_ms()
{
    return poe::sim::controller().now_us() / 1000;
}

void SimBackend::wait_ms(uint64_t ms)
{
    poe::sim::controller().advance_us(ms * 1000);
}

// Takes a complete ioctl number, where request() builds one from a command number, and lets the
// driver write straight into the caller's block.
long SimBackend::read(uint32_t cmd, void *block, size_t size)
{
    (void)size;
    poe::host::clear_log();
    const long rc = poe_ioctl(nullptr, cmd, reinterpret_cast<unsigned long>(block), 1);
    poe::host::clear_log();
    return rc;
}

std::string SimBackend::describe() const
{
    return "simulator (product " + std::to_string(product_) + ")";
}

} // namespace poectl
