#pragma once

#include <string>

namespace agent {
class Agent;
}

// The demo host a new user meets first: both views of a small online service
// (forums, chat, file libraries, games, e-mail, account settings, news, help),
// its applications and its icons.
namespace demo {

// Seeds an empty menu database through the agent's own commands, in a session
// of user holding the editing lock, so every invariant of the host holds.
// Throws agent::AgentError naming the command the host refused.
void SeedDemo(agent::Agent& agent, const std::string& user = "sysop");

} // namespace demo
