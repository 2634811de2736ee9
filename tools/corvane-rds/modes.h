// SPDX-License-Identifier: MIT
// modes.h - corvane-rds's modes. Each returns the exit status for main to end
// with; a mode's final words stay registered with the output until then.
#ifndef CORVANE_RDS_MODES_H
#define CORVANE_RDS_MODES_H

#include <string>

#include "options.h"
#include "output.h"
#include "receiver.h"

namespace corvane_rds {

// Says why a mode failed; the exit status it ends with.
int failed(const std::string &error);

int list_receivers(Output &output);
int read_groups(RdsReceiver &receiver, const Options &o);
int scan(RdsReceiver &receiver, const Options &o);
int diagnose(RdsReceiver &receiver, const Options &o);

}  // namespace corvane_rds

#endif
