#pragma once
// tovrin-update with several ports: the units are updated side by side on one
// event loop, each with its own boot-loader transfer at the line rate. Each
// unit is asked for its firmware version before and after the transfer, with
// the connection sequence's version query and retries.

#include <QString>
#include <QStringList>

struct SeveralOptions {
    QStringList ports;  // numbers or device paths, in the order given
    QString portsDir;
    QString file;
    int timeoutSec = 10;
    bool verbose = false;
};

// Runs the updates and prints one summary line per unit. Returns 0 when every
// unit answered "Done" after its whole firmware, else the exit code of the
// first unit (in the order given) that failed.
int UpdateSeveral(const SeveralOptions& o);
