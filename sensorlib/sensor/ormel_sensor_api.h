// Public interface of the sensor library's configuration and acquisition
// side: the configuration record and its setters, chip selection and sensor
// size, resource lifecycle, host callbacks, image buffers, image and template
// lists, the predictor entry points and the sensor instances. A host (the
// test library's per-model setup and image-quality check) includes this one
// header.
#pragma once

#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_chip_select.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_quality_entry.h"
#include "sensorlib/sensor/ormel_resource.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"
#include "sensorlib/sensor/ormel_setters.h"
#include "sensorlib/flows/ormel_optimize_identify.h"
