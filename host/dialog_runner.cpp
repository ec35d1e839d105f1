/*
 * Registers the number field class, then routes the session's dialog requests to DialogBoxParam.
 */
#include "host/dialog_runner.h"

#include "host/number_field.h"

void RunDialogsThrough(HostSession& session, DialogFrontEnd& frontEnd) {
  RegisterNumberFieldClass();
  // A second call replaces this callback, so the latest frontEnd wins.
  session.runDialog = [&frontEnd](const DialogRequest& r) {
    return DialogBoxParam(r.instance, r.templateId, r.owner, r.dialogProc, r.param, frontEnd);
  };
}
