/*
 * Drives the exchange functions and the host event queue without a real host. A ScriptedHost holds
 * the replies that a test sets up and records each call with its operation, command, length and
 * payload, which the test then compares. Events are queued and reach a receiver's signal when the
 * event loop turns, so a test that expects them calls processEvents first. An event's reply can be
 * read only while its signal is being handled.
 */
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "support/ScriptedHost.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(Exchange, SendCommandPassesLengthZeroAndADummyZero)
{
    ScriptedHost host;
    host.answer("sa:lock", "Access granted");
    EXPECT_EQ(SendCommand(host, "sa:lock"), "Access granted");
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].operation, "swrtdpkv");
    EXPECT_EQ(host.calls[0].command, "sa:lock");
    EXPECT_EQ(host.calls[0].length, 0);
    // The two zero bytes need the counted constructor, because a plain literal would end at its
    // first NUL and compare as an empty string.
    EXPECT_EQ(host.calls[0].payload, std::string(2, '\0'));
}

TEST(Exchange, SendRecordHandsOverTheCommandAndBytesUnchanged)
{
    ScriptedHost host;
    PageRecord page;
    page.mode = 'C';
    WriteField(page.name, "CHAT");
    // The name goes in as the whole padded field, so its trailing blanks are part of the command
    // and must reach the host uncut.
    const std::string command = "sa:setpage C" + std::string(page.name.begin(), page.name.end());
    SendRecord(host, command, page);
    // A text payload states -1 in place of a byte count, and that number is handed on as given.
    // The record above states no length, so its own size of 265 bytes is sent.
    SendRecord(host, "sa:renamepage ATOP", "NEWNAME", -1);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].command, "sa:setpage CCHAT            ");
    EXPECT_EQ(host.calls[0].length, 265);
    EXPECT_EQ(host.calls[0].payload, page.toBytes());
    EXPECT_EQ(host.calls[1].length, -1);
    EXPECT_EQ(host.calls[1].payload, "NEWNAME");
}

TEST(Exchange, RepliesAreReturnedExactlyAsTheHostSentThem)
{
    // The callers compare with the acknowledgement; the exchange must not tidy the reply.
    const std::string replies[] = {"Deleted page", "deleted page", "Deleted page ", ""};
    for (const auto& reply : replies) {
        ScriptedHost host;
        host.answer("sa:deletepage ATOP", reply);
        EXPECT_EQ(SendCommand(host, "sa:deletepage ATOP"), reply);
        // The same reply goes through a write call and a read call, so neither path may trim it,
        // change its case or replace an empty one.
        host.answer("sa:checkpage AX", reply);
        EXPECT_EQ(RequestText(host, "sa:checkpage AX"), reply);
    }
}

TEST(Exchange, RequestRecordFillsTheBufferOnlyOnSuccess)
{
    ScriptedHost host;
    const std::string bytes(33, 'k');
    host.answerRecord("saul:HOSTCLI.R;mainform", bytes);
    host.refuseRecord("saul:HOSTCLI.R;menuview");
    std::string buffer(33, '.');
    EXPECT_TRUE(RequestRecord(host, "saul:HOSTCLI.R;mainform", 33, buffer.data()));
    EXPECT_EQ(buffer, bytes);
    EXPECT_FALSE(RequestRecord(host, "saul:HOSTCLI.R;menuview", 33, buffer.data()));
    EXPECT_FALSE(RequestRecord(host, "sa:getpage ANOPE", 265, buffer.data())); // nothing scripted
    // The refused request and the unscripted one are recorded as well, which makes three calls.
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].operation, "sreadpk");
    EXPECT_EQ(host.calls[0].length, 33);
}

TEST(Exchange, RequestFileBuildsTheTransferForm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto before = std::filesystem::current_path();
    // The transfer writes to a name relative to the process's working directory, so the test moves
    // into a directory of its own and moves back before that directory is removed.
    std::filesystem::current_path(dir.path().toStdString());
    ScriptedHost host;
    host.answerFile("buildtree C", "TOP,00 1\n");
    EXPECT_EQ(RequestFile(host, "DEMO.C_T", "buildtree", "C"), "DEMO.C_T");
    EXPECT_EQ(host.calls.back().operation, "sreadpkv");
    EXPECT_EQ(host.calls.back().command, "(f=\"DEMO.C_T\")saf:buildtree C");
    std::ifstream in("DEMO.C_T");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "TOP,00 1");
    EXPECT_EQ(RequestFile(host, "DEMO.A_T", "buildtree", "A"), ""); // transfer failed
    std::filesystem::current_path(before);
}

TEST(Exchange, FileTransferCommandsParseBackIntoNameAndCommand)
{
    const auto t = ParseFileTransfer("(f=\"../DEMO/ICONS/CHAT.ICO\")saf:geticon CHAT.ICO");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->localName, "../DEMO/ICONS/CHAT.ICO");
    EXPECT_EQ(t->command, "saf:geticon CHAT.ICO");
    // Without the leading part in parentheses, or without its closing quote, the result is empty
    // rather than a half-read name.
    EXPECT_FALSE(ParseFileTransfer("saf:buildtree A").has_value());
    EXPECT_FALSE(ParseFileTransfer("(f=\"unclosed saf:buildtree A").has_value());
}

TEST(Exchange, ListRepliesArriveAsEventsAfterTheCallReturns)
{
    ScriptedHost host;
    HostEventReceiver receiver;
    host.answerList("sa:module 000", {"CHAT", "FORUM"});
    std::vector<std::string> seen;
    QObject::connect(&receiver, &HostEventReceiver::hostEvent, [&](const QString& text, int) {
        EXPECT_EQ(text, QStringLiteral("Packet received"));
        seen.push_back(host.cbkrspv());
    });
    StartListRequest(host, "sa:module 000", "module ", &receiver);
    EXPECT_TRUE(seen.empty()); // never inside the call
    // The wtspace call must come first: its space name reappears in the payload of the list
    // request that follows.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].operation, "wtspace");
    EXPECT_EQ(host.calls[0].command, "module ");
    EXPECT_EQ(host.calls[1].operation, "rgtdpk");
    EXPECT_EQ(host.calls[1].command, "sa:module 000");
    EXPECT_EQ(host.calls[1].payload, "WT:module ");
    EXPECT_EQ(host.calls[1].length, 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"CHAT", "FORUM"}));
    EXPECT_EQ(host.cbkrspv(), ""); // outside an event
}

TEST(Exchange, AnEventForAReceiverThatIsGoneIsDropped)
{
    ScriptedHost host;
    auto* gone = new HostEventReceiver;
    host.receiver = gone;
    // This only queues the event. The receiver is deleted before the event loop turns, so the
    // entry outlives its target.
    host.raise("Connection down");
    delete gone;
    // A receiver made now may well take the old one's place in memory: the old event is not its.
    HostEventReceiver fresh;
    QStringList seen;
    QObject::connect(&fresh, &HostEventReceiver::hostEvent, [&](const QString& text, int) { seen << text; });
    host.receiver = &fresh;
    host.raise("Session shutdown");
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QStringList{QStringLiteral("Session shutdown")});
}

// While a call holds the queue no event is raised, those queued before it
// included; once it ends they come in the order they were posted, each with its
// own reply, and none for a receiver that went meanwhile.
TEST(HostEventQueue, AHoldKeepsEventsBackAndReleasesThemInOrder)
{
    HostEventQueue queue;
    HostEventReceiver first;
    auto* gone = new HostEventReceiver;
    QStringList raised;
    const auto note = [&](HostEventReceiver* r, const QString& name) {
        QObject::connect(r, &HostEventReceiver::hostEvent, [&, name](const QString& text, int) {
            // An entry reads name:text=reply, such as first:Tree changed=1, so one string shows
            // who was told, in what order and with which reply.
            raised << name + QLatin1Char(':') + text + QLatin1Char('=') + QString::fromStdString(queue.current());
        });
    };
    note(&first, QStringLiteral("first"));
    note(gone, QStringLiteral("gone"));
    queue.post(&first, "Tree changed", "1");
    queue.post(gone, "Packet received", "x");
    {
        // Holds nest: the end of the inner one must not release anything while the outer one
        // lasts.
        const HostEventQueue::Hold outer(queue);
        {
            const HostEventQueue::Hold inner(queue);
            queue.post(&first, "Packet received", "2");
            QCoreApplication::processEvents();
        }
        // The event with reply x is still queued here and has to vanish with its receiver.
        delete gone;
        // Posted without a reply, so its entry ends in a bare equals sign.
        queue.post(&first, "Connection down");
        QCoreApplication::processEvents();
        EXPECT_TRUE(raised.isEmpty()) << raised.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(raised.isEmpty()) << "raised inside the call that ended the hold";
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, (QStringList{QStringLiteral("first:Tree changed=1"), QStringLiteral("first:Packet received=2"),
                                   QStringLiteral("first:Connection down=")}));
}

} // namespace
