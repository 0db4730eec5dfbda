// The four root tables of the command tree, registered with the interpreter in
// this order: non-adapter, config (start-up word dki), standard, test (start-up word ttbl).
#pragma once

#include "cli/fc_table.h"

extern const CVrenCmdCommandTable CommandTableForNonAdpt;
extern const CVrenCmdCommandTable CommandTableForDki;
extern const CVrenCmdCommandTable CommandTableForStd;
extern const CVrenCmdCommandTable CommandTableForTest;
