// The files poectl reads and writes: settings (apply, monitor --restore),
// scenarios and batch input are taken only from regular files (or a pipe
// for batch -), within a size and a line cap, and refused in words
// otherwise, without waiting and with nothing sent; the bytes of a file
// reach the terminal with its control characters escaped; save and the
// monitor's textfile keep the owner, refuse links and devices, and a
// directory that may not be written is a failure (1), not bad input.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_backend.h"
#include "temp_dir.h"
#include "files.h"
#include "input_file.h"

namespace poectl::test {
namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// Comment lines up to exactly bytes, none longer than line bytes.
std::string comments(size_t bytes, size_t line = 80)
{
    std::string out;
    while (out.size() < bytes) {
        const size_t len = std::min(line + 1, bytes - out.size()); // with its newline
        // Appended piece by piece: "#" + std::string(...) trips GCC 12's
        // -Wrestrict in a Release build.
        if (len > 1) {
            out += '#';
            out.append(len - 2, 'x');
        }
        out += '\n';
    }
    return out;
}

// ---------------------------------------------------------------------------
// What is refused, by each command that reads a file.

// A command that reads a file: the start of its messages, how they name
// the file and what the file must be.
struct Reader {
    const char *name;
    std::vector<std::string> (*args)(const std::string &path);
    const char *prefix;
    const char *naming;
    const char *kind;
};

const Reader kReaders[] = {
    {"apply",
     [](const std::string &p) {
         return std::vector<std::string>{"apply", p};
     },
     "poectl: apply: ", "", "a settings file"},
    {"monitor --restore",
     [](const std::string &p) {
         return std::vector<std::string>{"monitor", "--restore", p, "--count", "1"};
     },
     "poectl: monitor: ", "", "a settings file"},
    {"batch",
     [](const std::string &p) {
         return std::vector<std::string>{"batch", p};
     },
     "poectl: batch: ", "", "a batch file"},
    {"--scenario",
     [](const std::string &p) {
         return std::vector<std::string>{"--sim", "--scenario", p, "status"};
     },
     "poectl: ", "the scenario ", "a file"},
};

// An input that no reader takes, and the words after the file's name.
struct BadInput {
    const char *name;
    std::string (*make)(const TempDir &dir);
    std::string (*why)(const std::string &kind);
};

const BadInput kBadInputs[] = {
    {"directory", [](const TempDir &d) { return d.dir("sub"); },
     [](const std::string &kind) { return " is a directory, not " + kind; }},
    {"endless device", [](const TempDir &) { return std::string("/dev/zero"); },
     [](const std::string &kind) { return " is a character device, not " + kind; }},
    // Opening it to read would wait for a writer for ever.
    {"FIFO without a writer", [](const TempDir &d) { return d.fifo("pipe"); },
     [](const std::string &kind) { return " is a named pipe, not " + kind; }},
    {"one byte over 1 MiB",
     [](const TempDir &d) { return d.file("big", comments(kMaxInputBytes + 1)); },
     [](const std::string &kind) {
         return " holds more than the 1 MiB that " + kind + " may hold";
     }},
    {"line of 4097 bytes",
     [](const TempDir &d) { return d.file("long", "# fine\n" + comments(4098, 4097)); },
     [](const std::string &) {
         return std::string(", line 2: longer than the 4096 bytes a line may hold");
     }},
};

TEST(InputFiles, AreRefusedInWordsWithNothingSent)
{
    for (const Reader &r : kReaders) {
        for (const BadInput &b : kBadInputs) {
            TempDir dir;
            const std::string path = b.make(dir);
            const ToolRun run = run_fake(r.args(path));
            const std::string where = std::string(r.name) + " of a " + b.name;
            EXPECT_EQ(run.rc, kExitUsage) << where;
            EXPECT_EQ(first_line(run.err), r.prefix + (r.naming + path) + b.why(r.kind)) << where;
            EXPECT_TRUE(run.sent.empty()) << where;
        }
    }
}

TEST(InputFiles, AMissingFileSaysWhy)
{
    for (const Reader &r : kReaders) {
        const std::string path = ::testing::TempDir() + "poectl-files-none/x";
        const ToolRun run = run_fake(r.args(path));
        EXPECT_EQ(run.rc, kExitUsage) << r.name;
        EXPECT_EQ(first_line(run.err),
                  r.prefix + ("cannot read " + (r.naming + path)) + ": No such file or directory")
            << r.name;
    }
}

TEST(InputFiles, TheCapsThemselvesAreTaken)
{
    // Exactly 1 MiB, with a line of exactly 4096 bytes, and one setting.
    TempDir dir;
    const std::string setting = "port 0 priority 1\n";
    const std::string text =
        comments(4097, 4096) + comments(kMaxInputBytes - 4097 - setting.size()) + setting;
    ASSERT_EQ(text.size(), kMaxInputBytes);
    const ToolRun apply = run_fake({"apply", dir.file("full.conf", text), "--dry-run"});
    EXPECT_EQ(apply.rc, kExitOk) << apply.err;
    EXPECT_EQ(apply.out, "port priority 0 1\n");

    const std::string batch = comments(kMaxInputBytes - 1 - 7) + "status\n";
    ASSERT_EQ(batch.size(), kMaxInputBytes - 1);
    const ToolRun run = run_fake({"batch", dir.file("full.batch", batch)});
    EXPECT_EQ(run.rc, kExitOk) << run.err;
    EXPECT_EQ(run.sent.size(), 1u);
}

// The standard input, for batch -, as the test sets it.
class StandardInput {
  public:
    explicit StandardInput(int fd) : saved_(::dup(STDIN_FILENO))
    {
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    ~StandardInput()
    {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    StandardInput(const StandardInput &) = delete;
    StandardInput &operator=(const StandardInput &) = delete;

  private:
    int saved_;
};

TEST(InputFiles, BatchReadsAPipeOrAFileOnTheStandardInputAndNothingElse)
{
    {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ASSERT_EQ(::write(p[1], "status\n", 7), 7);
        ::close(p[1]);
        const StandardInput in(p[0]);
        const ToolRun run = run_fake({"batch", "-"});
        EXPECT_EQ(run.rc, kExitOk) << run.err;
        EXPECT_EQ(run.sent.size(), 1u);
    }
    {
        TempDir dir;
        const StandardInput in(::open(dir.file("b", "status\nstatus\n").c_str(), O_RDONLY));
        const ToolRun run = run_fake({"batch", "-"});
        EXPECT_EQ(run.rc, kExitOk) << run.err;
        EXPECT_EQ(run.sent.size(), 2u);
    }
    {
        const StandardInput in(::open("/dev/zero", O_RDONLY));
        const ToolRun run = run_fake({"batch", "-"});
        EXPECT_EQ(run.rc, kExitUsage);
        EXPECT_EQ(run.err, "poectl: batch: the standard input is a character device, not a file "
                           "or a pipe\n");
        EXPECT_TRUE(run.sent.empty());
    }
    {
        // A pipe that never ends: the cap holds for what is read.
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(p[0]);
            const std::string chunk = comments(4096);
            while (::write(p[1], chunk.data(), chunk.size()) > 0) {
            }
            ::_exit(0);
        }
        ::close(p[1]);
        ToolRun run;
        {
            const StandardInput in(p[0]);
            run = run_fake({"batch", "-"});
        }
        int status = 0;
        ::waitpid(writer, &status, 0); // ends on the broken pipe
        EXPECT_EQ(run.rc, kExitUsage);
        EXPECT_EQ(run.err, "poectl: batch: the standard input holds more than the 1 MiB that a "
                           "batch file may hold\n");
        EXPECT_TRUE(run.sent.empty());
    }
}

// ---------------------------------------------------------------------------
// Bytes of a file on the terminal.

TEST(Printable, EscapesWhatATerminalWouldAct)
{
    const std::pair<std::string, std::string> cases[] = {
        {"port 0-3 priority 1", "port 0-3 priority 1"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"}, // a window title
        {"\x1b[2J", "\\x1b[2J"},                    // clear the screen
        {"a\rb\tc\bd", "a\\x0db\\x09c\\x08d"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"\x7f", "\\x7f"},
        {"\x9b"
         "2J",
         "\\x9b2J"},                  // the one-byte CSI of an 8-bit terminal
        {"\xc2\x9b", "\\xc2\\x9b"},   // and its UTF-8 form
        {"two\nlines", "two\nlines"}, // the lines of a message stay lines
    };
    for (const auto &[in, want] : cases) {
        EXPECT_EQ(printable(in), want);
    }
}

TEST(InputFiles, TheirBytesReachTheTerminalEscaped)
{
    const std::string hostile = "\x1b]0;owned\x07";
    const std::string shown = "\\x1b]0;owned\\x07";
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> (*args)(const std::string &path);
        std::string (*error)(const std::string &path, const std::string &shown);
    };
    const Case cases[] = {
        {"a settings value", "port 0 priority " + hostile + "\n",
         [](const std::string &p) {
             return std::vector<std::string>{"apply", p};
         },
         [](const std::string &p, const std::string &s) {
             return "poectl: apply: " + p + ":1: bad priority \"" + s +
                    "\": write critical, high, low or the controller's code, 0 to 255\n";
         }},
        {"a scenario key", "port 0 device " + hostile + "=1\n",
         [](const std::string &p) {
             return std::vector<std::string>{"--sim", "--scenario", p, "status"};
         },
         [](const std::string &p, const std::string &s) {
             return "poectl: scenario " + p + ":1: unknown device key \"" + s + "\" (keys: ";
         }},
        {"a batch command", hostile + "\n",
         [](const std::string &p) {
             return std::vector<std::string>{"batch", p};
         },
         [](const std::string &p, const std::string &s) {
             return "poectl: batch: " + p + ":1: unknown command \"" + s + "\"";
         }},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir.file("hostile", c.text);
        const ToolRun run = run_fake(c.args(path));
        EXPECT_EQ(run.rc, kExitUsage) << c.name;
        const std::string want = c.error(path, shown);
        EXPECT_EQ(run.err.substr(0, want.size()), want) << c.name;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << c.name;
        EXPECT_EQ(run.err.find('\x07'), std::string::npos) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The files save and the monitor write.

// The effective user of the process as nobody's while it lives, for a root
// that must meet the refusals any other user meets. A no-op for another
// user, who meets them already.
class AsAnotherUser {
  public:
    static constexpr uid_t kNobody = 65534;
    AsAnotherUser() : was_root_(::geteuid() == 0)
    {
        if (was_root_) {
            EXPECT_EQ(::seteuid(kNobody), 0);
        }
    }
    ~AsAnotherUser()
    {
        if (was_root_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    AsAnotherUser(const AsAnotherUser &) = delete;
    AsAnotherUser &operator=(const AsAnotherUser &) = delete;

  private:
    bool was_root_;
};

TEST(WrittenFiles, SaveKeepsTheOwnerTheGroupAndTheMode)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file another owner needs root";
    }
    TempDir dir;
    const std::string path = dir.file("owned.conf", "old\n");
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const ToolRun run = run_tool({"--sim", "save", path});
    EXPECT_EQ(run.rc, kExitOk) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(read_file(path), "old\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"owned.conf"});
}

TEST(WrittenFiles, AnOwnerThatCannotBeKeptLeavesTheFileAsItWas)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a file of another owner needs root to make";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("root.prom", "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::string error;
    {
        const AsAnotherUser nobody;
        error = write_atomically(path, "new\n", Durable::kNo);
    }
    EXPECT_EQ(error, "cannot keep the owner and group of " + path +
                         " (uid 0, gid 0): Operation not permitted; " + path +
                         " is left as it was");
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"root.prom"});
}

TEST(WrittenFiles, ALinkOrADeviceIsRefusedAndLeftAlone)
{
    struct Target {
        const char *name;
        std::string (*make)(const TempDir &d);
        std::string (*why)(const std::string &path);
    };
    const Target targets[] = {
        {"symbolic link",
         [](const TempDir &d) { return d.link("link", d.file("target", "kept\n")); },
         [](const std::string &p) {
             return p + " is a symbolic link: poectl writes no file through a link; give the "
                        "path of the file it points to";
         }},
        {"dangling link", [](const TempDir &d) { return d.link("link", d.path() + "/nothing"); },
         [](const std::string &p) {
             return p + " is a symbolic link: poectl writes no file through a link; give the "
                        "path of the file it points to";
         }},
        {"FIFO", [](const TempDir &d) { return d.fifo("fifo"); },
         [](const std::string &p) { return p + " is a named pipe, not a file"; }},
        {"directory", [](const TempDir &d) { return d.dir("sub"); },
         [](const std::string &p) { return p + " is a directory, not a file"; }},
    };
    for (const Target &t : targets) {
        // The commands refuse the path before anything is sent.
        const std::pair<std::string, std::vector<std::string>> commands[] = {
            {"save", {"save"}},
            {"monitor", {"monitor", "--count", "1", "--prometheus"}},
        };
        for (const auto &[name, words] : commands) {
            TempDir dir;
            const std::string path = t.make(dir);
            std::vector<std::string> args = words;
            args.push_back(path);
            const ToolRun run = run_fake(args);
            EXPECT_EQ(run.rc, kExitUsage) << name << " onto a " << t.name;
            EXPECT_EQ(first_line(run.err), "poectl: " + name + ": " + t.why(path))
                << name << " onto a " << t.name;
            EXPECT_TRUE(run.sent.empty()) << name << " onto a " << t.name;
        }
        // The writer itself, for a path that changed after the check.
        for (const Durable durable : {Durable::kYes, Durable::kNo}) {
            TempDir dir;
            const std::string path = t.make(dir);
            const std::vector<std::string> before = dir.files();
            EXPECT_EQ(write_atomically(path, "new\n", durable), t.why(path)) << t.name;
            EXPECT_EQ(dir.files(), before) << t.name;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << t.name;
            EXPECT_FALSE(S_ISREG(st.st_mode)) << t.name << " replaced by a file";
            if (std::string(t.name) == "symbolic link") {
                EXPECT_EQ(read_file(dir.path() + "/target"), "kept\n");
            }
        }
    }
}

TEST(WrittenFiles, SaveIntoADirectoryItMayNotWriteFailsWithNothingSent)
{
    TempDir dir;
    const std::string ro = dir.dir("ro");
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    ToolRun run;
    {
        const AsAnotherUser other;
        run = run_fake({"save", ro + "/a.conf"});
    }
    // Status 1: the command failed to write; 2 is for bad input.
    EXPECT_EQ(run.rc, kExitFailed);
    EXPECT_EQ(run.err, "poectl: save: cannot write in " + ro + ": Permission denied\n");
    EXPECT_TRUE(run.sent.empty());
    ::chmod(ro.c_str(), 0700);
}

// The monitor's textfile would fail at every poll: it is refused at start.
TEST(WrittenFiles, MonitorTextfileInADirectoryItMayNotWriteIsRefusedAtStart)
{
    TempDir dir;
    const std::string ro = dir.dir("ro");
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    ToolRun run;
    {
        const AsAnotherUser other;
        run = run_fake({"monitor", "--count", "1", "--prometheus", ro + "/poe.prom"});
    }
    EXPECT_EQ(run.rc, kExitUsage);
    EXPECT_EQ(run.err, "poectl: monitor: --prometheus " + ro + "/poe.prom: cannot write in " + ro +
                           ": Permission denied\n");
    EXPECT_TRUE(run.sent.empty());
    ::chmod(ro.c_str(), 0700);
}

} // namespace
} // namespace poectl::test
