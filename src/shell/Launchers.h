#pragma once

struct AppContext;

// Fills in the context's launchers with the windows of the program's layers.
void InstallLaunchers(AppContext& context);
