#pragma once

#include "ui/Help.h"

// Opens help for control with command (help::Context, help::PartialKey, ...).
void ShowHelp(const ProgramState& state, QObject* control, std::int16_t command);
