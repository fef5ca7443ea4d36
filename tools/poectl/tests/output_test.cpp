// What poectl prints for what comes back: status names, tables, JSON, the
// readings taken from the kernel log, and the exit statuses.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <gtest/gtest.h>

#include <fstream>

#include "fake_backend.h"
#include "temp_dir.h"
#include "session.h"

namespace poectl::test {
namespace {

// The readback table of a value-table getter: entry p at bytes 12 + 4p.
void fill_table(Response &r, std::initializer_list<std::pair<unsigned, int32_t>> entries)
{
    // The bytes given above put args at byte 4 of the block, so port 5's value goes to args[7], at
    // byte 32. The cast keeps the bit pattern of a negative value. Ports not listed keep what the
    // response already held, and p isn't checked against the size of args.
    for (const auto &[p, v] : entries) {
        r.block.args[2 + p] = static_cast<uint32_t>(v);
    }
}

// The first run pins silence on both streams, so a script sees output only when something is
// wrong. The second shows that -v is accepted after the command's own arguments and that its line
// goes to standard output.
TEST(Status, SetterSuccessIsQuietUnlessVerbose)
{
    const ToolRun r = run_fake({"port", "priority", "0-5", "2"});
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const ToolRun v = run_fake({"port", "priority", "0-5", "2", "-v"});
    EXPECT_EQ(v.rc, kExitOk);
    EXPECT_EQ(v.out, "port priority: POE_MAPPER_OK (0)\n");
}

// One way for a request to go wrong. Two layers can fail: the ioctl's own return value (handler)
// and the result word inside the block (result). A row sets one of them, and the tool must tell
// from the pair which layer spoke.
struct FailureCase {
    const char *name;
    // Zero means the call itself went through and the block's result decides. A nonzero value is
    // reported as a refusal by the driver, whether it is a negative errno or the positive 1024 of
    // the PortPass row.
    long handler;
    int32_t result;
    bool leave_result; // the block comes back as sent
    // Only the part after "poectl: port priority: "; the test adds that prefix and the newline.
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

// Every row sends the same valid command, so the arguments never cause the failure. Whatever the
// layer, the exit status is the same, nothing goes to standard output and the whole of standard
// error is compared.
TEST_P(Failure, IsNamedAndExitsOne)
{
    const FailureCase &c = GetParam();
    const ToolRun r = run_fake({"port", "priority", "0-5", "2"}, [&](uint32_t, Response &resp) {
        resp.handler = c.handler;
        // kResultNotRun is the value the block carries when no operation has written to it. With
        // leave_result set, the row's own result is ignored, which is why those rows can hold 0
        // there without it reading as success.
        resp.block.result = c.leave_result ? kResultNotRun : c.result;
    });
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("poectl: port priority: ") + c.message + "\n");
}

// The same kind of number reads differently by layer: -110 in the block's result is a link
// driver's code, while -14 from the handler is an errno and gets its EFAULT name. NothingRan has a
// handler of 0 with an untouched result, so the call succeeded but no operation ran. PortPass
// returns 1024 from the handler, which is named as a mapper code, not as an errno. Test names may
// hold only letters, digits and underscores, hence the run-together words.
INSTANTIATE_TEST_SUITE_P(
    Results, Failure,
    ::testing::Values(
        FailureCase{"Refused", 0, 1024, false, "POE_MAPPER_ERR_FAILED (1024)"},
        FailureCase{"McuResponse", 0, 1032, false, "POE_MAPPER_ERR_MCU_RESPONSE (1032)"},
        FailureCase{"LinkInit", 0, 1027, false, "POE_MAPPER_ERR_LINK_INIT (1027)"},
        FailureCase{"Init", 0, 1028, false, "POE_MAPPER_ERR_INIT (1028)"},
        FailureCase{"NullPointer", 0, 1029, false, "POE_MAPPER_ERR_NULL_POINTER (1029)"},
        FailureCase{"LinkDriverCode", 0, -110, false, "-110 (link driver error)"},
        FailureCase{"NothingRan", 0, 0, true,
                    "the driver ran no operation for command 18: its operations table is empty "
                    "(issue `poectl register` first) or it has no such operation"},
        FailureCase{"BadAddress", -14, 0, true,
                    "the driver refused the request: -14 (EFAULT: the request block was not "
                    "readable or writable)"},
        FailureCase{"NoWriteAccess", -1, 0, true,
                    "the driver refused the request: -1 (EPERM: the command needs write access "
                    "to the control device)"},
        FailureCase{"NotACommand", -25, 0, true,
                    "the driver refused the request: -25 (ENOTTY: not a command of the control "
                    "device)"},
        FailureCase{"NoMemory", -12, 0, true,
                    "the driver refused the request: -12 (ENOMEM: the driver could not allocate "
                    "the request's scratch)"},
        FailureCase{"PortPass", 1024, 0, true,
                    "the driver refused the request: POE_MAPPER_ERR_FAILED (1024): a port of 48 "
                    "or more was selected"}),
    [](const auto &info) { return std::string(info.param.name); });

// Both outputs are compared as whole texts, so key order, indentation and the final newline are
// part of what is fixed here. A new key in the tool's JSON needs a change in these strings.
TEST(Status, JsonCarriesCodeAndName)
{
    const ToolRun ok = run_fake({"--json", "port", "priority", "0-5", "2"});
    EXPECT_EQ(ok.out, R"({
  "command": "port priority",
  "ioctl": 18,
  "result": 0,
  "result_name": "POE_MAPPER_OK",
  "port_list": "0-5",
  "priority": 2,
  "priority_name": "high"
}
)");
    // An operation that never ran has no result, so result and result_name become null rather than
    // 0 or the marker value. The request's own fields stay, and the same sentence appears under
    // problems and as the error's message, where exit_status matches the process's exit status.
    const ToolRun bad = run_fake({"--json", "port", "priority", "0-5", "2"},
                                 [](uint32_t, Response &r) { r.block.result = kResultNotRun; });
    EXPECT_EQ(bad.rc, kExitFailed);
    EXPECT_EQ(bad.out, R"({
  "command": "port priority",
  "ioctl": 18,
  "result": null,
  "result_name": null,
  "port_list": "0-5",
  "priority": 2,
  "priority_name": "high",
  "problems": [
    "the driver ran no operation for command 18: its operations table is empty (issue `poectl register` first) or it has no such operation"
  ],
  "error": {
    "exit_status": 1,
    "message": "the driver ran no operation for command 18: its operations table is empty (issue `poectl register` first) or it has no such operation"
  }
}
)");
}

// The factory passed to run takes the place of opening a device. Its BackendError must be caught
// inside run and turned into an exit status of its own, distinct from the one for a command that
// failed.
TEST(Backend, UnusableBackendExitsThree)
{
    std::ostringstream out;
    std::ostringstream err;
    // The return type has to be spelled out: the body only throws, so the lambda would otherwise
    // be deduced to return void and would not fit as a backend factory.
    const int rc = run({"port", "enable", "0"}, out, err,
                       [](const GlobalOptions &) -> std::unique_ptr<Backend> {
                           throw BackendError("cannot open /dev/poeDev: Device or resource busy");
                       });
    EXPECT_EQ(rc, kExitBackend);
    EXPECT_EQ(err.str(), "poectl: cannot open /dev/poeDev: Device or resource busy\n");
}

// No factory is passed here, so run opens the device itself. For a path that does not exist the
// plain system error is followed by a hint about the module and the node, and the path shown is
// the one given with --device.
TEST(Backend, MissingDeviceIsNamed)
{
    std::ostringstream out;
    std::ostringstream err;
    const int rc = run({"--device", "/nonexistent/poeDev", "status"}, out, err);
    EXPECT_EQ(rc, kExitBackend);
    EXPECT_EQ(err.str(),
              "poectl: cannot open /nonexistent/poeDev: No such file or directory (is the poe "
              "module loaded, and the node made with the major listed for poeDev in "
              "/proc/devices?)\n");
}

// A device opened read-only: the driver refuses the changes with EPERM
// (-1) and serves the readings.
TEST(Backend, ChangeOnAReadOnlyOpenNeedsWriteAccess)
{
    // Declared outside the factory because it is read after run has returned, when the backend
    // that recorded the requests may be gone.
    std::vector<Sent> sent;
    const auto factory = [&](const GlobalOptions &) {
        auto b = std::make_unique<FakeBackend>(sent, [](uint32_t nr, Response &r) {
            // 18 is the port priority setter. The readings around it are left alone and succeed,
            // so the refusal can only come from the change.
            if (nr == 18) {
                r.handler = -1;
                r.block.result = kResultNotRun;
            }
        });
        // The same -1 gives exit status 1 and the EPERM text in the Failure cases above. With this
        // flag set the backend is known to be open read-only, so the tool names that cause and
        // exits with kExitBackend.
        b->read_only_open = true;
        return b;
    };
    std::ostringstream out;
    std::ostringstream err;
    // Three commands in one invocation, split at the ";" arguments: a reading, the refused change
    // and another reading. The exit status is that of the change.
    EXPECT_EQ(
        run({"port", "get", "priority", "0", ";", "port", "priority", "0", "2", ";", "status"}, out,
            err, factory),
        kExitBackend);
    EXPECT_EQ(err.str(),
              "poectl: the control device is open read-only; this command needs write access\n");
    // The row shows 0 because the handler writes nothing into the table for the getter. What
    // matters is that output already produced is kept when a later command fails.
    EXPECT_EQ(out.str(), "Port  Priority\n   0         0\n") << "the reading before it was printed";
    // An assertion that ends the test, since the next line indexes sent[1]. Two entries mean the
    // getter and the refused setter were sent and the closing status was not.
    ASSERT_EQ(sent.size(), 2u) << "nothing after the refused change";
    EXPECT_EQ(sent[1].nr, 18u);
}

// A node the user may read but not write is opened read-only, and its
// requests go through: /sys/kernel/notes answers them as no control device
// (ENOTTY) would, where without the fallback it could not be opened at all.
TEST(Backend, ReadableNodeIsOpenedReadOnly)
{
    // The test first repeats by hand what the tool will do with this node, and runs the tool only
    // if the system behaves as the case needs.
    const char *node = "/sys/kernel/notes";
    const int rw = ::open(node, O_RDWR);
    // Saved at once, because the next open may overwrite errno.
    const int rw_errno = errno;
    const int ro = ::open(node, O_RDONLY);
    uint32_t block[129] = {};
    // If the read-only open failed there is nothing to ask, and a probe of 0 then leads to the
    // skip below. probe_errno has a meaning only when the probe is -1.
    const int probe = ro < 0 ? 0 : ::ioctl(ro, POE_IOC_STATUS_GET, block);
    const int probe_errno = errno;
    ::close(rw);
    ::close(ro);
    // As above, a user-mode emulator may answer the ioctl with another error.
    if (rw >= 0 || rw_errno != EACCES || ro < 0 || probe != -1 || probe_errno != ENOTTY) {
        // The case needs the read-write open to fail with EACCES and the read-only one to succeed
        // and answer ENOTTY. Where the user may write the node, for instance, no fallback would
        // take place and the test would prove nothing.
        GTEST_SKIP() << node << " is not a node only readable here, answering ENOTTY";
    }
    std::ostringstream out;
    std::ostringstream err;
    // Opened read-only, it is still asked: and its ENOTTY says it is not the
    // control device.
    EXPECT_EQ(run({"--device", node, "status"}, out, err), kExitBackend);
    // Had the tool stopped at the failed read-write open, this would be a "cannot open" message.
    // Reaching ENOTTY proves that the second open was made and the status request, command 12, was
    // sent on it.
    EXPECT_EQ(err.str(), std::string("poectl: ") + node +
                             " is not the PoE control device: it does not know control-device "
                             "command 12 (ENOTTY)\n");
}

TEST(Backend, NodeOfAnotherDriverIsRefusedByIt)
{
    // /dev/null opens but is no control device: its ioctl fails with ENOTTY.
    // A user-mode emulator (the big-endian run under qemu-mips-static) may
    // answer an ioctl it does not know with another error; the kernel's own
    // answer is what this test is about.
    const int fd = ::open("/dev/null", O_RDWR);
    // Opening is a precondition of the test, not something it may skip: without a descriptor the
    // probe below would say nothing about the driver.
    ASSERT_GE(fd, 0);
    uint32_t block[129] = {};
    const int probe = ::ioctl(fd, POE_IOC_STATUS_GET, block);
    // Read before close, which may change errno.
    const int probe_errno = errno;
    ::close(fd);
    // Anything but a plain ENOTTY means the environment answered in another way, so the test is
    // skipped rather than failed.
    if (probe != -1 || probe_errno != ENOTTY) {
        GTEST_SKIP() << "ioctl on /dev/null answers errno " << probe_errno << ", not ENOTTY";
    }
    std::ostringstream out;
    std::ostringstream err;
    const int rc = run({"--device", "/dev/null", "status"}, out, err);
    EXPECT_EQ(rc, kExitBackend);
    EXPECT_EQ(err.str(), "poectl: /dev/null is not the PoE control device: it does not know "
                         "control-device command 12 (ENOTTY)\n");
}

// One command that needs two requests: the step and range shown for a port depend on its power
// mode, which the limit's table does not hold.
TEST(Getter, PrintsTheTableOfTheSelectedPorts)
{
    const ToolRun r =
        run_fake({"port", "get", "power-limit", "0-2,5"}, [](uint32_t nr, Response &resp) {
            // The handler is called for both requests and tells them apart by number. Answering
            // both with the same table would turn limits into modes.
            if (nr == POE_NR_PORT_POWER_MODE_GET) {
                // Port 5 in an 802.3bt mode: its range and step are twice the others'.
                fill_table(resp, {{0, 0}, {1, 3}, {2, 0}, {5, 4}});
                return;
            }
            // Port 6 has a value but was not selected, so its 999 must not show up: the driver's
            // table may hold more than was asked for, and the tool filters by the port list.
            fill_table(resp, {{0, 30000}, {1, 15400}, {2, 0}, {5, 102000}, {6, 999}});
        });
    EXPECT_EQ(r.rc, kExitOk);
    // Without the read family: the limit's getter, then the mode's.
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(r.sent[0].nr, POE_NR_PORT_POWER_LIMIT_GET);
    EXPECT_EQ(r.sent[1].nr, POE_NR_PORT_POWER_MODE_GET);
    // Port 1 in mode 3 still has the range to 51000 and step 200; port 5 in mode 4 has 102000 and
    // 400. The limit of 102000 therefore sits exactly at the top of its range.
    EXPECT_EQ(r.out, "Port  Limit mW  Range mW  Step mW\n"
                     "   0     30000   0-51000      200\n"
                     "   1     15400   0-51000      200\n"
                     "   2         0   0-51000      200\n"
                     "   5    102000  0-102000      400\n");
}

// Codes with a known word and codes without. An unknown one, 7 for enable or 9 for the mode, is
// printed as the bare number instead of being dropped or forced into a neighbouring word. Known
// modes keep their number beside the word, while yes and no stand alone.
TEST(Getter, WordsForCodes)
{
    const ToolRun en = run_fake({"port", "get", "enable", "0-2"}, [](uint32_t, Response &resp) {
        fill_table(resp, {{0, 1}, {1, 0}, {2, 7}});
    });
    EXPECT_EQ(en.out, "Port  Enabled\n"
                      "   0  yes\n"
                      "   1  no\n"
                      "   2  7\n");
    const ToolRun mode = run_fake({"port", "get", "mode", "0-2"}, [](uint32_t, Response &resp) {
        fill_table(resp, {{0, 2}, {1, 6}, {2, 9}});
    });
    EXPECT_EQ(mode.out, "Port  Power-up mode\n"
                        "   0  2 af/at\n"
                        "   1  6 bt\n"
                        "   2  9\n");
}

// A getter's JSON has one object per selected port, carrying both the code and its word, so a
// reader need not know the table of names. The port number is a field because the list 3,4 does
// not start at 0.
TEST(Getter, Json)
{
    const ToolRun r =
        run_fake({"--json", "port", "get", "priority", "3,4"}, [](uint32_t, Response &resp) {
            fill_table(resp, {{3, 1}, {4, 2}});
        });
    EXPECT_EQ(r.out, R"({
  "command": "port get priority",
  "ioctl": 19,
  "result": 0,
  "result_name": "POE_MAPPER_OK",
  "ports": [
    {
      "port": 3,
      "priority": 1,
      "priority_name": "critical"
    },
    {
      "port": 4,
      "priority": 2,
      "priority_name": "high"
    }
  ]
}
)");
}

// This getter's values are not taken from the block: the handler leaves the table alone and
// supplies log records instead.
TEST(Getter, DisconnectTypeComesFromTheKernelLog)
{
    const ToolRun r = run_fake({"port", "get", "disconnect", "0-1"}, [](uint32_t, Response &resp) {
        resp.log = {printed("disconnectionType[0]:disconnectionType = 1\r\n"),
                    printed("disconnectionType[1]:disconnectionType = 0\r\n")};
    });
    // The request has to ask for the log, otherwise the records would not be collected and the
    // ports would have no reading.
    EXPECT_TRUE(r.sent[0].read_log);
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out, "Port  Disconnect\n"
                     "   0  dc-delayed\n"
                     "   1  dc\n");
}

// The kernel log is shared, so records of other drivers and the driver's own debug lines can fall
// between two readings. They must neither end the search nor be reported. The stray carriage
// return that ends each reading must not get into the numbers.
TEST(Readings, PortPowerSkipsForeignRecords)
{
    const ToolRun r = run_fake({"port", "power", "0-1"}, [](uint32_t, Response &resp) {
        resp.log = {printed("Port[0].mW = 15400mW, mA = 300mA, mV = 54009mV\r"),
                    printed("usb 1-1: new high-speed USB device number 2 using xhci_hcd"),
                    tagged("[PoE DBG]Customized PoE Port power get. ret = 0\r"),
                    printed("Port[1].mW = 0mW, mA = 0mA, mV = 0mV\r")};
    });
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "Port  Power mW  Current mA  Voltage mV\n"
                     "   0     15400         300       54009\n"
                     "   1         0           0           0\n");
}

// Three ports for three outcomes: operStatus 3 is delivering, 1 is searching and 5 is a fault. A
// class of -1 means none and is printed as "-". The second table lists only ports that deliver
// nothing, so port 0 is absent from it.
TEST(Readings, PortStatusInWords)
{
    const ToolRun r = run_fake({"port", "status", "0-2"}, [](uint32_t, Response &resp) {
        resp.log = {
            printed("Port[0].mW = 15400mW,mA = 300mA,mV = 54009mV, operStatus = 3,class = "
                    "4,statusCode = 3\r\n"),
            printed("Port[1].mW = 0mW,mA = 0mA,mV = 0mV, operStatus = 1,class = -1,statusCode "
                    "= 1\r\n"),
            printed("Port[2].mW = 0mW,mA = 0mA,mV = 0mV, operStatus = 5,class = -1,statusCode "
                    "= 12\r\n")};
    });
    EXPECT_EQ(r.out, "Port  Status      Fault         Class  Power mW  Current mA  Voltage mV\n"
                     "   0  delivering  -                 4     15400         300       54009\n"
                     "   1  searching   -                 -         0           0           0\n"
                     "   2  fault       fault type 5      -         0           0           0\n"
                     "\n"
                     "Ports  Not delivering\n"
                     "1      searching, no device seen\n"
                     "2      fault: fault type 5\n");
}

// Two ports asked for, one line logged. The reading that exists is still printed, the missing port
// is named on standard error, and the command fails although the driver's result was a success.
TEST(Readings, MissingLineIsReported)
{
    const ToolRun r = run_fake({"port", "state", "0-1"}, [](uint32_t, Response &resp) {
        resp.log = {printed("Port[0].operStatus = 3, statusCode = 3\r\n")};
    });
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out, "Port  Status      Fault\n"
                     "   0  delivering  -\n");
    EXPECT_EQ(r.err, "poectl: port state: no reading for port 1 in the kernel log\n");
}

// The driver answered with success, yet the command fails because its data is only in the log.
// Both the cause and its consequence for port 0 are listed as problems; the error's message
// carries the first, the cause.
TEST(Readings, UnreadableLogIsReported)
{
    const ToolRun r = run_fake({"--json", "port", "l2", "0"}, [](uint32_t, Response &resp) {
        resp.log_problem = "cannot read the kernel log /dev/kmsg: Permission denied";
    });
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out, R"({
  "command": "port l2",
  "ioctl": 34,
  "result": 0,
  "result_name": "POE_MAPPER_OK",
  "ports": [],
  "problems": [
    "cannot read the kernel log /dev/kmsg: Permission denied",
    "no reading for port 0 in the kernel log"
  ],
  "error": {
    "exit_status": 1,
    "message": "cannot read the kernel log /dev/kmsg: Permission denied"
  }
}
)");
}

// Each of the ten logged fields gets a key of its own, with the unit in the name where it is a
// power: altAPower = 30000 becomes alt_a_power_mw. Values are passed on as numbers, so priority
// has no name beside it here.
TEST(Readings, L2DataJson)
{
    const ToolRun r = run_fake({"--json", "port", "l2", "4"}, [](uint32_t, Response &resp) {
        resp.log = {printed("poePortL2Data[4]:pri = 2, pdClass = 4,autoClassPD = 1,altAPower = "
                            "30000,altBPower = 0,autoClassPower = 4464,powerStatus = "
                            "1,extendedPair = 1,maxAvailablePower = 60000,dualClass = 6\r\n")};
    });
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out, R"({
  "command": "port l2",
  "ioctl": 34,
  "result": 0,
  "result_name": "POE_MAPPER_OK",
  "ports": [
    {
      "port": 4,
      "priority": 2,
      "class": 4,
      "auto_class_pd": 1,
      "alt_a_power_mw": 30000,
      "alt_b_power_mw": 0,
      "auto_class_power_mw": 4464,
      "power_status": 1,
      "extended_pair": 1,
      "max_available_power_mw": 60000,
      "dual_class": 6
    }
  ]
}
)");
}

// The driver logs lines for both ports even though its walk failed with 1032. Port 1's zeros look
// like a real reading, so after the named error a second line warns that values from the failing
// port onward don't count.
TEST(Readings, FailedWalkWarnsAboutLaterPorts)
{
    const ToolRun r = run_fake({"port", "power", "0-1"}, [](uint32_t, Response &resp) {
        resp.block.result = 1032;
        resp.log = {printed("Port[0].mW = 100mW, mA = 2mA, mV = 50000mV\r\n"),
                    printed("Port[1].mW = 0mW, mA = 0mA, mV = 0mV\r\n")};
    });
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.err, "poectl: port power: POE_MAPPER_ERR_MCU_RESPONSE (1032)\n"
                     "poectl: port power: the readings from the port that failed on are not "
                     "valid\n");
}

// The reply is put together from the driver's log, one record per byte, and printed as one line of
// hex.
TEST(Raw, ShowsTheReplyTheDriverLogged)
{
    const ToolRun r = run_fake({"raw", "20", "00"}, [](uint32_t, Response &resp) {
        const char *bytes[12] = {"20", "00", "02", "18", "00", "0e",
                                 "4a", "23", "05", "07", "12", "25"};
        // The request's bytes are logged in the same form under reqData. They must be left out, or
        // the reply would start with an extra 20.
        resp.log.push_back(tagged("[PoE DBG]reqData[0] = 20 "));
        // Builds records such as "respData[2] = 02 ", trailing blank included.
        for (int i = 0; i < 12; ++i) {
            resp.log.push_back(
                tagged("[PoE DBG]respData[" + std::to_string(i) + "] = " + bytes[i] + " "));
        }
    });
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out, "reply: 20 00 02 18 00 0e 4a 23 05 07 12 25\n");
}

// With no reply in the log the command does not stay silent: it says that the bytes were sent and
// which log level would show the answer. This goes to standard output, as a note and not as an
// error.
TEST(Raw, SaysWhereTheReplyWent)
{
    const ToolRun r = run_fake({"raw", "20"});
    EXPECT_EQ(r.out, "raw: sent; the control device does not return the reply, and the driver "
                     "logs it only at log level 4 or more (poectl log level 4)\n");
}

// All five counters of a port come from a single record of the operation's debug log, and the
// columns keep the order of that record.
TEST(Counters, ComeFromTheOperationsLog)
{
    const ToolRun r = run_fake({"port", "counters", "5"}, [](uint32_t, Response &resp) {
        resp.log = {tagged("[PoE DBG]poePortStats Port[5]:mpsAbsent = 1, overload = 2, "
                           "shortCurrent = 3, powerDenied = 4, invalidSignature = 5\r\n")};
    });
    EXPECT_EQ(r.out, "Port  MPS-absent  Overload  Short  Power-denied  Invalid-signature\n"
                     "   5           1         2      3             4                  5\n");
}

// The same record as above. The keys follow the table's headings rather than the driver's
// spelling, so shortCurrent is "short" in both.
TEST(Counters, SameNamesInJson)
{
    const ToolRun r = run_fake({"--json", "port", "counters", "5"}, [](uint32_t, Response &resp) {
        resp.log = {tagged("[PoE DBG]poePortStats Port[5]:mpsAbsent = 1, overload = 2, "
                           "shortCurrent = 3, powerDenied = 4, invalidSignature = 5\r\n")};
    });
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out, R"({
  "command": "port counters",
  "ioctl": 30,
  "result": 0,
  "result_name": "POE_MAPPER_OK",
  "ports": [
    {
      "port": 5,
      "mps_absent": 1,
      "overload": 2,
      "short": 3,
      "power_denied": 4,
      "invalid_signature": 5
    }
  ]
}
)");
}

// Two degrees of missing data. When nothing was logged the cause is the log level, and one problem
// says so; when some ports were logged, only those left out are named.
TEST(Counters, NoneReadIsMissingData)
{
    // No handler is given, so the request succeeds with an empty log.
    const ToolRun none = run_fake({"--json", "port", "counters", "0-1"});
    EXPECT_EQ(none.rc, kExitFailed);
    // The j delimiter is needed because the expected text contains a closing parenthesis followed
    // by a quote, after "level 4". A plain raw string would end there.
    EXPECT_EQ(none.out, R"j({
  "command": "port counters",
  "ioctl": 30,
  "result": 0,
  "result_name": "POE_MAPPER_OK",
  "ports": [],
  "problems": [
    "no counters reached the kernel log: the control device does not return them, and the driver logs them only at log level 4 or more (poectl log level 4)"
  ],
  "error": {
    "exit_status": 1,
    "message": "no counters reached the kernel log: the control device does not return them, and the driver logs them only at log level 4 or more (poectl log level 4)"
  }
}
)j");
    // Ports 4 to 6 are asked for and only 5 is logged, which leaves "4,6" in port-list form.
    const ToolRun some = run_fake({"port", "counters", "4-6"}, [](uint32_t, Response &resp) {
        resp.log = {tagged("[PoE DBG]poePortStats Port[5]:mpsAbsent = 1, overload = 2, "
                           "shortCurrent = 3, powerDenied = 4, invalidSignature = 5\r\n")};
    });
    EXPECT_EQ(some.rc, kExitFailed);
    EXPECT_EQ(some.err, "poectl: port counters: no counters for port 4,6 in the kernel log\n");
}

// The JSON keeps the words and the raw codes side by side. The number in "fault type 8" is neither
// the operStatus 6 nor the statusCode 10, so the words alone would not give the codes back.
TEST(Readings, StatusAndFaultApartInJson)
{
    const ToolRun r = run_fake({"--json", "port", "state", "2"}, [](uint32_t, Response &resp) {
        resp.log = {printed("Port[2].operStatus = 6, statusCode = 10\r\n")};
    });
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out, R"({
  "command": "port state",
  "ioctl": 29,
  "result": 0,
  "result_name": "POE_MAPPER_OK",
  "ports": [
    {
      "port": 2,
      "status": "other-fault",
      "fault": "fault type 8",
      "oper_status": 6,
      "status_code": 10
    }
  ]
}
)");
}

// The firmware version and the MCU type are found in two separate log records. ext[0] = 18 is
// 0x12, and its two hex digits are the release 1 and build 2 shown. ext[1] and infoBitmap do not
// appear in the output.
TEST(ControllerStatus, VersionFromTheLogWhenThere)
{
    const ToolRun r = run_fake({"status"}, [](uint32_t, Response &resp) {
        resp.block.args[0] = 0;
        resp.log = {tagged("[PoE DBG]Customized PoE Stauts Get. poeStatus operStatus = 0, "
                           "fwVersion.major = 2, fwVersion.minor = 3, fwVersion.ext[0] = 18, "
                           "fwVersion.ext[1] = 6\r\n"),
                    tagged("[PoE DBG]Customized PoE Stauts Get. poeStatus mcuType = 5, "
                           "poeStatus->reserved =0, infoBitmap = 4\r\n")};
    });
    EXPECT_EQ(r.out, "Controller  answered (operStatus 0)\n"
                     "Firmware    2.3 (release 1, build 2)\n"
                     "MCU type    5 (Nuvoton M0518)\n");
}

// Below log level 3 the version is not in the log: status and show say so
// instead of leaving it out, and raise no level to get it.
TEST(ControllerStatus, VersionNotLoggedIsSaidSo)
{
    // The block is answered but nothing is logged. The controller line still appears, which shows
    // that operStatus is read from args[0] and not from the log.
    const auto quiet = [](uint32_t, Response &resp) { resp.block.args[0] = 0; };
    const ToolRun st = run_fake({"status"}, quiet);
    EXPECT_EQ(st.out, "Controller  answered (operStatus 0)\n"
                      "Firmware    ? (the driver logs it from log level 3 on)\n");
    // Raising the level would get the version but change a setting of the driver during what is
    // meant to be a reading.
    for (const Sent &sent : st.sent) {
        EXPECT_NE(sent.nr, POE_NR_SET_KERNEL_LEVEL);
    }
    const ToolRun show = run_fake({"show", "0"}, quiet);
    // Looks for the one line, since show prints much more; its wider padding is why the text
    // differs from the one for status.
    EXPECT_NE(show.out.find("Firmware         ? (the driver logs it from log level 3 on)\n"),
              std::string::npos)
        << show.out;
}

// A batch is checked as a whole before anything is sent, so a mistake near the end cannot leave
// the ports half configured.
TEST(Batch, ChecksEveryLineFirst)
{
    const TempDir dir;
    const std::string path = dir.file("batch.txt");
    {
        std::ofstream f(path);
        f << "# set up\nport enable 0-3\n\nport priority 0-3 1  # high\nport priority 0 999\n";
    }
    const ToolRun bad = run_fake({"batch", path});
    EXPECT_EQ(bad.rc, kExitUsage);
    EXPECT_TRUE(bad.sent.empty());
    EXPECT_EQ(bad.err, "poectl: batch: " + path +
                           ":5: port priority: priority \"999\" is out of range: 0 to 255\n");
    {
        // Opening the stream again truncates the file, so only the two valid commands are left.
        std::ofstream f(path);
        f << "port enable 0-3\nport priority 0-3 1\n";
    }
    const ToolRun ok = run_fake({"batch", path});
    EXPECT_EQ(ok.rc, kExitOk);
    ASSERT_EQ(ok.sent.size(), 2u);
    // Requests go out in the file's order: 14 is port enable, 18 is port priority.
    EXPECT_EQ(ok.sent[0].nr, 14u);
    EXPECT_EQ(ok.sent[1].nr, 18u);
}

// Unlike the batch error above, this failure shows only when the driver answers. Command 14 is
// refused with 1024, so the priority command after the ";" is never sent and the single request
// recorded is the refused one.
TEST(Sequence, StopsAtTheFirstFailure)
{
    const ToolRun r = run_fake({"port", "enable", "0", ";", "port", "priority", "0", "1"},
                               [](uint32_t nr, Response &resp) {
                                   if (nr == 14) {
                                       resp.block.result = 1024;
                                   }
                               });
    EXPECT_EQ(r.rc, kExitFailed);
    ASSERT_EQ(r.sent.size(), 1u);
}

} // namespace
} // namespace poectl::test
