/*
 * Checks what the host keeps besides the menu pages: window placements, file dialog directories
 * and application names. Placements and directories are stored and fetched with the same command
 * text, in which the key picks the entry; placements are also kept per user and need no editing
 * lock. Application names are added on the agent directly and read by kind over the list channel.
 */
#include "AgentFixture.h"

#include "records/FieldText.h"

using agent::Channel;
using agent::Request;

class SettingsTest : public AgentFixture
{
};

TEST_F(SettingsTest, PlacementRecordsAreKeptPerUserAndKey)
{
    WindowPlacementRecord r;
    WriteField(r.key, "MDIMAIN");
    r.top = 120;
    r.width = 9000;
    r.maximised = -1;
    EXPECT_FALSE(requestRecord("saul:HOSTCLI.R;MDIMAIN", 33));
    sendRecord("saul:HOSTCLI.R;MDIMAIN", r.toBytes());
    EXPECT_EQ(requestRecord("saul:HOSTCLI.R;MDIMAIN", 33), r.toBytes());
    EXPECT_EQ(requestRecord("saul:HOSTCLI.R;MDIMAIN   ", 33), r.toBytes()) << "a blank-filled key is the same key";
    EXPECT_FALSE(requestRecord("saul:HOSTCLI.R;FRMVIEW", 33));
    // The request must name the exact record size; 32 instead of 33 gets nothing.
    EXPECT_FALSE(requestRecord("saul:HOSTCLI.R;MDIMAIN", 32));

    // Another user, without the lock, has settings of its own.
    const auto other = m_agent->openSession("GUEST");
    EXPECT_FALSE(requestRecord("saul:HOSTCLI.R;MDIMAIN", 33, other));
    WindowPlacementRecord mine = r;
    // One field differs, so a mix-up between the two users' records would show.
    mine.left = 77;
    sendRecord("saul:HOSTCLI.R;MDIMAIN", mine.toBytes(), other);
    EXPECT_EQ(requestRecord("saul:HOSTCLI.R;MDIMAIN", 33, other), mine.toBytes());
    EXPECT_EQ(requestRecord("saul:HOSTCLI.R;MDIMAIN", 33), r.toBytes());

    // Dropping the first byte leaves 32 of the 33 expected.
    EXPECT_EQ(sendRecord("saul:HOSTCLI.R;MDIMAIN", r.toBytes().substr(1)), "Wrong data size");
    EXPECT_EQ(sendRecord("saul:HOSTCLI.R;", r.toBytes()), "Invalid settings key");
    reopen();
    EXPECT_EQ(requestRecord("saul:HOSTCLI.R;MDIMAIN", 33), r.toBytes());
}

TEST_F(SettingsTest, TheFileDialogDirectoryIsATextPerKey)
{
    EXPECT_EQ(requestText("(h=n)saul:FILEDLG.I;iconup"), "");
    sendText("(h=n)saul:FILEDLG.I;iconup", "C:\\ICONS\\Caf\xe9");
    EXPECT_EQ(requestText("(h=n)saul:FILEDLG.I;iconup"), "C:\\ICONS\\Caf\xe9");
    EXPECT_EQ(requestText("(h=n)saul:FILEDLG.I;other"), "");
    // A refusal must never read as a directory.
    EXPECT_EQ(requestText("(h=n)saul:FILEDLG.I;"), "");
    EXPECT_EQ(sendText("(h=n)saul:FILEDLG.I;iconup", "C:\\A\nB"), "Invalid directory text");
    // The refused text must leave the stored one in place.
    EXPECT_EQ(requestText("(h=n)saul:FILEDLG.I;iconup"), "C:\\ICONS\\Caf\xe9");
}

TEST_F(SettingsTest, ApplicationListsComeOneReplyPerName)
{
    m_agent->addApplication(agent::ApplicationKind::Module, "FORUM");
    m_agent->addApplication(agent::ApplicationKind::Module, "BASIC");
    m_agent->addApplication(agent::ApplicationKind::Agent, "CHATTER");
    auto list = [&](const std::string& command) {
        return m_agent->handle(m_session, Request{Channel::List, command, {}, 0, {}}).list;
    };
    // The names were added in the other order, so the host sorts them; CHATTER is of the other
    // kind and stays out.
    EXPECT_EQ(list("sa:module 000"), (std::vector<std::string>{"BASIC", "FORUM"}));
    EXPECT_EQ(list("sa:agent 000"), (std::vector<std::string>{"CHATTER"}));
    // Neither a missing argument nor 001 gets a list, although both kinds have names by now.
    EXPECT_TRUE(list("sa:agent").empty());
    EXPECT_TRUE(list("sa:module 001").empty());
    EXPECT_THROW(m_agent->addApplication(agent::ApplicationKind::Agent, std::string(26, 'A')), agent::AgentError);
}
