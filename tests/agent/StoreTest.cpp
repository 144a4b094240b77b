#include "AgentFixture.h"
