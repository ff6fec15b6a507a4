// The two exported assignment operators of CBrenvoltaFpTestApi (declared in
// the public header): the class has no data, so both return the object itself
// unchanged.
#include "brenvolta/fp_test_api.h"

CBrenvoltaFpTestApi& CBrenvoltaFpTestApi::operator=(const CBrenvoltaFpTestApi&) { return *this; }

CBrenvoltaFpTestApi& CBrenvoltaFpTestApi::operator=(CBrenvoltaFpTestApi&&) { return *this; }
