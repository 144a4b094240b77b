/*
 * Hands the agent's own store to the JSON exporter and returns its text unchanged.
 */
#include "agent/AgentImpl.h"
#include "agent/Json.h"

namespace agent {

std::string Agent::Impl::exportJson()
{
    return json::exportDocument(store);
}

} // namespace agent
