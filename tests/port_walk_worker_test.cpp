// The per-port walk with a row whose worker makes the query: the worker's
// status goes through the same stop-or-note rules as the walk's own
// exchanges, and a stop returns the worker's status unchanged.
#include "port/walk.h"

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// What the scripted worker returns for each port, and the ports it was
// called for.
int32_t g_script[POE_PORT_TABLE_SIZE];
std::vector<uint32_t> g_called;

// Writes the entry on POE_MAPPER_OK alone, so a port with a failing status keeps what the table
// held before. Port 3 gives 30 when it succeeds. The status goes back exactly as scripted.
int32_t scripted_worker(uint32_t port, int32_t *entries)
{
    // The call is recorded before the status is looked at, so a failing port counts as called: a
    // stop at port 3 leaves {1, 3}.
    g_called.push_back(port);
    if (g_script[port] == POE_MAPPER_OK) {
        entries[port] = static_cast<int32_t>(port) * 10;
    }
    return g_script[port];
}

// The casts to int match the two %d in the row's value line.
void report_entry(uint32_t gate, const char *line, uint32_t port, const int32_t &entry)
{
    poe_log_gated(gate, line, static_cast<int>(port), static_cast<int>(entry));
}

// The worker makes the query itself, so the row carries neither a decoder nor a dump title. It
// keeps a value line and a report function, through which the entry is logged after the worker
// returns.
constexpr PortQuery<int32_t> worker_row(OnFailure on_exchange, OnFailure on_other)
{
    return PortQuery<int32_t>{.command = 0,
                              .item = kNoItem,
                              .buffer = 0,
                              .dump = nullptr,
                              .on_exchange_failure = on_exchange,
                              .on_other_port = on_other,
                              .decode = nullptr,
                              .value_line = POE_TAGGED("entry[%d] = %d\r\n"),
                              .value_gate = POE_GATE_RESULT,
                              .report = report_entry,
                              .worker = scripted_worker};
}

// In both tables the two rules are the same. A worker's status may stand for a failed exchange or
// for another port's reply, and the cases try both kinds against one rule.
constexpr PortQuery<int32_t> kStopBoth[] = {worker_row(OnFailure::kStop, OnFailure::kStop)};
constexpr PortQuery<int32_t> kNoteBoth[] = {worker_row(OnFailure::kNote, OnFailure::kNote)};

// failure_lines is not set and keeps its default. The cases expect no failure line from the walk
// for a worker's status, whether it stops or goes on.
constexpr PortWalk<int32_t> walk_of(const PortQuery<int32_t> (&queries)[1])
{
    return PortWalk<int32_t>{.name = "walk_under_test",
                             .null_line = nullptr,
                             .range_line = POE_TAGGED("port is %d, larger than max port %d\r\n"),
                             .range_gate = POE_GATE_ERROR,
                             .exchange_gate = POE_GATE_ERROR,
                             .other_port_gate = POE_GATE_ERROR,
                             .result_line = POE_TAGGED("walk ret = %d\r\n"),
                             .queries = queries,
                             .query_count = 1};
}

constexpr PortWalk<int32_t> kStopWalk = walk_of(kStopBoth);
constexpr PortWalk<int32_t> kNoteWalk = walk_of(kNoteBoth);
static_assert(walk_well_formed(kStopWalk) && walk_well_formed(kNoteWalk));

// A worker row holds no dump and no decoder.
constexpr PortQuery<int32_t> kWorkerWithDump[] = {
    {.command = 0,
     .item = kNoItem,
     .buffer = 0,
     .dump = "dump",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = nullptr,
     .value_line = nullptr,
     .value_gate = 0,
     .report = nullptr,
     .worker = scripted_worker},
};
// The dump title beside a worker is what breaks the row's rule here; decode is null, as a worker
// row needs.
static_assert(!walk_well_formed(walk_of(kWorkerWithDump)));

// One row of the table: the status scripted for port 3, and the result, the ports called and the
// lines that follow from it.
struct WorkerCase {
    const char *name;
    const PortWalk<int32_t> *walk;
    int32_t port3_status; // the worker's status for port 3 of ports 1, 3, 5
    // The status comes back without translation, so -7 from the worker has to be -7 from the walk.
    // A failed exchange of the walk's own returns POE_MAPPER_ERR_MCU_RESPONSE instead.
    int32_t result;
    std::vector<uint32_t> called;
    std::vector<std::string> lines;
};

class WalkWorkerTest : public DriverTest, public ::testing::WithParamInterface<WorkerCase> {};

// Scripts port 3's status, runs the walk over ports 1, 3 and 5, and reads from g_called how far
// the walk went.
TEST_P(WalkWorkerTest, StatusFollowsTheRowsRules)
{
    const WorkerCase &c = GetParam();
    link_i2c();
    set_level(3);
    // The script and the call list are globals that outlive a case, so both are reset here.
    // Otherwise a status or a call from the case before would leak in.
    for (int32_t &s : g_script) {
        s = POE_MAPPER_OK;
    }
    g_script[3] = c.port3_status;
    g_called.clear();
    std::vector<int32_t> table(64, -1);
    EXPECT_EQ(run_port_walk(*c.walk, ports_mask({1, 3, 5}), table.data()), c.result);
    EXPECT_EQ(g_called, c.called);
    EXPECT_EQ(table[1], 10);
    // A failing worker writes nothing, and the walk must not put a value there either, so the
    // entry stays -1.
    EXPECT_EQ(table[3], c.port3_status == POE_MAPPER_OK ? 30 : -1);
    // Port 5 has a value exactly when the walk got past port 3, which is when three calls are
    // expected.
    EXPECT_EQ(table[5], c.called.size() == 3 ? 50 : -1);
    std::vector<std::string> want;
    for (const std::string &l : c.lines) {
        want.push_back(tagged(l));
    }
    EXPECT_EQ(log(), want);
    // The scripted worker sends nothing, so a frame seen here would be a query made by the walk in
    // addition to the worker.
    EXPECT_TRUE(sent().empty());
}

// The stop cases end after entry[1]: no value line for port 3, no result line and no port 5. The
// noted cases log port 3 as -1, read port 5 as 50 and finish with the noted status, 1024 or 1032.
INSTANTIATE_TEST_SUITE_P(
    Rows, WalkWorkerTest,
    ::testing::Values(
        WorkerCase{
            "AllRead",
            &kStopWalk,
            POE_MAPPER_OK,
            0,
            {1, 3, 5},
            {"entry[1] = 10\r\n", "entry[3] = 30\r\n", "entry[5] = 50\r\n", "walk ret = 0\r\n"}},
        WorkerCase{"OtherPortStops",
                   &kStopWalk,
                   POE_MAPPER_ERR_FAILED,
                   POE_MAPPER_ERR_FAILED,
                   {1, 3},
                   {"entry[1] = 10\r\n"}},
        WorkerCase{"ExchangeCodeStopsUnchanged", &kStopWalk, -7, -7, {1, 3}, {"entry[1] = 10\r\n"}},
        WorkerCase{
            "OtherPortNoted",
            &kNoteWalk,
            POE_MAPPER_ERR_FAILED,
            POE_MAPPER_ERR_FAILED,
            {1, 3, 5},
            {"entry[1] = 10\r\n", "entry[3] = -1\r\n", "entry[5] = 50\r\n", "walk ret = 1024\r\n"}},
        WorkerCase{"ExchangeFailureNoted",
                   &kNoteWalk,
                   POE_MAPPER_ERR_MCU_RESPONSE,
                   POE_MAPPER_ERR_MCU_RESPONSE,
                   {1, 3, 5},
                   {"entry[1] = 10\r\n", "entry[3] = -1\r\n", "entry[5] = 50\r\n",
                    "walk ret = 1032\r\n"}}),
    row_name);

} // namespace
} // namespace poe::test
