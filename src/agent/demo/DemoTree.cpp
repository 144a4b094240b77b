/*
 * Fills a menu database by sending the agent requests, as a client would, and stops with an
 * exception at the first checked reply that is not the expected one. SeedDemo opens the session,
 * takes the lock, uploads the icons and registers the applications, then has Seeder walk the page
 * table once for each view. A row's page must exist before it can be described: an orphan is
 * created, a child is spawned under its parent, and only then is the page's record read, changed
 * and written back.
 */
#include "agent/demo/DemoTree.h"

#include "agent/Agent.h"
#include "agent/demo/DemoIcons.h"
#include "agent/demo/DemoPages.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/Records.h"
#include "records/SetPageFlag.h"

#include <string>
#include <string_view>

namespace demo {

namespace {

// The view letter comes first, then the name as a padded field, so TOP in the terminal view starts
// with "ATOP".
std::string pageArgument(char view, const std::string& name)
{
    std::string argument(1, view);
    argument += PadField(name, 16);
    return argument;
}

// Low byte first: 2 gives the bytes 02 00. The unsigned copy keeps a sign bit from spreading in
// the shift.
std::string twoBytes(std::int16_t value)
{
    const auto v = static_cast<std::uint16_t>(value);
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

// createpage numbers the types differently from the page kinds.
std::int16_t createType(Kind kind)
{
    // Only File changes its number, from 3 to 0; Menu and Module stay 1 and 2.
    switch (kind) {
    case Kind::File:
        return 0;
    case Kind::Menu:
        return 1;
    case Kind::Module:
        return 2;
    }
    return 1;
}

// Sends requests in one session. It holds a reference to the agent and only the number of the
// session, so SeedDemo must open the session before and close it after.
class Seeder
{
public:
    Seeder(agent::Agent& agent, agent::SessionId session) : m_agent(agent), m_session(session) {}

    // The reply must equal ack to the letter; any other text ends the seeding.
    void send(const std::string& command, const std::string& payload, int length, const std::string& ack)
    {
        agent::Request request;
        request.channel = agent::Channel::Text;
        request.command = command;
        request.payload = payload;
        request.length = length;
        check(command, m_agent.handle(m_session, request).text, ack);
    }

    // The reply is not compared with anything, so unlike send this does not throw over its text.
    void unlock()
    {
        agent::Request request;
        request.command = "sa:unlock";
        m_agent.handle(m_session, request);
    }

    // The icon's name goes into the checked command text, so an exception tells which upload was
    // refused.
    void upload(const DemoIcon& icon)
    {
        agent::Request request;
        request.channel = agent::Channel::Upload;
        request.command = "saf:uploadicon";
        request.payload = icon.bytes;
        request.length = -1;
        request.uploadName = icon.name;
        check("saf:uploadicon " + icon.name, m_agent.handle(m_session, request).text, "Icon uploaded");
    }

    // The request has no payload; its length is the size of the record wanted back. A reply that
    // is not ok and bytes that do not form a PageRecord both throw.
    PageRecord page(char view, const std::string& name)
    {
        agent::Request request;
        request.channel = agent::Channel::Record;
        request.command = "sa:getpage " + pageArgument(view, name);
        request.length = static_cast<int>(PageRecord::Size);
        const agent::Reply reply = m_agent.handle(m_session, request);
        const auto record = PageRecord::fromBytes(reply.record);
        if (!reply.ok || !record)
            throw agent::AgentError{"Unable to seed the demo host: " + request.command + " failed"};
        return *record;
    }

    // The parent decides how a page comes to be: "" creates it unattached, a name links it, and
    // nullptr does neither, because describe expects TOP to be there already.
    void seedView(char view)
    {
        for (const DemoPage& p : DemoPages()) {
            if (std::string_view(p.views).find(view) == std::string_view::npos)
                continue;
            // The pointer is tested before it is read, since TOP's row has a null parent.
            if (p.parent && !*p.parent)
                send("sa:createpage " + std::string(1, view) + p.name, twoBytes(createType(p.kind)), 2, "Created page");
            else if (p.parent)
                link(view, p);
            // Must follow the creation, because it begins by fetching the page's record.
            describe(view, p);
        }
    }

private:
    static void check(const std::string& command, const std::string& reply, const std::string& ack)
    {
        if (reply != ack)
            throw agent::AgentError{"Unable to seed the demo host: " + command + ": " + reply};
    }

    // Two commands make a child: spawnpage adds the page under its parent, then setselection fills
    // in the line that leads to it. Both carry the same number, so they mean the same place on the
    // menu.
    void link(char view, const DemoPage& p)
    {
        const bool client = view == 'C';
        SpawnRequest spawn;
        spawn.selchr = client ? ' ' : p.selchr;
        spawn.mode = view;
        WriteField(spawn.newpage, p.name);
        WriteField(spawn.ownerpage, p.parent);
        spawn.number = static_cast<std::int16_t>(p.number);
        spawn.pagekind = static_cast<std::int16_t>(p.kind);
        send("sa:spawnpage", spawn.toBytes(), static_cast<int>(SpawnRequest::Size), "Spawned page");

        SelectionRecord s;
        s.number = static_cast<std::int16_t>(p.number);
        s.selchr = client ? ' ' : p.selchr;
        WriteField(s.iconame, client ? p.icon : "");
        WriteField(s.destpage, p.name);
        // Without a key the value is 2, whatever the keyless columns hold. With a key, a row with
        // keylessA 1 and keylessC 0 gives 1 in view A and 0 in view C.
        s.optdsp = static_cast<std::uint8_t>(*p.keyreq ? (client ? p.keylessC : p.keylessA) : 2);
        WriteField(s.keyreq, p.keyreq);
        WriteField(s.shortd, p.shortd);
        WriteField(s.longd, client ? p.longd : "");
        // The argument names the parent, because a selection is stored with the menu that shows
        // it, not with the page it opens.
        send("sa:setselection " + pageArgument(view, p.parent), s.toBytes(), static_cast<int>(SelectionRecord::Size),
             "Updated ok");
    }

    // Starts from the record the host returns and changes only some fields, so the others go back
    // as they came.
    void describe(char view, const DemoPage& p)
    {
        const bool client = view == 'C';
        // TOP has a null parent and is no orphan, so it keeps /GO and stays enabled.
        const bool orphan = p.parent && !*p.parent;
        PageRecord r = page(view, p.name);
        SetPageFlag(r, FLAG_ALLOWGO, !orphan);
        WriteField(r.gokey, p.gokey);
        // What the editors store for a page of each view: a client/server menu
        // shows its selections as icons and has no display file, and only the
        // terminal view shows page headers.
        switch (p.kind) {
        case Kind::Menu:
            WriteField(r.title, p.title);
            WriteField(r.dispfile, client ? "" : p.file);
            SetPageFlag(r, FLAG_FILEICONS, client);
            SetPageFlag(r, FLAG_DISABLED, orphan);
            break;
        case Kind::Module:
            WriteField(r.modname, client ? p.agent : p.module);
            WriteField(r.cmdstr, p.cmdstr);
            SetPageFlag(r, FLAG_CSMODULE, client);
            SetPageFlag(r, FLAG_NOMODHDR, client);
            break;
        case Kind::File:
            WriteField(r.dispfile, p.file);
            SetPageFlag(r, FLAG_NOFILEHDR, client);
            break;
        }
        send("sa:setpage " + pageArgument(view, p.name), r.toBytes(), static_cast<int>(PageRecord::Size),
             "Update successful");
    }

    agent::Agent& m_agent;
    agent::SessionId m_session;
};

} // namespace

void SeedDemo(agent::Agent& agent, const std::string& user)
{
    const agent::SessionId session = agent.openSession(user);
    try {
        Seeder seeder(agent, session);
        seeder.send("sa:lock", {}, 0, "Access granted");
        for (const DemoIcon& icon : DrawDemoIcons())
            seeder.upload(icon);
        for (const char* name : DemoApps().modules)
            agent.addApplication(agent::ApplicationKind::Module, name);
        for (const char* name : DemoApps().agents)
            agent.addApplication(agent::ApplicationKind::Agent, name);
        seeder.seedView('A');
        seeder.seedView('C');
        seeder.unlock();
    } catch (...) {
        // The session is closed on this path too, and the bare throw passes on the same exception.
        agent.closeSession(session);
        throw;
    }
    agent.closeSession(session);
    // A new host's history starts with its user's first change, not the seeding's.
    agent.forgetHistory();
}

} // namespace demo
