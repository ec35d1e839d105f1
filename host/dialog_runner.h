// Runs a session's dialogs for real: HostDialogBox creates the dialog from
// the module's template, with the host's window classes, and runs it
// modally through the front end (a person at a terminal, a script).
#pragma once

#include "host/host_session.h"
#include "platform/dialog_manager.h"

// From now on the session's HostDialogBox runs its dialogs through
// frontEnd, which must outlive the session's requests.
void RunDialogsThrough(HostSession& session, DialogFrontEnd& frontEnd);
