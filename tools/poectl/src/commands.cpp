// The command table of poectl, gathered from the objects' files, its
// dispatch, and what the handlers share.
#include "commands.h"

#include <sstream>

#include "names.h"

namespace poectl {

// Builds one command table from the rows of the object files and turns a typed command line into a
// handler call. dispatch() picks a row through find_command(), answers --help itself and calls the
// row's handler with the words left over. A handler checks its words with the shared helpers,
// sends its request through the Session and passes the Outcome to finish(), which prints it and
// yields the exit status. Bad input travels as a UsageError, which dispatch() prefixes with the
// command's name.
const std::vector<Command> &commands()
{
    // Built once, on the first call, and never changed after that, so the Command pointers that
    // find_command() returns stay valid for the rest of the run.
    static const std::vector<Command> all = [] {
        std::vector<Command> list;
        // The parts are visited through pointers, so only the rows are copied. Their order here is
        // the order of the whole table.
        for (const std::vector<Command> *part :
             {&show_commands(), &controller_commands(), &port_commands(), &led_commands(),
              &log_commands(), &raw_commands(), &batch_commands(), &monitor_commands(),
              &settings_commands(), &help_commands()}) {
            list.insert(list.end(), part->begin(), part->end());
        }
        return list;
    }();
    return all;
}

// The whole name must match the leading words. For "power set 380W 7W" the row "power" scores 1
// and "power set" scores 2, so the latter wins and used becomes 2. Without a match the result is
// null and used is 0.
const Command *find_command(const Args &argv, size_t &used)
{
    const Command *best = nullptr;
    size_t best_words = 0;
    const auto words_matched = [&argv](std::string_view name) -> size_t {
        std::istringstream in{std::string(name)};
        std::string w;
        size_t n = 0;
        while (in >> w) {
            // One differing or absent word makes the whole name count as 0: a typed "ext" does not
            // match "ext pre-allocation".
            if (n >= argv.size() || argv[n] != w) {
                return 0;
            }
            ++n;
        }
        return n;
    };
    for (const Command &c : commands()) {
        for (std::string_view name : {c.name, c.alias}) {
            // Most rows can leave alias empty; an empty name must score 0 and never match.
            const size_t n = name.empty() ? 0 : words_matched(name);
            // Strictly greater, so of two names with equally many matching words the earlier row
            // is kept.
            if (n > best_words) {
                best = &c;
                best_words = n;
            }
        }
    }
    used = best_words;
    return best;
}

int dispatch(Session &s, const Args &argv)
{
    size_t used = 0;
    const Command *c = find_command(argv, used);
    if (c == nullptr && !argv.empty()) {
        // A bare "port", "led" or "port get": the commands it begins.
        std::string words;
        for (const std::string &w : argv) {
            words += (words.empty() ? "" : " ") + w;
        }
        // Empty unless the typed words begin some command's name; in that case the unknown-command
        // error below takes over.
        const std::string group = group_help(words, s.options().width);
        if (!group.empty()) {
            // The list without its last line end: the error line adds one.
            throw UsageError(words + " needs a subcommand. " + group.substr(0, group.size() - 1));
        }
    }
    if (c == nullptr) {
        // "port get frob" rather than "port" while the words begin a group,
        // and the help of the group that has no such command.
        std::string name = argv.empty() ? std::string() : argv[0];
        std::string group;
        // For "port get frob", "port" and then "port get" begin commands, so name grows to all
        // three words and group ends as "port get". For "frob x" the loop stops at once and group
        // stays empty. The width of 80 has no effect on the result, as only emptiness is tested.
        for (size_t n = 1; n < argv.size() && !group_help(name, 80).empty(); ++n) {
            group = name;
            name += " " + argv[n];
        }
        throw UsageError("unknown command \"" + name + "\"; poectl help " +
                         (group.empty() ? "lists the commands" : group + " lists them"));
    }
    Args rest(argv.begin() + static_cast<long>(used), argv.end());
    // Help is looked for anywhere after the name, and before the handler runs, so a line with
    // --help sends nothing even when its other arguments are bad.
    for (const std::string &a : rest) {
        if (a == "--help" || a == "-h") {
            s.out() << command_help(*c, s.options().width);
            return kExitOk;
        }
    }
    try {
        s.begin_command();
        // The handler gets the row itself too, because handlers shared by several rows find their
        // payload there.
        return c->run(s, *c, rest);
    } catch (const DryRunStop &) {
        // A dry run leaves the handler by this exception, and that counts as success.
        return kExitOk;
    } catch (const UsageError &e) {
        // Uses the row's name, so the message shows the current name even when the older alias was
        // typed.
        throw UsageError(std::string(c->name) + ": " + e.what());
    }
}

// Both bounds are inclusive. Handlers call this before they index args, which is what makes
// args[0] and the like valid there.
void expect_args(const Command &c, const Args &args, size_t min, size_t max)
{
    if (args.size() < min || args.size() > max) {
        throw UsageError(
            std::string(args.size() < min ? "missing arguments" : "too many arguments") +
            "; usage: poectl " + std::string(c.name) +
            (c.usage.empty() ? "" : std::string(" ").append(c.usage)));
    }
}

PortSet ports_arg(const Session &s, const std::string &text)
{
    return parse_ports(text, s.options().port_count,
                       "(product " + std::to_string(s.options().product) + ")");
}

poe_ioctl_req_t block_of(std::initializer_list<uint32_t> words)
{
    // Zeroed first, so words the caller doesn't give go out as 0. The list must fit into args,
    // since the loop doesn't check its length.
    poe_ioctl_req_t b{};
    size_t i = 0;
    for (uint32_t w : words) {
        b.args[i++] = w;
    }
    return b;
}

int finish(Session &s, const Command &c, const Outcome &o, const Fields &fields, bool print_ok,
           const std::vector<std::string> &problems)
{
    if (s.options().json) {
        json::Value v = json::Value::object();
        v.set("command", c.name);
        // The request the handler sent first: a control-device command, or
        // a read-family command (its number, as -v shows it).
        const std::optional<SentRequest> &sent = s.first_sent();
        if (sent && sent->read_family) {
            v.set("read", sent->nr);
        } else {
            // Null when the handler ended without having sent a request.
            v.set("ioctl", sent ? json::Value(sent->nr) : json::Value());
        }
        if (o.ran) {
            v.set("result", o.status);
            const std::string_view name = status_name(o.status);
            v.set("result_name", name.empty() ? json::Value() : json::Value(name));
        } else {
            v.set("result", nullptr);
            v.set("result_name", nullptr);
        }
        v.merge(fields.to_json());
        // Every failure under one key, in the words stderr gives them: the
        // request's own, why the driver refused it, what was not read; and
        // the error object a caller tests first. Neither is there when the
        // command did what it was asked.
        std::vector<std::string> all;
        // The order matters: the first entry also becomes the error message, so the request's own
        // failure goes ahead of its reason and of the caller's problems.
        if (!o.ok()) {
            all.push_back(o.text());
        }
        if (!o.reason.empty()) {
            all.push_back(o.reason);
        }
        all.insert(all.end(), problems.begin(), problems.end());
        if (!all.empty()) {
            json::Value list = json::Value::array();
            for (const std::string &p : all) {
                list.push(p);
            }
            v.set("problems", std::move(list));
            v.set("error", error_json(kExitFailed, all.front()));
        }
        if (!o.warnings.empty()) {
            json::Value list = json::Value::array();
            for (const std::string &w : o.warnings) {
                list.push(w);
            }
            v.set("warnings", std::move(list));
        }
        if (!o.notes.empty()) {
            json::Value list = json::Value::array();
            for (const std::string &n : o.notes) {
                list.push(n);
            }
            v.set("notes", std::move(list));
        }
        s.out() << (s.options().json_lines ? v.line() : v.dump());
    } else {
        s.out() << fields.to_text();
        // A setter that did what it was asked says nothing, unless asked to.
        if (print_ok && o.ok() && s.options().verbose) {
            s.out() << c.name << ": " << o.text() << "\n";
        }
    }
    // From here on the messages go to stderr in JSON mode as well, so stdout holds only the
    // object. Notes are the exception: under JSON they appear in the object alone.
    if (!o.ok()) {
        s.err() << "poectl: " << c.name << ": " << o.text() << "\n";
    }
    if (!o.reason.empty()) {
        s.err() << "poectl: " << c.name << ": " << o.reason << "\n";
    }
    for (const std::string &w : o.warnings) {
        s.err() << "poectl: " << c.name << ": warning: " << w << "\n";
    }
    if (!s.options().json) {
        for (const std::string &n : o.notes) {
            s.err() << "poectl: " << c.name << ": " << n << "\n";
        }
    }
    for (const std::string &p : problems) {
        s.err() << "poectl: " << c.name << ": " << p << "\n";
    }
    // Warnings and notes leave the exit status alone. A caller's problems make it a failure even
    // when the request itself went well.
    return o.ok() && problems.empty() ? kExitOk : kExitFailed;
}

json::Value error_json(int exit_status, std::string_view message)
{
    json::Value e = json::Value::object();
    e.set("exit_status", exit_status);
    e.set("message", message);
    return e;
}

int finish(Session &s, const Command &c, const Outcome &o, bool print_ok)
{
    return finish(s, c, o, Fields(), print_ok);
}

int cmd_word(Session &s, const Command &c, const Args &args)
{
    // The row must carry a WordSetting pointer as its payload; std::get throws for any other
    // alternative.
    const WordSetting &w = *std::get<const WordSetting *>(c.payload);
    // A setting without a getter needs its value; the others take none to read, or one to set.
    expect_args(c, args, w.get_nr == 0 ? 1 : 0, 1);
    if (!args.empty()) {
        const uint32_t v = w.parse(args[0]);
        // With a selector the value is the second word: "ext staggered-power-up on" sends {1, 1},
        // while "management-mode 2" sends just {2}.
        Outcome o = s.request(w.set_nr, w.selected ? block_of({w.selector, v}) : block_of({v}));
        // The reason is added only when the request ran and came back with this status. The
        // function may return an empty string, which finish() then leaves out.
        if (w.refusal != nullptr && o.ran && o.status == POE_MAPPER_ERR_FAILED) {
            o.reason = w.refusal(v);
        }
        if (w.warning != nullptr && o.ok()) {
            const std::string warning = w.warning(v);
            if (!warning.empty()) {
                o.warnings.push_back(warning);
            }
        }
        Fields f;
        // This is the value that was asked for, not one read back, and it is reported whether or
        // not the request succeeded.
        f.json(w.key, w.json != nullptr ? w.json(v) : json::Value(v));
        return finish(s, c, o, f, true);
    }
    const Outcome o = s.request(w.get_nr, w.selected ? block_of({w.selector}) : block_of({}));
    Fields f;
    if (o.ran) {
        // The answer has the same layout as the request: after the selector in word 1, otherwise
        // in word 0. Every row with a getter must set show, as it is called unchecked.
        const uint32_t v = o.resp.block.args[w.selected ? 1 : 0];
        f.json(w.key, w.json != nullptr ? w.json(v) : json::Value(v))
            .line(std::string(c.name) + ": " + w.show(v) + "\n");
    }
    return finish(s, c, o, f, false);
}

PortSet ports_or_all(const Session &s, const Args &args)
{
    // Looks at the first word only, so the argument count has to be checked beforehand.
    return args.empty() ? PortSet::all(s.options().port_count) : ports_arg(s, args[0]);
}

std::string rounding_warning(uint32_t mw, uint32_t step_mw, const std::string &where)
{
    // Integer division cuts down, never up: 7050 with a step of 100 gives 70 * 100, that is 7000
    // mW. step_mw must not be 0.
    return std::to_string(mw) + " mW is sent as " + std::to_string(mw / step_mw * step_mw) + " mW" +
           where + " (steps of " + std::to_string(step_mw) + " mW)";
}

} // namespace poectl
