#pragma once

#include "CommandArguments.h"

#include "agent/Agent.h"
#include "records/Records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// prefix + n, built by appending (GCC 12's -O3 -Wrestrict misreads literal + string).
inline std::string numbered(std::string prefix, long long n)
{
    prefix += std::to_string(n);
    return prefix;
}

// A fresh menu database per test, one session holding the editing lock, and
// the exchange shapes the editor uses.
class AgentFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dbPath() const { return m_dir / "menu.db"; }
    void reopen();

    // SendCommand: no payload (length 0, the library's two dummy bytes).
    std::string send(const std::string& command, agent::SessionId session = 0);
    // SendRecord with a fixed-size record.
    std::string sendRecord(const std::string& command, const std::string& bytes, agent::SessionId session = 0);
    // SendRecord with a text payload (length -1).
    std::string sendText(const std::string& command, const std::string& text, agent::SessionId session = 0);
    // RequestText.
    std::string requestText(const std::string& command, agent::SessionId session = 0);
    // RequestRecord: the record when ok.
    std::optional<std::string> requestRecord(const std::string& command, int length, agent::SessionId session = 0);
    std::optional<agent::Reply> requestFile(const std::string& command, agent::SessionId session = 0);

    std::optional<PageRecord> getPage(char view, const std::string& name);
    std::vector<SelectionRecord> getLinks(char view, const std::string& name);
    std::string tree(char view);

    // Helpers that build a tree through the commands; each expects its ack.
    void createPage(char view, const std::string& name, int createType);
    void link(char view, const std::string& owner, int number, const std::string& dest);
    void spawn(char view, const std::string& owner, int number, const std::string& name, int kind);

    // Checks every invariant of the menu database straight from the file.
    void expectInvariants();

    std::filesystem::path m_dir;
    std::unique_ptr<agent::Agent> m_agent;
    agent::SessionId m_session = 0;
};
