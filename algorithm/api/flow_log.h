// Log lines shared by the flows of the algorithm library (template building,
// enrolment, identification, template update, debug record): the enter and
// exit lines every flow writes at level 1 with its own name and source line,
// and the error line of a failed precondition or allocation, which names the
// failed test. Internal to algorithm/api/.
#pragma once

#include "algorithm/core/algo_log.h"

#define FLOW_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define FLOW_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)
#define FLOW_FAIL(test) ALGO_LOG_E("memory alloc fail [%s]!!", test)
