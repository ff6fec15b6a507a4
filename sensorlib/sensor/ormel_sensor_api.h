// Public interface of the sensor library's configuration and acquisition
// side: the configuration record and its setters, chip selection and sensor
// size, resource lifecycle, host callbacks, image buffers, image and template
// lists, the predictor entry points and the sensor instances. A host (the
// test library's per-model setup and image-quality check) includes this one
// header.
#pragma once

#include "sensorlib/sensor/ormel_base_compensation.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_chip_select.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_mcu_frames.h"
#include "sensorlib/sensor/ormel_mcu_settings.h"
#include "sensorlib/sensor/ormel_model_readers.h"
#include "sensorlib/sensor/ormel_optimize_identify.h"
#include "sensorlib/sensor/ormel_quality_entry.h"
#include "sensorlib/sensor/ormel_read_image.h"
#include "sensorlib/sensor/ormel_resource.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"
#include "sensorlib/sensor/ormel_setters.h"
#include "sensorlib/sensor/ormel_slide_reads.h"
#include "sensorlib/sensor/ormel_slide_reads_qv6108.h"
#include "sensorlib/sensor/ormel_slide_reads_x.h"
