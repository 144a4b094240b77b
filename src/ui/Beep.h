#pragma once

#include <functional>

// The platform bell. Tests replace the handler to count beeps.
void MessageBeep(int type);
void SetBeepHandler(std::function<void(int type)> handler); // empty: the platform bell again
