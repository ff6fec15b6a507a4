// CModuleComm: the module-communication object of the module-direct tool.
//
// One global instance, g_ModuleComm (testapi/globals.h). It has no data: every
// transfer opens the module anew. Its transfer layer, the older tests and the
// module-direct image-quality test are declared here and defined in their own
// units.
#pragma once

#include <cstdint>

class CModuleComm {
 public:
  CModuleComm() {}
  ~CModuleComm() {}

  // Older tests behind exports; they store no result code.
  int IntTest();
  int McuInfoTest();
  int ResetTest();
  int SNRTest();
  int SensorBadPointTest();
};
