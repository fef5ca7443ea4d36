// The net-snmp side of the agent: the AgentX subagent's start, the one
// handler of the pethObjects subtree, the notifications and the wait for
// requests between polls.
#include "agent.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/time.h>

#include <sys/stat.h>

#include <algorithm>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include "commands.h"
#include "files.h"
#include "input_file.h"
#include "parse.h"
#include "priority.h"

namespace poed {
namespace {

using poectl::monitor::EventKind;
using poectl::monitor::kMaxPorts;
using poectl::monitor::Link;

// One name for init_agent(), init_snmp() and snmp_shutdown(): the shutdown has to name the
// application that was started.
constexpr const char *kAppName = "poed";
// How often the subagent tries the master again after losing it, in s.
constexpr int kAgentxPingSeconds = 5;
// The longest one wait for requests lasts, so that net-snmp's alarms (the
// reconnection to the master) run.
constexpr long kMaxSelectUs = 250000;

// snmpTrapOID.0.
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// Copied element by element because net-snmp's oid is an unsigned long, wider than the uint32_t of
// Oid on 64-bit Linux; the two arrays cannot be cast to each other there.
std::vector<oid> to_net(const Oid &o)
{
    return std::vector<oid>(o.begin(), o.end());
}

// Clamps instead of truncating: a sub-identifier of 4294967297 cut to 32 bits would become 1 and
// could match a real instance, while clamped it becomes 4294967295.
Oid from_net(const oid *o, size_t len)
{
    Oid out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        // Sub-identifiers are 32-bit in SNMP; a larger one is in no OID
        // this agent serves.
        out.push_back(o[i] > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(o[i]));
    }
    return out;
}

// Gives the varbind both type and value. net-snmp holds integers as long and copies from the
// pointer, so the number is first widened into a local of that size and passed with sizeof(long),
// not sizeof(int).
void put_value(netsnmp_variable_list *vb, const Value &v)
{
    switch (v.syntax) {
    case Syntax::kInteger: {
        const long n = static_cast<long>(v.number);
        snmp_set_var_typed_value(vb, ASN_INTEGER, &n, sizeof(n));
        break;
    }
    case Syntax::kGauge:
    case Syntax::kCounter: {
        const u_long n = static_cast<u_long>(v.number);
        snmp_set_var_typed_value(vb, v.syntax == Syntax::kGauge ? ASN_GAUGE : ASN_COUNTER, &n,
                                 sizeof(n));
        break;
    }
    case Syntax::kString:
        snmp_set_var_typed_value(vb, ASN_OCTET_STR, v.text.data(), v.text.size());
        break;
    }
}

// The reverse of put_value() for what a manager sends in a SET. An empty result makes reserve()
// answer wrongType.
std::optional<Value> get_value(const netsnmp_variable_list *vb)
{
    Value v;
    switch (vb->type) {
    case ASN_INTEGER:
        v.syntax = Syntax::kInteger;
        v.number = *vb->val.integer;
        return v;
    case ASN_OCTET_STR:
        v.syntax = Syntax::kString;
        v.text.assign(reinterpret_cast<const char *>(vb->val.string), vb->val_len);
        return v;
    default:
        return std::nullopt; // no writable object has another syntax
    }
}

// Maps each check error to its SNMPv2 code; a value outside the enumeration falls out of the
// switch and becomes genErr.
int snmp_error(SetError e)
{
    switch (e) {
    case SetError::kNone:
        return SNMP_ERR_NOERROR;
    case SetError::kNotWritable:
        return SNMP_ERR_NOTWRITABLE;
    case SetError::kNoCreation:
        return SNMP_ERR_NOCREATION;
    case SetError::kWrongType:
        return SNMP_ERR_WRONGTYPE;
    case SetError::kWrongLength:
        return SNMP_ERR_WRONGLENGTH;
    case SetError::kWrongValue:
        return SNMP_ERR_WRONGVALUE;
    }
    return SNMP_ERR_GENERR;
}

// Sends SETs to the driver through the loop's session. It only borrows the session, so a setter
// must not outlive it; the agent makes a new one for each use.
class SessionSetter final : public Setter {
  public:
    explicit SessionSetter(poectl::Session &s) : s_(s) {}

    // A backend that throws when asked counts as not writable, so the SET is turned down in
    // reserve(), before anything is sent.
    bool writable() override
    {
        try {
            return !s_.backend().read_only();
        } catch (const std::exception &) {
            return false;
        }
    }
    // The first two words select the port, the next two carry the new state of the selected ports:
    // the same bits again for on, zeros for off.
    SetOutcome set_enable(unsigned port, bool on) override
    {
        poectl::PortSet ports;
        ports.add(port);
        return run(POE_NR_PORT_ENABLE_SET,
                   poectl::block_of({ports.words[0], ports.words[1], on ? ports.words[0] : 0,
                                     on ? ports.words[1] : 0}));
    }
    // Same selection words as in set_enable(), followed by the one code that the selected port
    // gets.
    SetOutcome set_priority(unsigned port, uint8_t code) override
    {
        poectl::PortSet ports;
        ports.add(port);
        return run(POE_NR_PORT_PRIORITY_SET,
                   poectl::block_of({ports.words[0], ports.words[1], code}));
    }
    // Asks for all ports in one request. The result has port_count entries in any case; after a
    // failed request or an exception they are all empty, which the caller takes as unknown.
    std::vector<std::optional<uint8_t>> read_priorities(unsigned port_count) override
    {
        std::vector<std::optional<uint8_t>> out(port_count);
        const poectl::PortSet ports = poectl::PortSet::all(port_count);
        try {
            const poectl::Outcome o = s_.request(
                POE_NR_PORT_PRIORITY_GET, poectl::block_of({ports.words[0], ports.words[1]}));
            if (o.ok()) {
                for (unsigned p = 0; p < port_count; ++p) {
                    // The answer keeps the two selection words in front, so the code of port 0 is
                    // in args[2] and that of port 47 in args[49].
                    out[p] = static_cast<uint8_t>(o.resp.block.args[2 + p]);
                }
            }
        } catch (const std::exception &) {
            // Unknown until the next try.
        }
        return out;
    }

  private:
    // Turns a driver request into an outcome and lets no std::exception out, since the callers run
    // inside net-snmp's C callbacks. Success returns the default SetOutcome, which action() and
    // undo() read as kDone.
    SetOutcome run(uint32_t nr, const poe_ioctl_req_t &block)
    {
        SetOutcome r;
        try {
            const poectl::Outcome o = s_.request(nr, block);
            if (o.ok()) {
                return r;
            }
            r.reason = o.text() + (o.reason.empty() ? "" : ": " + o.reason);
            // Missing rights are kept apart from a refusal by the controller: action() answers
            // resourceUnavailable for the first and commitFailed for the second.
            r.kind = o.resp.handler == -EPERM || o.resp.handler == -EACCES
                         ? SetOutcome::Kind::kNoAccess
                         : SetOutcome::Kind::kRefused;
        } catch (const std::exception &e) {
            r.kind = SetOutcome::Kind::kNoAccess;
            r.reason = e.what();
        }
        return r;
    }

    poectl::Session &s_;
};

// What a varbind of a SET was checked to, and what undoes it.
struct SetRecord {
    SetRequest request;
    // Set only once the varbind's change has gone through. undo() skips records without it, so the
    // varbind that failed and those after it are left alone.
    bool applied = false;
    // Shared by three targets: the port's enable state as 0 or 1, the usage threshold, or the
    // notifications switch as 0 or 1.
    int64_t old_number = 0;
    std::string old_text;
    // Empty if the priority was not known before the SET; undo() then has nothing to send back.
    std::optional<uint8_t> old_priority;
    // The cached override as it was, possibly empty. It is separate from old_number, which always
    // has a state that can be sent to the controller.
    std::optional<bool> old_enable_set;
};

// net-snmp calls this when it drops the request's data list; it has to match the new in reserve().
void free_record(void *p)
{
    delete static_cast<SetRecord *>(p);
}

// The key under which reserve() attaches a record to a request and action() and undo() find it
// again.
constexpr const char *kRecordName = "poed-set";

} // namespace

std::unique_ptr<Setter> session_setter(poectl::Session &s)
{
    return std::make_unique<SessionSetter>(s);
}

// The handler's code and its net-snmp registration. GET and GETNEXT are answered from
// agent.instances_ alone; the steps of a SET go through agent.session_, which is set only while
// idle() runs.
struct Agent::Impl {
    Agent &agent;
    netsnmp_handler_registration *reg = nullptr;

    explicit Impl(Agent &a) : agent(a) {}

    // Static because net-snmp takes a plain function pointer; the object comes back through
    // myvoid, which the Agent constructor fills in.
    static int handle(netsnmp_mib_handler *handler, netsnmp_handler_registration *,
                      netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
    {
        Impl &self = *static_cast<Impl *>(handler->myvoid);
        return self.run(reqinfo, requests);
    }

    // Binary search for an exact match, so instances_ must be sorted by oid_less(). The pointer is
    // good only until the next rebuild(), which replaces the vector.
    const Instance *find(const Oid &o) const
    {
        const auto &v = agent.instances_;
        const auto it =
            std::lower_bound(v.begin(), v.end(), o,
                             [](const Instance &i, const Oid &k) { return oid_less(i.oid, k); });
        return it != v.end() && it->oid == o ? &*it : nullptr;
    }
    // The first instance strictly after the given OID, which need not exist itself. With
    // lower_bound an existing OID would return itself and a walk would never move on.
    const Instance *next(const Oid &o) const
    {
        const auto &v = agent.instances_;
        const auto it =
            std::upper_bound(v.begin(), v.end(), o,
                             [](const Oid &k, const Instance &i) { return oid_less(k, i.oid); });
        return it != v.end() ? &*it : nullptr;
    }

    // Called by net-snmp once per phase with a list of varbinds. Errors are put on the single
    // varbind, so one that fails does not spoil the others of a GET; the return value stays
    // noError except for an unknown mode.
    int run(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
    {
        // This check covers every SET phase, which is why reserve(), action() and undo() may use
        // session_ without testing it.
        if (agent.session_ == nullptr && reqinfo->mode != MODE_GET &&
            reqinfo->mode != MODE_GETNEXT) {
            // Requests are read only between polls, with the session at
            // hand; a SET outside that would have no driver to go to.
            for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
                netsnmp_set_request_error(reqinfo, r, SNMP_ERR_RESOURCEUNAVAILABLE);
            }
            return SNMP_ERR_NOERROR;
        }
        switch (reqinfo->mode) {
        case MODE_GET:
            for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
                const Instance *i = find(from_net(r->requestvb->name, r->requestvb->name_length));
                if (i != nullptr) {
                    put_value(r->requestvb, i->value);
                } else {
                    netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
                }
            }
            return SNMP_ERR_NOERROR;
        case MODE_GETNEXT:
            for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
                const Instance *i = next(from_net(r->requestvb->name, r->requestvb->name_length));
                if (i != nullptr) {
                    const std::vector<oid> o = to_net(i->oid);
                    snmp_set_var_objid(r->requestvb, o.data(), o.size());
                    put_value(r->requestvb, i->value);
                }
                // Left empty: the walk goes on past this subtree.
            }
            return SNMP_ERR_NOERROR;
        case MODE_SET_RESERVE1:
            reserve(reqinfo, requests);
            return SNMP_ERR_NOERROR;
        // Nothing is left to do: the first reserve phase has already checked every varbind and
        // allocated its record.
        case MODE_SET_RESERVE2:
            return SNMP_ERR_NOERROR;
        case MODE_SET_ACTION:
            action(reqinfo, requests);
            return SNMP_ERR_NOERROR;
        case MODE_SET_UNDO:
            undo(reqinfo, requests);
            return SNMP_ERR_NOERROR;
        case MODE_SET_COMMIT:
        // By now action() has sent and saved everything, or reserve() has sent nothing; the
        // records are freed with the request by free_record().
        case MODE_SET_FREE:
            return SNMP_ERR_NOERROR;
        default:
            return SNMP_ERR_GENERR;
        }
    }

    // The count from the last poll, capped at kMaxPorts like the loops of polled().
    unsigned port_count() const
    {
        return std::min<unsigned>(agent.known_.port_count, kMaxPorts);
    }

    // Every varbind is checked before anything is sent: a SET with one bad
    // value sends nothing.
    void reserve(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
    {
        for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
            const Oid o = from_net(r->requestvb->name, r->requestvb->name_length);
            const std::optional<Value> v = get_value(r->requestvb);
            // A value of an unreadable type goes in as a gauge, so that check_set() still judges
            // the OID. An error it finds is kept; only if it finds none does the next step make it
            // wrongType.
            SetCheck c = check_set(o, v ? *v : Value{Syntax::kGauge, 0, {}}, port_count());
            if (c.error == SetError::kNone && !v) {
                c.error = SetError::kWrongType;
            }
            // Only these two targets reach the controller. The others change the agent's own
            // state, so they are accepted on a read-only device too.
            const bool driver = c.request.target == SetTarget::kAdminEnable ||
                                c.request.target == SetTarget::kPriority;
            if (c.error == SetError::kNone && driver &&
                !session_setter(*agent.session_)->writable()) {
                // Opened without write access: the driver would refuse it.
                agent.session_->err() << "poed: snmp: set " << oid_text(o)
                                      << " refused: no write access to the control device\n";
                c.error = SetError::kNotWritable;
            }
            if (c.error != SetError::kNone) {
                netsnmp_set_request_error(reqinfo, r, snmp_error(c.error));
                continue;
            }
            // The list owns the record from here on. A varbind that failed a check gets none,
            // which action() and undo() take as a sign to skip it.
            auto *rec = new SetRecord{};
            rec->request = c.request;
            netsnmp_request_add_list_data(r,
                                          netsnmp_create_data_list(kRecordName, rec, free_record));
        }
    }

    // The driver's requests go out now, one varbind after the other; what
    // the controller refuses fails the SET (commitFailed) and the varbinds
    // done before it are undone.
    void action(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
    {
        const std::unique_ptr<Setter> setter = session_setter(*agent.session_);
        // True once a varbind has changed state_, so that the state file is written once at the
        // end and not per varbind.
        bool local = false;
        for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
            auto *rec = static_cast<SetRecord *>(netsnmp_request_get_list_data(r, kRecordName));
            if (rec == nullptr) {
                continue;
            }
            const SetRequest &q = rec->request;
            PortSettings &ps = agent.settings_[q.port];
            SetOutcome out;
            switch (q.target) {
            case SetTarget::kAdminEnable:
                // The old values are noted before the request goes out, as the cache is
                // overwritten right after it succeeds.
                rec->old_enable_set = ps.enable_set;
                rec->old_number = current_enable(q.port);
                out = setter->set_enable(q.port, q.number != 0);
                if (out.kind == SetOutcome::Kind::kDone) {
                    // Until a poll reads the port's state again, this override is the newest
                    // knowledge; polled() clears it then.
                    ps.enable_set = q.number != 0;
                }
                break;
            case SetTarget::kPriority:
                rec->old_priority = ps.priority_code;
                out = setter->set_priority(q.port, static_cast<uint8_t>(q.number));
                if (out.kind == SetOutcome::Kind::kDone) {
                    ps.priority_code = static_cast<uint8_t>(q.number);
                }
                break;
            case SetTarget::kType:
                // For this and the two targets below, out keeps its default kDone: the change is
                // in memory only and cannot fail before save_state().
                rec->old_text = agent.state_.type[q.port];
                agent.state_.type[q.port] = q.text;
                local = true;
                break;
            case SetTarget::kThreshold:
                rec->old_number = agent.state_.usage_threshold;
                agent.state_.usage_threshold = static_cast<unsigned>(q.number);
                local = true;
                break;
            case SetTarget::kNotifications:
                rec->old_number = agent.state_.notifications ? 1 : 0;
                agent.state_.notifications = q.number != 0;
                local = true;
                break;
            }
            // The record of this varbind stays unapplied, and the loop stops so that no later
            // varbind is sent.
            if (out.kind != SetOutcome::Kind::kDone) {
                agent.session_->err()
                    << "poed: snmp: set "
                    << oid_text(from_net(r->requestvb->name, r->requestvb->name_length)) << " = "
                    << q.number << " failed: " << out.reason << "\n";
                netsnmp_set_request_error(reqinfo, r,
                                          out.kind == SetOutcome::Kind::kNoAccess
                                              ? SNMP_ERR_RESOURCEUNAVAILABLE
                                              : SNMP_ERR_COMMITFAILED);
                // Leaves without saving: local changes made by earlier varbinds are only in
                // memory, and undo() takes them back. The rebuild shows what has been changed
                // until then.
                agent.rebuild();
                return;
            }
            rec->applied = true;
        }
        std::string error;
        // A SET that would be lost at the next start counts as failed. The error goes on the first
        // varbind as it belongs to no single one; all records are applied by now, so undo()
        // reverts the whole SET.
        if (local && !agent.save_state(error)) {
            agent.session_->err() << "poed: snmp: set not kept: " << error << "\n";
            netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_COMMITFAILED);
        }
        agent.rebuild();
    }

    // The state to go back to. An earlier SET not yet seen by a poll wins over the poll: with oper
    // 0 from the last poll but enable_set true, the result is 1.
    int64_t current_enable(unsigned port) const
    {
        const PortSettings &ps = agent.settings_[port];
        if (ps.enable_set) {
            return *ps.enable_set ? 1 : 0;
        }
        return agent.known_.port[port].oper != 0 ? 1 : 0;
    }

    // Puts back what the varbinds before the failed one changed, as far as
    // the controller takes it.
    void undo(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
    {
        const std::unique_ptr<Setter> setter = session_setter(*agent.session_);
        bool local = false;
        for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
            auto *rec = static_cast<SetRecord *>(netsnmp_request_get_list_data(r, kRecordName));
            if (rec == nullptr || !rec->applied) {
                continue;
            }
            const SetRequest &q = rec->request;
            PortSettings &ps = agent.settings_[q.port];
            SetOutcome out;
            switch (q.target) {
            case SetTarget::kAdminEnable:
                // The controller gets the effective old state, while the cache gets back exactly
                // what it held, so that an empty override stays empty.
                out = setter->set_enable(q.port, rec->old_number != 0);
                ps.enable_set = rec->old_enable_set;
                break;
            case SetTarget::kPriority:
                // Without a known old code nothing is sent; the varbind is reported as undoFailed
                // rather than given a guessed priority.
                if (rec->old_priority) {
                    out = setter->set_priority(q.port, *rec->old_priority);
                } else {
                    out.kind = SetOutcome::Kind::kRefused;
                    out.reason = "the port's priority before the set was not known";
                }
                // Emptied if the old code was not put back, as it is then unclear what the port
                // has; the loop at the end of undo() sees the gap and marks the priorities stale.
                ps.priority_code =
                    out.kind == SetOutcome::Kind::kDone ? rec->old_priority : std::nullopt;
                break;
            case SetTarget::kType:
                agent.state_.type[q.port] = rec->old_text;
                local = true;
                break;
            case SetTarget::kThreshold:
                agent.state_.usage_threshold = static_cast<unsigned>(rec->old_number);
                local = true;
                break;
            case SetTarget::kNotifications:
                agent.state_.notifications = rec->old_number != 0;
                local = true;
                break;
            }
            // Keeps a second undo of the same request from sending the old values again.
            rec->applied = false;
            if (out.kind != SetOutcome::Kind::kDone) {
                agent.session_->err()
                    << "poed: snmp: undo of port " << q.port << " failed: " << out.reason << "\n";
                netsnmp_set_request_error(reqinfo, r, SNMP_ERR_UNDOFAILED);
            }
        }
        std::string error;
        // Only logged: the values in memory are already restored, and no varbind is to blame for
        // the file.
        if (local && !agent.save_state(error)) {
            agent.session_->err() << "poed: snmp: " << error << "\n";
        }
        agent.rebuild();
        // The priorities are read again at the next poll where one is in
        // doubt.
        for (unsigned p = 0; p < port_count(); ++p) {
            // ORed with itself so that a flag already raised by polled() is not lost when all
            // codes are known here.
            agent.priorities_stale_ = agent.priorities_stale_ || !agent.settings_[p].priority_code;
        }
    }

    // Builds the varbind list of an SNMPv2 trap. snmpTrapOID.0 goes first, followed by the
    // notification's objects in their given order; send_v2trap() adds sysUpTime.0 itself.
    void send(const Notification &n)
    {
        netsnmp_variable_list *vars = nullptr;
        const std::vector<oid> trap = to_net(n.trap);
        // The name's length counts sub-identifiers but the value's counts bytes, hence the
        // sizeof(oid) on the second only.
        snmp_varlist_add_variable(&vars, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID,
                                  trap.data(), trap.size() * sizeof(oid));
        for (const Instance &i : n.varbinds) {
            const std::vector<oid> name = to_net(i.oid);
            // Added as a null first; put_value() then sets the real type and value, so the mapping
            // of types stays in one place.
            netsnmp_variable_list *vb =
                snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_NULL, nullptr, 0);
            put_value(vb, i.value);
        }
        send_v2trap(vars);
        // send_v2trap() does not take over the list, so it is freed here.
        snmp_free_varbind(vars);
    }
};

// The state is loaded first, so that a bad file stops the start before net-snmp is touched. The
// net-snmp options must be set before init_agent() and init_snmp(), which act on them, and the
// handler is registered last.
Agent::Agent(const AgentOptions &o) : options_(o), impl_(std::make_unique<Impl>(*this))
{
    // Holds only for a first start; a state file that is read replaces the whole of state_, the
    // threshold included.
    state_.usage_threshold = o.default_threshold;
    // No state file yet: the first start. Any other file is read, bounded.
    struct stat st {};
    // Any stat() failure but ENOENT also goes on to the read, so that, for example, a denied
    // directory is not mistaken for a first start, which would begin with empty counters.
    if (stat(o.state_file.c_str(), &st) == 0 || errno != ENOENT) {
        try {
            const std::string text =
                poectl::read_input(poectl::InputFile{o.state_file, o.state_file, "a state file"});
            state_ = parse_state(text, o.state_file, kMaxPorts);
        } catch (const poectl::UsageError &e) {
            throw std::runtime_error(e.what());
        }
    }
    // A subagent of the local snmpd, over AgentX; no configuration files of
    // its own and none written at exit: its state is the state file.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                          o.agentx_socket.c_str());
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       kAgentxPingSeconds);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    // Without SIGALRM net-snmp's alarms run only when run_alarms() is called, which idle() does on
    // each turn.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // The agent needs no MIB text (it serves numbers); loading Debian's
    // MIB files only fills its log with warnings.
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", "", 1);
    // Drops the log outputs set up so far, so that stderr is the only one.
    snmp_disable_log();
    snmp_enable_stderrlog();
    init_agent(kAppName);
    init_snmp(kAppName);
    const std::vector<oid> root = to_net(kPethObjects);
    // A bare handler on the root of the subtree, with no table helper in between: it gets each
    // GETNEXT itself and finds the successor with next(). HANDLER_CAN_RWRITE is what lets SETs
    // through to it.
    impl_->reg = netsnmp_create_handler_registration("powerEthernetMIB", &Impl::handle, root.data(),
                                                     root.size(), HANDLER_CAN_RWRITE);
    // Must be in place before the registration, as handle() dereferences it on the first request.
    impl_->reg->handler->myvoid = impl_.get();
    if (netsnmp_register_handler(impl_->reg) != MIB_REGISTERED_OK) {
        throw std::runtime_error("cannot register 1.3.6.1.2.1.105.1 with net-snmp");
    }
    // Gives the handler a list to serve before the first poll has come in.
    rebuild();
}

Agent::~Agent()
{
    snmp_shutdown(kAppName);
}

// Writes the state of the ports known so far. An empty error text from write_atomically() means
// success.
bool Agent::save_state(std::string &error)
{
    error = poectl::write_atomically(
        options_.state_file, state_text(state_, std::min<unsigned>(known_.port_count, kMaxPorts)),
        poectl::Durable::kYes);
    return error.empty();
}

// Requests are served from instances_ and nothing else, so this has to run after any change to
// known_, state_ or settings_. The inputs are pointers to members and are used only during the
// call.
void Agent::rebuild()
{
    MibInputs in;
    in.known = &known_;
    in.state = &state_;
    in.settings = settings_;
    in.names = &options_.names;
    instances_ = build_instances(in);
}

// Takes in one poll: the snapshot and events first, then the state file, the priorities if in
// doubt, the instance list and last the notifications. snap tells by its *_read flags what this
// poll really read; known is what gets served.
void Agent::polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                   const poectl::monitor::Snapshot &known,
                   const std::vector<poectl::monitor::Event> &events)
{
    known_ = known;
    const unsigned n = std::min<unsigned>(known.port_count, kMaxPorts);
    bool reset = false;
    bool counted = false;
    for (const poectl::monitor::Event &e : events) {
        reset = reset || e.kind == EventKind::kReset || e.kind == EventKind::kRestored;
        if (e.kind == EventKind::kReset) {
            // The controller's counters start again from 0: what it counts
            // from now on is all new, also after a restart of the agent.
            for (unsigned p = 0; p < n; ++p) {
                // Done before the loop below adds this poll's counters; the other way round, the
                // first values after a reset would be compared with those from before it.
                restart_from_zero(state_.counters[p]);
            }
            counted = true;
        }
    }
    // The poll reads every port's settings at its start, after a reset and
    // every kSettingsRefreshPolls polls: the priorities come from there, so
    // that one set by another program (poectl) shows at the latest then.
    bool priorities_read = n > 0;
    for (unsigned p = 0; p < n; ++p) {
        if (snap.port[p].counters_read) {
            // accumulate() stands on the left of the || on purpose: behind a counted that is
            // already true it would be skipped, and the port's counts would be missed.
            counted = accumulate(state_.counters[p], snap.port[p].counters) || counted;
        }
        if (snap.port[p].state_read) {
            settings_[p].enable_set.reset(); // the poll shows the port as it is
        }
        // The range is checked before the cast, as -1 would otherwise turn into the code 255.
        if (snap.port[p].settings_read && snap.port[p].priority >= 0 &&
            snap.port[p].priority <= UINT8_MAX) {
            settings_[p].priority_code = static_cast<uint8_t>(snap.port[p].priority);
        } else {
            // One port without a priority is enough to leave priorities_stale_ as it was; the
            // codes of the other ports are still taken.
            priorities_read = false;
        }
    }
    // After a reset the agent reads them itself, once --restore has sent
    // the saved settings back.
    if (priorities_read && !reset) {
        priorities_stale_ = false;
    }
    // Without a reset or a change reported by accumulate(), the state file is left alone, which
    // spares a durable write per poll.
    if (counted) {
        std::string error;
        if (!save_state(error)) {
            s.err() << "poed: snmp: counters not kept: " << error << "\n";
        }
    }
    // With the link down the request is not tried; the flag stays up if it was set.
    if ((reset || priorities_stale_) && snap.link == Link::kUp) {
        const std::vector<std::optional<uint8_t>> codes = session_setter(s)->read_priorities(n);
        priorities_stale_ = false;
        for (unsigned p = 0; p < n; ++p) {
            // Taken over even if empty, as an old code may no longer be true after a reset. An
            // empty one raises the flag again, so the next poll retries.
            settings_[p].priority_code = codes[p];
            priorities_stale_ = priorities_stale_ || !codes[p];
        }
    }
    rebuild();
    // step() runs on every poll, also with notifications switched off, so that the notifier keeps
    // following the state. What it returns then is dropped, not queued for later.
    for (const Notification &note : notifier_.step(known, known.time_ms, state_.usage_threshold)) {
        if (state_.notifications) {
            impl_->send(note);
            s.err() << "poed: snmp: notification " << note.what << "\n";
        }
    }
}

// Fills the wait between two polls with answering requests. The session is lent to the handler for
// exactly this time, which is what makes SETs possible here.
void Agent::idle(poectl::Session &s, uint64_t ms)
{
    session_ = &s;
    struct timeval end {};
    // The end is fixed once, so that time spent on requests does not lengthen the interval. The
    // microseconds carry over: 1500 ms from 10.7 s gives 11 s and 1200000 us, which becomes 12.2
    // s.
    gettimeofday(&end, nullptr);
    end.tv_sec += static_cast<time_t>(ms / 1000);
    end.tv_usec += static_cast<suseconds_t>((ms % 1000) * 1000);
    if (end.tv_usec >= 1000000) {
        end.tv_sec += 1;
        end.tv_usec -= 1000000;
    }
    for (;;) {
        struct timeval now {};
        gettimeofday(&now, nullptr);
        if (!timercmp(&now, &end, <)) {
            break;
        }
        struct timeval left {};
        timersub(&end, &now, &left);
        // With 900 ms left, for example, one turn waits at most 250 ms, and four or more turns
        // make up the rest.
        if (left.tv_sec > 0 || left.tv_usec > kMaxSelectUs) {
            left.tv_sec = 0;
            left.tv_usec = kMaxSelectUs;
        }
        int fds = 0;
        int block = 0;
        fd_set readers;
        FD_ZERO(&readers);
        struct timeval tv = left;
        snmp_select_info(&fds, &readers, &tv, &block);
        // snmp_select_info() may report no timeout at all or a longer one than asked; in both
        // cases the wait is put back to left, so it cannot run past the end.
        if (block != 0 || timercmp(&left, &tv, <)) {
            tv = left;
        }
        const int ready = select(fds, &readers, nullptr, nullptr, &tv);
        if (ready > 0) {
            // Handles the packets that are waiting, which is where Impl::handle() gets called.
            snmp_read(&readers);
        } else if (ready == 0) {
            // Nothing arrived: gives net-snmp the chance to resend or give up its own pending
            // requests.
            snmp_timeout();
        } else if (errno != EINTR) {
            // An interrupted select() just takes another turn; any other error ends the wait early
            // instead of spinning on it.
            break;
        }
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
    }
    // From here on the loop uses the session itself; a SET that came in now would be turned down
    // by Impl::run().
    session_ = nullptr;
}

} // namespace poed
