#include "fault/ConfinedHost.h"

#include "agent/CommandArguments.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/Records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

// The menu database's file system fails under a running host; the editor's
// connection sees clean refusals, and nothing the host acknowledged is lost.
namespace {

const std::string Created = "Created page";

class StorageFault : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!host.unavailable().isEmpty())
            GTEST_SKIP() << host.unavailable().toStdString();
        ASSERT_TRUE(host.start()) << host.serveLog().toStdString();
        editor = host.connect(&events);
        ASSERT_TRUE(editor);
        ASSERT_EQ(SendCommand(*editor, "sa:lock"), "Access granted");
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(create("P" + std::to_string(i)), Created);
    }

    std::string create(const std::string& name)
    {
        const std::string reply = SendRecord(*editor, "sa:createpage " + page('A', name), int16(1), 2);
        if (reply == Created)
            acknowledged.push_back(name);
        return reply;
    }

    static bool exists(RemoteHost& through, const std::string& name)
    {
        PageRecord record;
        return RequestRecord(through, "sa:getpage " + page('A', name), record);
    }

    // The host stopped (or killed) and started again, the editor connected anew.
    void restart(bool killed)
    {
        editor.reset();
        killed ? host.kill9() : host.stop();
        ASSERT_TRUE(host.start()) << host.serveLog().toStdString();
        editor = host.connect(&events);
        ASSERT_TRUE(editor);
    }

    void expectAcknowledged()
    {
        for (const std::string& name : acknowledged)
            EXPECT_TRUE(exists(*editor, name)) << name;
    }

    // A new connection after a restart finds every page the host acknowledged.
    void expectAcknowledgedAfterRestart(bool killed)
    {
        ASSERT_NO_FATAL_FAILURE(restart(killed));
        expectAcknowledged();
    }

    ConfinedHost host;
    HostEventReceiver events;
    std::unique_ptr<RemoteHost> editor;
    std::vector<std::string> acknowledged;
};

// With the space left after the disk is filled, in KiB: none, or room for a
// few pages, so that a write may run out halfway through its journal frames.
class FullDisk : public StorageFault, public ::testing::WithParamInterface<int>
{
};

TEST_P(FullDisk, RefusesWritesCleanlyAndTheyWorkAgainOnceThereIsRoom)
{
    ASSERT_EQ(host.step("fill" + std::to_string(GetParam())), 0);
    // Space the journal already holds may take a few more pages first.
    std::string refused;
    std::string refusal;
    for (int i = 0; i < 2000 && refused.empty(); ++i) {
        const std::string name = "F" + std::to_string(i);
        const std::string reply = create(name);
        if (reply != Created) {
            refused = name;
            refusal = reply;
        }
    }
    ASSERT_FALSE(refused.empty()) << "every write was acknowledged on a full disk";
    EXPECT_NE(refusal.find("full"), std::string::npos) << refusal;

    // The same connection goes on: a refused page is not half made, reads
    // work, and a write that still does not fit is refused again.
    EXPECT_FALSE(exists(*editor, refused));
    expectAcknowledged();
    EXPECT_NE(create(refused), Created);

    // Killed and started again while the disk is still full, the host recovers
    // its journal and serves what it acknowledged.
    ASSERT_NO_FATAL_FAILURE(expectAcknowledgedAfterRestart(true));
    ASSERT_EQ(SendCommand(*editor, "sa:lock"), "Access granted");
    EXPECT_NE(create(refused), Created);

    ASSERT_EQ(host.step("free"), 0);
    EXPECT_EQ(create(refused), Created);
    EXPECT_EQ(create("AFTER"), Created);
    expectAcknowledgedAfterRestart(true);
}

INSTANTIATE_TEST_SUITE_P(SpaceLeft, FullDisk, ::testing::Values(0, 30, 150),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "KiB"; });

// A running host keeps the files it has open, so a database made read-only
// bites when the host starts again.
TEST_F(StorageFault, AReadOnlyDatabaseFileServesReadsAndRefusesWrites)
{
    ASSERT_EQ(host.step("protect"), 0);
    ASSERT_NO_FATAL_FAILURE(expectAcknowledgedAfterRestart(false));
    SendCommand(*editor, "sa:lock");
    const std::string refusal = create("RO");
    EXPECT_NE(refusal, Created);
    EXPECT_NE(refusal.find("readonly"), std::string::npos) << refusal;
    EXPECT_FALSE(exists(*editor, "RO"));

    ASSERT_EQ(host.step("unprotect"), 0);
    ASSERT_NO_FATAL_FAILURE(restart(false));
    ASSERT_EQ(SendCommand(*editor, "sa:lock"), "Access granted");
    EXPECT_EQ(create("RW"), Created);
    expectAcknowledgedAfterRestart(false);
}

TEST_F(StorageFault, AReadOnlyFileSystemStopsServeWithTheDatabaseNamed)
{
    editor.reset();
    host.stop();
    ASSERT_EQ(host.step("ro"), 0);
    EXPECT_FALSE(host.start());
    EXPECT_TRUE(host.serveLog().contains(QStringLiteral("menu.db"))) << host.serveLog().toStdString();

    ASSERT_EQ(host.step("rw"), 0);
    ASSERT_TRUE(host.start()) << host.serveLog().toStdString();
    editor = host.connect(&events);
    ASSERT_TRUE(editor);
    ASSERT_EQ(SendCommand(*editor, "sa:lock"), "Access granted");
    EXPECT_EQ(create("RW"), Created);
    expectAcknowledgedAfterRestart(true);
}

} // namespace
