// The port-layer interfaces the access core calls, gathered in one place.
#pragma once

#include "port/faux_aif.h"
#include "port/faux_debug.h"
#include "port/faux_hwcomm.h"
#include "port/faux_misc.h"
#include "port/faux_sync.h"
#include "port/fsa_fib.h"
