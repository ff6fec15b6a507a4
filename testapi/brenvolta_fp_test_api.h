// CBrenvoltaFpTestApi: the exported class of the library. It has no data and no
// methods of its own; only its two assignment operators are exported, under
// their decorated names. Each returns the object itself and copies nothing.
#pragma once

#include "testapi/fp_export.h"

class CBrenvoltaFpTestApi {
 public:
  FP_EXPORT_MEMBER CBrenvoltaFpTestApi& operator=(const CBrenvoltaFpTestApi& other);
  FP_EXPORT_MEMBER CBrenvoltaFpTestApi& operator=(CBrenvoltaFpTestApi&& other);
};
