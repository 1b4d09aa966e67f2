// Opening a web address in the user's browser.
#ifndef VORLA_APP_WEBADDRESS_H
#define VORLA_APP_WEBADDRESS_H

#include <QString>

// Whether `address` is an http or https address with a host: the only kind
// of address from outside (the update service's plain-HTTP reply) that the
// program hands to the desktop.
bool isWebAddress(const QString& address);

// Opens a web address in the default browser (on Linux Qt hands it to
// xdg-open). Anything else is logged and ignored; true when it was handed on.
bool openWebAddress(const QString& address);

#endif
