// batch: the commands of a file, every line checked before the first runs.
#include <sstream>

#include "commands.h"
#include "input_file.h"

namespace poectl {
namespace {

// Splits a batch line into words; # starts a comment.
Args split_words(const std::string &line)
{
    Args words;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

int cmd_batch(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    if (s.is_dry_run() && args[0] == "-") {
        return kExitOk; // standard input is read once, when the batch runs
    }
    std::istringstream in(read_input({args[0], args[0], "a batch file", true}));
    // Read and check every line first: a batch with a bad line sends nothing.
    std::vector<std::pair<int, Args>> lines;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        Args words = split_words(line);
        if (words.empty()) {
            continue;
        }
        Session dry = s.dry_run();
        try {
            dispatch(dry, words);
        } catch (const UsageError &e) {
            throw UsageError(args[0] + ":" + std::to_string(number) + ": " + e.what());
        }
        lines.emplace_back(number, std::move(words));
    }
    if (s.is_dry_run()) {
        return kExitOk;
    }
    // With --json the batch prints one document, the array of its lines'
    // objects, as a chain of commands does (a stream of JSON lines stays one).
    const bool array = s.options().json && !s.options().json_lines;
    std::vector<std::string> docs;
    const auto print_docs = [&] {
        if (array) {
            s.out() << json::array_of(docs);
        }
    };
    for (const auto &[n, words] : lines) {
        const std::string where = args[0] + ":" + std::to_string(n) + ": ";
        int rc = kExitOk;
        std::ostringstream doc;
        try {
            if (array) {
                Session one = s.writing_to(doc);
                rc = dispatch(one, words);
            } else {
                rc = dispatch(s, words);
            }
        } catch (const UsageError &e) {
            docs.push_back(doc.str());
            print_docs();
            throw UsageError(where + e.what());
        } catch (...) {
            docs.push_back(doc.str());
            print_docs();
            throw;
        }
        docs.push_back(doc.str());
        if (rc != kExitOk) {
            print_docs();
            s.err() << "poectl: batch: " << where << "the command failed; the batch stops here\n";
            return rc;
        }
    }
    print_docs();
    return kExitOk;
}

const std::vector<Command> kRows = {
    {"batch",
     "FILE|-",
     "run the commands of a file, one per line",
     "Every line is checked before the first is run; the batch stops at the first failure.\n",
     {},
     cmd_batch},
};

} // namespace

const std::vector<Command> &batch_commands()
{
    return kRows;
}

} // namespace poectl
