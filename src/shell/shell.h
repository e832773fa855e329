// The platform layer as the rest of the program sees it, in one include: the
// records (shell/records.h, shell/view_records.h), the platform interface
// (shell/platform.h), the state registry (shell/state_registry.h), the
// application handle (shell/app.h) and the application builder
// (shell/app_builder.h). No GTK or WebKit type appears in any of them; the
// WebKitGTK layer (shell/gtk/) and the headless double (shell/headless.h)
// implement `Platform`. The thread rules are stated in shell/platform.h.
#pragma once

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/platform.h"
#include "shell/records.h"
#include "shell/state_registry.h"
#include "shell/view_records.h"
