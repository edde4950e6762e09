// The handlers of the module's ten names. Each takes no parameters and returns a host status;
// the LISP functions hand their result to the host before returning RTNORM.
#ifndef KESTAVOR_FRAMEWORK_HANDLERS_H
#define KESTAVOR_FRAMEWORK_HANDLERS_H

namespace kestavor {

int propSetVar();    // PROP-SETVAR
int propSetList();   // PROP-SETLIST
int propGetStr();    // PROP-GETSTR
int propGetInt();    // PROP-GETINT
int propGetReal();   // PROP-GETREAL
int propGetPoint();  // PROP-GETPOINT
int propGetList();   // PROP-GETLIST
int propCopy();      // PROP-COPY
int propSelect();    // PROP-SELECT
int kestavorCommand();  // the KESTAVOR command

}  // namespace kestavor

#endif
